// The primary's side of the standby link against a scripted standby on the same loop (127.0.0.1, a
// port chosen at run time): the header, the reply, the archive, the deadline and the trace.
#include "server/maintenance/standby_primary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <vector>

#include "fakes/manual_clock.h"
#include "maintenance_fixture.h"
#include "db/database.h"
#include "db/protect.h"
#include "platform/socket.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/runtime/cycle_state.h"
#include "support/unzip_tool.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StandbyLinkMessages, HeaderAndDeadlines) {
  const std::string header = BackupFileHeader(3456);
  EXPECT_EQ(header, "Kestrova.zip---3456\r\n");
  EXPECT_EQ(header.size(), 21u);

  struct Case {
    std::int64_t length, seconds;
  };
  const Case cases[] = {{0, 10},         {3456, 10},        {1000000, 10}, {1000001, 14},
                        {1999999, 14},   {2000000, 18},     {3000000, 22}};
  for (const Case& c : cases) EXPECT_EQ(backupDeadlineSeconds(c.length), c.seconds) << c.length << " bytes";
}

// The standby's challenge in the scripted answers, and its whole answer.
const std::string kChallenge = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kReady = "OK\r\n" + kChallenge + "\r\n";

// A standby that takes one connection on the server's loop and answers the header with scripted
// pieces: the first at once, each further one 200 ms after the one before.
class ScriptedStandby {
 public:
  ScriptedStandby(Loop& loop, std::vector<std::string> reply) : loop_(loop), reply_(std::move(reply)) {
    listener_ = TcpListener::listen({"127.0.0.1", 0}).take();
    listener_.onAcceptable = [this] {
      auto accepted = listener_.accept();
      if (!accepted.ok() || !accepted->has_value()) return;
      conn_ = std::move(**accepted);
      ++connections;
      conn_.onReadable = [this] { read(); };
      conn_.attach(loop_);
    };
    listener_.attach(loop_);
  }
  std::uint16_t port() const { return listener_.localEndpoint()->port; }

  std::string received;  // every byte of the connection, header included
  int connections = 0;
  bool closedByPrimary = false;

 private:
  void read() {
    for (;;) {
      auto data = conn_.read();
      if (!data.ok() || data->empty()) break;
      const bool headerDone = received.find("\r\n") != std::string::npos;
      received += *data;
      if (!headerDone && received.find("\r\n") != std::string::npos) answer(0);
    }
    if (conn_.peerClosed()) {
      closedByPrimary = true;
      conn_.close();
    }
  }
  void answer(std::size_t piece) {
    if (piece >= reply_.size() || !conn_.isOpen()) return;
    (void)conn_.write(reply_[piece]);
    if (piece + 1 < reply_.size()) loop_.addTimer(200, [this, piece] { answer(piece + 1); }, Loop::Repeat::Once);
  }

  Loop& loop_;
  std::vector<std::string> reply_;
  TcpListener listener_;
  TcpConnection conn_;
};

class StandbyPrimaryTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    addMarker(dir, "row of the primary");
    sql(dir, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = -1, \"BackupAddress\" = '127.0.0.1'");
  }
  // The agent is not open: the link uses the port Settings_SNMP_Agent names.
  void linkPort(std::uint16_t port) {
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"UdpPort\" = " + std::to_string(port));
  }
  // The archive as the standby received it, after the header and before the authentication code.
  static std::string archiveOf(const std::string& received) {
    const std::string rest = received.substr(received.find("\r\n") + 2);
    return rest.size() < LinkMac::kSize ? rest : rest.substr(0, rest.size() - LinkMac::kSize);
  }
  static std::string codeOf(const std::string& received) {
    const std::string rest = received.substr(received.find("\r\n") + 2);
    return rest.size() < LinkMac::kSize ? "" : rest.substr(rest.size() - LinkMac::kSize);
  }
};

TEST_F(StandbyPrimaryTest, ReplyDecidesWhetherTheArchiveIsSent) {
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    bool sent;
  };
  const Case cases[] = {
      {"\"OK\" CR LF and the challenge: the archive follows", {kReady}, true},
      {"\"O\", then \"K\" CR LF and the challenge in pieces, are joined",
       {"O", "K\r\n" + kChallenge.substr(0, 10), kChallenge.substr(10) + "\r\n"}, true},
      {"\"OK\" CR LF alone: no challenge, no archive", {"OK\r\n"}, false},
      {"\"OK\" CR LF and a challenge that is not one", {"OK\r\nmore\r\n"}, false},
      {"\"ok\" is no answer: the attempt runs to its deadline", {"ok\r\n" + kChallenge + "\r\n"}, false},
      {"no reply at all", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStandby standby(loop, c.reply);
    linkPort(standby.port());
    s.cycle.DatabaseSentToBackup = false;
    fs::remove(dir.path() / "Kestrova.zip");
    const MonoTime start = clock.monotonic();

    SendMdbToBkSrv(s);
    const auto took = simulatedSince(start);
    WaitMs(loop, 100);  // the standby sees the close

    EXPECT_EQ(standby.connections, 1);
    ASSERT_NE(standby.received.find("\r\n"), std::string::npos);
    const std::string header = standby.received.substr(0, standby.received.find("\r\n") + 2);
    const std::string archive = archiveOf(standby.received);
    EXPECT_EQ(s.cycle.DatabaseSentToBackup, c.sent);
    EXPECT_EQ(s.cycle.ActivityCode, Activity::Maintenance);
    EXPECT_EQ(s.cycle.ActivityText, "Remote Backup Database ...");
    EXPECT_TRUE(standby.closedByPrimary) << "the connection is closed at the end of the attempt";
    EXPECT_FALSE(fs::exists(dir.path() / "Backup/Kestrova.mdb")) << "the zipped copy is deleted";
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip")) << "the whole database does not stay behind";
    if (c.sent) {
      EXPECT_EQ(header, BackupFileHeader(static_cast<std::int64_t>(archive.size())));
      const auto key = SecretKey::load(dir.path() / "Kestrova.key");
      ASSERT_TRUE(key.ok());
      EXPECT_EQ(codeOf(standby.received), linkMac(*key, header, archive, kChallenge))
          << "the code over header, archive and challenge follows the archive";
      dir.write("received.zip", archive);
      ASSERT_TRUE(unzipEntry(dir.file("received.zip"), "Kestrova.mdb", dir.file("received.mdb")).ok());
      EXPECT_EQ(markers(dir.file("received.mdb")), std::vector<std::string>{"row of the primary"});
      EXPECT_LT(took, 10s) << "no wait for the deadline";
    } else {
      EXPECT_EQ(archive, "") << "no archive byte without \"OK\"";
      EXPECT_TRUE(header.starts_with("Kestrova.zip---")) << header;
      EXPECT_GE(took, 12600ms) << "2.6 s of waits, then the whole deadline";
    }
    EXPECT_TRUE(texts(EventId::ProcError).empty()) << texts(EventId::ProcError)[0];
  }
}

TEST_F(StandbyPrimaryTest, StandbyDownRecordsTheSocketErrorAndTriesAtTheNextCall) {
  std::uint16_t port = 0;
  {
    auto probe = TcpListener::listen({"127.0.0.1", 0});
    port = probe->localEndpoint()->port;
  }  // nobody listens there now
  linkPort(port);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const MonoTime start = clock.monotonic();
    SendMdbToBkSrv(s);
    EXPECT_GE(simulatedSince(start), 12600ms) << "the attempt lasts until its deadline";
    EXPECT_FALSE(s.cycle.DatabaseSentToBackup);
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip")) << "a failed attempt leaves no copy of the database";
    const auto errors = texts(EventId::ProcError);
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(errors.back().rfind("[111] ", 0), 0u) << errors.back();
    EXPECT_NE(errors.back().find(" (Module: backupClient_Error)"), std::string::npos) << errors.back();
  }
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
}

// A BackupAddress given by name is looked up within the attempt's deadline: a name of /etc/hosts
// reaches the standby; a text that names nothing is recorded as a host not found, and nothing is sent.
TEST_F(StandbyPrimaryTest, ABackupAddressGivenByNameIsLookedUp) {
  ScriptedStandby standby(loop, {kReady});
  linkPort(standby.port());
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupAddress\" = 'localhost'");
  SendMdbToBkSrv(s);
  EXPECT_TRUE(s.cycle.DatabaseSentToBackup);
  EXPECT_EQ(standby.connections, 1);
  EXPECT_TRUE(texts(EventId::ProcError).empty()) << texts(EventId::ProcError)[0];

  s.cycle.DatabaseSentToBackup = false;
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupAddress\" = 'no name here!'");
  SendMdbToBkSrv(s);
  EXPECT_FALSE(s.cycle.DatabaseSentToBackup);
  EXPECT_EQ(standby.connections, 1);
  const auto errors = texts(EventId::ProcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("[11001] Host no name here! not found: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(" (Module: backupClient_Error)"), std::string::npos) << errors[0];
}

// A stop during an earlier attempt's VACUUM left its copy and the copy's write-ahead log in Backup/: the
// new copy takes the copy's place without that log, so the standby receives the rows of the live
// database as they are now and none of the earlier attempt's.
TEST_F(StandbyPrimaryTest, TheLogOfAnEarlierAttemptsCopyIsNotReadIntoTheNewOne) {
  ScriptedStandby standby(loop, {kReady});
  linkPort(standby.port());
  const fs::path copy = dir.path() / "Backup/Kestrova.mdb";
  leaveEarlierCopy(dir, copy, "row of the earlier attempt");
  addMarker(dir, "row written since");

  SendMdbToBkSrv(s);
  ASSERT_TRUE(s.cycle.DatabaseSentToBackup);
  dir.write("received.zip", archiveOf(standby.received));
  ASSERT_TRUE(unzipEntry(dir.file("received.zip"), "Kestrova.mdb", dir.file("received.mdb")).ok());
  EXPECT_EQ(markers(dir.file("received.mdb")), (std::vector<std::string>{"row of the primary", "row written since"}));
  EXPECT_EQ(integrityCheck(dir.file("received.mdb")), std::vector<std::string>{"ok"});
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(copy.string() + suffix)) << suffix;
  EXPECT_TRUE(texts(EventId::ProcError).empty()) << texts(EventId::ProcError)[0];
}

// The archive itself: a standard zip with the one entry the standby takes, and it passes unzip's test;
// while it exists, Kestrova.zip (the whole database) is readable by its owner and group only.
TEST_F(StandbyPrimaryTest, ArchivePassesUnzipWithItsOneEntry) {
  ScriptedStandby standby(loop, {kReady});
  linkPort(standby.port());
  std::vector<fs::perms> modes;
  loop.addTimer(20, [&] {
    std::error_code ec;
    const auto st = fs::status(dir.path() / "Kestrova.zip", ec);
    if (!ec && fs::exists(st)) modes.push_back(st.permissions());
  });
  const ::mode_t old = ::umask(022);
  SendMdbToBkSrv(s);
  ::umask(old);
  ASSERT_TRUE(s.cycle.DatabaseSentToBackup);
  ASSERT_FALSE(modes.empty());
  for (const fs::perms mode : modes) EXPECT_EQ(mode, fs::perms(0640));

  dir.write("received.zip", archiveOf(standby.received));
  const UnzipRun test = runUnzip(dir, {"-t", dir.file("received.zip")});
  EXPECT_EQ(test.code, 0) << test.out << standby.received.size() << " " << standby.received.substr(0, 30);
  EXPECT_NE(test.out.find("    testing: Kestrova.mdb "), std::string::npos) << test.out;
  EXPECT_EQ(runUnzip(dir, {"-Z1", dir.file("received.zip")}).out, "Kestrova.mdb\n");
}

// A stop ends an attempt at once, whatever the standby does: absent, or silent after the connect.
TEST_F(StandbyPrimaryTest, AStopEndsTheAttemptAtOnce) {
  std::uint16_t absentPort = 0;
  {
    auto probe = TcpListener::listen({"127.0.0.1", 0});
    absentPort = probe->localEndpoint()->port;
  }
  struct Case {
    const char* name;
    bool standbyListens;
  };
  const Case cases[] = {{"standby absent", false}, {"standby silent after the header", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own per case: a stop request stays for the rest of a loop's life.
    Loop stopping{clock, simulatedTime(clock, 40)};
    Server srv{clock, log, dir.path(), stopping};
    srv.settings.DateFormat = "YYYY-MM-DD";
    ScriptedStandby silent(stopping, {});
    linkPort(c.standbyListens ? silent.port() : absentPort);
    MonoTime stopAt{};
    stopping.addTimer(3000, [&] { stopAt = clock.monotonic(); stopping.requestStop(); }, Loop::Repeat::Once);

    SendMdbToBkSrv(srv);

    ASSERT_NE(stopAt, MonoTime{}) << "the stop came during the attempt";
    EXPECT_LT(clock.monotonic() - stopAt, 600ms) << "ended within one poll of the stop";
    EXPECT_FALSE(srv.cycle.DatabaseSentToBackup);
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip"));
    EXPECT_FALSE(srv.standby.backupClient.isOpen());
    if (c.standbyListens) {
      for (int i = 0; i < 50 && !silent.closedByPrimary; ++i) stopping.runOnce(20);
      EXPECT_TRUE(silent.closedByPrimary) << "the standby sees the transfer end";
    }
  }
}

TEST_F(StandbyPrimaryTest, NothingHappensWithoutRemoteBackupOrOnAStandby) {
  ScriptedStandby standby(loop, {kReady});
  linkPort(standby.port());
  struct Case {
    const char* name;
    const char* remoteBackup;
    bool primary;
    std::chrono::milliseconds waited;
  };
  const Case cases[] = {{"remote backup off: the step ends at once", "0", true, 0ms},
                        {"this server is the standby: the settings read and their wait", "-1", false, 100ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql(dir, std::string("UPDATE \"Settings_General\" SET \"RemoteBackup\" = ") + c.remoteBackup);
    s.ini.PrimarySystem = c.primary;
    setActivity(s, Activity::Countdown, kTextCountdown);
    for (int call = 0; call < 2; ++call) {
      const MonoTime start = clock.monotonic();
      SendMdbToBkSrv(s);
      EXPECT_EQ(simulatedSince(start), c.waited);
    }
    EXPECT_EQ(standby.connections, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip"));
    EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
    EXPECT_FALSE(s.cycle.DatabaseSentToBackup);
    EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
    EXPECT_EQ(s.errors.InternalErrorCount, 0);
  }
}

// The pair switched off: an archive that an earlier process left (the whole database) still goes; and
// the setting is looked at afresh at every call, so switching the pair on in the console has the next
// call send.
TEST_F(StandbyPrimaryTest, WithThePairOffALeftArchiveGoesAndSwitchingItOnSendsAtTheNextCall) {
  ScriptedStandby standby(loop, {kReady});
  linkPort(standby.port());
  sql(dir, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = 0");
  dir.write("Kestrova.zip", "an archive of an earlier process");
  SendMdbToBkSrv(s);
  EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip"));
  SendMdbToBkSrv(s);
  EXPECT_EQ(standby.connections, 0);

  sql(dir, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = -1");
  SendMdbToBkSrv(s);
  EXPECT_EQ(standby.connections, 1);
  EXPECT_TRUE(s.cycle.DatabaseSentToBackup);
}

TEST_F(StandbyPrimaryTest, TraceFollowsTheTransfer) {
  ScriptedStandby standby(loop, {kReady});
  linkPort(standby.port());
  SendMdbToBkSrv(s);
  ASSERT_TRUE(s.cycle.DatabaseSentToBackup);
  const std::string length =
      std::to_string(standby.received.size() - standby.received.find("\r\n") - 2 - LinkMac::kSize);
  const std::string trace = dir.read("Debug/BackupClient.txt");
  const std::string port = std::to_string(standby.port());
  std::vector<std::string> expected = {
      "\r\n==================================\r\nConnect to: 127.0.0.1:" + port + "\r\nDelta: 0 ms    State: 0\r\n"
      ">> do connect\r\n",
      "----------------------------------\r\nbackupClient_Connect\r\nDelta: ",
      " ms    State: 7\r\n>> sendData: Kestrova.zip---" + length + "\r\n",
      "----------------------------------\r\nbackupClient_DataArrival\r\nDelta: ",
      "ms    State: 7\r\ngetData: OK\r\n>> sendData: begin file transfer..\r\n",
      "----------------------------------\r\nbackupClient_SendProgress\r\nDelta: ",
      "bytesSent: " + length + "\r\nbytesRemaining: 0\r\ntotalBytesSent: " + length + "\r\n",
      "----------------------------------\r\nbackupClient_SendComplete\r\nDelta: ",
      "----------------------------------\r\nDelta: ",
      " ms    State: 7\r\nDatabase sent OK\r\n",
  };
  std::size_t at = 0;
  for (const std::string& part : expected) {
    const auto found = trace.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << part << "\n" << trace;
    at = found + part.size();
  }
  EXPECT_EQ(trace.rfind("\r\n===", 0), 0u);
}

}  // namespace
}  // namespace kestrova::testing
