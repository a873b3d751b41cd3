// How far the queue files are made, against the running KestrovaSrv: a kill while SMS commands run
// leaves only the lines not begun for the next start to set aside (each line is recorded as made before
// it runs), so that feeding the set-aside file back in runs none twice; a copy of send requests that
// cannot be renamed (an immutable file) makes each request once; a kill during a stop that came during
// the deliveries of requests loses none. All peers on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/server_test.h"
#include "support/smtp_sink.h"
#include "support/srv_process.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// 20 SMS command lines: free texts but the 8th, a command whose program is waited for a minute (its
// reply); the server is killed during that wait, after the 8th line ran and before the 9th begins.
TEST(QueueRecordsEndToEnd, AKillDuringSmsCommandsLeavesOnlyTheLinesNotBegunToBeSetAside) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work1, work2;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Event_SMS\" SET \"SIL\" = 0, \"WaitForReply\" = -1, \"WaitForReplyTime\" = 60, "
            "\"ExecProg1\" = 'rec.sh'");
  // The reply goes back through the first mobile receiver.
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Ops', -1, '4670123', 'gsm', 0, " + dutyAllWeekSql() + ")");
  home.write("Kestrova.ini", "READSMSCMD=1\r\n");
  fs::create_directories(home.path() / "ExecProg");
  {
    std::ofstream(home.path() / "ExecProg/rec.sh", std::ios::binary)
        << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls.txt\"\n";
  }
  ::chmod((home.path() / "ExecProg/rec.sh").c_str(), 0755);
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i)
    lines.push_back(i == 8 ? "4670123\t1 eight" : "4670123\tnote " + std::to_string(i));
  std::string notBegun;
  for (std::size_t i = 8; i < lines.size(); ++i) notBegun += lines[i] + "\r\n";
  {
    SrvProcess server(runner, home, work1);
    ASSERT_TRUE(server.started()) << server.events() << work1.read("err");
    {
      std::ofstream out(home.path() / "sms-fill.tmp", std::ios::binary);
      for (const std::string& l : lines) out << l << "\r\n";
    }
    fs::permissions(home.path() / "sms-fill.tmp", fs::perms(0660));
    fs::rename(home.path() / "sms-fill.tmp", home.path() / "SmsCmd.log");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(home.path() / "ExecProg/calls.txt"); }, 3 * kWaitLimit))
        << server.events();
    server.kill9();
  }
  EXPECT_EQ(home.read("ExecProg/calls.txt"), "[4670123][eight]");

  SrvProcess server(runner, home, work2);
  ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
  const std::string events = server.events();
  const auto said = events.find("Start: ");
  ASSERT_NE(said, std::string::npos) << events;
  const std::string start = events.substr(said, events.find('\n', said) - said);
  EXPECT_TRUE(start.find(" waiting lines were not delivered and are kept in Backup/") != std::string::npos &&
              start.find("SmsCmd.log") != std::string::npos && start.ends_with(" 12).")) << start;
  std::string setAside;
  for (const auto& folder : fs::directory_iterator(home.path() / "Backup"))
    for (const auto& e : fs::directory_iterator(folder.path()))
      if (e.path().filename().string().starts_with("SmsCmd.log")) setAside += TempDir::readFile(e.path().string());
  EXPECT_EQ(setAside, notBegun) << "the lines from the 9th on, none that ran";
  EXPECT_TRUE(server.stop()) << server.events();
}

// Sets or clears the immutable flag of a file; whether it could (it takes CAP_LINUX_IMMUTABLE and a file
// system that keeps the flag).
bool setImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A copy of two mail send requests left by an earlier run, which no rename can touch while it is
// immutable (as on a read-only remount): the first check mails the first request, its record fails,
// and no later check mails anything more of it; the failure is said once, and each check says that the
// queue is held back behind the copy with the request that waits. Once the flag is cleared, the next
// check records it and mails the second. Each is mailed once.
TEST(QueueRecordsEndToEnd, AnImmutableCopyOfRequestsMakesEachRequestOnce) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  SmtpSink sink(runner, SmtpSink::Options{});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  TempDir home, work;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " + std::to_string(sink.port()) +
                ", 'kestrova@noc.example', 2000, 60, 1)");
  const fs::path copy = home.path() / "SmtpMess.log.taken-1-0";
  home.write("SmtpMess.log.taken-1-0",
             "2026-12-17 09:40:00\tMailSMTP\tSink\tr1@noc.example\tgw@noc.example\trequest 1\r\n"
             "2026-12-17 09:40:00\tMailSMTP\tSink\tr2@noc.example\tgw@noc.example\trequest 2\r\n");
  fs::permissions(copy, fs::perms(0660));
  if (!setImmutable(copy, true)) GTEST_SKIP() << "the immutable flag cannot be set here";
  struct Clear {
    fs::path file;
    ~Clear() { setImmutable(file, false); }
  } clear{copy};

  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  ASSERT_TRUE(waitUntil([&] { return sink.count("DATA") >= 1; }, 2 * kWaitLimit)) << sink.events() << server.events();
  for (const char* marker : {"a check later", "two checks later"}) {
    ASSERT_EQ(server.dropEvent("5 - Normal", "marker", marker), 0);
    ASSERT_TRUE(waitUntil([&] { return eventLogged(home, marker); }, kWaitLimit)) << server.events();
  }
  EXPECT_EQ(sink.count("DATA"), 1) << "nothing more of the copy while it cannot record what is made";
  EXPECT_EQ(occurrencesIn(server.events(), "Operation not permitted"), 1u) << server.events();
  // Held back, and said so at each check with what waits: the first check's and the two checks after it.
  const std::string heldBack = "Mail send requests held back behind SmtpMess.log.taken-1-0, which cannot be renamed "
                               "to record what is made (SmtpMess.log; a restart before then makes its lines since its "
                               "last record again): 1 wait for the next check.";
  EXPECT_TRUE(waitUntil([&] { return occurrencesIn(server.events(), heldBack) >= 3; }, kWaitLimit)) << server.events();

  ASSERT_TRUE(setImmutable(copy, false));
  ASSERT_TRUE(waitUntil([&] { return sink.count("DATA") >= 2; }, 2 * kWaitLimit)) << sink.events() << server.events();
  ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "three checks later"), 0);
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "three checks later"); }, kWaitLimit)) << server.events();
  const std::size_t saidWhileHeld = occurrencesIn(server.events(), heldBack);
  ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "four checks later"), 0);
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "four checks later"); }, kWaitLimit)) << server.events();
  EXPECT_EQ(occurrencesIn(server.events(), heldBack), saidWhileHeld) << "said no more once it is recorded";
  EXPECT_TRUE(server.stop()) << server.events();
  ASSERT_EQ(sink.count("DATA"), 2);
  EXPECT_EQ(sink.mail(1)["rcpt_to"], "r1@noc.example");
  EXPECT_EQ(sink.mail(2)["rcpt_to"], "r2@noc.example");
  EXPECT_EQ(occurrencesIn(server.events(), "Operation not permitted"), 1u) << server.events();
}

// 30 mail requests in one check; the mail server answers 8 and holds its answer to the 9th, and SIGTERM
// comes while it waits. The server is killed a moment into the stop (where the stop of the release
// before had deleted their copy and not yet written Stop_Queue.log), or ends it: after a start with a mail server that answers, each of the 22 not answered goes once, none
// of the 8 again, and nothing is set aside.
TEST(QueueRecordsEndToEnd, AKillDuringAStopThatCameDuringTheDeliveriesLosesNoRequest) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> killAfter;  // nothing: the stop ends
  };
  const Case kCases[] = {
      {"killed a moment later", std::chrono::milliseconds(700)},
      {"the whole stop", std::nullopt},
  };
  SystemClock clock;
  RealProcessRunner runner{clock};
  constexpr int kRequests = 30, kAnswered = 8;
  std::string lines;
  for (int i = 1; i <= kRequests; ++i)
    lines += "2026-12-17 09:40:00\tMailSMTP\tSink\tr" + std::to_string(i) + "@noc.example\tgw@noc.example\trequest " +
             std::to_string(i) + "\r\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SmtpSink::Options holding;
    holding.holdFrom = kAnswered + 1;
    std::optional<SmtpSink> first(std::in_place, runner, holding);
    const int port = first->port();
    ASSERT_NE(port, 0) << first->stderrText();
    TempDir home, work1, work2;
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
              "\"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " + std::to_string(port) +
                  ", 'kestrova@noc.example', 2000, 60, 1)");
    {
      SrvProcess server(runner, home, work1);
      ASSERT_TRUE(server.started()) << server.events() << work1.read("err");
      home.write("SmtpMess.tmp", lines);
      fs::permissions(home.path() / "SmtpMess.tmp", fs::perms(0660));
      fs::rename(home.path() / "SmtpMess.tmp", home.path() / "SmtpMess.log");
      ASSERT_TRUE(waitUntil([&] { return first->count("HOLD") == 1; }, 3 * kWaitLimit))
          << first->events() << server.events();
      if (c.killAfter) {
        ::kill(*server.pid(), SIGTERM);
        std::this_thread::sleep_for(*c.killAfter);
        server.kill9();
      } else {
        ASSERT_TRUE(server.stop()) << server.events();
      }
    }
    std::map<std::string, int> made;
    for (int i = 1; i <= kAnswered; ++i) ++made[first->mail(i)["rcpt_to"]];
    ASSERT_EQ(made.size(), static_cast<std::size_t>(kAnswered));
    first.reset();

    SmtpSink::Options onThePort;
    onThePort.port = port;
    SmtpSink second(runner, onThePort);
    ASSERT_EQ(second.port(), port) << second.stderrText();
    SrvProcess server(runner, home, work2);
    ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
    ASSERT_TRUE(waitUntil([&] { return second.count("DATA") >= kRequests - kAnswered; }, 4 * kWaitLimit))
        << second.events() << server.events();
    ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "one check later"), 0);
    ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "one check later"); }, kWaitLimit)) << server.events();
    EXPECT_TRUE(server.stop()) << server.events();
    for (int i = 1; i <= second.count("DATA"); ++i) ++made[second.mail(i)["rcpt_to"]];
    std::string counts;
    for (const auto& [who, n] : made) counts += who + " x" + std::to_string(n) + "\n";
    EXPECT_EQ(made.size(), static_cast<std::size_t>(kRequests)) << counts;
    for (const auto& [who, n] : made) EXPECT_EQ(n, 1) << who << "\n" << counts;
    EXPECT_FALSE(fs::exists(home.path() / "Backup")) << "nothing is set aside";
  }
}

}  // namespace
}  // namespace kestrova
