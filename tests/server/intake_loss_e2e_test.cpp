// Accepted input is never lost, against the running KestrovaSrv with real clients over 127.0.0.1:
// mails (Python smtplib) beyond 50 a check wait for the next check and a mail without the field its
// sending system needs is refused; a writer that holds Event.log open and an sqlite3 that holds the
// database with BEGIN IMMEDIATE lose no line; a kill -9 and a restart during a stream of mails,
// send-request informs (snmpinform) and VexaLog lines leave every accepted item in the event log or
// in the folder the start sets aside, counted; a trap, an inform and syslog lines over UDP and TCP
// (snmptrap, snmpinform, logger) that wait for the next check when the server is stopped are logged
// by the first check after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/socket.h"
#include "support/net_snmp.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A free port on 127.0.0.1 from 20000 to 31999 (the port columns are 16-bit), TCP and UDP alike, other
// than those the test took already.
std::uint16_t freeLowPort(std::initializer_list<std::uint16_t> avoid = {}) {
  const int offset = static_cast<int>(::getpid() * 7919 % 12000);
  for (int i = 0; i < 12000; i += 7) {
    const auto p = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    if (std::find(avoid.begin(), avoid.end(), p) != avoid.end()) continue;
    auto tcp = TcpListener::listen({"127.0.0.1", p});
    auto udp = UdpSocket::bind({"127.0.0.1", p});
    if (tcp.ok() && udp.ok()) return p;
  }
  return 0;
}

class IntakeLossEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    smtpPort = freeLowPort();
    trapPort = freeLowPort({smtpPort});
    ASSERT_NE(smtpPort, 0);
    ASSERT_NE(trapPort, 0);
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                  std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
    // Mails of the subject system become send requests; their receivers' operator does not exist, so
    // each delivery fails at once and only the logging is looked at.
    sql(home, "UPDATE \"Event_SMTP\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"TcpPort\" = " +
                  std::to_string(smtpPort) + ", \"SendingSystem\" = 'SMS Gateway - Subject', \"UseEventFilter\" = 0, "
                  "\"AccessListIp\" = '*', \"AccessListFrom\" = '*', \"PhoneMoOper\" = 'Nobody'");
  }

  void startServer() {
    server = std::make_unique<SrvProcess>(runner, home, work);
    ASSERT_TRUE(server->started()) << server->events();
    ASSERT_TRUE(
        waitUntil([&] { return status("Event_SMTP").find("SMTP Server Started") != std::string::npos; }, kWaitLimit))
        << status("Event_SMTP");
  }
  // Ends the server at once, as a crash would; its event log is kept apart and its input states
  // reset, so the next start is seen anew.
  void killServer() {
    ASSERT_TRUE(server);
    server->kill9();
    server.reset();
    fs::rename(work.file("events.txt"), work.file("events-before-kill.txt"));
    sql(home, "UPDATE \"Event_SMTP\" SET \"Status\" = 'Not Started'");
  }

  std::string status(const std::string& table) const {
    const auto texts = column0(home.path() / "Kestrova.mdb", "SELECT \"Status\" FROM \"" + table + "\"");
    return texts.empty() ? std::string() : texts[0];
  }
  std::vector<std::string> loggedMessages(const std::string& source) const {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT \"Message\" FROM \"LogFiles_Event\" WHERE \"EventSource\" = '" + source + "'");
  }
  std::size_t logged(const std::string& source) const { return loggedMessages(source).size(); }

  // smtp_send.py with these options; its output lines ("250 7", "554 8", "down 9").
  std::vector<std::string> sendMails(std::vector<std::string> options, const std::string& name) const {
    options.insert(options.begin(), {testSourceDir() + "/tests/support/smtp_send.py", "--port", std::to_string(smtpPort)});
    const std::string dirName = (work.path() / name).string();
    fs::create_directories(dirName);
    const auto run = runProgram("/usr/bin/python3", options, {}, dirName);
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A send-request inform for a PhoneMO receiver whose operator does not exist; true when answered.
  bool sendRequestInform(const std::string& text) const {
    const std::string v = ".1.3.6.1.4.1.6813.1.14.1.";
    const ToolRun run = runNetSnmpTool(
        {"snmpinform", "-v", "2c", "-c", "public", "-t", "1", "-r", "1", "127.0.0.1:" + std::to_string(trapPort), "",
         ".1.3.6.1.4.1.6813.1.14.2.0.1", v + "1", "i", "2", v + "2", "s", "Nobody", v + "3", "s", "Rx", v + "4", "s",
         "+46700000002", v + "5", "i", "2", v + "6", "s", "", v + "7", "s", "3", v + "8", "s", text});
    return run.status == 0;
  }
  bool vexaLog(const std::string& message) const {
    return runProgram(vexaLogPath(), {"--priority", "3", "--node", "stream", "--message", message, "--home",
                                      home.path().string()})
               .exitCode == 0;
  }
  // Every line of the files the start or the switch-on set aside.
  std::string setAsideText() const {
    std::string text;
    const fs::path backup = home.path() / "Backup";
    if (!fs::exists(backup)) return text;
    for (const auto& folder : fs::directory_iterator(backup)) {
      if (folder.path().filename().string().rfind("discarded-", 0) != 0) continue;
      for (const auto& file : fs::directory_iterator(folder.path())) text += TempDir::readFile(file.path().string());
    }
    return text;
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work;
  std::uint16_t smtpPort{}, trapPort{};
  std::unique_ptr<SrvProcess> server;
};

TEST_F(IntakeLossEndToEnd, MailsBeyondFiftyWaitForTheNextCheckAndAMailWithoutSubjectIsRefused) {
  // A check every 30 s: the 60 mails of one session, sent just after a check (the marker's row), land
  // before the next one even on a loaded machine.
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 30");
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_TRUE(vexaLog("marker"));
  ASSERT_TRUE(waitUntil([&] { return logged("Log File") == 1; }, kWaitLimit)) << server->events();
  const auto replies = sendMails({"--count", "60", "--prefix", "req-", "--one-session"}, "bulk");
  ASSERT_EQ(replies.size(), 60u);
  for (const auto& r : replies) EXPECT_EQ(r.substr(0, 4), "250 ") << r;

  // "SMS Gateway - Subject" needs the Subject: such a mail is refused, and the reason logged.
  EXPECT_EQ(sendMails({"--no-subject", "--first", "61"}, "nosubject"), (std::vector<std::string>{"554 61"}));

  // The next check takes 50 of them, the one after the other 10.
  ASSERT_TRUE(waitUntil([&] { return logged("SMTP Mail") > 0; }, kWaitLimit)) << server->events();
  ASSERT_TRUE(waitUntil([&] { return logged("SMTP Mail") == 60; }, kWaitLimit))
      << logged("SMTP Mail") << " rows\n" << server->events();
  std::set<std::string> messages;
  for (const auto& m : loggedMessages("SMTP Mail")) messages.insert(m);
  for (int i = 1; i <= 60; ++i) EXPECT_TRUE(messages.contains("req-" + std::to_string(i))) << i;
  const std::string events = server->events();
  EXPECT_NE(events.find("Mail send requests beyond 50 a check (SmtpMess.log): 10 wait for the next check."),
            std::string::npos) << events;
  EXPECT_EQ(events.find("dropped"), std::string::npos) << events;
  EXPECT_NE(events.find("Mail without a Subject, which the sending system SMS Gateway - Subject needs "
                        "(Module: smtpServer_DataIn)"),
            std::string::npos) << events;
}

TEST_F(IntakeLossEndToEnd, WriterHoldingTheDropFileOpenAndALockedDatabaseLoseNoLine) {
  // Every line is also an alarm of a group whose mail receiver names no mail server: each delivery
  // fails at once and writes its alarm-log row.
  sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
            "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
            "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Nowhere', 0, '', " +
                dutyAllWeekSql() + ")");
  addSupportGroup(home, "Core", {{"Mia", "MailSMTP"}});
  // A check's alarm text gathers its events: only their messages, so that a whole check's fit the log.
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"SendDate\" = 0, \"SendTime\" = 0, \"SendNodeName\" = 0, "
            "\"SendPriority\" = 0, \"SendMessage\" = -1");
  ASSERT_NO_FATAL_FAILURE(startServer());
  // An outside writer keeps Event.log open for 8 s and writes a line every half second, so checks
  // take the file away while it writes on; meanwhile sqlite3 holds the database for 7 s, longer than
  // a check interval and the busy time-out.
  const std::string writer =
      "import sys, time\n"
      "f = open(sys.argv[1], 'a')\n"
      "for n in range(1, 17):\n"
      "    f.write('2026-01-01 00:00:00\\t3 - Minor\\tcore-holder\\tline %d\\r\\n' % n)\n"
      "    f.flush()\n"
      "    if n == 1: open(sys.argv[2], 'w').close()\n"
      "    time.sleep(0.5)\n"
      "f.close()\n";
  std::ofstream(work.file("writer.py")) << writer;
  std::jthread lines([&] {
    runProgram("/usr/bin/python3", {work.file("writer.py"), home.file("Event.log"), work.file("writing")});
  });
  // The lock comes once the writer has its first line out. It is held at least 7 s, and on a busy
  // machine until the server has met it and reported it (within the shared limit), so a check always
  // runs into it however late the checks come.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(work.file("writing")); }, kWaitLimit)) << "the writer did not start";
  constexpr auto kHold = 7s;
  const std::string holdTenths = std::to_string(10 * kWaitLimit.count());  // the shell's own bound, in 0.1 s
  int lockExit = -1;
  std::jthread holder([&] {
    lockExit = runProgram("/bin/sh",
                          {"-c", "(echo 'BEGIN IMMEDIATE;'; sleep " + std::to_string(kHold.count()) + "; n=0; "
                                 "while [ ! -e " + work.file("release") + " ] && [ $n -lt " + holdTenths + " ]; do "
                                 "sleep 0.1; n=$((n + 1)); done; echo 'COMMIT;') | sqlite3 " +
                                 home.file("Kestrova.mdb")},
                          {}, {}, kHold + kWaitLimit)
                   .exitCode;
  });
  (void)waitUntil([&] { return server->events().find("(Module: UpdateEventLog)") != std::string::npos; }, kWaitLimit);
  std::ofstream(work.file("release")).close();
  holder.join();
  EXPECT_EQ(lockExit, 0);
  lines.join();

  ASSERT_TRUE(waitUntil([&] { return logged("Log File") == 16; }, kWaitLimit))
      << logged("Log File") << " rows\n" << server->events();
  std::set<std::string> messages;
  for (const auto& m : loggedMessages("Log File")) messages.insert(m);
  for (int i = 1; i <= 16; ++i) EXPECT_TRUE(messages.contains("line " + std::to_string(i))) << i;
  EXPECT_EQ(messages.size(), 16u) << "none twice";
  // Every line reached the alarm log too, in the alarm of its check.
  const auto alarmsHaveEveryLine = [&] {
    std::string texts;
    for (const auto& m : column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Alarm\""))
      texts += m + ">>";
    for (int i = 1; i <= 16; ++i)
      if (texts.find("line " + std::to_string(i) + ",") == std::string::npos &&
          texts.find("line " + std::to_string(i) + ">>") == std::string::npos)
        return false;
    return true;
  };
  EXPECT_TRUE(waitUntil(alarmsHaveEveryLine, kWaitLimit))
      << testing::PrintToString(column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Alarm\""))
      << server->events();
  const std::string events = server->events();
  EXPECT_NE(events.find("(Module: UpdateEventLog)"), std::string::npos) << "the lock is reported\n" << events;
  EXPECT_NE(events.find("LogFiles_Event rows (database locked by another program): "), std::string::npos) << events;
  // Once every line is read, the copy goes after a quiet check.
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const auto& e : fs::directory_iterator(home.path()))
          if (e.path().filename().string().find(".taken") != std::string::npos) return false;
        return true;
      },
      kWaitLimit));
}

// The kill comes while the streams run, after the first check has had time to start; every item a
// client saw accepted (250, an answered inform, VexaLog's exit 0) must be found afterwards.
TEST_F(IntakeLossEndToEnd, KillAndRestartDuringAStreamLosesNothingAccepted) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::vector<std::string> accepted;
  std::mutex acceptedLock;
  const auto note = [&](const std::string& item) {
    std::lock_guard<std::mutex> hold(acceptedLock);
    accepted.push_back(item);
  };
  std::atomic<bool> running{true};
  // Joined threads: a failed assertion below returns while the streams still run.
  std::jthread mails([&] {
    for (const auto& r : sendMails({"--count", "40", "--prefix", "mail-", "--delay", "0.25"}, "stream"))
      if (r.rfind("250 ", 0) == 0) note("mail-" + r.substr(4));
  });
  std::jthread informs([&] {
    for (int i = 1; i <= 40 && running; ++i)
      if (sendRequestInform("trap-" + std::to_string(i))) note("trap-" + std::to_string(i));
  });
  std::jthread vexa([&] {
    for (int i = 1; i <= 60 && running; ++i) {
      if (vexaLog("vexa-" + std::to_string(i))) note("vexa-" + std::to_string(i));
      std::this_thread::sleep_for(150ms);
    }
  });
  // The kill comes once a check has logged some of the streams.
  const auto loggedSet = [&] {
    std::set<std::string> all;
    for (const auto& source : {"SMTP Mail", "SNMP Trap", "Log File"})
      for (const auto& m : loggedMessages(source)) all.insert(m);
    return all;
  };
  const bool checked =
      waitUntil([&] { return !loggedSet().empty(); }, kWaitLimit, [] { std::this_thread::sleep_for(100ms); });
  ASSERT_NO_FATAL_FAILURE(killServer());
  std::this_thread::sleep_for(1s);  // the server stays down a while, as after a crash, while the streams go on
  ASSERT_NO_FATAL_FAILURE(startServer());
  mails.join();
  informs.join();
  vexa.join();
  running = false;
  ASSERT_TRUE(checked) << "no check logged anything before the kill";

  // The checks after the restart settle what came since: every accepted item is logged or set aside.
  std::set<std::string> logged;
  std::string aside;
  const auto everyAcceptedItemFound = [&] {
    logged = loggedSet();
    aside = setAsideText();
    for (const auto& item : accepted)
      if (!logged.contains(item) && aside.find("\t" + item + "\r\n") == std::string::npos) return false;
    return true;
  };
  EXPECT_TRUE(waitUntil(everyAcceptedItemFound, kWaitLimit, [] { std::this_thread::sleep_for(200ms); }));
  std::size_t inLog = 0, setAside = 0;
  for (const auto& item : accepted) {
    const bool found = logged.contains(item);
    const bool kept = aside.find("\t" + item + "\r\n") != std::string::npos;
    EXPECT_TRUE(found || kept) << item << " was accepted and is lost";
    inLog += found;
    setAside += kept && !found;
  }
  EXPECT_GT(accepted.size(), 60u) << "the streams ran";
  std::cout << accepted.size() << " accepted: " << inLog << " in the event log, " << setAside << " only set aside\n";
  // What the restart set aside is reported with its count.
  if (!aside.empty()) {
    std::size_t lines = 0;
    for (std::size_t p = aside.find("\r\n"); p != std::string::npos; p = aside.find("\r\n", p + 2)) ++lines;
    EXPECT_NE(server->events().find("Start: " + std::to_string(lines) +
                                    (lines == 1 ? " waiting line was not delivered" : " waiting lines were not delivered")),
              std::string::npos)
        << server->events();
  }
}

// What the inputs hold when the server is stopped, by systemd (SIGTERM) or by a closing terminal
// (SIGHUP): a v2c trap, an inform (answered), three syslog lines over UDP and one over TCP. No check runs
// before the stop (a check an hour away), so the six wait in memory; the stop keeps them in
// Stop_Queue.log, and the first check after the next start logs them as a check would have: their
// source, node and priority, and the time they arrived.
TEST_F(IntakeLossEndToEnd, TrapsInformAndSyslogLinesHeldAtAStopAreLoggedAfterTheNextStart) {
  struct Case {
    const char* name;
    int signal;
    std::string tag;  // in every message, so that each row's items are its own
  };
  const Case kCases[] = {
      {"SIGTERM, as systemd stops the service", SIGTERM, "term"},
      {"SIGHUP, as a closing terminal stops a server run by hand", SIGHUP, "hup"},
  };
  const std::uint16_t udpPort = freeLowPort({smtpPort, trapPort});
  const std::uint16_t tcpPort = freeLowPort({smtpPort, trapPort, udpPort});
  ASSERT_NE(udpPort, 0);
  ASSERT_NE(tcpPort, 0);
  sql(home, "UPDATE \"Event_SMTP\" SET \"Enabled\" = 0");
  sql(home, "UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'UDP', \"IpAddress1\" = '127.0.0.1', "
            "\"ListeningPort1\" = " + std::to_string(udpPort) + ", \"Enabled2\" = -1, \"Protocol2\" = 'TCP', "
            "\"IpAddress2\" = '127.0.0.1', \"ListeningPort2\" = " + std::to_string(tcpPort) +
                ", \"LogSourceAs\" = 'IP Address'");
  sql(home, "INSERT INTO \"Event_SNMP_MibTrap\" (\"TrapOid\", \"TrapName\", \"LogEvent\", \"Priority\", "
            "\"NodeName\", \"Message\") VALUES ('1.3.6.1.4.1.6813.99.7', 'fanTrap', -1, '2 - Major', 'core-fan', "
            "'kept $1')");
  // The syslog trace shows each line once it is in the buffer.
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Event Sources'");
  const std::string trapOid = ".1.3.6.1.4.1.6813.99.7";
  const std::string target = "127.0.0.1:" + std::to_string(trapPort);
  const auto now = [&] { return formatDateTime(localNow(clock)); };
  const auto logger = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all{"--rfc3164", "-n", "127.0.0.1", "-p", "local0.crit", "-t", "kept"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(findOnPath("logger"), all, {}, work.path().string()).exitCode;
  };
  // "source|node|priority|time" of the logged event whose message holds `text`.
  const auto loggedAs = [&](const std::string& text) {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT \"EventSource\" || '|' || \"NodeName\" || '|' || \"Priority\" || '|' || \"DateAndTime\" "
                   "FROM \"LogFiles_Event\" WHERE instr(\"Message\", '" + text + "') > 0");
  };

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 3600");
    const TempDir firstRun, secondRun;
    std::optional<SrvProcess> server(std::in_place, runner, home, firstRun);
    ASSERT_TRUE(server->started()) << server->events();
    ASSERT_TRUE(waitUntil([&] { return status("Event_SNMP_TrapServer").find("Trap Server Started") != std::string::npos; },
                          kWaitLimit));
    const std::string arrivedFrom = now();
    const std::string trap = "trap-" + c.tag, inform = "inform-" + c.tag, tcp = "tcp-" + c.tag;
    const std::vector<std::string> udp{"udp1-" + c.tag, "udp2-" + c.tag, "udp3-" + c.tag};
    ASSERT_EQ(runNetSnmpTool({"snmptrap", "-v", "2c", "-c", "public", target, "", trapOid, trapOid + ".1", "s", trap}).status,
              0);
    // The inform is answered once it is in the buffer, and the trap sent before it to the same socket
    // was taken before it.
    ASSERT_EQ(runNetSnmpTool({"snmpinform", "-v", "2c", "-c", "public", "-t", kAnswerWait, "-r", "0", target, "",
                              trapOid, trapOid + ".1", "s", inform})
                  .status,
              0);
    for (const std::string& line : udp) ASSERT_EQ(logger({"-d", "-P", std::to_string(udpPort), line}), 0);
    ASSERT_EQ(logger({"-T", "-P", std::to_string(tcpPort), tcp}), 0);
    const auto syslogTrace = [&] { return TempDir::readFile(home.file("Debug/Event_SyslogMess.txt")); };
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::string traced = syslogTrace();
          for (const std::string& line : {udp[0], udp[1], udp[2], tcp})
            if (traced.find(line) == std::string::npos) return false;
          return true;
        },
        kWaitLimit))
        << syslogTrace();

    ASSERT_TRUE(server->stop(std::chrono::milliseconds(kWaitMs), c.signal)) << "the stop did not end the server";
    EXPECT_EQ(server->exitStatus(), (ExitStatus{0, 0}));
    const std::string stopped = now();
    EXPECT_NE(server->events().find("[107] Stop: 6 events waiting are kept in Stop_Queue.log for the next start."),
              std::string::npos)
        << server->events();
    EXPECT_TRUE(fs::exists(home.path() / "Stop_Queue.log"));
    EXPECT_TRUE(loggedAs(c.tag).empty()) << "no check ran before the stop";

    // The next start leaves the file for its first check, which logs the six.
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    server.emplace(runner, home, secondRun);
    ASSERT_TRUE(server->started()) << server->events();
    ASSERT_TRUE(waitUntil([&] { return loggedAs(c.tag).size() == 6; }, kWaitLimit))
        << testing::PrintToString(loggedAs(c.tag)) << server->events();
    struct Expected {
      std::string text, source, node, priority;
    };
    std::vector<Expected> expected{{"kept " + trap, "SNMP Trap", "core-fan", "2 - Major"},
                                   {"kept " + inform, "SNMP Trap", "core-fan", "2 - Major"},
                                   {tcp, "Syslog", "127.0.0.1", "2 - Major"}};
    for (const std::string& line : udp) expected.push_back({line, "Syslog", "127.0.0.1", "2 - Major"});
    for (const Expected& e : expected) {
      const auto rows = loggedAs(e.text);
      ASSERT_EQ(rows.size(), 1u) << e.text;
      const std::string prefix = e.source + "|" + e.node + "|" + e.priority + "|";
      ASSERT_EQ(rows[0].substr(0, prefix.size()), prefix) << rows[0];
      const std::string time = rows[0].substr(prefix.size());
      EXPECT_GE(time, arrivedFrom) << e.text << ": the time it arrived, not the time of the check";
      EXPECT_LE(time, stopped) << e.text << ": the time it arrived, not the time of the check";
    }
    EXPECT_NE(server->events().find("[107] Start: 6 events kept at the stop are taken from Stop_Queue.log."),
              std::string::npos)
        << server->events();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(home.path() / "Stop_Queue.log"); }, kWaitLimit));
    EXPECT_TRUE(server->stop());
    EXPECT_EQ(setAsideText(), "") << "nothing was set aside";
  }
}

// A mail that the SMTP listener answered "250" and a VexaLog line, both while the server runs with a check
// an hour away, then SIGTERM: the stop renames their queue files to taken copies, and the first check
// after the next start logs each once and makes the request once; a line written while no server ran is
// set aside by the start, as the start sets aside what the queue files hold.
TEST_F(IntakeLossEndToEnd, AnAnsweredMailAndAVexaLogLineWaitingAtAStopAreMadeOnceAfterTheNextStart) {
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 3600");
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(sendMails({"--count", "1", "--prefix", "kept-mail-"}, "kept"), (std::vector<std::string>{"250 1"}));
  ASSERT_TRUE(vexaLog("kept-line"));
  ASSERT_TRUE(server->stop()) << server->events();
  EXPECT_EQ(server->exitStatus(), (ExitStatus{0, 0}));
  const std::string stopped = server->events();
  server.reset();
  EXPECT_NE(stopped.find("[107] Stop: the lines waiting in SmtpMess.log, Event.log are kept in SmtpMess.log.taken-1-0, "
                         "Event.log.taken-1-0 for the checks after the next start."),
            std::string::npos)
      << stopped;
  EXPECT_FALSE(fs::exists(home.path() / "Stop_Queue.log")) << "nothing waited in memory";
  EXPECT_EQ(logged("SMTP Mail") + logged("Log File"), 0u) << "no check ran before the stop";
  fs::rename(work.file("events.txt"), work.file("events-first-run.txt"));
  sql(home, "UPDATE \"Event_SMTP\" SET \"Status\" = 'Not Started'");

  ASSERT_TRUE(vexaLog("while-no-server-ran"));
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_TRUE(waitUntil([&] { return logged("SMTP Mail") == 1 && logged("Log File") == 1; }, kWaitLimit))
      << server->events();
  // A check later (its marker logged), nothing came twice.
  ASSERT_TRUE(vexaLog("marker"));
  ASSERT_TRUE(waitUntil([&] { return logged("Log File") == 2; }, kWaitLimit)) << server->events();
  EXPECT_EQ(loggedMessages("SMTP Mail"), std::vector<std::string>{"kept-mail-1"});
  EXPECT_EQ(loggedMessages("Log File"), (std::vector<std::string>{"kept-line", "marker"}));
  EXPECT_EQ(column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Alarm\""),
            std::vector<std::string>{"kept-mail-1"})
      << "the send request made once";
  const std::string events = server->events();
  EXPECT_NE(events.find("Start: 1 waiting line was not delivered and is kept in Backup/discarded-"), std::string::npos)
      << events;
  EXPECT_NE(setAsideText().find("\twhile-no-server-ran\r\n"), std::string::npos) << setAsideText();
}

}  // namespace
}  // namespace kestrova
