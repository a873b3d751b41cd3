// The stop queue and the queue files against the running KestrovaSrv: a kill -9 while the take waits for
// a mail server's answer to its second kept mail sends no mail again that the server answered before the
// kill; a Stop_Queue.log, SmtpMess.log or SnmpMess.log that is a named pipe or a link to /dev/zero is set
// aside once while the checks go on and the agent answers, and SIGTERM still ends the server; a writer
// without the lock loses no line; a stop with many requests waiting reads none of them. All peers on
// 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "server/app/stop_queue.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
#include "support/smtp_sink.h"
#include "support/srv_process.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

Recipient keptMail(const std::string& name) {
  Recipient r;
  r.Name = name;
  r.Type = std::string(kRecvTypeMailSMTP);
  r.Addr = name + "@noc.example";
  r.Oper = "Sink";
  r.Mess = "core-sw-07 link down";
  r.SendStatus = "Not sent: the server stopped. Kept for its next start.";
  return r;
}

// Three kept mails; the first start's take finds a mail server that answers the first at once and holds
// its answer to the second; kill -9 while it holds. The next start, against a mail server that answers,
// sends the second again (a delivery cut short by a kill may go twice) and the third, never the first.
TEST(StopQueueEndToEnd, AKillDuringTheTakeSendsNoMailAgainThatTheMailServerAnswered) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  SmtpSink::Options holding;
  holding.holdFrom = 2;
  std::optional<SmtpSink> first(std::in_place, runner, holding);
  const int port = first->port();
  ASSERT_NE(port, 0) << first->stderrText();
  TempDir home, work1, work2;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " + std::to_string(port) +
                ", 'kestrova@noc.example', 2000, 60, 1)");
  StopQueue q;
  q.deliveries = {keptMail("Mia"), keptMail("Ben"), keptMail("Eva")};
  home.write("Stop_Queue.log", stopQueueText(q));
  fs::permissions(home.path() / "Stop_Queue.log", fs::perms::owner_read | fs::perms::owner_write);
  const auto alarmRows = [&] {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT \"Receiver\" || '|' || \"SendStatusInt\" FROM \"LogFiles_Alarm\" ORDER BY rowid");
  };
  {
    SrvProcess server(runner, home, work1);
    ASSERT_TRUE(server.started()) << server.events() << work1.read("err");
    ASSERT_TRUE(waitUntil([&] { return first->count("HOLD") == 1; }, kWaitLimit)) << first->events() << server.events();
    server.kill9();
  }
  EXPECT_EQ(first->count("DATA"), 2) << first->events();
  EXPECT_EQ(first->mail(1)["rcpt_to"], "Mia@noc.example");
  EXPECT_EQ(alarmRows(), std::vector<std::string>{"Mia|1"}) << "the answered mail was recorded before the kill";

  first.reset();
  SmtpSink::Options onThePort;
  onThePort.port = port;
  SmtpSink second(runner, onThePort);
  ASSERT_EQ(second.port(), port) << second.stderrText();
  SrvProcess server(runner, home, work2);
  ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
  ASSERT_TRUE(waitUntil([&] { return second.count("DATA") == 2; }, kWaitLimit)) << second.events() << server.events();
  // A check later (its marker logged), no mail came again.
  ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "one check later"); }, kWaitLimit)) << server.events();
  EXPECT_TRUE(server.stop()) << server.events();
  EXPECT_EQ(second.count("DATA"), 2) << second.events();
  EXPECT_EQ(second.mail(1)["rcpt_to"], "Ben@noc.example");
  EXPECT_EQ(second.mail(2)["rcpt_to"], "Eva@noc.example");
  EXPECT_EQ(alarmRows(), (std::vector<std::string>{"Mia|1", "Ben|1", "Eva|1"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(home.path()))
    if (e.path().filename().string().starts_with("Stop_Queue")) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// Two kept mails; kill -9 right after the mail server answered the first one's data with "250": the take
// records a mail as soon as its server answers, before the second the mail routine then waits, so
// once that record is there (the alarm-log row, in the transaction that renames the copy) the kill
// lands in that pause. The next start sends the second mail and never the first again.
TEST(StopQueueEndToEnd, AKillRightAfterTheMailServerAnsweredSendsThatMailOnce) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  TempDir home, work1, work2;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " + std::to_string(sink.port()) +
                ", 'kestrova@noc.example', 2000, 60, 1)");
  StopQueue q;
  q.deliveries = {keptMail("Mia"), keptMail("Ben")};
  home.write("Stop_Queue.log", stopQueueText(q));
  fs::permissions(home.path() / "Stop_Queue.log", fs::perms::owner_read | fs::perms::owner_write);
  const auto alarmRows = [&] {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT \"Receiver\" || '|' || \"SendStatusInt\" FROM \"LogFiles_Alarm\" ORDER BY rowid");
  };
  {
    SrvProcess server(runner, home, work1);
    ASSERT_TRUE(server.started()) << server.events() << work1.read("err");
    ASSERT_TRUE(waitUntil([&] { return sink.count("DATA 1") == 1; }, kWaitLimit)) << sink.events() << server.events();
    ASSERT_TRUE(waitUntil([&] { return !alarmRows().empty(); }, kWaitLimit)) << server.events();
    server.kill9();
  }
  EXPECT_EQ(alarmRows(), std::vector<std::string>{"Mia|1"});
  EXPECT_EQ(sink.mail(1)["rcpt_to"], "Mia@noc.example");

  SrvProcess server(runner, home, work2);
  ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
  ASSERT_TRUE(waitUntil([&] { return alarmRows().size() == 2; }, kWaitLimit)) << sink.events() << server.events();
  // A check later (its marker logged), no mail came again.
  ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "one check later"); }, kWaitLimit)) << server.events();
  EXPECT_TRUE(server.stop()) << server.events();
  EXPECT_EQ(sink.count("DATA"), 2) << sink.events();
  EXPECT_EQ(sink.mail(2)["rcpt_to"], "Ben@noc.example");
  EXPECT_EQ(alarmRows(), (std::vector<std::string>{"Mia|1", "Ben|1"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(home.path()))
    if (e.path().filename().string().starts_with("Stop_Queue")) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// A Stop_Queue.log that would hold the loop (a named pipe no one writes, a link to an endless device):
// the first check moves it unread to Backup/discarded-... and says so once, the checks go on (VexaLog
// lines are logged before and after), and SIGTERM ends the server at once.
TEST(StopQueueEndToEnd, AStopQueueThatWouldHoldTheLoopIsSetAsideOnceWhileTheChecksGoOn) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  for (const LoopHoldingEntry& c : kLoopHoldingEntries) {
    SCOPED_TRACE(c.name);
    TempDir home, work;
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    c.make(home.path() / "Stop_Queue.log");
    SrvProcess server(runner, home, work);
    ASSERT_TRUE(server.started()) << server.events() << work.read("err");
    for (const std::string marker : {"before", "after"}) {
      ASSERT_EQ(server.dropEvent("5 - Normal", "marker", marker), 0);
      ASSERT_TRUE(waitUntil([&] { return eventLogged(home, marker); }, kWaitLimit)) << server.events();
    }
    const std::string events = server.events();
    const std::string report = "[75] Stop_Queue.log.taken is " + c.what + ", not a file this server wrote: moved unread to "
                               "Backup/discarded-";
    const auto first = events.find(report);
    EXPECT_NE(first, std::string::npos) << events;
    EXPECT_EQ(events.find(report, first + 1), std::string::npos) << "said once\n" << events;
    EXPECT_TRUE(server.stop()) << server.events();
    EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
  }
}

// SmtpMess.log and SnmpMess.log made a named pipe or a link to an endless device while the server runs:
// the check that meets each moves it unread to Backup/discarded-... and says so once, while the agent
// answers (snmpget over loopback) and the checks go on (VexaLog lines are logged). Made so while no check
// comes (the next an hour away), the stop leaves them (it only renames regular files) and SIGTERM ends
// the server within its bound; the next start sets each aside once.
TEST(StopQueueEndToEnd, RequestQueuesThatWouldHoldTheLoopAreSetAsideOnceWhileTheAgentAnswers) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  const std::uint16_t agentPort = freeLowUdpPort();
  ASSERT_NE(agentPort, 0);
  for (const LoopHoldingEntry& c : kLoopHoldingEntries) {
    SCOPED_TRACE(c.name);
    TempDir home, atChecks, atStop;
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
    {
      SrvProcess server(runner, home, atChecks);
      ASSERT_TRUE(server.started()) << server.events() << atChecks.read("err");
      ASSERT_NO_FATAL_FAILURE(expectEachSetAsideOnceWhileTheChecksGoOn(
          server, home, c, agentPort, {{"SmtpMess.log", "ProcessSmtpMessage"}, {"SnmpMess.log", "ProcessSnmpMessage"}}));
      EXPECT_TRUE(server.stop()) << server.events();
      EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
    }
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 3600");
    {
      SrvProcess server(runner, home, atStop);
      ASSERT_TRUE(server.started()) << server.events() << atStop.read("err");
      for (const char* file : {"SmtpMess.log", "SnmpMess.log"}) c.make(home.path() / file);
      EXPECT_TRUE(agentAnswers(agentPort)) << "the agent answers";
      ASSERT_TRUE(server.stop()) << "SIGTERM did not end the server\n" << server.events();
      EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
      EXPECT_EQ(occurrencesIn(server.events(), "(Module: KeepInputAtStop)"), 0u) << "the stop reads none\n" << server.events();
    }
    // The stop renames only regular files: the next start sets these aside, each once.
    EXPECT_TRUE(fs::exists(fs::symlink_status(home.path() / "SmtpMess.log")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(home.path() / "SnmpMess.log")));
    TempDir atStart;
    SrvProcess server(runner, home, atStart);
    ASSERT_TRUE(server.started()) << server.events() << atStart.read("err");
    EXPECT_TRUE(agentAnswers(agentPort)) << "the agent answers";
    const std::string events = server.events();
    for (const char* file : {"SmtpMess.log", "SnmpMess.log"})
      EXPECT_EQ(occurrencesIn(events, "Start: " + std::string(file) + " is " + c.what +
                                        ", not a file of waiting lines: moved unread to Backup/discarded-"),
                1u)
          << events;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / "SmtpMess.log")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / "SnmpMess.log")));
    EXPECT_TRUE(server.stop()) << server.events();
  }
}

// A program that opens Event.log, appends one line and closes it, without the writers' lock (as any
// program may), 150 lines a second for a minute, while the server takes 300 a check: more waits than a
// check takes, and every line is read once (the trace of the lines read holds each once); none is set
// aside.
TEST(StopQueueEndToEnd, AWriterWithoutTheLockLosesNoLineWhileMoreWaitsThanACheckTakes) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Event Sources'");
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  constexpr int kRate = 150, kSeconds = 60, kLines = kRate * kSeconds;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000LL / kRate));
    const std::string line = "2026-12-14 09:40:00\t3 - Minor\tedge-1\tunlocked " + std::to_string(i) + "\r\n";
    const int fd = ::open(home.file("Event.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  // Read once each: the trace of the lines a check read holds every line, none twice.
  std::vector<int> seen;
  const auto readAll = [&] {
    seen.assign(kLines, 0);
    const std::string traced = TempDir::readFile(home.file("Debug/Event_LogFile.txt"));
    for (std::size_t at = traced.find("unlocked "); at != std::string::npos; at = traced.find("unlocked ", at + 1)) {
      const int n = std::atoi(traced.c_str() + at + 9);
      if (n >= 0 && n < kLines) ++seen[static_cast<std::size_t>(n)];
    }
    return std::count(seen.begin(), seen.end(), 0) == 0;
  };
  // 300 a check every five seconds: about two and a half minutes for all, more on a loaded machine.
  EXPECT_TRUE(waitUntil(readAll, 10 * kWaitLimit, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); }))
      << std::count(seen.begin(), seen.end(), 0) << " lines not read";
  for (int i = 0; i < kLines; ++i) ASSERT_LE(seen[static_cast<std::size_t>(i)], 1) << "unlocked " << i << " read twice";
  EXPECT_FALSE(fs::exists(home.path() / "Backup")) << "nothing is set aside";
  EXPECT_TRUE(server.stop()) << server.events();
}

// A stop with 30 MB of mail send requests waiting reads none of them: SIGTERM ends the server at once,
// and the next start reaches its start entry without reading them, keeps their copy for its checks and
// sets nothing aside.
TEST(StopQueueEndToEnd, AStopWithThirtyMegabytesOfRequestsEndsAtOnceAndTheNextStartKeepsThem) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, first, second;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 3600");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
  std::uint64_t bytes = 0;
  {
    SrvProcess server(runner, home, first);
    ASSERT_TRUE(server.started()) << server.events() << first.read("err");
    {
      std::ofstream out(home.path() / "SmtpMess.log", std::ios::binary);
      for (std::uint64_t n = 0; bytes < (std::uint64_t{30} << 20); ++n) {
        const std::string line = "2026-12-14 09:40:01\tPhoneMO\tNobody\t46700" + std::to_string(n) +
                                 "\tgw@noc.example\tmail " + std::to_string(n) + "\r\n";
        out << line;
        bytes += line.size();
      }
    }
    fs::permissions(home.path() / "SmtpMess.log", fs::perms(0660));
    ASSERT_TRUE(server.stop()) << server.events();
    EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
    EXPECT_NE(server.events().find("Stop: the lines waiting in SmtpMess.log are kept in SmtpMess.log.taken-1-0 for the "
                                   "checks after the next start."),
              std::string::npos)
        << server.events();
  }
  EXPECT_FALSE(fs::exists(home.path() / "Stop_Queue.log")) << "nothing waited in memory";
  SrvProcess server(runner, home, second);
  ASSERT_TRUE(server.started()) << server.events() << second.read("err");
  EXPECT_EQ(server.events().find("waiting line"), std::string::npos) << "nothing set aside\n" << server.events();
  EXPECT_EQ(fs::file_size(home.path() / "SmtpMess.log.taken-1-0"), bytes) << "the copy waits whole for the checks";
  EXPECT_TRUE(server.stop()) << server.events();
}

}  // namespace
}  // namespace kestrova
