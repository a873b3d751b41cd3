// Locks of the queue and state files that another program holds while their traffic reaches the running
// KestrovaSrv: the loop never waits for them. The SMTP listener refuses a mail whose queue file it cannot
// write now ("451", at once); the lines the loop makes for a queue file whose lock is held go to copies
// of the server's own, which the checks take meanwhile; those for a state file wait in memory and are
// written once it is free, and the state file waits for a later check. Each lock said once while it
// lasts, the agent answers every poll, SIGTERM ends the server while the lock is still held, every
// accepted item is made once, and what the server answered for survives a kill -9. All peers on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "platform/socket.h"
#include "support/agent_watch.h"
#include "support/net_snmp.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the server on a program folder of its own, with its peers' ports and an agent watch.
class LockRun {
 public:
  // The program folder and the agent watch; the test ends on a failure here.
  void prepare() {
    agentPort = freeLowUdpPort();
    trapPort = freeLowUdpPort(agentPort);
    ASSERT_NE(agentPort, 0);
    ASSERT_NE(trapPort, 0);
    smtpPort = freeLowTcpPort();
    ASSERT_NE(smtpPort, 0);
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
    sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                  std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
    // Mails whose subject is the text: send requests of a receiver whose operator does not exist (each
    // delivery fails at once; only the logging is looked at), or with "Use Event Filter" events.
    sql(home, "UPDATE \"Event_SMTP\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"TcpPort\" = " +
                  std::to_string(smtpPort) + ", \"SendingSystem\" = 'SMS Gateway - Subject', \"UseEventFilter\" = 0, "
                  "\"AccessListIp\" = '*', \"AccessListFrom\" = '*', \"PhoneMoOper\" = 'Nobody'");
    watch = std::make_unique<AgentWatch>(runner, std::vector<std::string>{"127.0.0.1:" + std::to_string(agentPort)},
                                         "public");
    ASSERT_TRUE(watch->ready());
  }

  // A TCP port of 127.0.0.1 that was free a moment ago, below 32768 (the port columns are 16-bit).
  static std::uint16_t freeLowTcpPort() {
    for (std::uint16_t besides = 0;;) {
      const std::uint16_t p = freeLowUdpPort(besides);
      if (p == 0) return 0;
      if (TcpListener::listen({"127.0.0.1", p}).ok()) return p;
      besides = p;
    }
  }

  void start(const TempDir& output) {
    server = std::make_unique<SrvProcess>(runner, home, output);
    ASSERT_TRUE(server->started()) << server->events() << output.read("err");
    ASSERT_TRUE(waitUntil([&] { return status().find("SMTP Server Started") != std::string::npos; }, kWaitLimit))
        << status();
    watch->follow(0, *server->pid());
  }
  // SIGTERM: true when the server ended with status 0. The test still holds the lock then, so an end
  // shows that the stop waits for no lock to be released (it tries each for 2 s in all); how long the
  // stop takes on a loaded machine is not the point.
  bool stop() {
    const bool ended = server->stop();
    const bool clean = ended && server->exitStatus() == ExitStatus{0, 0};
    return clean;
  }

  std::string status() const {
    const auto texts = column0(home.path() / "Kestrova.mdb", "SELECT \"Status\" FROM \"Event_SMTP\"");
    return texts.empty() ? std::string() : texts[0];
  }
  // How often each message stands in the event log.
  std::map<std::string, int> logged() const {
    std::map<std::string, int> out;
    for (const auto& m : column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\"")) ++out[m];
    return out;
  }
  // Whether each of `messages` is logged exactly once.
  bool eachOnce(const std::vector<std::string>& messages) const {
    const auto all = logged();
    for (const auto& m : messages) {
      const auto it = all.find(m);
      if (it == all.end() || it->second != 1) return false;
    }
    return true;
  }
  std::string loggedText() const {
    std::string out;
    for (const auto& [m, n] : logged()) out += m + " x" + std::to_string(n) + "\n";
    return out;
  }

  // Holds the lock of each file as another program would (flock on "<file>.lock").
  void hold(const std::vector<std::string>& files) {
    for (const auto& file : files) {
      auto lock = FileLock::acquire(home.file(file + ".lock"));
      ASSERT_TRUE(lock.ok()) << lock.error().description;
      held.push_back(lock.take());
    }
  }

  // Sends `count` mails of subjects "<prefix><n>", each over a connection of its own, beside the
  // test's thread (which polls the agent meanwhile); their replies ("250 1", "451 2") when joined.
  class Mails {
   public:
    Mails(const LockRun& t, int count, const std::string& prefix, const std::string& name)
        : thread_([&t, count, prefix, name, this] {
            const std::string dir = (t.work.path() / name).string();
            fs::create_directories(dir);
            const auto run = runProgram("/usr/bin/python3",
                                        {testSourceDir() + "/tests/support/smtp_send.py", "--port",
                                         std::to_string(t.smtpPort), "--count", std::to_string(count), "--prefix",
                                         prefix},
                                        {}, dir);
            std::istringstream in(run.out);
            for (std::string line; std::getline(in, line);) replies_.push_back(line);
            done_ = true;
          }) {}
    ~Mails() {
      if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    std::vector<std::string> replies() {
      if (thread_.joinable()) thread_.join();
      return replies_;
    }

   private:
    std::vector<std::string> replies_;
    std::atomic<bool> done_{false};
    std::thread thread_;
  };

  // Sends send-request traps of texts "<prefix><n>" beside the test's thread.
  class Traps {
   public:
    Traps(const LockRun& t, int count, const std::string& prefix)
        : thread_([&t, count, prefix, this] {
            for (int i = 1; i <= count; ++i) sent_ += t.sendRequestTrap(prefix + std::to_string(i)) ? 1 : 0;
            done_ = true;
          }) {}
    ~Traps() {
      if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    int sent() {
      if (thread_.joinable()) thread_.join();
      return sent_;
    }

   private:
    int sent_{};
    std::atomic<bool> done_{false};
    std::thread thread_;
  };

  // A send-request trap for a PhoneMO receiver whose operator does not exist, with `text`.
  bool sendRequestTrap(const std::string& text) const {
    const std::string v = ".1.3.6.1.4.1.6813.1.14.1.";
    const ToolRun run = runNetSnmpTool(
        {"snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:" + std::to_string(trapPort), "",
         ".1.3.6.1.4.1.6813.1.14.2.0.1", v + "1", "i", "2", v + "2", "s", "Nobody", v + "3", "s", "Rx", v + "4", "s",
         "+46700000002", v + "5", "i", "2", v + "6", "s", "", v + "7", "s", "3", v + "8", "s", text});
    return run.status == 0;
  }

  // The 107 that says a queue file's lock is held, as the loop's appends say it.
  static std::string copiedText(const std::string& file) {
    return file + ".lock is held by another program: the lines for " + file + " go to copies of the server's own (" +
           file + ".taken-...), which the checks take as they take the file.";
  }

  // A send-request inform for a PhoneMO receiver whose operator does not exist, with `text`, sent once (no
  // retry, which would be a second inform): true when answered.
  bool sendRequestInform(const std::string& text) const {
    const std::string v = ".1.3.6.1.4.1.6813.1.14.1.";
    const ToolRun run = runNetSnmpTool(
        {"snmpinform", "-v", "2c", "-c", "public", "-t", kAnswerWait, "-r", "0", "127.0.0.1:" + std::to_string(trapPort),
         "", ".1.3.6.1.4.1.6813.1.14.2.0.1", v + "1", "i", "2", v + "2", "s", "Nobody", v + "3", "s", "Rx", v + "4", "s",
         "+46700000002", v + "5", "i", "2", v + "6", "s", "", v + "7", "s", "3", v + "8", "s", text});
    return run.status == 0;
  }
  // The copies of the server's own of `file` in the program folder now.
  std::size_t copiesOf(const std::string& file) const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(home.path()))
      n += e.path().filename().string().starts_with(file + ".taken-");
    return n;
  }

  // Polls the agent for about `checks` checks more (5 s apart).
  void pollChecks(int checks) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5 * checks + 1);
         std::chrono::steady_clock::now() < until;)
      watch->poll();
  }

  // How often each node stands in Hold_Queue.log (read as a reader would, without its lock).
  std::map<std::string, int> heldNodes() const {
    std::map<std::string, int> out;
    for (const auto& line : splitLines(TempDir::readFile(home.file("Hold_Queue.log"))))
      if (const Fields f = splitFields(line); f.size() >= 7) ++out[f[4]];
    return out;
  }
  // How many events of `node` are logged.
  std::size_t eventsOf(const std::string& node) const {
    return column0(home.path() / "Kestrova.mdb", "SELECT 1 FROM \"LogFiles_Event\" WHERE \"NodeName\" = '" + node + "'")
        .size();
  }

  static std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  std::uint16_t agentPort{}, trapPort{}, smtpPort{};
  TempDir home, work, work2;
  std::unique_ptr<AgentWatch> watch;
  std::unique_ptr<SrvProcess> server;
  std::vector<FileLock> held;
};

// The SMTP listener's two files, alike but for their data: with its queue file SmtpMess.log held the
// listener refuses each mail at once ("451", said once; the client tries again), with the drop file held
// the mails' events go to copies of the server's own (accepted: "250"), which the checks take while the
// lock is still held. Ten mails while the lock is held; then, once it is free, the refused mails sent
// again: each made once. Held again through a stop: SIGTERM ends the server while the lock is held, and
// each event accepted is made once, before the stop or after the next start.
TEST(LockHoldersEndToEnd, TheSmtpListenerNeitherWaitsForALockNorLosesAMailItAccepted) {
  struct Case {
    const char* name;
    const char* useEventFilter;
    std::string subjectHead;  // the source and severity of an event, before the message
    std::string file;
    std::string reply;  // while the lock is held
    std::string said;   // the 107, once while it lasts
  };
  const Case cases[] = {
      {"requests: refused while SmtpMess.log is held", "0", "", "SmtpMess.log", "451",
       "SmtpMess.log.lock is held by another program: mails for SmtpMess.log are answered \"451 Mail not processed, "
       "try again later\" until it is free."},
      {"events: copied while Event.log is held", "-1", "gw 3 ", "Event.log", "250", LockRun::copiedText("Event.log")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockRun t;
    ASSERT_NO_FATAL_FAILURE(t.prepare());
    sql(t.home, std::string("UPDATE \"Event_SMTP\" SET \"UseEventFilter\" = ") + c.useEventFilter);
    ASSERT_NO_FATAL_FAILURE(t.start(t.work));
    ASSERT_NO_FATAL_FAILURE(t.hold({c.file}));
    {
      LockRun::Mails mails(t, 10, c.subjectHead + "held-", "held");
      ASSERT_TRUE(t.watch->pollUntil([&] { return mails.done(); }, 4 * kWaitLimit)) << t.server->events();
      for (const auto& r : mails.replies()) EXPECT_EQ(r.substr(0, 4), c.reply + " ") << r;
    }
    if (c.reply == "250") {
      ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(LockRun::numbered("held-", 10)); }, 2 * kWaitLimit))
          << "made from the copies while the lock is held\n" << t.loggedText() << t.server->events();
    }
    t.pollChecks(2);
    EXPECT_EQ(occurrencesIn(t.server->events(), c.said), 1u) << t.server->events();
    EXPECT_EQ(occurrencesIn(t.server->events(), "Resource temporarily unavailable"), 0u) << t.server->events();
    if (c.reply == "451") {
      EXPECT_FALSE(t.eachOnce({"held-1"})) << "nothing is made while the lock is held\n" << t.loggedText();
    }

    t.held.clear();
    if (c.reply == "451") {
      LockRun::Mails again(t, 10, c.subjectHead + "held-", "again");
      ASSERT_TRUE(t.watch->pollUntil([&] { return again.done(); }, 4 * kWaitLimit)) << t.server->events();
      for (const auto& r : again.replies()) EXPECT_EQ(r.substr(0, 4), "250 ") << r;
    }
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(LockRun::numbered("held-", 10)); }, 2 * kWaitLimit))
        << t.loggedText() << t.server->events();
    ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "one check later"), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce({"one check later"}); }, kWaitLimit)) << t.server->events();
    EXPECT_TRUE(t.eachOnce(LockRun::numbered("held-", 10))) << t.loggedText();
    EXPECT_EQ(t.watch->of(0).missed, 0) << t.watch->of(0).firstMiss << t.watch->report();

    // Held again through a stop.
    ASSERT_NO_FATAL_FAILURE(t.hold({c.file}));
    {
      LockRun::Mails late(t, 3, c.subjectHead + "late-", "late");
      ASSERT_TRUE(t.watch->pollUntil([&] { return late.done(); }, 4 * kWaitLimit)) << t.server->events();
      for (const auto& r : late.replies()) EXPECT_EQ(r.substr(0, 4), c.reply + " ") << r;
    }
    EXPECT_TRUE(t.stop()) << "SIGTERM did not end the server while the lock was held\n" << t.server->events();
    EXPECT_EQ(t.watch->of(0).missed, 0) << t.watch->of(0).firstMiss << t.watch->report();
    t.held.clear();
    if (c.reply == "250") {
      ASSERT_NO_FATAL_FAILURE(t.start(t.work2));
      ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(LockRun::numbered("late-", 3)); }, 2 * kWaitLimit))
          << t.loggedText() << t.server->events();
      EXPECT_TRUE(t.stop()) << t.server->events();
    }
    EXPECT_TRUE(t.eachOnce(LockRun::numbered("held-", 10))) << t.loggedText();
  }
}

// Send-request traps while another program holds SnmpMess.log's lock: each request goes to a copy of
// the server's own (the agent answers meanwhile), which the checks take while the lock is still held:
// each made once. Held through a stop, the requests are made once, before the stop or after the next
// start, and nothing goes to Stop_Queue.log.
TEST(LockHoldersEndToEnd, SendRequestTrapsGoToCopiesWhileTheirQueueFileIsHeldAndThroughAStop) {
  LockRun t;
  ASSERT_NO_FATAL_FAILURE(t.prepare());
  ASSERT_NO_FATAL_FAILURE(t.start(t.work));
  ASSERT_NO_FATAL_FAILURE(t.hold({"SnmpMess.log"}));
  const std::string said = LockRun::copiedText("SnmpMess.log");
  {
    LockRun::Traps traps(t, 10, "trap-");
    ASSERT_TRUE(t.watch->pollUntil([&] { return traps.done(); }, 4 * kWaitLimit)) << t.server->events();
    ASSERT_EQ(traps.sent(), 10);
  }
  ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(LockRun::numbered("trap-", 10)); }, 2 * kWaitLimit))
      << "made from the copies while the lock is held\n" << t.loggedText() << t.server->events();
  t.pollChecks(2);
  EXPECT_EQ(occurrencesIn(t.server->events(), said), 1u) << t.server->events();
  EXPECT_EQ(occurrencesIn(t.server->events(), "Resource temporarily unavailable"), 0u) << t.server->events();

  t.held.clear();
  ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce({"one check later"}); }, kWaitLimit)) << t.server->events();
  EXPECT_TRUE(t.eachOnce(LockRun::numbered("trap-", 10))) << t.loggedText();
  EXPECT_EQ(t.watch->of(0).missed, 0) << t.watch->of(0).firstMiss << t.watch->report();

  // Held again through a stop.
  ASSERT_NO_FATAL_FAILURE(t.hold({"SnmpMess.log"}));
  {
    LockRun::Traps late(t, 3, "late-");
    ASSERT_EQ(late.sent(), 3);
  }
  ASSERT_TRUE(t.watch->pollUntil([&] { return occurrencesIn(t.server->events(), said) == 2; }, kWaitLimit))
      << t.server->events();
  EXPECT_TRUE(t.stop()) << "SIGTERM did not end the server while the lock was held\n" << t.server->events();
  EXPECT_FALSE(fs::exists(t.home.path() / "Stop_Queue.log")) << t.server->events();
  t.held.clear();
  ASSERT_NO_FATAL_FAILURE(t.start(t.work2));
  ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(LockRun::numbered("late-", 3)); }, 3 * kWaitLimit))
      << t.loggedText() << t.server->events();
  ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "after the start"), 0);
  ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce({"after the start"}); }, kWaitLimit)) << t.server->events();
  EXPECT_TRUE(t.eachOnce(LockRun::numbered("late-", 3))) << t.loggedText();
  EXPECT_TRUE(t.eachOnce(LockRun::numbered("trap-", 10))) << t.loggedText();
  EXPECT_EQ(t.watch->of(0).missed, 0) << t.watch->of(0).firstMiss << t.watch->report();
  EXPECT_TRUE(t.stop()) << t.server->events();
}

// The two state files, alike but for their data, each with its lock held by another program (the console
// takes them) while a line in it is due: the check leaves the file for a later check, said once while it
// lasts, and the agent answers; once the lock is free the line is processed once. The hold queue meanwhile
// holds the down events that come in: their lines wait in memory and are in the file once it is free.
// Held again through a stop, those kept follow the rule of their file: the next start sets them aside
// with the hold queue it finds, counted (none of them comes back).
TEST(LockHoldersEndToEnd, StateFilesWaitForALaterCheckAndKeepWhatTheChecksAdd) {
  struct Case {
    const char* name;
    std::string file;
    std::string due;  // a line that the processing takes now
    // Whether the due line is processed (once): the held line escalated, the reminder counted down.
    std::function<bool(const LockRun&)> processed;
  };
  const Case cases[] = {
      {"Hold_Queue.log", "Hold_Queue.log",
       "Core\t2020-01-01 00:00:00\t2020-01-01 00:00:00\t1 - Critical\tcore-old\tlink down\tFalse",
       [](const LockRun& t) { return t.eventsOf("escalated") == 1 && t.heldNodes().count("core-old") == 0; }},
      {"ReqAck.log", "ReqAck.log", "Core\t901\t2020-01-01 00:00:00\t5\t<ID=901> link down",
       [](const LockRun& t) {
         const auto lines = splitLines(TempDir::readFile(t.home.file("ReqAck.log")));
         return lines.size() == 1 && splitFields(lines[0]).size() == 5 && splitFields(lines[0])[3] == "4";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockRun t;
    ASSERT_NO_FATAL_FAILURE(t.prepare());
    addSupportGroup(t.home, "Core", {});
    sql(t.home, "UPDATE \"SuppGrp_Perm\" SET \"Correlation\" = -1, \"HoldTimer\" = 10, \"EscalateWhenExp\" = -1, "
                "\"SendMessWhenExp\" = 0, \"NewPriority\" = '1 - Critical', \"NewNodeName\" = 'escalated', "
                "\"NewMessage\" = '$M', \"ReqAck\" = -1, \"ReqAckWait\" = 10, \"ReqAckMaxRem\" = 5");
    ASSERT_NO_FATAL_FAILURE(t.start(t.work));
    // The state file's lock, and the hold queue's, which the down events meet.
    std::vector<std::string> locks{c.file};
    if (c.file != "Hold_Queue.log") locks.push_back("Hold_Queue.log");
    ASSERT_NO_FATAL_FAILURE(t.hold(locks));
    t.home.write(c.file, c.due + "\r\n");
    for (const char* node : {"core-1", "core-2", "core-3"})
      ASSERT_EQ(t.server->dropEvent("1 - Critical", node, "link down"), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eventsOf("core-3") == 1; }, kWaitLimit)) << t.server->events();
    t.pollChecks(2);
    for (const std::string& file : locks)
      EXPECT_EQ(occurrencesIn(t.server->events(), file + ".lock is held by another program: "), 1u) << t.server->events();
    EXPECT_FALSE(c.processed(t)) << t.server->events();
    EXPECT_TRUE(t.heldNodes().count("core-1") == 0) << "the held lines wait in memory";
    EXPECT_EQ(occurrencesIn(t.server->events(), "Resource temporarily unavailable"), 0u) << t.server->events();

    t.held.clear();
    const std::map<std::string, int> once{{"core-1", 1}, {"core-2", 1}, {"core-3", 1}};
    const auto heldOnce = [&](const std::map<std::string, int>& nodes) {
      auto in = t.heldNodes();
      for (const auto& [node, n] : nodes)
        if (in[node] != n) return false;
      return true;
    };
    ASSERT_TRUE(t.watch->pollUntil([&] { return c.processed(t) && heldOnce(once); }, 2 * kWaitLimit))
        << t.server->events() << TempDir::readFile(t.home.file(c.file));
    ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "one check later"), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce({"one check later"}); }, kWaitLimit)) << t.server->events();
    EXPECT_TRUE(c.processed(t)) << "once" << t.server->events();
    EXPECT_TRUE(heldOnce(once)) << TempDir::readFile(t.home.file("Hold_Queue.log"));
    EXPECT_EQ(t.watch->of(0).missed, 0) << t.watch->of(0).firstMiss << t.watch->report();

    // Held again through a stop.
    ASSERT_NO_FATAL_FAILURE(t.hold(locks));
    for (const char* node : {"core-4", "core-5"}) ASSERT_EQ(t.server->dropEvent("1 - Critical", node, "link down"), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eventsOf("core-5") == 1; }, kWaitLimit)) << t.server->events();
    EXPECT_TRUE(t.stop()) << "SIGTERM did not end the server while the lock was held\n" << t.server->events();
    EXPECT_EQ(t.watch->of(0).missed, 0) << t.watch->of(0).firstMiss << t.watch->report();
    EXPECT_EQ(occurrencesIn(t.server->events(), "Stop: 2 lines for Hold_Queue.log that waited in memory while its "
                                                "lock was held are kept in Hold_Queue.log.taken-1-0, to be set aside "
                                                "with the file."),
              1u)
        << t.server->events();
    t.held.clear();
    ASSERT_NO_FATAL_FAILURE(t.start(t.work2));
    // The start sets the hold queue it finds aside, as every start does, and with it the lines the stop
    // kept: counted.
    const std::string events = t.server->events();
    const auto start = events.find("Start: ");
    ASSERT_NE(start, std::string::npos) << events;
    EXPECT_NE(events.substr(start, events.find('\n', start) - start).find("Hold_Queue.log.taken-1-0 2"), std::string::npos)
        << events;
    ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "after the start"), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce({"after the start"}); }, kWaitLimit)) << t.server->events();
    const std::map<std::string, int> none{{"core-1", 0}, {"core-4", 0}, {"core-5", 0}};
    EXPECT_TRUE(heldOnce(none)) << TempDir::readFile(t.home.file("Hold_Queue.log"));
    EXPECT_TRUE(t.stop()) << t.server->events();
  }
}

// What the server answered for while another program held the lock of its queue file survives a kill -9:
// 20 mails of "Use Event Filter" answered "250" while Event.log's lock is held, 5 send-request informs
// answered while SnmpMess.log's is held. The checks are a minute apart, so the kill comes before any
// check takes them (on a machine slow enough for one to come first, it takes them once); after the next
// start each event and each request is made once, and nothing is set aside.
TEST(LockHoldersEndToEnd, WhatWasAnsweredWhileALockWasHeldSurvivesAKill) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(LockRun&)> send;
    std::vector<std::string> made;  // the messages logged, each once
  };
  const Case cases[] = {
      {"20 mails of Use Event Filter while Event.log is held", "Event.log",
       [](LockRun& t) {
         LockRun::Mails mails(t, 20, "gw 3 mail-", "mails");
         ASSERT_TRUE(t.watch->pollUntil([&] { return mails.done(); }, 4 * kWaitLimit)) << t.server->events();
         const auto replies = mails.replies();
         ASSERT_EQ(replies.size(), 20u);
         for (const auto& r : replies) EXPECT_EQ(r.substr(0, 4), "250 ") << r;
       },
       LockRun::numbered("mail-", 20)},
      {"5 send-request informs while SnmpMess.log is held", "SnmpMess.log",
       [](LockRun& t) {
         for (int i = 1; i <= 5; ++i) EXPECT_TRUE(t.sendRequestInform("inform-" + std::to_string(i))) << "answered";
       },
       LockRun::numbered("inform-", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockRun t;
    ASSERT_NO_FATAL_FAILURE(t.prepare());
    sql(t.home, "UPDATE \"Event_SMTP\" SET \"UseEventFilter\" = -1");
    sql(t.home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 60");
    ASSERT_NO_FATAL_FAILURE(t.start(t.work));
    ASSERT_NO_FATAL_FAILURE(t.hold({c.file}));
    ASSERT_NO_FATAL_FAILURE(c.send(t));
    const std::size_t copies = t.copiesOf(c.file);
    t.server->kill9();
    t.held.clear();
    EXPECT_TRUE(copies > 0 || t.eachOnce(c.made)) << "on the disk in copies of the server's own when killed";

    sql(t.home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    ASSERT_NO_FATAL_FAILURE(t.start(t.work2));
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(c.made); }, 2 * kWaitLimit))
        << t.loggedText() << t.server->events();
    ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "one check later"), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce({"one check later"}); }, kWaitLimit)) << t.server->events();
    EXPECT_TRUE(t.eachOnce(c.made)) << t.loggedText();
    std::size_t setAside = 0;
    if (fs::exists(t.home.path() / "Backup"))
      for (const auto& e : fs::directory_iterator(t.home.path() / "Backup"))
        setAside += e.path().filename().string().starts_with("discarded-");
    EXPECT_EQ(setAside, 0u) << "nothing set aside\n" << t.server->events();
    EXPECT_TRUE(t.stop()) << t.server->events();
  }
}

}  // namespace
}  // namespace kestrova
