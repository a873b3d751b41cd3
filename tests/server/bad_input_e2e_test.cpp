// The running KestrovaSrv against input that once stopped parts of it, with real clients over
// 127.0.0.1: a slow Python SMTP client under a flood of connections that never send a command, and beside
// pools of idle connections from three addresses; bursts of traps and syslog messages beyond the
// sockets' queues; a check interval beyond 16 bits, reloaded at snmpset's request; drop-file lines with
// an impossible date, priorities of other programs' own and a NUL byte beside a VexaLog line; a log row
// whose date cannot be read (put in with sqlite3, as an earlier version let it in) at the daily
// removal; a Hold_Queue.log line that cannot be read among lines that escalate; and the daily removal
// of 150,003 of 1,000,000 event rows, whose resident memory is read from /proc. The clock is moved
// across midnight with libfaketime.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "support/faketime.h"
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

// A free TCP port on 127.0.0.1 from 20000 to 31999 (the port columns are 16-bit).
std::uint16_t freeLowTcpPort() {
  const int offset = static_cast<int>(::getpid() * 7919 % 12000);
  for (int i = 0; i < 12000; i += 11) {
    const auto p = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    if (TcpListener::listen({"127.0.0.1", p}).ok()) return p;
  }
  return 0;
}

// A free UDP port on 127.0.0.1 from 20000 to 31999.
std::uint16_t freeLowUdpPort(int salt) {
  const int offset = static_cast<int>((::getpid() * 7919 + salt * 977) % 12000);
  for (int i = 0; i < 12000; i += 13) {
    const auto p = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    if (UdpSocket::bind({"127.0.0.1", p}).ok()) return p;
  }
  return 0;
}

// Sends the datagrams to 127.0.0.1:port from a thread of their own, at most `perSecond` a second (it
// catches up when it falls behind); the number of sends that succeeded.
std::uint64_t sendPaced(const std::vector<std::string>& datagrams, std::uint16_t port, double perSecond) {
  std::uint64_t sent = 0;
  std::thread sender([&] {
    auto socket = UdpSocket::bind({"127.0.0.1", 0});
    if (!socket.ok()) return;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(i) / perSecond));
      while (std::chrono::steady_clock::now() < due) {
      }
      if (socket->sendTo(datagrams[i], {"127.0.0.1", port}).ok()) ++sent;
    }
  });
  sender.join();
  return sent;
}

// A value of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when not found.
long procStatusKb(Pid pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

class BadInputEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    sql(home, "UPDATE \"Settings_General\" SET \"DelOldLogDays\" = 30");
  }
  void TearDown() override { server.reset(); }

  // The server; with `fakeClock` under libfaketime, its wall clock the one setFakeNow gives (the
  // monotonic clock stays real, so its timers go on). Only the server runs under the preload.
  void startServer(bool fakeClock) {
    // A sanitizer build keeps freed memory resident in its quarantine: made small, so that what the
    // server holds shows in its resident memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    constexpr const char* kSmallQuarantine = ":quarantine_size_mb=4";
    std::vector<std::string> env{"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + kSmallQuarantine};
    if (fakeClock) {
      const std::string faketime = faketimeLibrary();
      ASSERT_FALSE(faketime.empty()) << "libfaketime (package faketime) is missing";
      env = {"LD_PRELOAD=" + faketime,
             "FAKETIME_TIMESTAMP_FILE=" + work.file("faketime.rc"),
             "FAKETIME_NO_CACHE=1",
             "FAKETIME_DONT_FAKE_MONOTONIC=1",
             "DONT_FAKE_MONOTONIC=1",
             "ASAN_OPTIONS=" + asanOptionsWithPreload() + kSmallQuarantine};
    }
    server = std::make_unique<SrvProcess>(runner, home, work, std::move(env));
    ASSERT_TRUE(server->started()) << server->events() << work.read("err");
  }
  void setFakeNow(int year, int month, int day, int hour, int minute, int second) {
    const auto offset = std::chrono::duration_cast<std::chrono::seconds>(
        fromLocal(year, month, day, hour, minute, second) - std::chrono::system_clock::now());
    work.write("faketime.rc.new", "+" + std::to_string(offset.count()) + "\n");
    fs::rename(work.file("faketime.rc.new"), work.file("faketime.rc"));
  }

  // sqlite3 on the live database, its run bounded by `limit`; its standard output.
  std::string sqlite3(const std::string& statement, std::chrono::milliseconds limit = kWaitLimit) const {
    const std::string capture = work.file("sqlite3");
    fs::create_directories(capture);
    const auto run = runProgram("/usr/bin/sqlite3", {"-cmd", ".timeout 10000", (home.path() / "Kestrova.mdb").string(),
                                                      statement},
                                {}, capture, limit);
    EXPECT_EQ(run.exitCode, 0) << statement << "\n" << run.err;
    return run.out;
  }
  std::int64_t count(const std::string& where) const {
    const std::string out = sqlite3("SELECT count(*) FROM \"LogFiles_Event\" WHERE " + where);
    return out.empty() ? -1 : std::stoll(out);
  }
  // An outside writer appending raw bytes to the drop file.
  void appendToDropFile(const std::string& bytes) const {
    std::ofstream out(home.path() / "Event.log", std::ios::binary | std::ios::app);
    out << bytes;
  }
  // What the 107 reports "<kind>: n dropped since the last check." have counted so far, for `kind`.
  std::uint64_t reportedDrops(const std::string& kind) const {
    const std::string events = server->events();
    const std::string head = "W [107] " + kind + ": ";
    std::uint64_t n = 0;
    for (auto at = events.find(head); at != std::string::npos; at = events.find(head, at + 1)) {
      const auto end = events.find(" dropped since the last check.", at);
      if (end != std::string::npos) n += std::stoull(events.substr(at + head.size(), end - at - head.size()));
    }
    return n;
  }
  std::size_t occurrences(const std::string& text) const {
    const std::string events = server->events();
    std::size_t n = 0;
    for (auto at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) ++n;
    return n;
  }

  // The server with its SMTP listener on 127.0.0.1 (mails of the kind "SMS Gateway - Subject"), and the
  // lines smtp_flood.py prints when run against it with `args`.
  void startWithSmtp() {
    port = freeLowTcpPort();
    ASSERT_NE(port, 0);
    sql(home, "UPDATE \"Event_SMTP\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"TcpPort\" = " +
                  std::to_string(port) + ", \"SendingSystem\" = 'SMS Gateway - Subject', \"UseEventFilter\" = 0, "
                  "\"AccessListIp\" = '*', \"AccessListFrom\" = '*', \"PhoneMoOper\" = 'Nobody'");
    ASSERT_NO_FATAL_FAILURE(startServer(false));
    ASSERT_TRUE(waitUntil(
        [&] { return sqlite3("SELECT \"Status\" FROM \"Event_SMTP\"").find("SMTP Server Started") != std::string::npos; },
        kWaitLimit));
  }
  std::vector<std::string> clients(std::vector<std::string> args) {
    args.insert(args.begin(), {testSourceDir() + "/tests/support/smtp_flood.py", "--port", std::to_string(port)});
    // It waits for its flood or pools to fill the listener (at most the shared limit), then its mails take
    // their pauses: the run may take that long and as long again.
    const auto run = runProgram("/usr/bin/python3", args, {}, work.path().string(), 2 * kWaitLimit);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The ten mails of the slow client each answered "250", as its first ten lines say.
  static void expectTenMailsAccepted(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 10u);
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(lines[static_cast<std::size_t>(n - 1)], "250 " + std::to_string(n));
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work;
  std::unique_ptr<SrvProcess> server;
  std::uint16_t port{};  // of the SMTP listener
};

TEST_F(BadInputEndToEnd, FloodOfSilentSmtpConnectionsKeepsNoSlowClientOut) {
  ASSERT_NO_FATAL_FAILURE(startWithSmtp());
  // 100 new connections a second from 127.0.0.3 that never send; ten mails from 127.0.0.2 with a
  // pause of 0.3 s before every command.
  const auto lines = clients({"--rate", "100", "--mails", "10"});
  ASSERT_EQ(lines.size(), 11u);
  expectTenMailsAccepted(lines);
  EXPECT_GT(std::stoi(lines[10].substr(6)), 200) << lines[10] << ": the flood went on meanwhile";
  EXPECT_TRUE(waitUntil(
      [&] { return count("\"EventSource\" = 'SMTP Mail' AND \"Message\" LIKE 'slow-%'") == 10; }, kWaitLimit))
      << server->events();
}

// The pools of three addresses keep four connections each open (HELO, then idle; reopened when the
// server closes or refuses one): more than the nine the listener serves. A client from a fourth address
// that pauses 0.3 s before each command sends ten mails meanwhile: none is closed in a pause.
TEST_F(BadInputEndToEnd, SmtpClientPausingBetweenCommandsIsServedBesidePoolsOfIdleConnections) {
  ASSERT_NO_FATAL_FAILURE(startWithSmtp());
  const auto lines = clients({"--rate", "0", "--holders", "127.0.0.3,127.0.0.4,127.0.0.5", "--holds", "4", "--mails",
                              "10", "--prefix", "paused-"});
  ASSERT_EQ(lines.size(), 12u);
  expectTenMailsAccepted(lines);
  EXPECT_GT(std::stoi(lines[11].substr(8)), 12) << lines[11] << ": the pools kept reopening meanwhile";
  EXPECT_TRUE(waitUntil(
      [&] { return count("\"EventSource\" = 'SMTP Mail' AND \"Message\" LIKE 'paused-%'") == 10; }, kWaitLimit))
      << server->events();
}

// Bursts of 10,000 SNMPv2c traps and of 10,000 syslog messages, each from a raw UDP sender at about
// 150,000 a second: slower than the reader, which then rests between small batches while the socket's
// queue overflows. After the next check every datagram sent is an event-log row or counted in the
// check's reports (the buffer of 300 full, the socket's receive queue full, the event list full), and
// a later check counts nothing more.
TEST_F(BadInputEndToEnd, TrapAndSyslogBurstsAreKeptOrCountedAfterTheNextCheck) {
  const std::uint16_t trapPort = freeLowUdpPort(1), syslogPort = freeLowUdpPort(2);
  ASSERT_TRUE(trapPort != 0 && syslogPort != 0 && trapPort != syslogPort);
  sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
  sql(home, "UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'UDP', \"IpAddress1\" = '127.0.0.1', "
            "\"ListeningPort1\" = " + std::to_string(syslogPort));
  ASSERT_NO_FATAL_FAILURE(startServer(false));

  constexpr int kBurst = 10000;
  std::vector<std::string> traps, messages;
  for (int i = 0; i < kBurst; ++i) {
    const auto trap = snmp::encodeMessage(snmp::makeTrapV2(
        "public", i + 1, 4711, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 0, 1},
        {snmp::VarBind{snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 1}, snmp::Value::integer(i)}}));
    ASSERT_TRUE(trap.ok());
    traps.emplace_back(trap->begin(), trap->end());
    messages.push_back("<1>burst message " + std::to_string(i));
  }
  struct Burst {
    const char* name;
    const std::vector<std::string>& datagrams;
    std::uint16_t port;
    const char* source;
    std::vector<std::string> kinds;  // the drops that count for it
  };
  const Burst bursts[] = {
      {"traps", traps, trapPort, "SNMP Trap",
       {"Trap buffer (300 traps a check)", "Trap receiver socket (receive queue full)", "Event list (300 events a check)"}},
      {"syslog", messages, syslogPort, "Syslog",
       {"Syslog buffer (300 messages)", "Syslog listener 1 socket (receive queue full)", "Event list (300 events a check)"}},
  };
  const auto accounted = [&](const Burst& b) {
    std::uint64_t n = static_cast<std::uint64_t>(count("\"EventSource\" = '" + std::string(b.source) + "'"));
    for (const std::string& kind : b.kinds) n += reportedDrops(kind);
    return n;
  };
  // A drop-file line after the burst; true once a check has logged it.
  const auto checkPassed = [&](const std::string& marker) {
    return server->dropEvent("5 - Normal", marker, "a check ran") == 0 &&
           waitUntil([&] { return count("\"NodeName\" = '" + marker + "'") == 1; }, kWaitLimit);
  };
  for (const Burst& b : bursts) {
    SCOPED_TRACE(b.name);
    const std::uint64_t before = accounted(b);
    const std::uint64_t sent = sendPaced(b.datagrams, b.port, 150000);
    ASSERT_GT(sent, 0u);
    ASSERT_TRUE(checkPassed(std::string("after-") + b.name)) << server->events();
    // The check's reports come at its end, just after its rows.
    EXPECT_TRUE(waitUntil([&] { return accounted(b) - before == sent; }, kWaitLimit))
        << "sent " << sent << ", accounted " << accounted(b) - before << "\n" << server->events();
    ASSERT_TRUE(checkPassed(std::string("later-") + b.name));
    EXPECT_EQ(accounted(b) - before, sent) << "counted twice\n" << server->events();
  }
}

// A check interval that another program stored beyond 16 bits (65541) is an Overflow when the console
// has the server reload its settings (a Set of DbUpdated over SNMP, with snmpset): reported once, the
// checks go on at the interval they had instead of one cut to 5 s. The next start fails with the reason.
TEST_F(BadInputEndToEnd, ACheckIntervalBeyondSixteenBitsIsAnOverflowNotAnotherInterval) {
  const std::uint16_t agentPort = freeLowUdpPort(3);
  ASSERT_NE(agentPort, 0);
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"UdpPort\" = " + std::to_string(agentPort) + ", \"SetComm\" = 'nms-write'");
  ASSERT_NO_FATAL_FAILURE(startServer(false));
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 65541");
  const ToolRun set = runNetSnmpTool({"snmpset", "-v2c", "-c", "nms-write", "-t", kAnswerWait, "-r", "0",
                                      "127.0.0.1:" + std::to_string(agentPort),
                                      ".1.3.6.1.4.1.6813.1.10.1.2.1.0", "i", "1"});
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  ASSERT_TRUE(waitUntil(
      [&] { return occurrences("E [106] [6] Overflow: CheckInterval (Module: ReadDb_Updates)") == 1; }, kWaitLimit))
      << server->events();
  ASSERT_EQ(server->dropEvent("5 - Normal", "still-checking", "after the reload"), 0);
  EXPECT_TRUE(waitUntil([&] { return count("\"NodeName\" = 'still-checking'") == 1; }, kWaitLimit)) << server->events();
  EXPECT_EQ(occurrences("Overflow: CheckInterval"), 1u) << "reported at the reload only";
  ASSERT_TRUE(server->stop());

  fs::create_directories(work.file("again"));
  const auto again = runProgram(testBinDir() + "/KestrovaSrv", {},
                                {"KESTROVA_HOME=" + home.path().string(), "KESTROVA_EVENTLOG_FILE=" + work.file("again.txt"),
                                 "KESTROVA_SYSLOG_SOCKET=" + work.file("no-syslog")},
                                work.file("again"));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "KestrovaSrv: the event log goes to the file " + work.file("again.txt") +
                           " (KESTROVA_EVENTLOG_FILE) only: syslog cannot be reached through " + work.file("no-syslog") +
                           " (No such file or directory).\n"
                           "The Kestrova Service failed to start: [106] [6] Overflow: CheckInterval (Module: dartSvc_State)\n");
}

TEST_F(BadInputEndToEnd, DropFileLinesOfBadShapeAndUnreadableLogDatesStopNothing) {
  // Rows put in by an earlier version: an impossible date among old rows of two tables.
  sqlite3("INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
          "\"EventSource\") VALUES (911300001, '2029-11-30 10:00:00', '4 - Warning', 'old', 'old before', 'Syslog'), "
          "(911300002, '2026-13-45 99:99:99', '2 - Major', 'bad-date', 'stored as it stood', 'Log File'), "
          "(911300003, '2029-11-30 11:00:00', '4 - Warning', 'old', 'old behind', 'Syslog');"
          "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"DateAndTime\", \"Receiver\", \"Message\") "
          "VALUES (911300001, '2029-11-30 10:00:01', 'Anna', 'old alarm');");
  setFakeNow(2030, 1, 9, 23, 0, 0);
  ASSERT_NO_FATAL_FAILURE(startServer(true));

  // The lines as outside programs write them (priorities of their own among them), then one of VexaLog.
  appendToDropFile(std::string("2026-13-45 99:99:99\t2 - Major\tnew-bad-date\tclock broken\r\n"
                               "2030-01-09 22:59:00\t9 - Bogus\town-1\tunknown severity\r\n"
                               "2030-01-09 22:59:00\t\town-2\tno severity\r\n"
                               "2030-01-09 22:59:00\t2 - major\town-3\tsmall letter\r\n"
                               "2030-01-09 22:59:00\tCritical\town-4\ta word\r\n"
                               "2030-01-09 22:59:00\t3 - Minor\tonly two TABs\r\n"
                               "2030-01-09 22:59:01\t3 - Minor\tnul\t") +
                   std::string("before\0after\r\n", 14));
  ASSERT_EQ(server->dropEvent("1 - Critical", "vexa", "after the bad lines"), 0);
  ASSERT_TRUE(waitUntil([&] { return count("\"NodeName\" = 'vexa'") == 1; }, kWaitLimit)) << server->events();

  // The impossible date became the time the row was logged, like any other date that is no date.
  const std::string date = sqlite3("SELECT \"DateAndTime\" FROM \"LogFiles_Event\" WHERE \"NodeName\" = 'new-bad-date'");
  EXPECT_EQ(date.substr(0, 11), "2030-01-09 ") << date;
  EXPECT_EQ(sqlite3("SELECT \"NodeName\" || '=' || \"Priority\" FROM \"LogFiles_Event\" WHERE \"NodeName\" LIKE 'own-%' "
                    "ORDER BY \"Index\""),
            "own-1=9 - Bogus\nown-2=\nown-3=2 - major\nown-4=Critical\n")
      << "a priority of another program's own is an event with its text as written";
  EXPECT_EQ(sqlite3("SELECT \"Message\" FROM \"LogFiles_Event\" WHERE \"NodeName\" = 'nul'"), "before after\n");
  EXPECT_TRUE(waitUntil([&] { return occurrences("Event.log lines without four fields: 1 dropped since the last check.") == 1; },
                        kWaitLimit))
      << server->events();

  // After midnight the old rows of both tables go; the row that cannot be read stays, reported once.
  setFakeNow(2030, 1, 10, 0, 0, 1);
  ASSERT_TRUE(waitUntil(
      [&] { return count("\"NodeName\" = 'old'") == 0 && rows(home, "LogFiles_Alarm") == 0; }, kWaitLimit))
      << server->events();
  EXPECT_EQ(count("\"NodeName\" = 'bad-date'"), 1);
  EXPECT_EQ(occurrences("[13] Type mismatch: DateAndTime \"2026-13-45 99:99:99\" in LogFiles_Event: 1 row that cannot "
                        "be read stays in the table (Module: DeleteOldLogEntries)"),
            1u)
      << server->events();
  const std::string exported = home.read("Backup/Event_old.txt");
  EXPECT_NE(exported.find("old before"), std::string::npos) << exported;
  EXPECT_NE(exported.find("old behind"), std::string::npos) << exported;
  EXPECT_NE(home.read("Backup/Alarm_old.txt").find("old alarm"), std::string::npos);
}

TEST_F(BadInputEndToEnd, HoldQueueLineThatCannotBeReadIsSetAsideOnceAndTheOthersEscalate) {
  addSupportGroup(home, "Core", {});
  sql(home, "UPDATE \"SuppGrp_Perm\" SET \"Correlation\" = -1, \"HoldTimer\" = 10, \"EscalateWhenExp\" = -1, "
            "\"SendMessWhenExp\" = 0, \"NewPriority\" = '1 - Critical', \"NewNodeName\" = 'escalated', "
            "\"NewMessage\" = '$M'");
  ASSERT_NO_FATAL_FAILURE(startServer(false));
  // The start deletes a waiting queue: the lines go in once the server runs.
  const std::string bad = "Core\t2026-13-45 99:99:99\t2026-12-14 10:00:00\t1 - Critical\tcore-2\tbad\tFalse";
  std::string queue;
  for (const char* node : {"core-1", "core-3"})
    queue += std::string("Core\t2020-01-01 00:00:00\t2020-01-01 00:00:00\t1 - Critical\t") + node + "\tlink down\tFalse\r\n";
  queue.insert(queue.find("\r\n") + 2, bad + "\r\n");
  home.write("Hold_Queue.log", queue);

  ASSERT_TRUE(waitUntil([&] { return count("\"NodeName\" = 'escalated'") == 2; }, kWaitLimit)) << server->events();
  EXPECT_EQ(home.read("Hold_Queue_Unreadable.log"), bad + "\r\n");
  // Two more checks, each shown by a line of its own: still one report.
  for (const char* marker : {"first", "second"}) {
    ASSERT_EQ(server->dropEvent("5 - Normal", marker, "a check ran"), 0);
    ASSERT_TRUE(waitUntil([&] { return count("\"NodeName\" = '" + std::string(marker) + "'") == 1; }, kWaitLimit));
  }
  EXPECT_EQ(occurrences("Hold_Queue_Unreadable.log (Module: SuppGroupCheck_Hq)"), 1u) << server->events();
  EXPECT_FALSE(fs::exists(home.path() / "Hold_Queue.log"));
}

TEST_F(BadInputEndToEnd, RemovingOldRowsOfAMillionRowLogStaysSmall) {
  // 1,000,000 event rows, the first 150,003 of them older than the 30 days kept. sqlite3 makes them in
  // about 15 s, a third of what this sanitizer-built process would take, with a cache that holds the
  // table's indexes as they grow; its run may take the shared limit for each hundred thousand rows (a
  // load of four times the cores took it past four minutes).
  constexpr std::int64_t kRows = 1000000 + 1, kKept = kRows - 150003;  // with the marker
  sqlite3("PRAGMA cache_size = -400000; "
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
          "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
          "\"EventSource\") SELECT i, CASE WHEN i <= 150003 THEN '2029-11-30 10:00:00' ELSE '2030-01-05 10:00:00' END, "
          "'3 - Minor', 'node-' || (i % 500), 'interface ' || i || ' changed state to down', 'Syslog' FROM n",
          10 * kWaitLimit);
  setFakeNow(2030, 1, 9, 23, 0, 0);
  ASSERT_NO_FATAL_FAILURE(startServer(true));
  const Pid pid = *server->pid();
  // The start's own work done: a check has run. The marker is dated in the server's time, so that it is
  // no old row itself (VexaLog would date it by the real clock, years before).
  ASSERT_EQ(server->dropEvent("5 - Normal", "marker", "before midnight", "2030-01-09 23:00:00"), 0);
  ASSERT_TRUE(waitUntil([&] { return count("\"NodeName\" = 'marker'") == 1; }, kWaitLimit)) << server->events();
  const long before = procStatusKb(pid, "VmHWM");
  ASSERT_GT(before, 0);

  setFakeNow(2030, 1, 10, 0, 0, 1);
  // The removal goes a slice of rows at a time, each in a transaction of its own: it is waited for as
  // long as it goes on, each slice within the shared limit of the one before. The old rows are counted
  // through the index of their date, which costs less as they go.
  const auto oldRows = [&] {
    const auto n = column0(home.path() / "Kestrova.mdb",
                           "SELECT count(*) FROM \"LogFiles_Event\" WHERE \"DateAndTime\" < '2030'");
    return n.empty() ? std::int64_t{-1} : std::stoll(n[0]);
  };
  for (std::int64_t left = kRows - kKept; left > 0;) {
    const std::int64_t was = left;
    ASSERT_TRUE(waitUntil([&] { return (left = oldRows()) >= 0 && left < was; }, kWaitLimit))
        << left << " old rows left\n" << server->events();
  }
  ASSERT_EQ(rows(home, "LogFiles_Event"), kKept) << server->events();
  const long after = procStatusKb(pid, "VmHWM");
  EXPECT_LT(after - before, 50 * 1024) << "peak resident memory grew from " << before << " kB to " << after << " kB";
  // Every removed row is in the export, once.
  const std::string exported = home.read("Backup/Event_old.txt");
  EXPECT_EQ(static_cast<std::size_t>(std::count(exported.begin(), exported.end(), '\n')), 150003u + 1);
  EXPECT_EQ(server->events().find("E [106]"), std::string::npos) << server->events();
  // The walk goes on through the rows kept, which this test does not look at: a stop would wait for
  // its end.
  server->kill9();
}

}  // namespace
}  // namespace kestrova
