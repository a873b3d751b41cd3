// The running server from a trap to a delivered mail: snmptrap sends an undefined trap to KestrovaSrv's
// trap receiver; it becomes an event that matches a support group whose on-duty receiver is a mail
// receiver; the mail arrives at the aiosmtpd sink, the delivery is logged in LogFiles_Alarm, and the
// send-status trap reaches snmptrapd. A send-request trap takes the same road without any group. A stop
// during a mail to a silent server ends the server at once, and the next start sends the mails it kept.
// All peers on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/process.h"
#include "server/delivery/delivery_fixture.h"
#include "server/delivery/silent_tcp_peer.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
#include "support/smtp_sink.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

std::string readText(const std::string& path) { return TempDir::readFile(path); }

std::string firstRowText(const TempDir& home, const std::string& table, const std::string& column) {
  auto db = Db::open(home.path());
  if (!db.ok()) return {};
  auto rs = Recordset::openFirstRow(*db, table);
  if (!rs.ok()) return {};
  auto text = rs->text(column);
  return text.ok() ? *text : std::string();
}

// The peers of a run: the aiosmtpd sink, snmptrapd for the send-status traps (community "nms"), the
// program folder with a database whose trap receiver, agent, forwarding and mail server point at them,
// and KestrovaSrv once startServer() has run.
class MailEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sink.port(), 0) << sink.stderrText();
    ASSERT_TRUE(trapd.ready()) << trapd.both();
    trapdPort = static_cast<std::uint16_t>(trapd.port());
    receiverPort = freeLowUdpPort(trapdPort);
    ASSERT_NE(receiverPort, 0);

    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5, \"ForwardSendStatusAsTrap\" = -1, "
              "\"TrapIpAddress\" = '127.0.0.1', \"TrapUdpPort\" = " + std::to_string(trapdPort) +
                  ", \"TrapCommunity\" = 'nms', \"TrapProtocol\" = 'SNMPv2 Trap'");
    // The agent (whose socket also sends the result traps) on a port of the system's choice.
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                  std::to_string(receiverPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
    // The sink's answers are waited for as long as any wait of a test (TimeOut, in seconds).
    sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
              "\"MailSubject\", \"Importance\", \"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " +
                  std::to_string(sink.port()) + ", 'kestrova@noc.example', 'Kestrova Alarm', 'High', 2000, " +
                  std::to_string(kWaitLimit.count()) + ", 0)");
  }

  void TearDown() override {
    if (server == 0) return;
    ::kill(server, SIGTERM);
    (void)waitForExit(runner, server, clock, kWaitMs);
  }

  // Starts KestrovaSrv on the program folder and waits until it has started and its trap receiver listens.
  void startServer() {
    const auto started = runner.startWithEnvironment(
        {testBinDir() + "/KestrovaSrv", {}, "", work.file("out"), work.file("err")},
        {"KESTROVA_HOME=" + home.path().string(), "KESTROVA_EVENTLOG_FILE=" + work.file("events.txt")});
    ASSERT_TRUE(started.ok());
    server = *started;
    auto trapServerStatus = [&] { return firstRowText(home, "Event_SNMP_TrapServer", "Status"); };
    // A sanitizer build on a loaded machine may take long to start.
    const bool listening = waitUntil(
        [&] {
          return readText(work.file("events.txt")).find("I [101]") != std::string::npos &&
                 trapServerStatus().find("Trap Server Started") != std::string::npos;
        },
        kWaitLimit);
    ASSERT_TRUE(listening) << readText(work.file("events.txt")) << " status: " << trapServerStatus();
  }

  // A check runs every 5 s: waits until the first delivery is in the alarm log.
  void waitForAlarmRow() {
    const bool logged = waitUntil([&] { return rows(home, "LogFiles_Alarm") == 1; }, kWaitLimit);
    ASSERT_TRUE(logged) << readText(work.file("events.txt")) << " events logged: " << rows(home, "LogFiles_Event")
                        << " sink: " << sink.events() << sink.stderrText();
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  SmtpSink sink{runner, {}};
  TrapDaemon trapd{"nms"};
  std::uint16_t trapdPort{}, receiverPort{};
  TempDir home, work;
  Pid server{};
};

TEST_F(MailEndToEnd, TrapBecomesMailAlarmLogRowAndSendStatusTrap) {
  const std::string allDay = "16777215";
  const std::string week = allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay +
                           ", " + allDay;
  sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
            "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
            "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Sink', 0, '', " +
                week + ")");
  sql(home, "INSERT INTO \"SuppGrp_Perm\" (\"Name\", \"Enabled\", \"Priority\", \"PrioritySearch\", \"NodeName\", "
            "\"NodeNameSearch\", \"Message\", \"MessageSearch\", \"RecvName1\", \"RecvType1\", \"RecvName2\", \"RecvType2\", "
            "\"RecvName3\", \"RecvType3\", \"RecvName4\", \"RecvType4\", \"RecvName5\", \"RecvType5\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Everything', -1, '5 - Normal', '<=', '*', '=', '*', '=', 'Mia', 'MailSMTP', "
            "'None', 'None', 'None', 'None', 'None', 'None', 'None', 'None', " + week + ")");

  ASSERT_NO_FATAL_FAILURE(startServer());

  NetSnmpProcess trap({"snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:" + std::to_string(receiverPort),
                                 "", ".1.3.6.1.4.1.99999.0.7", ".1.3.6.1.4.1.99999.1.1", "s", "fan failed"});
  ASSERT_EQ(trap.finish(kWaitLimit), 0) << trap.both();

  // A check runs every 5 s: the mail, the log row and the trap come with the first one after the trap.
  ASSERT_NO_FATAL_FAILURE(waitForAlarmRow());

  auto mail = sink.mail(1);
  EXPECT_EQ(mail["mail_from"], "kestrova@noc.example");
  EXPECT_EQ(mail["rcpt_to"], "mia@noc.example");
  EXPECT_NE(mail["body"].find("fan failed"), std::string::npos) << mail["raw"];
  EXPECT_NE(mail["body"].find("99999"), std::string::npos) << mail["raw"];

  {
    auto db = Db::open(home.path());
    ASSERT_TRUE(db.ok());
    auto rs = Recordset::open(*db, "LogFiles_Alarm");
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(*rs->text("Receiver"), "Mia");
    EXPECT_EQ(*rs->text("SendType"), "MailSMTP");
    EXPECT_EQ(*rs->integer("SendStatusInt"), 1) << *rs->text("SendStatus");
    EXPECT_NE(rs->text("Message")->find("fan failed"), std::string::npos) << *rs->text("Message");
  }

  // The send-status trap: receiver, the mail kind (3), success (1) and the result text.
  EXPECT_TRUE(trapd.saw(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.6813.1.10.2.0.1\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Mia\"\t") &&
              trapd.saw(".1.3.6.1.4.1.6813.1.10.1.3.3 = INTEGER: 3\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.4 = INTEGER: 1\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.5 = STRING: \"SMTP: Message sent successfully.\""))
      << trapd.both();
  EXPECT_NE(trapd.output().find("5 - Normal, enterprises.99999.0.7, [1]1.3.6.1.4.1.99999.1.1(OctetString): fan failed"),
            std::string::npos)
      << "the trap carries the alarm text";
  // It is sent from the agent's socket (only "nms" is accepted by snmptrapd, so the community held too).
  const std::string agent = firstRowText(home, "Settings_SNMP_Agent", "Status");
  const auto portAt = agent.find("Port=");
  ASSERT_NE(portAt, std::string::npos) << agent;
  std::string agentPort = agent.substr(portAt + 5);
  agentPort = agentPort.substr(0, agentPort.find_first_not_of("0123456789"));
  EXPECT_NE(trapd.output().find("[127.0.0.1]:" + agentPort + "->[127.0.0.1]:" + std::to_string(trapdPort)),
            std::string::npos)
      << agent << trapd.output();
}

// A send request by trap: SendMessageRequestTrap names a mail receiver directly. No support group and no
// receiver row exist, so the mail can only come from the request itself; its event row, alarm-log row
// and send-status trap follow at the same check.
TEST_F(MailEndToEnd, SendRequestTrapReachesTheMailReceiverWithoutGroupMatching) {
  ASSERT_NO_FATAL_FAILURE(startServer());

  // Variables by position: kind 5 (MailSMTP), mail server, receiver name, address, 2 (a request),
  // unused, priority digit, text.
  const std::string v = ".1.3.6.1.4.1.6813.1.14.1.";
  NetSnmpProcess trap({"snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:" + std::to_string(receiverPort),
                                 "", ".1.3.6.1.4.1.6813.1.14.2.0.1", v + "1", "i", "5", v + "2", "s", "Sink", v + "3", "s",
                                 "Mia", v + "4", "s", "mia@noc.example", v + "5", "i", "2", v + "6", "s", "", v + "7",
                                 "s", "2", v + "8", "s", "generator on battery"});
  ASSERT_EQ(trap.finish(kWaitLimit), 0) << trap.both();

  ASSERT_NO_FATAL_FAILURE(waitForAlarmRow());

  auto mail = sink.mail(1);
  EXPECT_EQ(mail["rcpt_to"], "mia@noc.example");
  EXPECT_NE(mail["body"].find("generator on battery"), std::string::npos) << mail["raw"];

  {
    auto db = Db::open(home.path());
    ASSERT_TRUE(db.ok());
    auto ev = Recordset::open(*db, "LogFiles_Event");
    ASSERT_TRUE(ev.ok());
    EXPECT_EQ(*ev->text("EventSource"), "SNMP Trap");
    EXPECT_EQ(*ev->text("Priority"), "2 - Major");
    EXPECT_EQ(*ev->text("NodeName"), "Mia");
    EXPECT_EQ(*ev->text("Message"), "generator on battery");
    auto alarm = Recordset::open(*db, "LogFiles_Alarm");
    ASSERT_TRUE(alarm.ok());
    EXPECT_EQ(*alarm->text("Receiver"), "Mia");
    EXPECT_EQ(*alarm->text("SendType"), "MailSMTP");
    EXPECT_EQ(*alarm->integer("SendStatusInt"), 1) << *alarm->text("SendStatus");
  }
  EXPECT_EQ(rows(home, "LogFiles_Event"), 1) << "the request is one event and no trap event besides";
  EXPECT_FALSE(std::filesystem::exists(home.path() / "SnmpMess.log"));

  EXPECT_TRUE(trapd.saw(".1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Mia\"\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.2 = STRING: \"generator on battery\"\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.3 = INTEGER: 3\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.4 = INTEGER: 1\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.5 = STRING: \"SMTP: Message sent successfully.\""))
      << trapd.both();
}

// SIGTERM while KestrovaSrv sends the first of three mails to a server that takes the connection and
// never speaks (TimeOut 60, Retries 1, which would hold the stop for minutes): the server ends within
// the shared wait limit, no other connection is begun, the alarm log says which mail the stop cut short
// and which it kept from being begun, and Stop_Queue.log keeps all three. Then the mail server answers
// on the same port, and the first check after the next start sends each of the three once.
TEST(MailStopEndToEnd, MailsAStopCutShortOrKeptFromASilentServerReachTheirReceiversOnceAfterTheNextStart) {
  std::optional<kestrova::testing::SilentTcpPeer> peer(std::in_place);
  const int port = peer->port();
  ASSERT_NE(port, 0);
  TempDir home, work;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Silent', '127.0.0.1', " + std::to_string(port) +
                ", 'kestrova@noc.example', 2000, 60, 1)");
  const std::vector<std::string> names = {"Mia", "Ben", "Eva"};
  for (const std::string& name : names)
    sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
              "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", "
              "\"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('" + name + "', -1, '" +
                  name + "@noc.example', 'Silent', 0, '', " + dutyAllWeekSql() + ")");
  // Events of nodes "core-*", so that the marker below is no alarm.
  addSupportGroup(home, "Network", {{"Mia", "MailSMTP"}, {"Ben", "MailSMTP"}, {"Eva", "MailSMTP"}});
  SystemClock clock;
  RealProcessRunner runner{clock};
  // "receiver|status|status text" of every alarm-log row, in the order written.
  const auto alarmRows = [&] {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT \"Receiver\" || '|' || \"SendStatusInt\" || '|' || \"SendStatus\" "
                   "FROM \"LogFiles_Alarm\" ORDER BY rowid");
  };
  const std::string cutShort = "0|Cut short: the server stopped. Kept for its next start.";
  const std::string notSent = "0|Not sent: the server stopped. Kept for its next start.";
  {
    SrvProcess server(runner, home, work);
    ASSERT_TRUE(server.started()) << server.events() << work.read("err");
    ASSERT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
    ASSERT_TRUE(waitUntil([&] { return peer->connections() == 1; }, kWaitLimit)) << server.events();

    EXPECT_TRUE(server.stop()) << "the stop waited for the mail\n" << server.events();
    EXPECT_EQ(peer->connections(), 1);
    EXPECT_EQ(alarmRows(), (std::vector<std::string>{"Mia|" + cutShort, "Ben|" + notSent, "Eva|" + notSent}));
    EXPECT_NE(server.events().find("I [102]"), std::string::npos) << server.events();
    EXPECT_NE(server.events().find("Stop: 3 deliveries waiting are kept in Stop_Queue.log for the next start."),
              std::string::npos)
        << server.events();
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Stop_Queue.log"));
  }

  // The mail server is back on its port.
  peer.reset();
  SmtpSink::Options onThePort;
  onThePort.port = port;
  SmtpSink sink(runner, onThePort);
  ASSERT_EQ(sink.port(), port) << sink.stderrText();
  TempDir work2;
  SrvProcess server(runner, home, work2);
  ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
  ASSERT_TRUE(waitUntil([&] { return sink.count("DATA") == 3; }, kWaitLimit)) << server.events() << sink.events();
  // The check that sent them read the drop file before: a marker dropped now is an event of the next
  // check, by whose end a mail sent again would have arrived.
  ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(waitUntil(
      [&] {
        return !column0(home.path() / "Kestrova.mdb",
                        "SELECT 1 FROM \"LogFiles_Event\" WHERE \"NodeName\" = 'marker'")
                    .empty();
      },
      kWaitLimit))
      << server.events();
  EXPECT_TRUE(server.stop()) << server.events();

  EXPECT_EQ(sink.count("DATA"), 3) << sink.events();
  std::vector<std::string> recipients;
  for (int n = 1; n <= 3; ++n) {
    auto mail = sink.mail(n);
    recipients.push_back(mail["rcpt_to"]);
    EXPECT_NE(mail["body"].find("link down"), std::string::npos) << mail["raw"];
  }
  EXPECT_EQ(recipients, (std::vector<std::string>{"Mia@noc.example", "Ben@noc.example", "Eva@noc.example"}))
      << "each kept mail once, in the order kept";
  const std::string sent = "1|SMTP: Message sent successfully.";
  EXPECT_EQ(alarmRows(), (std::vector<std::string>{"Mia|" + cutShort, "Ben|" + notSent, "Eva|" + notSent,
                                                   "Mia|" + sent, "Ben|" + sent, "Eva|" + sent}));
  EXPECT_NE(server.events().find("Start: 3 deliveries kept at the stop are taken from Stop_Queue.log."),
            std::string::npos)
      << server.events();
  std::vector<std::string> queueFiles;
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    if (e.path().filename().string().starts_with("Stop_Queue")) queueFiles.push_back(e.path().filename().string());
  EXPECT_TRUE(queueFiles.empty()) << ::testing::PrintToString(queueFiles);
}

}  // namespace
}  // namespace kestrova
