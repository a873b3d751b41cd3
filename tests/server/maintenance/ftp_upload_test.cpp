// The FTP upload of the log pages against a real FTP server (pyftpdlib) on 127.0.0.1: transfer types
// and data connections, the login attempts and their reports, failed puts, the trace, the upload
// running beside its caller while the loop serves the agent, the newer pages' upload that follows it,
// and the stop that ends it.
#include "server/maintenance/ftp_upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>

#include "fakes/recording_event_log.h"
#include "support/net_snmp.h"
#include "platform/socket.h"
#include "support/ftp_peer.h"
#include "shared/web_pages.h"
#include "server/app/agent.h"
#include "server/app/inputs.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Page bytes that show every conversion: CR LF line ends, a lone LF, a Windows-1252 byte, a NUL.
const std::string kPage = std::string("<html>\r\n<body>caf\xe9 \x80\r\nlone\nend\0x</body>\r\n</html>\r\n", 44);

std::string withLf(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FtpUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDatabase(home);
    s.settings.DateFormat = "YYYY-MM-DD";
    s.settings.DebugMode = "No Debug";
    for (const std::string_view name : kWebPageFiles) writePage(name, kPage + std::string(name));
  }

  void writePage(std::string_view name, const std::string& bytes) {
    fs::create_directories(home.path() / "Web");
    home.write("Web/" + std::string(name), bytes);
  }

  struct Upload {
    bool on{true};
    std::string server{"127.0.0.1"};
    int port{0};
    std::string user{"kestrova"};
    std::string password{"Upl0ad-S3cret"};
    bool passive{true};
    std::string mode{"Binary"};
    int timeOut{10};
    int retries{1};
    std::string remoteDir;
  };
  // The settings of a working upload to `port`, changed by `change`.
  static Upload upload(int port, const std::function<void(Upload&)>& change = {}) {
    Upload u;
    u.port = port;
    if (change) change(u);
    return u;
  }
  void configure(const Upload& u) {
    auto db = Db::open(home.path());
    ASSERT_TRUE(db.ok());
    auto rs = Recordset::openFirstRow(*db, "LogFiles_WebServer", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->setBoolean("TransferLogFiles", u.on).ok());
    ASSERT_TRUE(rs->setText("FtpServer", u.server).ok());
    ASSERT_TRUE(rs->setInteger("FtpPort", u.port).ok());
    ASSERT_TRUE(rs->setText("UserName", u.user).ok());
    ASSERT_TRUE(rs->setText("Password2", u.password).ok());
    ASSERT_TRUE(rs->setBoolean("PassiveTransfer", u.passive).ok());
    ASSERT_TRUE(rs->setText("TransferMode", u.mode).ok());
    ASSERT_TRUE(rs->setInteger("TimeOut", u.timeOut).ok());
    ASSERT_TRUE(rs->setInteger("Retries", u.retries).ok());
    ASSERT_TRUE(rs->setText("RemoteDir", u.remoteDir).ok());
    ASSERT_TRUE(rs->update().ok());
  }

  // Begins the upload as the check does, and runs the loop until it has ended.
  void runUpload() {
    FtpLogFiles(s);
    ASSERT_TRUE(runLoopUntil([&] { return !ftpUploadRunning(s); }));
  }
  // Runs the server's loop until `done` holds (at most kWaitLimit).
  bool runLoopUntil(const std::function<bool()>& done) {
    return waitUntil(done, kWaitLimit, [&] { s.loop.runOnce(20); });
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : log.entries) out.push_back(e.text);
    return out;
  }

  TempDir home;
  SystemClock clock;
  RealProcessRunner runner{clock};
  RecordingEventLog log;
  Server s{clock, log, home.path()};
};

TEST_F(FtpUploadTest, PagesArriveAsTheTransferTypeAndDataConnectionSay) {
  FtpPeer ftp(runner);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  fs::create_directories(fs::path(ftp.root()) / "site" / "logs");
  struct Case {
    const char* name;
    std::string mode;
    bool passive;
    std::string remoteDir, folder;
    bool binary;
    const char* type;
    const char* dataCommand;
  };
  const Case cases[] = {
      {"binary, passive", "Binary", true, "", "", true, "TYPE I", "EPSV"},
      {"binary, active, into a remote folder", "Binary", false, "site/logs", "site/logs/", true, "TYPE I", "EPRT"},
      {"ASCII, passive", "ASCII", true, "", "", false, "TYPE A", "EPSV"},
      {"the word binary in lower case is ASCII; active", "binary", false, "/site", "site/", false, "TYPE A", "EPRT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string_view name : kWebPageFiles) fs::remove(fs::path(ftp.root()) / c.folder / std::string(name));
    const std::string before = ftp.commands();
    configure(upload(ftp.port(), [&](Upload& u) {
      u.passive = c.passive;
      u.mode = c.mode;
      u.remoteDir = c.remoteDir;
      u.timeOut = 40;  // more than a 16-bit count of milliseconds holds
    }));

    runUpload();

    EXPECT_EQ(entries(), std::vector<std::string>{});
    for (const std::string_view name : kWebPageFiles) {
      const std::string sent = kPage + std::string(name);
      EXPECT_EQ(ftp.received(c.folder + std::string(name)), c.binary ? sent : withLf(sent)) << name;
    }
    const std::string commands = ftp.commands().substr(before.size());
    EXPECT_NE(commands.find(c.type), std::string::npos) << commands;
    EXPECT_EQ(count(commands, std::string(c.dataCommand)), 4) << commands;
    EXPECT_EQ(count(commands, "USER kestrova"), 1) << "one login carries the four puts:\n" << commands;
    EXPECT_TRUE(commands.ends_with("QUIT\n")) << commands;
  }
}

TEST_F(FtpUploadTest, LoginFailuresAreReportedOncePerAttempt) {
  FtpPeer ftp(runner);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  // A port that refuses (16-bit, as the settings keep it): bound a moment ago and closed again.
  int refusing = 0;
  for (int p = 20000 + ::getpid() % 4000 * 3; p < 32760 && refusing == 0; p += 7)
    if (TcpListener::listen({"127.0.0.1", static_cast<std::uint16_t>(p)}).ok()) refusing = p;
  ASSERT_NE(refusing, 0);
  struct Case {
    const char* name;
    Upload upload;
    std::vector<std::string> entries;
    int errorsCounted;
    std::string lastError;  // how LastInternalError ends
  };
  const std::string wrong = "[11101] Login Failed: 530 Authentication failed. (Module: FtpDoLogin)";
  const std::string missing = "[0] Login Failed: Missing connection information. (Module: FtpDoLogin)";
  const Case cases[] = {
      {"a wrong password, two attempts", upload(ftp.port(), [&](Upload& u) { u.password = "not-the-one"; u.retries = 2; }),
       {wrong, wrong}, 2, "Login Failed: 530 Authentication failed."},
      {"a refused connection is counted, not logged", upload(refusing, [&](Upload& u) { u.retries = 2; }), {}, 2,
       "Login Failed: Connection Refused"},
      {"no password: no connection is tried", upload(ftp.port(), [&](Upload& u) { u.password = ""; u.retries = 2; }), {missing, missing}, 2,
       "Login Failed: Missing connection information."},
      {"port 0 is missing information", upload(0, [&](Upload& u) { u.retries = 1; }), {missing}, 1,
       "Login Failed: Missing connection information."},
      {"a host text that is no host name", upload(ftp.port(), [&](Upload& u) { u.server = "bad host!"; u.retries = 1; }),
       {"[11001] Login Failed: Host not found. (Module: FtpDoLogin)"}, 1, "Login Failed: Host not found."},
      {"no attempts", upload(ftp.port(), [&](Upload& u) { u.retries = 0; }), {}, 0, ""},
      {"the upload switched off", upload(ftp.port(), [&](Upload& u) { u.on = false; }), {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    s.errors.InternalErrorCount = 0;
    s.errors.LastInternalError = "none";
    const std::string before = ftp.commands();
    configure(c.upload);

    runUpload();

    EXPECT_EQ(entries(), c.entries);
    EXPECT_EQ(s.errors.InternalErrorCount, c.errorsCounted);
    EXPECT_TRUE(s.errors.LastInternalError.ends_with(c.errorsCounted ? c.lastError : "none")) << s.errors.LastInternalError;
    EXPECT_EQ(ftp.commands().find("STOR", before.size()), std::string::npos);
  }
  EXPECT_EQ(count(ftp.commands(), "USER kestrova"), 2) << "only the wrong password reached the server";
  EXPECT_EQ(s.cycle.LastFtpReply, "530 Authentication failed.") << "the last reply is kept";
}

TEST_F(FtpUploadTest, APortAbove32767IsReachedFromItsStoredNegativeTwin) {
  FtpPeer ftp(runner, {.highPort = true});
  ASSERT_GT(ftp.port(), 32767) << ftp.stderrText();
  configure(upload(ftp.port() - 65536));  // the only form the 16-bit column takes for such a port

  runUpload();

  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_EQ(ftp.received("default.htm"), kPage + "default.htm");
  EXPECT_EQ(s.errors.InternalErrorCount, 0) << s.errors.LastInternalError;
}

TEST_F(FtpUploadTest, FailedPutsAreCountedInOneReportAndTheLogoutFollows) {
  FtpPeer ftp(runner);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  // Folders where two of the pages should go: the server refuses those puts.
  fs::create_directories(fs::path(ftp.root()) / "alarm.htm");
  fs::create_directories(fs::path(ftp.root()) / "action.htm");
  configure(upload(ftp.port()));

  runUpload();

  EXPECT_EQ(entries(), std::vector<std::string>{"[0] Transfer Failed: 2 Errors. (Module: FtpDoPut)"});
  EXPECT_EQ(ftp.received("default.htm"), kPage + "default.htm");
  EXPECT_EQ(ftp.received("event.htm"), kPage + "event.htm");
  EXPECT_TRUE(ftp.commands().ends_with("QUIT\n")) << ftp.commands();
}

TEST_F(FtpUploadTest, PagesThatDoNotExistAreSkippedWithoutAReport) {
  FtpPeer ftp(runner);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  fs::remove(home.path() / "Web" / "alarm.htm");
  fs::remove(home.path() / "Web" / "action.htm");
  configure(upload(ftp.port()));

  runUpload();

  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_TRUE(ftp.has("default.htm"));
  EXPECT_TRUE(ftp.has("event.htm"));
  EXPECT_FALSE(ftp.has("alarm.htm"));
  EXPECT_EQ(count(ftp.commands(), "STOR"), 2);
}

TEST_F(FtpUploadTest, TheTraceShowsTheDialogueAndNeverThePassword) {
  FtpPeer ftp(runner);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  s.settings.DebugMode = "Ftp Communication";
  configure(upload(ftp.port(), [&](Upload& u) { u.password = "Wr0ng-S3cret-Guess"; u.retries = 1; }));
  runUpload();
  configure(upload(ftp.port()));
  runUpload();

  const std::string trace = home.read("Debug/FtpPut.txt");
  EXPECT_NE(trace.find(" <--- 220 Kestrova test FTP server ready.\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" ---> USER kestrova\r\n"), std::string::npos) << trace;
  EXPECT_EQ(count(trace, " ---> PASS ********\r\n"), 2) << trace;
  EXPECT_NE(trace.find(" <--- 530 Authentication failed.\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" ---> STOR action.htm\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" ---> QUIT\r\n"), std::string::npos) << trace;
  for (const char* secret : {"Upl0ad-S3cret", "Wr0ng-S3cret-Guess"}) EXPECT_EQ(trace.find(secret), std::string::npos) << secret;

  // Each line starts with the time of its login attempt.
  const auto firstLine = trace.substr(0, trace.find("\r\n"));
  ASSERT_GE(firstLine.size(), 8u);
  EXPECT_EQ(firstLine[2], ':');
  EXPECT_EQ(firstLine[5], ':');

  // Without the debug mode nothing is traced.
  fs::remove(home.path() / "Debug" / "FtpPut.txt");
  s.settings.DebugMode = "No Debug";
  runUpload();
  EXPECT_FALSE(fs::exists(home.path() / "Debug" / "FtpPut.txt"));
}

// The upload runs beside its caller: FtpLogFiles returns before anything was sent, and the loop, run
// by the caller, serves the agent while a put waits for a server that answers it only 3 s later
// (snmpget, started once the server has the STOR, gives up after 2 s).
TEST_F(FtpUploadTest, TheUploadRunsBesideItsCallerAndTheLoopServesTheAgent) {
  FtpPeer::Options stalling;
  stalling.stallStor = 3.0;
  FtpPeer ftp(runner, stalling);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0, \"GetComm\" = 'nms-read'");
  ServiceOpen(s, "snmpAgent");
  auto local = agentSocket(s).localEndpoint();
  ASSERT_TRUE(local.ok());
  for (const std::string_view name : {"event.htm", "alarm.htm", "action.htm"}) fs::remove(home.path() / "Web" / std::string(name));
  configure(upload(ftp.port()));

  const auto started = clock.monotonic();
  FtpLogFiles(s);
  EXPECT_TRUE(ftpUploadRunning(s));
  EXPECT_EQ(ftp.commands(), "") << "FtpLogFiles returned before the login";
  std::unique_ptr<NetSnmpProcess> get;
  ASSERT_TRUE(runLoopUntil([&] {
    if (!get && ftp.commands().find("STOR default.htm") != std::string::npos)
      get = std::make_unique<NetSnmpProcess>(
          std::vector<std::string>{"snmpget", "-v2c", "-c", "nms-read", "-On", "-t2", "-r0",
                                   "127.0.0.1:" + std::to_string(local->port), ".1.3.6.1.4.1.6813.1.10.1.1.1.0"});
    return !ftpUploadRunning(s);
  }));
  const auto took = clock.monotonic() - started;

  EXPECT_GE(took, std::chrono::milliseconds(3000)) << "the put waited for the stalled server";
  ASSERT_TRUE(get) << "the STOR never came";
  EXPECT_EQ(get->finish(kWaitLimit), 0) << get->both();
  EXPECT_NE(get->output().find(".1.3.6.1.4.1.6813.1.10.1.1.1.0 = INTEGER:"), std::string::npos) << get->both();
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_EQ(ftp.received("default.htm"), kPage + "default.htm");
  ServiceClose(s, "snmpAgent");
}

// Pages written while an upload runs go up with the one upload that follows it: the checks that wrote
// them begin none beside it, and the newest page reaches the server.
TEST_F(FtpUploadTest, PagesWrittenDuringAnUploadGoUpWithTheOneThatFollowsIt) {
  FtpPeer::Options stalling;
  stalling.stallStor = 1.0;
  FtpPeer ftp(runner, stalling);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  for (const std::string_view name : {"event.htm", "alarm.htm", "action.htm"}) fs::remove(home.path() / "Web" / std::string(name));
  configure(upload(ftp.port()));

  FtpLogFiles(s);
  ASSERT_TRUE(runLoopUntil([&] { return ftp.commands().find("STOR default.htm") != std::string::npos; }))
      << ftp.commands();
  // Two checks write newer pages meanwhile, each followed by its upload step.
  writePage("default.htm", "newer");
  FtpLogFiles(s);
  writePage("default.htm", "newest");
  FtpLogFiles(s);
  ASSERT_TRUE(runLoopUntil([&] { return !ftpUploadRunning(s); }));

  EXPECT_EQ(ftp.received("default.htm"), "newest");
  const std::string commands = ftp.commands();
  EXPECT_EQ(count(commands, "USER kestrova"), 2) << "one upload followed the first:\n" << commands;
  EXPECT_EQ(count(commands, "STOR default.htm"), 2) << commands;
  EXPECT_EQ(count(commands, "QUIT"), 2) << commands;
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// A stop ends an upload under way at once, whatever its time-out, while a put waits for a confirmation
// that never comes: nothing of it runs on, no upload follows it, and the warning says so.
TEST_F(FtpUploadTest, AStopEndsTheUploadUnderWayAtOnce) {
  FtpPeer::Options silent;
  silent.neverConfirmStor = true;
  FtpPeer ftp(runner, silent);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  configure(upload(ftp.port(), [](Upload& u) { u.timeOut = 32767; }));

  FtpLogFiles(s);
  ASSERT_TRUE(runLoopUntil([&] { return ftp.commands().find("STOR default.htm") != std::string::npos; }))
      << ftp.commands();
  FtpLogFiles(s);  // a check meanwhile: one more upload would follow this one
  endFtpUpload(s);

  EXPECT_FALSE(ftpUploadRunning(s));
  EXPECT_FALSE(s.ftpUpload.steps.running()) << "nothing of the upload runs on";
  EXPECT_FALSE(s.ftpUpload.pagesWaiting) << "no upload follows";
  EXPECT_EQ(entries(), std::vector<std::string>{std::string(kFtpStoppedText)});
  EXPECT_EQ(ftp.commands().find("QUIT"), std::string::npos) << ftp.commands();
}

}  // namespace
}  // namespace kestrova
