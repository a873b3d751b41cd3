// The running server across midnight, under libfaketime: KestrovaSrv runs on a made-up day with an
// event row 40 days old. A VexaLog line becomes an alarm, whose check writes the four pages and
// uploads them to pyftpdlib; then the test moves the server's wall clock to just after midnight, and
// the next check exports the old row to Backup/Event_old.txt, deletes it and starts the day's counters
// again. The clock is moved through libfaketime's timestamp file, so a slow start cannot carry the
// server past midnight too early. And an FTP server that never confirms a put: the agent answers
// within a second all through the upload, which ends at its TimeOut; alarms are logged and delivered
// while it hangs, under a TimeOut of 30 s and of 32767 s (which the server's silence bounds), and
// SIGTERM ends the server at once. All peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ftp.h"
#include "support/agent_watch.h"
#include "support/child_process.h"
#include "support/ftp_peer.h"
#include "support/smtp_sink.h"
#include "support/srv_process.h"
#include "support/udp_peer.h"
#include "shared/web_pages.h"
#include "support/faketime.h"
#include "support/server_test.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t generalSetting(const TempDir& home, const std::string& column) {
  auto db = Db::open(home.path());
  if (!db.ok()) return -1;
  auto rs = Recordset::openFirstRow(*db, "Settings_General");
  return rs.ok() ? *rs->integer(column) : -1;
}

// A support group whose one receiver is on duty all week: a drop-file event of a node "core-*" with a
// priority up to "3 - Minor" becomes an alarm row.
void alarmsForCoreNodes(const TempDir& home) {
  const std::string allDay = "16777215";
  const std::string week = allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay +
                           ", " + allDay;
  sql(home, "INSERT INTO \"SuppGrp_Perm\" (\"Name\", \"Enabled\", \"Priority\", \"PrioritySearch\", \"NodeName\", "
            "\"NodeNameSearch\", \"Message\", \"MessageSearch\", \"RecvName1\", \"RecvType1\", \"RecvName2\", \"RecvType2\", "
            "\"RecvName3\", \"RecvType3\", \"RecvName4\", \"RecvType4\", \"RecvName5\", \"RecvType5\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Network', -1, '3 - Minor', '<=', 'core-*', '=', '*', '=', 'Anna', 'PhoneMO', "
            "'None', 'None', 'None', 'None', 'None', 'None', 'None', 'None', " + week + ")");
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Anna', -1, '+41790000001', 'GSM', 0, " + week + ")");
}

// The upload of LogFiles_WebServer switched on, to `ftp` with the given time-out.
void publishTo(const TempDir& home, const FtpPeer& ftp, int timeOut) {
  auto db = Db::open(home.path());
  ASSERT_TRUE(db.ok());
  auto rs = Recordset::openFirstRow(*db, "LogFiles_WebServer", LockMode::Optimistic);
  ASSERT_TRUE(rs.ok());
  ASSERT_TRUE(rs->setBoolean("TransferLogFiles", true).ok());
  ASSERT_TRUE(rs->setText("FtpServer", "127.0.0.1").ok());
  ASSERT_TRUE(rs->setInteger("FtpPort", ftp.port()).ok());
  ASSERT_TRUE(rs->setText("UserName", ftp.options().user).ok());
  ASSERT_TRUE(rs->setText("Password2", ftp.options().password).ok());
  ASSERT_TRUE(rs->setText("TransferMode", "Binary").ok());
  ASSERT_TRUE(rs->setInteger("Retries", 1).ok());
  ASSERT_TRUE(rs->setInteger("TimeOut", timeOut).ok());
  ASSERT_TRUE(rs->update().ok());
}

TEST(PublicationEndToEnd, AnAlarmPublishesThePagesAndMidnightMovesTheOldRowsOut) {
  const std::string faketime = faketimeLibrary();
  ASSERT_FALSE(faketime.empty()) << "libfaketime (package faketime) is missing";
  SystemClock clock;
  RealProcessRunner runner{clock};
  FtpPeer ftp(runner);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();

  TempDir home, work;
  makeDatabase(home);
  alarmsForCoreNodes(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  sql(home, "UPDATE \"Settings_General\" SET \"DelOldLogDays\" = 30");
  // A font name that another program stored, with markup in it.
  sql(home, "UPDATE \"LogFiles_WebLayout\" SET \"FontName\" = 'Verdana\"><script>alert(1)</script>'");
  // Forty days before the made-up day 2030-01-09.
  sql(home, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
            "\"EventSource\") VALUES (911300001, '2029-11-30 10:00:00', '4 - Warning', 'old-node', 'forty days old', "
            "'Syslog')");
  ASSERT_NO_FATAL_FAILURE(publishTo(home, ftp, 10));

  // The server under libfaketime: its wall clock is the real one moved by the offset in a file that
  // it reads at every look at the clock (the monotonic clock stays real, so the loop's timers go on).
  // The sanitizer build's runtime then is not the first library loaded (asanOptionsWithPreload).
  const std::string clockFile = work.file("faketime.rc");
  auto setFakeNow = [&](int year, int month, int day, int hour, int minute, int second) {
    const auto offset = std::chrono::duration_cast<std::chrono::seconds>(
        fromLocal(year, month, day, hour, minute, second) - std::chrono::system_clock::now());
    work.write("faketime.rc.new", "+" + std::to_string(offset.count()) + "\n");
    fs::rename(work.file("faketime.rc.new"), clockFile);
  };
  setFakeNow(2030, 1, 9, 23, 0, 0);
  const std::vector<std::string> fakeEnv = {
      "LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + clockFile, "FAKETIME_NO_CACHE=1",
      "FAKETIME_DONT_FAKE_MONOTONIC=1", "DONT_FAKE_MONOTONIC=1",
      "KESTROVA_HOME=" + home.path().string(), "KESTROVA_EVENTLOG_FILE=" + work.file("events.txt"),
      "ASAN_OPTIONS=" + asanOptionsWithPreload()};
  ChildProcess server({testBinDir() + "/KestrovaSrv"}, fakeEnv);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(waitUntil([&] { return work.read("events.txt").find("I [101]") != std::string::npos; }, kWaitLimit))
      << work.read("events.txt") << server.both();

  // The start deletes a waiting drop file: the line goes in once the server has started. VexaLog is
  // given the made-up time instead of libfaketime: in the sanitizer build its allocator can look at
  // the clock before libfaketime is ready, and then waits on itself for good.
  ChildProcess line({testBinDir() + "/VexaLog", "--priority", "1 - Critical", "--node", "core-sw-07", "--message",
                     "link down", "--date", "2030-01-09 23:00:00", "--home", home.path().string()});
  ASSERT_EQ(line.finish(kWaitLimit), 0) << line.both();

  // The alarm's check writes the pages and puts them on the FTP server.
  ASSERT_TRUE(waitUntil([&] { return ftp.has("action.htm"); }, kWaitLimit))
      << work.read("events.txt") << " alarms: " << rows(home, "LogFiles_Alarm") << " ftp: " << ftp.commands();
  for (const std::string_view name : kWebPageFiles) {
    SCOPED_TRACE(std::string(name));
    const std::string written = home.read("Web/" + std::string(name));
    EXPECT_EQ(ftp.received(std::string(name)), written);
    // Every cell's font is the stored name as one quoted, escaped value.
    const std::string face = "face=\"Verdana&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\" size=2>";
    std::size_t faces = 0, escaped = 0;
    for (auto at = written.find("face="); at != std::string::npos; at = written.find("face=", at + 1)) ++faces;
    for (auto at = written.find(face); at != std::string::npos; at = written.find(face, at + 1)) ++escaped;
    EXPECT_EQ(escaped, faces) << written;
    EXPECT_EQ(written.find("<script>"), std::string::npos) << "the stored font name put markup into the page";
    if (name == "event.htm") {
      EXPECT_NE(written.find("link down"), std::string::npos) << written;
      EXPECT_NE(written.find("forty days old"), std::string::npos) << written;
    }
    if (name == "alarm.htm") {
      EXPECT_NE(written.find("Anna"), std::string::npos) << written;
    }
    // tidy finds warnings at most (exit status below 2) in what arrived.
    if (fs::exists("/usr/bin/tidy")) {
      work.write("tidy.conf", "");
      ChildProcess tidy({"/usr/bin/tidy", "-q", "-e", "-win1252", ftp.root() + "/" + std::string(name)},
                                    {"HTML_TIDY=" + work.file("tidy.conf")});
      const int status = tidy.finish(kWaitLimit);
      EXPECT_TRUE(status == 0 || status == 1) << status << tidy.both();
    }
  }

  // After midnight the old row leaves the table for Backup/Event_old.txt, on one line.
  EXPECT_EQ(generalSetting(home, "LogIndexAlarm"), 2);
  EXPECT_FALSE(fs::exists(home.path() / "Backup" / "Event_old.txt"));
  setFakeNow(2030, 1, 10, 0, 0, 1);
  // The file is written before the rows leave the table: wait for both.
  ASSERT_TRUE(waitUntil(
      [&] {
        return fs::exists(home.path() / "Backup" / "Event_old.txt") && generalSetting(home, "LogIndexAlarm") == 1 &&
               rows(home, "LogFiles_Event") == 1;
      },
      kWaitLimit))
      << work.read("events.txt") << " event rows: " << rows(home, "LogFiles_Event");
  EXPECT_EQ(home.read("Backup/Event_old.txt"),
            "Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n"
            "911300001\t2029-11-30 10:00:00\t4 - Warning\told-node\tforty days old\tSyslog\r\n");
  EXPECT_EQ(rows(home, "LogFiles_Event"), 1)
      << "the alarm's own event stays: "
      << ::testing::PrintToString(column0(home.path() / "Kestrova.mdb",
                                          "SELECT \"DateAndTime\" || ' ' || \"NodeName\" || ' ' || \"Message\" "
                                          "FROM \"LogFiles_Event\""));
  EXPECT_EQ(work.read("events.txt").find("[106]"), std::string::npos) << work.read("events.txt");
}

// An FTP server that answers STOR with "150", takes the page and never confirms it. The agent answers
// within a second all through the upload; the upload ends at its TimeOut, which bounds the whole of
// it: the first put runs into it, the other three are not begun, and one report counts the four. The
// checks go on afterwards.
TEST(PublicationEndToEnd, TheAgentAnswersWhileTheFtpServerNeverConfirms) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  FtpPeer::Options silent;
  silent.neverConfirmStor = true;
  FtpPeer ftp(runner, silent);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  const std::uint16_t agentPort = freeLowUdpPort();
  ASSERT_NE(agentPort, 0);

  TempDir home, work;
  makeDatabase(home);
  alarmsForCoreNodes(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                std::to_string(agentPort) + ", \"GetComm\" = 'nms-read'");
  ASSERT_NO_FATAL_FAILURE(publishTo(home, ftp, 10));
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agentPort)}, "nms-read");
  ASSERT_TRUE(watch.ready());
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  watch.follow(0, *server.pid());

  ASSERT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_TRUE(waitUntil([&] { return ftp.commands().find("STOR default.htm") != std::string::npos; }, kWaitLimit))
      << server.events() << " alarms: " << rows(home, "LogFiles_Alarm") << " ftp: " << ftp.commands();
  const std::string report = "E [106] [0] Transfer Failed: 4 Errors. (Module: FtpDoPut)\n";
  ASSERT_TRUE(watch.pollUntil([&] { return server.events().find(report) != std::string::npos; }, kWaitLimit))
      << watch.report() << server.events();
  EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
  EXPECT_GE(watch.of(0).answered, 2) << "the agent was asked while the put waited";
  EXPECT_EQ(ftp.received("default.htm"), home.read("Web/default.htm")) << "the page arrived, unconfirmed";
  const std::string commands = ftp.commands();
  EXPECT_EQ(commands.find("STOR", commands.find("STOR default.htm") + 1), std::string::npos) << commands;

  ASSERT_EQ(server.dropEvent("5 - Normal", "edge-1", "after the upload"), 0);
  EXPECT_TRUE(server.waitForRows("LogFiles_Event", 2, kWaitLimit)) << "the checks go on\n" << server.events();
  const std::string events = server.events();
  EXPECT_EQ(events.find("[106]"), events.rfind("[106]")) << "the one report\n" << events;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An FTP server that answers STOR with "150", takes the page and never confirms it, under a TimeOut of
// `timeOut` seconds, so that `bound` ends the hang. The checks go on meanwhile: an alarm that comes
// during the hang is logged and its mail delivered, and a later drop-file line is logged by a later
// check, before the upload ends. The upload ends at its bound, with its one report and none of its
// other pages begun; the pages the alarm wrote meanwhile go with the upload that follows it. SIGTERM
// during that upload's hang ends the upload and the server at once.
void alarmsAndTheStopGoOnWhileTheFtpServerNeverConfirms(int timeOut, std::chrono::seconds bound) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  FtpPeer::Options silent;
  silent.neverConfirmStor = true;
  FtpPeer ftp(runner, silent);
  ASSERT_NE(ftp.port(), 0) << ftp.stderrText();
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  TempDir home, work;
  makeDatabase(home);
  addSupportGroup(home, "Network", {{"Mia", "MailSMTP"}});
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MailSubject\", \"Importance\", \"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " +
                std::to_string(sink.port()) + ", 'kestrova@noc.example', 'Kestrova Alarm', 'High', 2000, 10, 0)");
  sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
            "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
            "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Sink', 0, '', " +
                dutyAllWeekSql() + ")");
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  ASSERT_NO_FATAL_FAILURE(publishTo(home, ftp, timeOut));
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  const std::string report = "E [106] [0] Transfer Failed: 4 Errors. (Module: FtpDoPut)\n";

  // The first alarm's upload hangs on its first put.
  ASSERT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_TRUE(waitUntil([&] { return ftp.commands().find("STOR default.htm") != std::string::npos; }, kWaitLimit))
      << server.events() << " alarms: " << rows(home, "LogFiles_Alarm") << " ftp: " << ftp.commands();

  // An alarm during the hang is logged and delivered, and a later check logs a line dropped after it.
  ASSERT_EQ(server.dropEvent("2 - Major", "core-sw-08", "fan failed"), 0);
  ASSERT_TRUE(waitUntil([&] { return rows(home, "LogFiles_Alarm") == 2 && sink.count("RCPT ") == 2; }, kWaitLimit))
      << server.events() << " alarms: " << rows(home, "LogFiles_Alarm") << " mails: " << sink.events();
  ASSERT_EQ(server.dropEvent("5 - Normal", "edge-1", "a later check"), 0);
  ASSERT_TRUE(server.waitForRows("LogFiles_Event", 3, kWaitLimit)) << server.events();
  EXPECT_EQ(server.events().find(report), std::string::npos) << "all of it while the upload hung\n" << server.events();
  EXPECT_EQ(count(ftp.commands(), "STOR"), 1) << ftp.commands();

  // The upload ends at its bound, having begun none of its other pages; the one that follows it takes
  // the pages of the second alarm and hangs in its turn.
  ASSERT_TRUE(waitUntil([&] { return server.events().find(report) != std::string::npos; }, bound + kWaitLimit))
      << server.events() << " ftp: " << ftp.commands();
  ASSERT_TRUE(waitUntil(
      [&] {
        return count(ftp.commands(), "STOR default.htm") == 2 &&
               ftp.received("default.htm").find("fan failed") != std::string::npos;
      },
      kWaitLimit))
      << ftp.commands();
  const std::string commands = ftp.commands();
  EXPECT_EQ(count(commands.substr(0, commands.find("USER", commands.find("STOR"))), "STOR"), 1) << commands;
  EXPECT_EQ(count(commands, "QUIT"), 0) << "nobody to say QUIT to\n" << commands;

  // The stop's warning is written only when the stop ends an upload still under way: a server that
  // waited for the upload would end it by its bound instead (the 106 below would then count two).
  EXPECT_TRUE(server.stop()) << "SIGTERM during the hang\n" << server.events();
  const std::string events = work.read("events.txt");
  EXPECT_NE(events.find("W [107] FtpLogFiles: The service stopped before the upload of the log pages had ended.\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("I [102]"), std::string::npos) << events;
  EXPECT_EQ(count(events, "E [106]"), 1) << events;
}

// The console's largest TimeOut ends the hang.
TEST(PublicationEndToEnd, AlarmsAndTheStopGoOnWhileTheFtpServerNeverConfirmsUnderTimeOut30) {
  alarmsAndTheStopGoOnWhileTheFtpServerNeverConfirms(30, 30s);
}

// A stored TimeOut of 32767 s: the server's silence ends the hang after a minute.
TEST(PublicationEndToEnd, AlarmsAndTheStopGoOnWhileTheFtpServerNeverConfirmsUnderTimeOut32767) {
  alarmsAndTheStopGoOnWhileTheFtpServerNeverConfirms(32767, kFtpSilenceLimit);
}

}  // namespace
}  // namespace kestrova
