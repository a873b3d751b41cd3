// Two KestrovaSrv on one machine, paired: the primary's agent on 127.0.0.1 and the standby's on
// 127.0.0.2, with the same port, which is also the standby link's TCP port. The standby answers only
// the primary's address, keeps its database after a short transfer, and replaces it with the primary's
// at the primary's first check, while snmpget reads its ActivityCode 7 and then 2; with a database of
// some 50 MB both agents answer within a second all through the transfer. Senders on the primary's
// address (socat, a Python sender) that close after the header, send one without its CR LF, forge a
// transfer, replay a recorded one, or send a bomb leave the standby checking and its database as it
// was, and no received archive behind; connections during a transfer are refused, the first reported
// at once and their number at the transfer's end; a sender that drips its bytes is ended in time;
// SIGTERM ends a primary while it sends to a standby that is absent or silent, and a
// standby during its replacement without the archive left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/protect.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/zip.h"
#include "server/maintenance/standby_backup.h"
#include "server/maintenance/standby_link.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/agent_watch.h"
#include "support/child_process.h"
#include "support/net_snmp.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The warning of a code that covers neither this connection's challenge nor this pair's key.
constexpr const char* kMacWarning =
    "Kestrova.zip_bak: The authentication code agrees neither with this connection's challenge nor with this system's "
    "Kestrova.key.";

// A port below 32768 (the port column is 16-bit) free for UDP on 127.0.0.1 and 127.0.0.2 and for TCP
// on 127.0.0.2.
std::uint16_t freePairPort() {
  for (std::uint16_t p = static_cast<std::uint16_t>(21000 + (::getpid() % 3000) * 3); p < 32760; p += 11) {
    auto a = UdpSocket::bind({"127.0.0.1", p});
    auto b = UdpSocket::bind({"127.0.0.2", p});
    auto c = TcpListener::listen({"127.0.0.2", p});
    if (a.ok() && b.ok() && c.ok()) return p;
  }
  return 0;
}

// A blocking TCP client bound to `from`, with a receive time-out.
class Client {
 public:
  Client(const std::string& from, const std::string& to, std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval limit{5, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    remote.sin_port = htons(port);
    connected_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives until `enough` bytes are there, the peer closes or 5 s pass without a byte.
  std::string readUntilClosedOr(std::size_t enough) {
    std::string in;
    char buf[256];
    while (in.size() < enough) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
  }
  bool peerClosed() const { return peerClosed_; }

 private:
  Fd fd_;
  bool connected_{};
  bool peerClosed_{};
};

class StandbyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePairPort();
    ASSERT_NE(port, 0);
    makeDatabase(primaryHome);
    // The standby keeps its primary's key, as the README asks of a pair.
    fs::copy_file(primaryHome.path() / "Kestrova.key", standbyHome.path() / "Kestrova.key");
    makeDatabase(standbyHome);
    for (const auto* home : {&primaryHome, &standbyHome}) {
      const std::string agentAddress = home == &primaryHome ? "127.0.0.1" : "127.0.0.2";
      sql(*home, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = -1, \"PrimaryAddress\" = '127.0.0.1', "
                 "\"BackupAddress\" = '127.0.0.2', \"BackupKestrova\" = 0");
      sql(*home, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\" = -1, \"IpAddress\" = '" + agentAddress +
                     "', \"UdpPort\" = " + std::to_string(port) + ", \"GetComm\" = 'pairget'");
      sql(*home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    }
    primaryHome.write("Kestrova.ini", "PRIMARYSYSTEM=True\r\n");
    standbyHome.write("Kestrova.ini", "PRIMARYSYSTEM=False\r\n");
    sql(primaryHome, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (1, 'marker of the primary')");
    sql(standbyHome, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (1, 'marker of the standby')");
  }

  // An archive of another database of this schema and key, changed by `statement` (the pair's
  // settings kept unless it changes them); its file.
  std::string foreignArchive(const std::string& name, const std::string& statement) {
    others.push_back(std::make_unique<TempDir>());
    TempDir& other = *others.back();
    fs::copy_file(primaryHome.path() / "Kestrova.key", other.path() / "Kestrova.key");
    makeDatabase(other);
    sql(other, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = -1, \"PrimaryAddress\" = '127.0.0.1', "
               "\"BackupAddress\" = '127.0.0.2', \"BackupKestrova\" = 0");
    sql(other, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (1, 'marker of a stranger')");
    if (!statement.empty()) sql(other, statement);
    const std::string archive = work().file(name + ".zip");
    EXPECT_TRUE(zipOneFile(archive, other.file("Kestrova.mdb"), "Kestrova.mdb").ok());
    return archive;
  }
  // The pair's key file.
  std::string pairKey() const { return primaryHome.file("Kestrova.key"); }
  // standby_sender.py from the primary's address, with the code under `keyFile` (none when empty) and
  // more options; its output (the first line of the standby's answer).
  std::string sendFromPrimary(const std::string& archive, const std::string& keyFile = {},
                              const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{testSourceDir() + "/tests/support/standby_sender.py", "--bind", "127.0.0.1", "--to",
                                  "127.0.0.2", "--port", std::to_string(port)};
    if (!archive.empty()) args.insert(args.end(), {"--archive", archive});
    if (!keyFile.empty()) args.insert(args.end(), {"--key", keyFile});
    args.insert(args.end(), more.begin(), more.end());
    const std::string capture = work().file("sender-" + std::to_string(++sends));
    fs::create_directories(capture);
    return runProgram("/usr/bin/python3", args, {}, capture).out;
  }
  const TempDir& work() const { return standbyWork; }
  // How often the standby's event-log copy holds the text.
  std::size_t countIn(const std::string& text, const std::string& what) const {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Waits (bounded) until the standby's event log holds the warning `n` times.
  bool warned(const std::string& warning, std::size_t n) const {
    return waitUntil([&] { return countIn(standby->events(), "W [107] " + warning + "\n") >= n; }, kWaitLimit,
                     [] { std::this_thread::sleep_for(100ms); });
  }
  std::vector<std::string> standbyMarkers() const {
    return column0(standbyHome.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" WHERE \"Index\" = 1");
  }
  // The primary's first check sends its database; true once the standby holds the primary's marker.
  bool realPrimaryGetsThrough() {
    primary.emplace(runner, primaryHome, primaryWork);
    if (!primary->started()) return false;
    return waitUntil([&] { return standbyMarkers() == std::vector<std::string>{"marker of the primary"}; }, 90s,
                     [] { std::this_thread::sleep_for(200ms); });
  }

  // Waits (within the shared limit) until the server's event-log copy holds the text.
  static bool logged(const SrvProcess& server, const std::string& text) {
    return waitUntil([&] { return server.events().find(text) != std::string::npos; }, kWaitLimit);
  }

  // The standby's ActivityCode as snmpget prints it (standard output only); nothing when unanswered.
  std::optional<int> standbyActivity() {
    const ToolRun get = runNetSnmpTool({"snmpget", "-v", "2c", "-c", "pairget", "-t", "1", "-r", "0", "-Oqv",
                                        "127.0.0.2:" + std::to_string(port), ".1.3.6.1.4.1.6813.1.10.1.1.3.0"},
                                       5s);
    if (get.status != 0) return std::nullopt;
    const std::string& out = get.out;
    if (out.empty() || out.find_first_not_of("0123456789\n") != std::string::npos) return std::nullopt;
    return std::stoi(out);
  }

  TempDir primaryHome, standbyHome, primaryWork, standbyWork;
  std::vector<std::unique_ptr<TempDir>> others;
  int sends{};
  std::uint16_t port{};
  SystemClock clock;
  RealProcessRunner runner{clock};
  std::optional<SrvProcess> standby, primary;
};

TEST_F(StandbyEndToEnd, StandbyTakesOnlyThePrimarysCompleteDatabase) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  EXPECT_NE(standby->events().find("I [107] This is the Backup System.\n"), std::string::npos) << standby->events();
  const fs::path standbyDb = standbyHome.path() / "Kestrova.mdb";

  // Another address gets no "OK": the connection is closed at once.
  {
    Client stranger("127.0.0.3", "127.0.0.2", port);
    ASSERT_TRUE(stranger.connected());
    stranger.send("Kestrova.zip---3456\r\n");
    EXPECT_EQ(stranger.readUntilClosedOr(4), "");
    EXPECT_TRUE(stranger.peerClosed()) << "closed at once, not left waiting";
  }
  // A short transfer from the primary's address: the warning, and the database as it was.
  {
    Client fromPrimary("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(fromPrimary.connected());
    fromPrimary.send("Kestrova.zip---3456\r\n");
    EXPECT_TRUE(fromPrimary.readUntilClosedOr(4 + kChallengeChars + 2).starts_with("OK\r\n"));
    fromPrimary.send(std::string(3000, 'z'));
  }
  ASSERT_TRUE(logged(*standby, "W [107] Kestrova.zip_bak: Size differ from Primary System.\n")) << standby->events();
  EXPECT_EQ(column0(standbyDb, "SELECT \"Message\" FROM \"LogFiles_Event\""),
            std::vector<std::string>{"marker of the standby"});

  // The primary's first check sends its database; the standby shows activity 7 while it replaces its
  // own, and 2 afterwards.
  primary.emplace(runner, primaryHome, primaryWork);
  ASSERT_TRUE(primary->started()) << primary->events();
  EXPECT_NE(primary->events().find("I [107] This is the Primary System.\n"), std::string::npos) << primary->events();
  std::vector<int> seen;
  const bool replaced = waitUntil(
      [&] {
        const auto code = standbyActivity();
        if (!code) return false;
        if (seen.empty() || seen.back() != *code) seen.push_back(*code);
        return std::find(seen.begin(), seen.end(), 7) != seen.end() && *code == 2;
      },
      90s, [] { std::this_thread::sleep_for(200ms); });
  ASSERT_TRUE(replaced) << "activities seen: " << ::testing::PrintToString(seen) << "\nstandby:\n"
                        << standby->events() << "primary:\n" << primary->events();
  EXPECT_EQ(column0(standbyDb, "SELECT \"Message\" FROM \"LogFiles_Event\""),
            std::vector<std::string>{"marker of the primary"});
  EXPECT_EQ(column0(standbyDb, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(standby->events().find("E [106]"), std::string::npos) << standby->events();
  EXPECT_EQ(primary->events().find("E [106]"), std::string::npos) << primary->events();
  EXPECT_FALSE(fs::exists(primaryHome.path() / "Kestrova.zip")) << "a complete transfer deletes the archive";
}

// A sender that closes right after its header (socat, twice): one close and one warning each, the
// checks go on (a drop-file line is logged afterwards); forged transfers without the pair's code, or
// with it but naming another primary, change nothing; the real primary still gets through.
TEST_F(StandbyEndToEnd, HeaderOnlyAndForgedTransfersLeaveTheStandbyCheckingAndItsDatabase) {
  sql(standbyHome, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Remote Backup'");
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();

  standbyWork.write("header.txt", "Kestrova.zip---3456\r\n");
  for (std::size_t n = 1; n <= 2; ++n) {
    const ProgramRun socat = runProgram("/usr/bin/socat", {"-u", "OPEN:" + standbyWork.file("header.txt"),
                                                           "TCP:127.0.0.2:" + std::to_string(port) + ",bind=127.0.0.1"});
    EXPECT_EQ(socat.exitCode, 0);
    ASSERT_TRUE(warned("Kestrova.zip_bak: Size differ from Primary System.", n)) << standby->events();
  }
  // Whatever came late would have shown by now: each connection was closed once.
  ASSERT_EQ(standby->dropEvent("3", "after the header-only senders", "checks go on"), 0);
  ASSERT_TRUE(waitUntil([&] { return rows(standbyHome, "LogFiles_Event") == 2; }, kWaitLimit,
                        [] { std::this_thread::sleep_for(100ms); }))
      << "a drop-file line is logged after the header-only senders\n" << standby->events();
  EXPECT_EQ(countIn(standby->events(), "Size differ from Primary System."), 2u) << standby->events();
  EXPECT_EQ(countIn(standbyHome.read("Debug/BackupServer.txt"), "backupServer_Close"), 2u);

  // Another installation's database, which would lock the real primary out.
  const std::string lockOut = foreignArchive("lockout", "UPDATE \"Settings_General\" SET \"PrimaryAddress\" = '0.0.0.0'");
  ASSERT_TRUE(SecretKey::create(standbyWork.path() / "other.key").ok());
  struct Case {
    const char* name;
    std::string keyFile;
    const char* warning;
  };
  const Case cases[] = {
      {"no code", "", "Kestrova.zip_bak: The transfer did not end with its authentication code."},
      {"a code under another key", standbyWork.file("other.key"), kMacWarning},
      {"the pair's code, another PrimaryAddress", pairKey(),
       "Kestrova.zip_bak: PrimaryAddress, BackupAddress or RemoteBackup of the database differ from this system's."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendFromPrimary(lockOut, c.keyFile), "OK\n");
    ASSERT_TRUE(warned(c.warning, 1)) << standby->events();
    EXPECT_EQ(standbyMarkers(), std::vector<std::string>{"marker of the standby"});
    EXPECT_FALSE(fs::exists(standbyHome.path() / "Backup" / "Kestrova.mdb"));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(standbyHome.path() / "Kestrova.zip_bak"); }, kWaitLimit))
        << "a transfer not taken leaves no archive";
  }
  EXPECT_EQ(column0(standbyHome.path() / "Kestrova.mdb", "SELECT \"PrimaryAddress\" FROM \"Settings_General\""),
            std::vector<std::string>{"127.0.0.1"});

  ASSERT_TRUE(realPrimaryGetsThrough()) << standby->events() << (primary ? primary->events() : "");
  EXPECT_EQ(standby->events().find("E [106]"), std::string::npos) << standby->events();
}

// A bomb (64 MiB of zeros in an archive of some kilobytes) and a database with a trigger of its own,
// both with the pair's code: refused, nothing extracted stays; the real primary still gets through.
TEST_F(StandbyEndToEnd, BombAndTamperedSchemaAreRefusedAndLeaveNothingBehind) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();

  standbyWork.write("zeros.mdb", std::string(64u << 20, '\0'));
  const std::string bomb = standbyWork.file("bomb.zip");
  ASSERT_TRUE(zipOneFile(bomb, standbyWork.file("zeros.mdb"), "Kestrova.mdb").ok());
  fs::remove(standbyWork.file("zeros.mdb"));
  const std::string trigger = foreignArchive(
      "trigger", "CREATE TRIGGER \"wipe\" AFTER INSERT ON \"LogFiles_Event\" BEGIN DELETE FROM \"LogFiles_Event\"; END");
  struct Case {
    const char* name;
    std::string archive;
    const char* warning;
  };
  const Case cases[] = {
      {"bomb", bomb, "Kestrova.zip_bak: The database in the archive is larger than its archive or the free disk space allows."},
      {"trigger", trigger,
       "Kestrova.zip_bak: The tables, columns, indexes or triggers of the database differ from this system's."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendFromPrimary(c.archive, pairKey()), "OK\n");
    ASSERT_TRUE(warned(c.warning, 1)) << standby->events();
    EXPECT_EQ(standbyMarkers(), std::vector<std::string>{"marker of the standby"});
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(standbyHome.path() / "Backup" / "Kestrova.mdb"); }, kWaitLimit))
        << "a refused extraction is deleted";
    EXPECT_FALSE(fs::exists(standbyHome.path() / "Kestrova.zip_bak"));
  }
  EXPECT_TRUE(column0(standbyHome.path() / "Kestrova.mdb",
                      "SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'trigger'").empty());

  ASSERT_TRUE(realPrimaryGetsThrough()) << standby->events() << (primary ? primary->events() : "");
  EXPECT_EQ(standby->events().find("E [106]"), std::string::npos) << standby->events();
}

// A genuine transfer recorded on the link (an older database of the pair) is taken; after a newer one,
// the recording sent again byte for byte from the primary's address is answered with a new challenge,
// which its code does not cover: the standby keeps the newer database.
TEST_F(StandbyEndToEnd, ARecordedTransferSentAgainIsNotTaken) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  const std::string older = foreignArchive("older", "");
  const std::string recording = standbyWork.file("recorded.bin");
  EXPECT_EQ(sendFromPrimary(older, pairKey(), {"--record", recording}), "OK\n");
  ASSERT_TRUE(waitUntil([&] { return standbyMarkers() == std::vector<std::string>{"marker of a stranger"}; }, 60s,
                        [] { std::this_thread::sleep_for(100ms); }))
      << standby->events();
  ASSERT_TRUE(fs::exists(recording));

  ASSERT_TRUE(realPrimaryGetsThrough()) << standby->events() << (primary ? primary->events() : "");
  EXPECT_TRUE(primary->stop());
  // The replacement over (no transfer is taken during one), the recording comes again.
  ASSERT_TRUE(waitUntil([&] { return standbyActivity() == 2; }, kWaitLimit, [] { std::this_thread::sleep_for(100ms); }));
  EXPECT_EQ(sendFromPrimary("", "", {"--replay", recording}), "OK\n");
  ASSERT_TRUE(warned(kMacWarning, 1)) << standby->events();
  EXPECT_EQ(standbyMarkers(), std::vector<std::string>{"marker of the primary"});
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(standbyHome.path() / "Kestrova.zip_bak"); }, kWaitLimit));
  EXPECT_EQ(standby->events().find("E [106]"), std::string::npos) << standby->events();
}

// A header without its CR LF gets no "OK" and is refused as malformed: closed right after it (socat),
// or followed by archive bytes. 200 connections during one open transfer are closed unanswered, the
// transfer goes on to its replacement; the first is reported when it is refused, and the transfer's end
// reports their number.
TEST_F(StandbyEndToEnd, MalformedHeadersAndConnectionsDuringATransferAreRefused) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  const std::string malformed = "E [106] [13] Type mismatch: a header without its CR LF (Module: backupServer_DataArrival)\n";

  standbyWork.write("header.txt", "Kestrova.zip---3456");
  const ProgramRun socat = runProgram("/usr/bin/socat", {"-u", "OPEN:" + standbyWork.file("header.txt"),
                                                         "TCP:127.0.0.2:" + std::to_string(port) + ",bind=127.0.0.1"});
  EXPECT_EQ(socat.exitCode, 0);
  ASSERT_TRUE(logged(*standby, malformed)) << standby->events();
  {
    Client fromPrimary("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(fromPrimary.connected());
    fromPrimary.send("Kestrova.zip---3456");
    fromPrimary.send(std::string(3456, 'z'));
    EXPECT_EQ(fromPrimary.readUntilClosedOr(4), "");
    EXPECT_TRUE(fromPrimary.peerClosed());
  }
  ASSERT_TRUE(waitUntil([&] { return countIn(standby->events(), malformed) == 2; }, kWaitLimit)) << standby->events();

  const std::string bytes = TempDir::readFile(foreignArchive("genuine", ""));
  const std::string header = BackupFileHeader(static_cast<std::int64_t>(bytes.size()));
  {
    Client open("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(open.connected());
    open.send(header);
    const std::string answer = open.readUntilClosedOr(4 + kChallengeChars + 2);
    ASSERT_TRUE(answer.starts_with("OK\r\n") && answer.ends_with("\r\n")) << answer;
    const std::string challenge = answer.substr(4, kChallengeChars);
    for (int i = 0; i < 200; ++i) {
      Client other("127.0.0.1", "127.0.0.2", port);
      ASSERT_TRUE(other.connected());
      other.send(header);
      EXPECT_EQ(other.readUntilClosedOr(1), "");
      ASSERT_TRUE(other.peerClosed()) << i;
    }
    const auto key = SecretKey::load(pairKey());
    ASSERT_TRUE(key.ok());
    open.send(bytes + linkMac(*key, header, bytes, challenge));
  }
  ASSERT_TRUE(waitUntil([&] { return standbyMarkers() == std::vector<std::string>{"marker of a stranger"}; }, 60s,
                        [] { std::this_thread::sleep_for(100ms); }))
      << "the open transfer went on\n" << standby->events();
  const std::string first =
      "E [106] [40020] Invalid operation at current state: a transfer was already open (1 connection refused) "
      "(Module: backupServer_ConnectionRequest)\n";
  const std::string report =
      "E [106] [40020] Invalid operation at current state: a transfer was already open (200 connections refused) "
      "(Module: backupServer_ConnectionRequest)\n";
  ASSERT_TRUE(logged(*standby, report)) << standby->events();
  EXPECT_EQ(countIn(standby->events(), first), 1u) << "the first, when it was refused\n" << standby->events();
  EXPECT_LT(standby->events().find(first), standby->events().find(report)) << standby->events();
  EXPECT_EQ(countIn(standby->events(), "[40020]"), 2u) << standby->events();
  EXPECT_EQ(countIn(standby->events(), "E [106]"), 4u) << standby->events();
  EXPECT_EQ(standby->events().find("W [107]"), std::string::npos) << standby->events();
}

// A sender on the primary's address that announces 50 MB and drips them, a byte a second (never silent
// for a minute), cannot hold the link: the real primary's transfer, refused meanwhile, is reported when
// it is refused, while the drip still holds the link; the drip is ended once it has lasted longer than
// what it received allows (kTransferMargin and twice the primary's own 10 s), and the primary's next
// attempt gets through.
TEST_F(StandbyEndToEnd, ADrippingSenderCannotHoldTheLink) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  ChildProcess dripper({"/usr/bin/python3", testSourceDir() + "/tests/support/standby_sender.py", "--bind", "127.0.0.1",
                        "--to", "127.0.0.2", "--port", std::to_string(port), "--drip", "1", "--announce", "50000000"});
  ASSERT_TRUE(dripper.readUntil([](const std::string& out) { return out.starts_with("OK\n"); }, kWaitLimit))
      << dripper.both();

  primary.emplace(runner, primaryHome, primaryWork);
  ASSERT_TRUE(primary->started()) << primary->events();
  const std::string refused =
      "E [106] [40020] Invalid operation at current state: a transfer was already open (1 connection refused) "
      "(Module: backupServer_ConnectionRequest)\n";
  const std::string ended =
      "W [107] Kestrova.zip_bak: The transfer took longer than what it had received allows; it was ended.\n";
  ASSERT_TRUE(waitUntil([&] { return standby->events().find(refused) != std::string::npos; }, kWaitLimit))
      << standby->events() << primary->events();
  EXPECT_EQ(standby->events().find(ended), std::string::npos) << "reported while the drip held the link\n"
                                                              << standby->events();

  ASSERT_TRUE(dripper.readUntil([](const std::string& out) { return out.find("closed after ") != std::string::npos; },
                                kTransferMargin + 20s + kWaitLimit))
      << dripper.both() << standby->events();
  ASSERT_TRUE(logged(*standby, ended)) << standby->events();
  ASSERT_TRUE(waitUntil([&] { return standbyMarkers() == std::vector<std::string>{"marker of the primary"}; }, 90s,
                        [] { std::this_thread::sleep_for(200ms); }))
      << "the primary's next attempt\n" << standby->events() << primary->events();
  EXPECT_EQ(countIn(standby->events(), "W [107]"), 1u) << standby->events();
}

// No received archive (the whole database) stays after a transfer that is not taken: one byte short of
// its announced length, or ended by SIGTERM while the standby replaces its database.
TEST_F(StandbyEndToEnd, NoReceivedArchiveStaysAfterAShortTransferOrASigtermDuringTheReplacement) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  const fs::path received = standbyHome.path() / "Kestrova.zip_bak";
  const std::string archive = foreignArchive("genuine", "");
  const std::string bytes = TempDir::readFile(archive);
  {
    Client fromPrimary("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(fromPrimary.connected());
    fromPrimary.send(BackupFileHeader(static_cast<std::int64_t>(bytes.size())));
    EXPECT_TRUE(fromPrimary.readUntilClosedOr(4 + kChallengeChars + 2).starts_with("OK\r\n"));
    fromPrimary.send(bytes.substr(0, bytes.size() - 1));
  }
  ASSERT_TRUE(warned("Kestrova.zip_bak: Size differ from Primary System.", 1)) << standby->events();
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(received); }, kWaitLimit));

  EXPECT_EQ(sendFromPrimary(archive, pairKey()), "OK\n");
  ASSERT_TRUE(waitUntil([&] { return standbyActivity() == 7; }, kWaitLimit, [] { std::this_thread::sleep_for(50ms); }))
      << standby->events();
  ASSERT_TRUE(standby->stop()) << "ended after SIGTERM within the shared limit";
  const std::string events = TempDir::readFile(standbyWork.file("events.txt"));
  EXPECT_NE(events.find("W [107] Kestrova.zip_bak: The service stopped before the database was replaced.\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("I [102]"), std::string::npos) << events;
  EXPECT_FALSE(fs::exists(received));
  EXPECT_FALSE(fs::exists(standbyHome.path() / "Backup" / "Kestrova.mdb"));
  EXPECT_EQ(standbyMarkers(), std::vector<std::string>{"marker of the standby"});
}

// A primary of some 50 MB (150,000 event rows that compress poorly), whose copy and VACUUM, and then
// its zip, each held the loop for seconds when they ran on it: its agent answers within a second while
// it copies, cleans and zips the database and sends it, and so does the standby's while it receives
// the archive and replaces its database with it. A request left unanswered counts only when the
// control peer, asked beside it, answered, and the machine did not hold the server's loop through most
// of the round, waiting for a processor or in page faults (support/agent_watch.h): a loaded machine that
// ran nothing, or not that server, for a second, or that read its pages back from a loaded disk, does
// not fail the test. A loop blocked in a system call of its own (a sync of the database) does.
TEST_F(StandbyEndToEnd, BothAgentsAnswerWithinASecondDuringTheTransferOfALargeDatabase) {
  const int events = 150000;
  sql(primaryHome,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(events) + ") "
      "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
      "\"EventSource\") SELECT 1000000 + i, '2026-12-14 10:00:00', '5 - Normal', 'node-' || i, hex(randomblob(120)), "
      "'Syslog' FROM n");
  ASSERT_GT(fs::file_size(primaryHome.path() / "Kestrova.mdb"), 40u << 20);
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(port), "127.0.0.2:" + std::to_string(port)}, "pairget");
  ASSERT_TRUE(watch.ready());
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  primary.emplace(runner, primaryHome, primaryWork);
  ASSERT_TRUE(primary->started()) << primary->events();
  watch.follow(0, *primary->pid());
  watch.follow(1, *standby->pid());

  // The copy, clean-up, zip, transfer and replacement of 50 MB take a minute or two under the
  // sanitizers on a quiet machine, and several times that on a loaded one (near seven minutes at a load
  // of four times the cores).
  ASSERT_TRUE(watch.pollUntil([&] { return rows(standbyHome, "LogFiles_Event") == events + 1; }, 12 * kWaitLimit))
      << watch.report() << standby->events() << primary->events();
  EXPECT_EQ(watch.of(0).missed, 0) << "the primary's agent: " << watch.of(0).firstMiss << watch.report()
                                   << primary->events();
  EXPECT_EQ(watch.of(1).missed, 0) << "the standby's agent: " << watch.of(1).firstMiss << watch.report()
                                   << standby->events();
  EXPECT_GE(watch.of(0).answered, 3);
  EXPECT_GE(watch.of(1).answered, 3);
  EXPECT_EQ(primary->events().find("E [106]"), std::string::npos) << primary->events();
  EXPECT_EQ(standby->events().find("E [106]"), std::string::npos) << standby->events();
  EXPECT_EQ(standby->events().find("W [107]"), std::string::npos) << "no transfer was ended as too slow\n"
                                                                  << standby->events();
}

// SIGTERM during a transfer ends the primary, whatever the standby does; the archive, the
// whole database, does not stay behind.
TEST_F(StandbyEndToEnd, SigtermEndsThePrimaryDuringATransfer) {
  sql(primaryHome, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Remote Backup'");
  struct Case {
    const char* name;
    bool standbyListens;  // a listener that takes the connection and never answers
  };
  const Case cases[] = {{"standby absent", false}, {"standby silent", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TcpListener> silent;
    if (c.standbyListens) {
      auto l = TcpListener::listen({"127.0.0.2", port});
      ASSERT_TRUE(l.ok());
      silent.emplace(l.take());
    }
    fs::remove(primaryHome.path() / "Debug" / "BackupClient.txt");
    primary.emplace(runner, primaryHome, primaryWork);
    ASSERT_TRUE(primary->started()) << primary->events();
    ASSERT_TRUE(waitUntil([&] { return primaryHome.read("Debug/BackupClient.txt").find(">> do connect") != std::string::npos; },
                          kWaitLimit, [] { std::this_thread::sleep_for(50ms); }))
        << "the first check starts a transfer";
    EXPECT_TRUE(primary->stop()) << "ended within the wait limit of SIGTERM\n" << primary->events();
    primary.reset();
    EXPECT_FALSE(fs::exists(primaryHome.path() / "Kestrova.zip"));
    EXPECT_NE(TempDir::readFile(primaryWork.file("events.txt")).find("I [102]"), std::string::npos)
        << "the stop sequence ran to its end";
    fs::remove(primaryWork.file("events.txt"));
  }
}

}  // namespace
}  // namespace kestrova
