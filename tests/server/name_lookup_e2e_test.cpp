// The running KestrovaSrv during a name-server outage, in a private network (network and mount
// namespaces of the test's own, support/private_network.h) whose one name server never answers: the
// mail server, the FTP server and the receiver of result traps and forwarded syslog messages are given
// by names that the resolver would wait minutes for. The agent answers throughout, a syslog message
// sent meanwhile becomes an event at its check, each peer's attempt fails at its own bound with the
// text a host not found gives (the mail trace saying why), and a stop during the mail server's look-up
// ends the server at once, its alarm logged as cut short and the next one as not sent, both kept for
// the next start. Nothing leaves the namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/service.h"
#include "server/intake/trap_fixture.h"
#include "support/agent_watch.h"
#include "support/net_snmp.h"
#include "support/private_network.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/smtp_sink.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

// Whether one line of `text` holds both `a` and `b`.
bool lineWith(const std::string& text, const std::string& a, const std::string& b) {
  for (std::size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + 1)) {
    const std::size_t begin = text.rfind('\n', at) + 1;
    const std::size_t end = text.find('\n', at);
    if (text.substr(begin, end - begin).find(b) != std::string::npos) return true;
  }
  return false;
}

class NameServerOutageEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network.ready()) GTEST_SKIP() << "no private network for this test: " << network.why();
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Debug All'");
    // A support group for "core-*" whose one receiver's mail goes to a server known by name only.
    addSupportGroup(home, "Network", {{"Mia", "MailSMTP"}});
    sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
              "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
              "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Far', 0, '', " +
                  dutyAllWeekSql() + ")");
  }
  // The mail server record "Far": mail.kestrova.invalid with the given time-out, retries and port.
  void mailServer(int timeOut, int retries, int port = 25) {
    sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
              "\"MailSubject\", \"Importance\", \"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Far', "
              "'mail.kestrova.invalid', " + std::to_string(port) + ", 'kestrova@noc.example', 'Kestrova Alarm', "
              "'High', 2000, " + std::to_string(timeOut) + ", " + std::to_string(retries) + ")");
  }
  std::string mailTrace() const { return home.read("Debug/SendMailSMTP.txt"); }
  // The agent on 127.0.0.1 at `port`, read with the community "nms-read".
  void agentOn(std::uint16_t port) {
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                  std::to_string(port) + ", \"GetComm\" = 'nms-read'");
  }

  PrivateNetwork network;  // first: the namespaces are entered before any thread or peer starts
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work;
};

TEST_F(NameServerOutageEndToEnd, TheAgentAndSyslogGoOnAndEachPeerFailsAtItsBound) {
  const std::uint16_t agentPort = freeLowUdpPort();
  const std::uint16_t syslogPort = freeLowUdpPort(agentPort);
  ASSERT_TRUE(agentPort != 0 && syslogPort != 0);
  agentOn(agentPort);
  sql(home, "UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'UDP', \"IpAddress1\" = '127.0.0.1', "
            "\"ListeningPort1\" = " + std::to_string(syslogPort) + ", \"ForwardSysLogAsTrap\" = -1, "
            "\"TrapIpAddress\" = 'nms.kestrova.invalid', \"TrapUdpPort\" = 162");
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"ForwardSendStatusAsTrap\" = -1, "
            "\"TrapIpAddress\" = 'nms.kestrova.invalid', \"TrapUdpPort\" = 162, \"TrapCommunity\" = 'nms', "
            "\"TrapProtocol\" = 'SNMPv2 Trap'");
  sql(home, "UPDATE \"LogFiles_WebServer\" SET \"TransferLogFiles\" = -1, \"FtpServer\" = 'ftp.kestrova.invalid', "
            "\"FtpPort\" = 21, \"UserName\" = 'kestrova', \"Password2\" = 'secret', \"TimeOut\" = 10, \"Retries\" = 1");
  mailServer(10, 0);
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agentPort)}, "nms-read");
  ASSERT_TRUE(watch.ready());
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  watch.follow(0, *server.pid());

  // The alarm's mail: its look-up ends at the server's TimeOut of 10 s, as a host not found (6). The
  // agent is asked all through, until the upload's look-up below has ended too.
  ASSERT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  const auto mailFailed = [&] {
    return alarmResults(home)["Mia"] ==
           std::pair<std::int64_t, std::string>{3, "SMTP: Error when sending message. Error: 6"};
  };
  ASSERT_TRUE(watch.pollUntil(mailFailed, kWaitLimit)) << server.events() << ::testing::PrintToString(alarmResults(home));
  EXPECT_NE(mailTrace().find("Not sent (error 6): Host mail.kestrova.invalid not found: no answer from the name "
                             "server within 10 s"),
            std::string::npos)
      << mailTrace();

  // While the upload of the pages that check wrote looks up the FTP server's name, a syslog message
  // becomes an event at its check; the upload's login fails at its TimeOut of 10 s.
  const auto sent = runProgram(findOnPath("logger"), {"--rfc3164", "-d", "-n", "127.0.0.1", "-P", std::to_string(syslogPort),
                                                      "-p", "daemon.err", "-t", "ups", "battery low"},
                               {}, work.path().string());
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  const auto logged = [&] {
    const auto messages = column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\"");
    return std::find(messages.begin(), messages.end(), "ups: battery low") != messages.end();
  };
  const std::string upload = "E [106] [11001] Login Failed: Host not found. (Module: FtpDoLogin)";
  ASSERT_TRUE(watch.pollUntil([&] { return logged() && server.events().find(upload) != std::string::npos; }, kWaitLimit))
      << server.events();
  EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
  EXPECT_GE(watch.of(0).answered, 2) << watch.report();

  // The two traps fail as hosts not found.
  const auto reported = [&](const char* module) {
    return lineWith(server.events(), "E [106] [11001] Host nms.kestrova.invalid not found: ", module);
  };
  EXPECT_TRUE(waitUntil([&] { return reported("(Module: ForwardSendStatus)") && reported("(Module: ForwardSysLogAsTrap)"); },
                        kWaitLimit))
      << server.events();

  EXPECT_TRUE(server.stop()) << server.events();
  EXPECT_NE(work.read("events.txt").find("I [102]"), std::string::npos) << work.read("events.txt");
}

// A stop during the look-up of the mail server's name (the look-up's bound, TimeOut, is 300 s, and the
// resolver's own minutes): the server ends within the shared wait limit, its alarm logged as cut short
// by the stop (not as a host not found); the check's other mail, whose second server is given by
// address, is not begun after the stop: logged as not sent, and nothing reaches that server.
TEST_F(NameServerOutageEndToEnd, AStopDuringTheMailServersLookUpEndsTheServer) {
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  // A second group's receiver whose mail may also go to a second server, given by address (which takes
  // the port of the first server's record).
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  mailServer(300, 1, sink.port());
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\") VALUES ('Near', '127.0.0.1')");
  addSupportGroup(home, "Second line", {{"Ben", "MailSMTP"}});
  sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
            "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
            "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Ben', -1, 'ben@noc.example', 'Far', -1, 'Near', " +
                dutyAllWeekSql() + ")");
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  ASSERT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_TRUE(waitUntil([&] { return mailTrace().find("Connecting to mail.kestrova.invalid port ") != std::string::npos; },
                        kWaitLimit))
      << server.events() << mailTrace();

  EXPECT_TRUE(server.stop()) << "the stop waited for the look-up\n" << server.events();
  const auto results = alarmResults(home);
  ASSERT_EQ(results.count("Mia"), 1u) << "the alarm is logged";
  EXPECT_EQ(results.at("Mia"),
            (std::pair<std::int64_t, std::string>{0, "Cut short: the server stopped. Kept for its next start."}))
      << ::testing::PrintToString(results);
  EXPECT_NE(mailTrace().find("Host mail.kestrova.invalid not found: the service stopped before the name server answered"),
            std::string::npos)
      << mailTrace();
  ASSERT_EQ(results.count("Ben"), 1u) << "the alarm is logged";
  EXPECT_EQ(results.at("Ben"),
            (std::pair<std::int64_t, std::string>{0, "Not sent: the server stopped. Kept for its next start."}))
      << mailTrace();
  EXPECT_EQ(sink.count("RCPT"), 0) << "no mail is begun after the stop";
  EXPECT_NE(work.read("events.txt").find("I [102]"), std::string::npos) << work.read("events.txt");
}

// Sixty SNMPv1 traps of one router, sent at once, whose definition names the node by "$d" (the reverse
// name service) while the name server never answers: every event is logged with the router's address as
// its name (the check asks for the name once and waits for it a moment, beside the loop), and the agent
// answers throughout. A check waiting for each trap's look-up in turn would hold the agent a minute and
// a half.
TEST_F(NameServerOutageEndToEnd, ATrapStormNamedByTheNameServiceNeverHoldsTheAgent) {
  const std::uint16_t agentPort = freeLowUdpPort();
  const std::uint16_t trapPort = freeLowUdpPort(agentPort);
  ASSERT_TRUE(agentPort != 0 && trapPort != 0);
  agentOn(agentPort);
  sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
  {
    auto db = Db::open(home.path());
    ASSERT_TRUE(db.ok()) << db.error().description;
    addTrapDefinition(*db, {.oid = "1.3.6.1.4.1.99999.0.1", .priority = "2 - Major", .nodeName = "$d", .message = "link $1"});
  }
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agentPort)}, "nms-read");
  ASSERT_TRUE(watch.ready());
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  watch.follow(0, *server.pid());

  constexpr int kTraps = 60;
  std::vector<std::unique_ptr<NetSnmpProcess>> traps;
  for (int n = 1; n <= kTraps; ++n)
    traps.push_back(std::make_unique<NetSnmpProcess>(std::vector<std::string>{
        "snmptrap", "-v", "1", "-c", "public", "127.0.0.1:" + std::to_string(trapPort), "1.3.6.1.4.1.99999",
        "192.0.2.7", "6", "1", "", "1.3.6.1.4.1.99999.1", "i", std::to_string(n)}));
  std::vector<int> sent(kTraps, -1);
  const auto allSent = [&] {
    for (int i = 0; i < kTraps; ++i)
      if (sent[i] == -1) sent[i] = traps[i]->finish(std::chrono::milliseconds(0));
    return std::none_of(sent.begin(), sent.end(), [](int status) { return status == -1; });
  };
  const auto logged = [&] {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT count(*) FROM \"LogFiles_Event\" WHERE \"NodeName\" = '192.0.2.7' AND \"Message\" LIKE 'link %'");
  };
  ASSERT_TRUE(watch.pollUntil([&] { return allSent() && logged() == std::vector<std::string>{std::to_string(kTraps)}; },
                              kWaitLimit))
      << ::testing::PrintToString(logged()) << " logged\n" << ::testing::PrintToString(sent) << server.events();
  for (int i = 0; i < kTraps; ++i) EXPECT_EQ(sent[i], 0) << traps[i]->both();
  EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
  EXPECT_GE(watch.of(0).answered, 1) << watch.report();
  const std::vector<std::string> names = column0(home.path() / "Kestrova.mdb",
                                                 "SELECT DISTINCT \"NodeName\" FROM \"LogFiles_Event\"");
  EXPECT_EQ(names, std::vector<std::string>{"192.0.2.7"});

  EXPECT_TRUE(server.stop()) << server.events();
  EXPECT_NE(work.read("events.txt").find("I [102]"), std::string::npos) << work.read("events.txt");
}

// A standby given by a name that the name server never answers: each attempt's entry says that no
// answer came within the attempt's deadline, in seconds as the deadline is given, and a stop during the
// attempts ends the server.
TEST_F(NameServerOutageEndToEnd, TheStandbysNameIsGivenUpAtTheAttemptsDeadline) {
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                std::to_string(freeLowUdpPort()));
  sql(home, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = -1, \"BackupAddress\" = 'standby.kestrova.invalid'");
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  const std::string entry =
      "E [106] [11001] Host standby.kestrova.invalid not found: no answer from the name server within 10 s "
      "(Module: backupClient_Error)";
  EXPECT_TRUE(waitUntil([&] { return server.events().find(entry) != std::string::npos; }, kWaitLimit)) << server.events();
  EXPECT_TRUE(server.stop()) << server.events();
  EXPECT_NE(work.read("events.txt").find("I [102]"), std::string::npos) << work.read("events.txt");
}

}  // namespace
}  // namespace kestrova
