// The running server from a trap to a delivered mail: snmptrap sends an undefined trap to KestrovaSrv's
// trap receiver; it becomes an event that matches a support group whose on-duty receiver is a mail
// receiver; the mail arrives at the aiosmtpd sink, the delivery is logged in LogFiles_Alarm, and the
// send-status trap reaches snmptrapd. A send-request trap takes the same road without any group. A stop
// during a mail to a silent server ends the server at once. All peers on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/process.h"
#include "server/delivery/delivery_fixture.h"
#include "server/delivery/silent_tcp_peer.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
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
    ::setenv("KESTROVA_HOME", home.path().c_str(), 1);
    ::setenv("KESTROVA_EVENTLOG_FILE", work.file("events.txt").c_str(), 1);
    const auto started =
        runner.start({testBinDir() + "/KestrovaSrv", {}, "", work.file("out"), work.file("err")});
    ::unsetenv("KESTROVA_HOME");
    ::unsetenv("KESTROVA_EVENTLOG_FILE");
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
// the shared wait limit, no other connection is begun, and the alarm log says which mail the stop cut
// short and which it kept from being begun.
TEST(MailStopEndToEnd, AStopDuringAMailToASilentServerEndsTheServerAndBeginsNoOtherConnection) {
  kestrova::testing::SilentTcpPeer peer;
  ASSERT_NE(peer.port(), 0);
  TempDir home, work;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"TimeOut\", \"Retries\") VALUES ('Silent', '127.0.0.1', " + std::to_string(peer.port()) +
                ", 'kestrova@noc.example', 60, 1)");
  const std::vector<std::string> names = {"Mia", "Ben", "Eva"};
  for (const std::string& name : names)
    sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
              "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", "
              "\"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('" + name + "', -1, '" +
                  name + "@noc.example', 'Silent', 0, '', " + dutyAllWeekSql() + ")");
  addSupportGroup(home, "Network", {{"Mia", "MailSMTP"}, {"Ben", "MailSMTP"}, {"Eva", "MailSMTP"}});
  SystemClock clock;
  RealProcessRunner runner{clock};
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  ASSERT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_TRUE(waitUntil([&] { return peer.connections() == 1; }, kWaitLimit)) << server.events();

  EXPECT_TRUE(server.stop()) << "the stop waited for the mail\n" << server.events();
  EXPECT_EQ(peer.connections(), 1);
  const auto results = alarmResults(home);
  const std::pair<std::int64_t, std::string> cutShort{0, "Cut short: the server stopped. Kept for its next start."};
  const std::pair<std::int64_t, std::string> notSent{0, "Not sent: the server stopped. Kept for its next start."};
  EXPECT_EQ(results, (std::map<std::string, std::pair<std::int64_t, std::string>>{
                         {"Mia", cutShort}, {"Ben", notSent}, {"Eva", notSent}}))
      << ::testing::PrintToString(results);
  EXPECT_NE(work.read("events.txt").find("I [102]"), std::string::npos) << work.read("events.txt");
}

}  // namespace
}  // namespace kestrova
