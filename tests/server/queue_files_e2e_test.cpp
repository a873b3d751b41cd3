// The queue files of send requests and the drop file against the running KestrovaSrv: a kill -9 in the
// middle of a check's deliveries makes every request once after the restart, and writers' locks that
// another program holds keep neither the loop nor a stop waiting. All peers on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "support/agent_watch.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
#include "support/smtp_sink.h"
#include "support/srv_process.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A database whose checks come every 5 s, with its agent on 127.0.0.1 at `agentPort` (0: a free one)
// and the mail server "Sink" at `mailPort`.
void prepare(const TempDir& home, std::uint16_t agentPort, int mailPort) {
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Sink', '127.0.0.1', " + std::to_string(mailPort) +
                ", 'kestrova@noc.example', 2000, 60, 1)");
}

// A mail request to `who`@noc.example as SmtpMess.log holds it (time, type, mail server, address,
// sender, text), or as SnmpMess.log does (time, type, mail server, name, address, -, priority, text).
std::string mailRequest(const std::string& who) {
  return "2026-12-17 09:40:00\tMailSMTP\tSink\t" + who + "@noc.example\tgw@noc.example\trequest for " + who;
}
std::string trapRequest(const std::string& who) {
  return "2026-12-17 09:40:00\tMailSMTP\tSink\t" + who + "\t" + who + "@noc.example\t\t2\trequest for " + who;
}
std::string dropLine(const std::string& message) { return "2026-12-17 09:40:00\t3 - Minor\tedge-1\t" + message; }

// Appends a line as a program that ignores the writers' lock does.
void appendUnlocked(const TempDir& home, const std::string& file, const std::string& line) {
  const int fd = ::open(home.file(file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(fd, 0);
  const std::string text = line + "\r\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The receivers of the mails a sink answered, counted: the first `answered` it took.
std::map<std::string, int> receivers(const SmtpSink& sink, int answered, std::map<std::string, int> into = {}) {
  for (int i = 1; i <= answered; ++i) ++into[sink.mail(i)["rcpt_to"]];
  return into;
}

std::string text(const std::map<std::string, int>& counts) {
  std::string out;
  for (const auto& [who, n] : counts) out += who + " x" + std::to_string(n) + "\n";
  return out;
}

// 50 mail requests in one check; the mail server answers the first 10 and holds its answer to the 11th,
// and the server is killed while it waits. After the restart, with a mail server that answers, the
// other 40 go (the 11th again: its mail was never answered), and none of the 10 answered before the kill.
TEST(QueueFilesEndToEnd, AKillDuringACheckOfRequestsMakesEachRequestOnceAfterTheRestart) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  SmtpSink::Options holding;
  holding.holdFrom = 11;
  std::optional<SmtpSink> first(std::in_place, runner, holding);
  const int port = first->port();
  ASSERT_NE(port, 0) << first->stderrText();
  TempDir home, work1, work2;
  prepare(home, 0, port);
  constexpr int kRequests = 50;
  std::vector<std::string> lines;
  for (int i = 1; i <= kRequests; ++i) lines.push_back(mailRequest("r" + std::to_string(i)));
  {
    SrvProcess server(runner, home, work1);
    ASSERT_TRUE(server.started()) << server.events() << work1.read("err");
    ASSERT_TRUE(QueueFile(home.file("SmtpMess.log")).appendLines(lines).ok());
    ASSERT_TRUE(waitUntil([&] { return first->count("HOLD") == 1; }, 3 * kWaitLimit))
        << first->events() << server.events();
    server.kill9();
  }
  std::map<std::string, int> made = receivers(*first, 10);
  ASSERT_EQ(made.size(), 10u) << text(made);

  first.reset();
  SmtpSink::Options onThePort;
  onThePort.port = port;
  SmtpSink second(runner, onThePort);
  ASSERT_EQ(second.port(), port) << second.stderrText();
  SrvProcess server(runner, home, work2);
  ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
  ASSERT_TRUE(waitUntil([&] { return second.count("DATA") >= kRequests - 10; }, 4 * kWaitLimit))
      << second.events() << server.events();
  // A check later (its marker logged), no request was made again.
  ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "one check later"); }, kWaitLimit)) << server.events();
  EXPECT_TRUE(server.stop()) << server.events();
  made = receivers(second, second.count("DATA"), made);
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kRequests)) << text(made);
  EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](const auto& m) { return m.second == 1; })) << text(made);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(home.path()))
    if (e.path().filename().string().starts_with("SmtpMess.log")) left.push_back(e.path().filename().string());
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".lock"); }))
      << ::testing::PrintToString(left);
  EXPECT_FALSE(fs::exists(home.path() / "Backup")) << "nothing is set aside";
}

// Another program holds the writers' locks of Event.log, SmtpMess.log and SnmpMess.log (a writer
// stopped, or stuck on a slow disk), while lines wait in the files. The checks do not wait for the locks:
// each is said once while it lasts, the agent answers every poll, and once the locks are free each line
// is made once. Held again at a stop, the stop waits for them only within its bound: SIGTERM ends the
// server while they are still held, the files stay, and the next start sets their lines aside, counted.
TEST(QueueFilesEndToEnd, WritersLocksHeldByAnotherProgramHoldNeitherTheChecksNorTheStop) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  const std::uint16_t agentPort = freeLowUdpPort();
  ASSERT_NE(agentPort, 0);
  TempDir home, work, atStart;
  prepare(home, agentPort, sink.port());
  const char* const kFiles[] = {"Event.log", "SmtpMess.log", "SnmpMess.log"};
  std::vector<FileLock> held;
  const auto hold = [&] {
    for (const char* file : kFiles) {
      auto lock = FileLock::acquire(home.file(std::string(file) + ".lock"));
      ASSERT_TRUE(lock.ok()) << lock.error().description;
      held.push_back(lock.take());
    }
  };
  const auto write = [&](const std::string& tag) {
    appendUnlocked(home, "Event.log", dropLine("drop " + tag));
    appendUnlocked(home, "SmtpMess.log", mailRequest("mail-" + tag));
    appendUnlocked(home, "SnmpMess.log", trapRequest("trap-" + tag));
  };
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agentPort)}, "public");
  ASSERT_TRUE(watch.ready());
  {
    SrvProcess server(runner, home, work);
    ASSERT_TRUE(server.started()) << server.events() << work.read("err");
    watch.follow(0, *server.pid());
    hold();
    write("a");
    write("b");
    const auto said = [&](const char* file) {
      return occurrencesIn(server.events(), "Check: " + std::string(file) + ".lock is held by another program: the lines "
                                            "waiting in " + std::string(file) + " are taken at a later check, once it is free.");
    };
    const auto allSaid = [&] { return said("Event.log") + said("SmtpMess.log") + said("SnmpMess.log") == 3; };
    ASSERT_TRUE(watch.pollUntil(allSaid, kWaitLimit)) << server.events();
    // Three checks more (5 s apart) while the locks are held: nothing taken, nothing said again.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(16);
         std::chrono::steady_clock::now() < until;)
      watch.poll();
    EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
    for (const char* file : kFiles) EXPECT_EQ(said(file), 1u) << file << "\n" << server.events();
    EXPECT_FALSE(eventLogged(home, "drop a"));
    EXPECT_EQ(sink.count("DATA"), 0) << sink.events();

    held.clear();
    const auto allMade = [&] {
      return eventLogged(home, "drop a") && eventLogged(home, "drop b") && sink.count("DATA") == 4;
    };
    ASSERT_TRUE(watch.pollUntil(allMade, 2 * kWaitLimit)) << server.events() << sink.events();
    ASSERT_EQ(server.dropEvent("5 - Normal", "marker", "one check later"), 0);
    ASSERT_TRUE(watch.pollUntil([&] { return eventLogged(home, "one check later"); }, kWaitLimit)) << server.events();
    EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
    const auto counts = receivers(sink, sink.count("DATA"));
    EXPECT_EQ(counts, (std::map<std::string, int>{{"mail-a@noc.example", 1}, {"mail-b@noc.example", 1},
                                                  {"trap-a@noc.example", 1}, {"trap-b@noc.example", 1}}))
        << text(counts);
    EXPECT_EQ(rows(home, "LogFiles_Event"), 7) << "two drop lines, four requests and the marker, each once";

    // Held again through a stop.
    hold();
    write("c");
    ASSERT_TRUE(server.stop()) << "SIGTERM did not end the server\n" << server.events();
    EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
    for (const char* file : kFiles)
      EXPECT_EQ(occurrencesIn(server.events(), "Stop: " + std::string(file) + ".lock is held by another program: the "
                                               "lines waiting in " + std::string(file) +
                                               " stay there, and the next start sets them aside."),
                1u)
          << server.events();
  }
  for (const char* file : kFiles) EXPECT_TRUE(fs::exists(home.path() / file)) << file;
  held.clear();
  SrvProcess server(runner, home, atStart);
  ASSERT_TRUE(server.started()) << server.events() << atStart.read("err");
  EXPECT_NE(server.events().find("Start: 3 waiting lines were not delivered and are kept in Backup/"), std::string::npos)
      << server.events();
  EXPECT_TRUE(server.stop()) << server.events();
  EXPECT_EQ(sink.count("DATA"), 4) << sink.events();
}

}  // namespace
}  // namespace kestrova
