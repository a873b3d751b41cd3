// A program folder whose file system has no room left, against the running KestrovaSrv: syslog
// messages over TCP (logger) that arrive while it is full for two checks are matched and their alarms
// sent; each check says how many log rows wait and why; once there is room again every message has
// its event-log and alarm-log row once, in order. The folder is a tmpfs of the test's own, in a mount
// namespace of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/socket.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::string failedCall(std::string_view call) { return std::string(call) + ": " + std::strerror(errno); }

// A file system of the test's own, which it fills and empties: the test process enters a mount
// namespace of its own (and a user namespace when it is not root, its user mapped to itself) and
// mounts a tmpfs of a few megabytes on a fresh folder; every program it starts afterwards sees it
// there. Entering needs a process without other threads (each case runs alone) and a kernel that
// allows the namespaces; where either is missing, why() says so and the test skips.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int megabytes) { why_ = mount(megabytes); }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const TempDir& folder() const { return folder_; }

  // A file takes every byte left; false when the file system kept room.
  bool fill() const {
    const Fd filler(::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!filler) return false;
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 100'000; ++i) {  // 6 GB at most: the file system is far smaller
      if (::write(filler.get(), block.data(), block.size()) < 0) return errno == ENOSPC;
    }
    return false;
  }
  void giveRoomBack() const { ::unlink(filler_.c_str()); }

 private:
  static bool writeFile(const std::string& path, std::string_view text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }

  std::string mount(int megabytes) {
    if (folder_.path().empty()) return "no temporary folder";
    int threads = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) threads += task.exists() ? 1 : 0;
    if (threads != 1) return "the test process runs other threads already, so it cannot enter namespaces of its own";
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const bool root = uid == 0;
    if (::unshare(CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0)
      return failedCall(root ? "unshare(CLONE_NEWNS)" : "unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    if (!root) {
      if (!writeFile("/proc/self/setgroups", "deny")) return "cannot write /proc/self/setgroups";
      if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
        return "cannot write /proc/self/uid_map";
      if (!writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
        return "cannot write /proc/self/gid_map";
    }
    // What is mounted here stays here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failedCall("mount --make-rprivate /");
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return failedCall("mount -t tmpfs -o " + options);
    mounted_ = true;
    return {};
  }

  TempDir folder_;
  std::string filler_ = folder_.file("filler");
  std::string why_;
  bool mounted_{};
};

// A free port on 127.0.0.1 from 20000 to 31999 (the port columns are 16-bit).
std::uint16_t freeLowPort() {
  const int offset = static_cast<int>(::getpid() * 7919 % 12000);
  for (int i = 0; i < 12000; i += 7) {
    const auto p = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    if (TcpListener::listen({"127.0.0.1", p}).ok()) return p;
  }
  return 0;
}

class FullDiskEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.ready()) GTEST_SKIP() << "no file system of the test's own can be made here: " << disk.why();
    syslogPort = freeLowPort();
    ASSERT_NE(syslogPort, 0);
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    sql(home, "UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'TCP', \"IpAddress1\" = '127.0.0.1', "
              "\"ListeningPort1\" = " + std::to_string(syslogPort) + ", \"LogSourceAs\" = 'IP Address'");
    // A receiver whose mail server does not exist: each delivery fails at once and writes its alarm-log
    // row.
    sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
              "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
              "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Nowhere', 0, "
              "'', " + dutyAllWeekSql() + ")");
    addSupportGroup(home, "Core", {{"Mia", "MailSMTP"}});
    sql(home, "UPDATE \"SuppGrp_Perm\" SET \"NodeName\" = '*'");
  }

  // Sends a syslog message over TCP with logger; its exit code.
  int sendSyslog(const std::string& text) const {
    return runProgram(findOnPath("logger"), {"--rfc3164", "-T", "-n", "127.0.0.1", "-P", std::to_string(syslogPort), "-p",
                                             "local0.crit", "-t", "disk", text},
                      {}, work.path().string())
        .exitCode;
  }
  // The tags ("full-1") of a log's rows that hold one, in the order they were added, each with its
  // index.
  std::vector<std::string> tagged(const std::string& table) const {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT substr(\"Message\", instr(\"Message\", 'tag-'), 5) || ' ' || \"Index\" FROM \"" + table +
                       "\" WHERE instr(\"Message\", 'tag-') > 0 ORDER BY rowid");
  }
  std::size_t said(const std::string& text) const { return occurrencesIn(server->events(), text); }

  SmallFileSystem disk{16};  // first: the namespaces are entered before any thread or program starts
  const TempDir& home = disk.folder();
  TempDir work;
  SystemClock clock;
  RealProcessRunner runner{clock};
  std::optional<SrvProcess> server;
  std::uint16_t syslogPort{};
};

TEST_F(FullDiskEndToEnd, MessagesOfTwoChecksOnAFullDiskHaveTheirRowsOnceWhenRoomReturns) {
  server.emplace(runner, home, work);
  ASSERT_TRUE(server->started()) << server->events();
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto status = column0(home.path() / "Kestrova.mdb", "SELECT \"Status1\" FROM \"Event_SysLog\"");
        return !status.empty() && status[0].find("Syslog Server Started") != std::string::npos;
      },
      kWaitLimit));

  ASSERT_TRUE(disk.fill()) << "the file system kept room";
  const std::string waiting = " rows (database or disk is full): ";
  // Each check while they wait says how many rows of each log wait, and why.
  const auto saidWaiting = [&](int n) {
    const std::string count = std::to_string(n) + " wait for the next check.";
    return said("LogFiles_Event" + waiting + count) > 0 && said("LogFiles_Alarm" + waiting + count) > 0;
  };
  ASSERT_EQ(sendSyslog("tag-1 link down"), 0);
  ASSERT_TRUE(waitUntil([&] { return saidWaiting(1); }, kWaitLimit)) << server->events();
  ASSERT_EQ(sendSyslog("tag-2 link up"), 0);
  ASSERT_TRUE(waitUntil([&] { return saidWaiting(2); }, kWaitLimit)) << server->events();
  EXPECT_TRUE(tagged("LogFiles_Event").empty());
  EXPECT_GT(said("[3197] database or disk is full (Module: UpdateEventLog)"), 0u) << server->events();
  EXPECT_GT(said("[3197] database or disk is full (Module: UpdateAlarmLog)"), 0u) << server->events();

  disk.giveRoomBack();
  // A later message, logged by a check after the rows that waited: none of them is written again.
  ASSERT_EQ(sendSyslog("tag-3 after"), 0);
  ASSERT_TRUE(waitUntil([&] { return tagged("LogFiles_Alarm").size() >= 3; }, kWaitLimit)) << server->events();
  const std::string events = server->events();
  ASSERT_TRUE(server->stop());
  EXPECT_EQ(server->exitStatus(), (ExitStatus{0, 0}));

  for (const std::string table : {"LogFiles_Event", "LogFiles_Alarm"}) {
    SCOPED_TRACE(table);
    const std::vector<std::string> rows = tagged(table);
    ASSERT_EQ(rows.size(), 3u) << ::testing::PrintToString(rows) << events;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].substr(0, 5), "tag-" + std::to_string(i + 1)) << "in the order they came";
      if (i > 0) EXPECT_EQ(std::stoll(rows[i].substr(6)), std::stoll(rows[i - 1].substr(6)) + 1) << "numbered without a gap";
    }
  }
}

}  // namespace
}  // namespace kestrova
