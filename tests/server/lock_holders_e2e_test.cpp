// Locks of the queue and state files that another program holds while their traffic reaches the running
// KestrovaSrv: the loop never waits for them. The SMTP listener refuses a mail whose queue file it cannot
// write now ("451", at once); the lines the loop makes for a queue file whose lock is held go to copies
// of the server's own, which the checks take meanwhile, in the order the lines were accepted (after the
// lines the file held, unless the lock is held past the patience); those for a state file wait in memory
// and are written once it is free, and the state file waits for a later check. Each lock said once while
// it lasts (the lines that went to copies once a check, with their count), the agent answers every poll,
// SIGTERM ends the server while the lock is still held, every accepted item is made once, and what the
// server answered for survives a kill -9. All peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <atomic>
#include <sstream>
#include <stop_token>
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
    Mails(const LockRun& t, int count, const std::string& prefix, const std::string& name, int first = 1)
        : thread_([&t, count, prefix, name, first, this] {
            const std::string dir = (t.work.path() / name).string();
            fs::create_directories(dir);
            const auto run = runProgram("/usr/bin/python3",
                                        {testSourceDir() + "/tests/support/smtp_send.py", "--port",
                                         std::to_string(t.smtpPort), "--count", std::to_string(count), "--prefix",
                                         prefix, "--first", std::to_string(first)},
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

  // What the checks said went to copies of the server's own of `file` (107, once a check with the count):
  // how often it was said, and the lines in all.
  struct Copied {
    std::size_t said{};
    std::uint64_t lines{};
  };
  Copied copiedTo(const std::string& file) const {
    Copied out;
    const std::string events = server->events();
    const std::string head = file + ".lock was held by another program: ";
    const std::string tail = " for " + file + " went to ";
    for (auto at = events.find(head); at != std::string::npos; at = events.find(head, at + 1)) {
      const auto end = events.find('\n', at);
      const std::string entry = events.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (entry.find(tail) == std::string::npos ||
          !entry.ends_with(" of the server's own (" + file + ".taken-...) since the last check; the checks make "
                           "them in the order the lines came."))
        continue;
      ++out.said;
      out.lines += std::stoull(entry.substr(head.size()));
    }
    return out;
  }

  // The messages of the event log's rows that begin with `prefix`, in the order they were logged.
  std::vector<std::string> loggedInOrder(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& m : column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid"))
      if (m.starts_with(prefix)) out.push_back(std::move(m));
    return out;
  }

  // One mail of "Use Event Filter" whose message is `prefix` and `n`, sent now: its reply ("250 7").
  std::string mailEvent(const std::string& prefix, int n) {
    Mails mail(*this, 1, "gw 3 " + prefix, "mail-" + prefix + std::to_string(n), n);
    const auto replies = mail.replies();
    return replies.empty() ? std::string() : replies[0];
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
    std::string said;   // the 107, once while it lasts (none: the lines that went to copies, said at the checks)
  };
  const Case cases[] = {
      {"requests: refused while SmtpMess.log is held", "0", "", "SmtpMess.log", "451",
       "SmtpMess.log.lock is held by another program: mails for SmtpMess.log are answered \"451 Mail not processed, "
       "try again later\" until it is free."},
      {"events: copied while Event.log is held", "-1", "gw 3 ", "Event.log", "250", ""},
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
    if (c.said.empty()) EXPECT_EQ(t.copiedTo(c.file).lines, 10u) << t.server->events();
    else EXPECT_EQ(occurrencesIn(t.server->events(), c.said), 1u) << t.server->events();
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
  {
    LockRun::Traps traps(t, 10, "trap-");
    ASSERT_TRUE(t.watch->pollUntil([&] { return traps.done(); }, 4 * kWaitLimit)) << t.server->events();
    ASSERT_EQ(traps.sent(), 10);
  }
  ASSERT_TRUE(t.watch->pollUntil([&] { return t.eachOnce(LockRun::numbered("trap-", 10)); }, 2 * kWaitLimit))
      << "made from the copies while the lock is held\n" << t.loggedText() << t.server->events();
  t.pollChecks(2);
  EXPECT_EQ(t.copiedTo("SnmpMess.log").lines, 10u) << "said at the checks\n" << t.server->events();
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
  ASSERT_TRUE(t.watch->pollUntil([&] { return t.copiedTo("SnmpMess.log").lines == 13; }, kWaitLimit))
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

// Takes a queue file's lock as another program that takes it often does: `held` of every `held` + `free`,
// beside the test's thread, until it ends.
class LockTaker {
 public:
  LockTaker(const TempDir& home, const std::string& file, std::chrono::milliseconds held, std::chrono::milliseconds free)
      : thread_([lockPath = home.file(file + ".lock"), held, free, this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            {
              auto lock = FileLock::acquire(lockPath);
              if (lock.ok()) {
                ++holds_;
                std::this_thread::sleep_for(held);
              }
            }
            std::this_thread::sleep_for(free);
          }
        }) {}
  int holds() const { return holds_; }

 private:
  std::atomic<int> holds_{0};
  std::jthread thread_;
};

// How many times a number in `made` comes after a greater one: steps back against the order of `sent`,
// and the items of `sent` that are not made exactly once.
std::string orderFaults(const std::vector<std::string>& sent, const std::vector<std::string>& made) {
  std::map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < sent.size(); ++i) place[sent[i]] = i;
  std::string out;
  std::map<std::string, int> times;
  for (std::size_t i = 0; i < made.size(); ++i) {
    ++times[made[i]];
    if (i > 0 && place.count(made[i]) && place.count(made[i - 1]) && place[made[i]] < place[made[i - 1]])
      out += made[i] + " after " + made[i - 1] + "\n";
  }
  for (const std::string& item : sent)
    if (times[item] != 1) out += item + " made " + std::to_string(times[item]) + " times\n";
  return out;
}

// Lines the server accepts for a queue file, some while another program holds its lock (to a copy of the
// server's own) and some while it is free (to the file), are logged in the order they were accepted:
// mails of "Use Event Filter", lines of the drop file. Whether a check comes between them or not.
TEST(LockHoldersEndToEnd, MailsAreLoggedInTheOrderTheyWereAcceptedAcrossHeldLocks) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "hold", "free", or the number of a mail to send
  };
  const Case cases[] = {
      {"mail-1 in the file, mail-2 in a copy of the server's own", {"1", "hold", "2", "free"}},
      {"held, free, held", {"hold", "1", "free", "2", "hold", "3", "free"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockRun t;
    ASSERT_NO_FATAL_FAILURE(t.prepare());
    sql(t.home, "UPDATE \"Event_SMTP\" SET \"UseEventFilter\" = -1");
    ASSERT_NO_FATAL_FAILURE(t.start(t.work));
    std::vector<std::string> sent;
    for (const std::string& step : c.steps) {
      if (step == "hold") {
        ASSERT_NO_FATAL_FAILURE(t.hold({"Event.log"}));
      } else if (step == "free") {
        t.held.clear();
      } else {
        EXPECT_EQ(t.mailEvent("mail-", std::stoi(step)), "250 " + step);
        sent.push_back("mail-" + step);
      }
    }
    ASSERT_TRUE(waitUntil([&] { return t.eachOnce(sent); }, 2 * kWaitLimit)) << t.loggedText() << t.server->events();
    EXPECT_EQ(t.loggedInOrder("mail-"), sent) << t.server->events();
    EXPECT_TRUE(t.stop()) << t.server->events();
  }
}

// Send-request informs, answered one after the other, while another program takes SnmpMess.log's lock
// 0.2 s of every 0.4 s: each answered request is made once, in the order answered (its event logged
// in that order), and what went to copies of the server's own is said at most once a check, with the
// count (a check comes every 5 s at the most). An inform left unanswered within the tool's wait (a disk
// so slow that a sync takes that long) was not accepted: it counts for nothing.
TEST(LockHoldersEndToEnd, SendRequestsAnsweredWhileALockIsTakenOftenAreMadeOnceInOrder) {
  LockRun t;
  ASSERT_NO_FATAL_FAILURE(t.prepare());
  ASSERT_NO_FATAL_FAILURE(t.start(t.work));
  const auto began = std::chrono::steady_clock::now();
  constexpr int kRequests = 60;
  std::vector<std::string> sent;
  {
    LockTaker taker(t.home, "SnmpMess.log", 200ms, 200ms);
    for (int i = 1; i <= kRequests; ++i) {
      const std::string text = "req-" + std::to_string(i);
      if (t.sendRequestInform(text)) sent.push_back(text);
    }
    EXPECT_GT(taker.holds(), 0);
  }
  ASSERT_FALSE(sent.empty()) << t.server->events();
  ASSERT_TRUE(waitUntil([&] { return t.eachOnce(sent); }, 2 * kWaitLimit)) << t.loggedText() << t.server->events();
  ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(waitUntil([&] { return t.eachOnce({"one check later"}); }, kWaitLimit)) << t.server->events();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  EXPECT_EQ(orderFaults(sent, t.loggedInOrder("req-")), "") << t.server->events();
  const LockRun::Copied copied = t.copiedTo("SnmpMess.log");
  EXPECT_LE(copied.said, static_cast<std::size_t>(seconds.count() / 5 + 2)) << t.server->events();
  EXPECT_LE(copied.lines, static_cast<std::uint64_t>(kRequests)) << t.server->events();
  EXPECT_TRUE(t.stop()) << t.server->events();
}

// VexaLog lines and mails of "Use Event Filter", one after the other, while another program takes
// Event.log's lock 1 s of every 2 s (VexaLog waits for it, the mails go to copies of the server's own
// meanwhile): each is logged once, in the order they were accepted. An item its client did not see
// accepted (VexaLog's exit 0, the mail's "250") within its wait counts for nothing.
TEST(LockHoldersEndToEnd, VexaLogLinesAndMailsWhileALockIsTakenOftenAreLoggedInTheOrderAccepted) {
  LockRun t;
  ASSERT_NO_FATAL_FAILURE(t.prepare());
  sql(t.home, "UPDATE \"Event_SMTP\" SET \"UseEventFilter\" = -1");
  ASSERT_NO_FATAL_FAILURE(t.start(t.work));
  constexpr int kItems = 16;
  std::vector<std::string> sent;
  {
    LockTaker taker(t.home, "Event.log", 1000ms, 1000ms);
    for (int i = 1; i <= kItems; ++i) {
      const std::string item = "item-" + std::to_string(i);
      const bool accepted = i % 2 == 1 ? t.server->dropEvent("3 - Minor", "vexa", item) == 0
                                       : t.mailEvent("item-", i) == "250 " + std::to_string(i);
      if (accepted) sent.push_back(item);
    }
    EXPECT_GT(taker.holds(), 0);
  }
  ASSERT_FALSE(sent.empty()) << t.server->events();
  ASSERT_TRUE(waitUntil([&] { return t.eachOnce(sent); }, 2 * kWaitLimit)) << t.loggedText() << t.server->events();
  EXPECT_EQ(orderFaults(sent, t.loggedInOrder("item-")), "") << t.server->events();
  EXPECT_TRUE(t.stop()) << t.server->events();
}

// Another program holds Event.log's lock past the patience (two checks and 10 s), having written a line
// to it, while the next line, a mail's, went to a copy of the server's own: the copy goes first, said with
// its count, and so does a mail accepted while the lock stays held; the line in the file follows once the
// lock is free.
TEST(LockHoldersEndToEnd, ALockHeldPastThePatienceLetsTheCopiesGoFirstSaidWithTheCount) {
  LockRun t;
  ASSERT_NO_FATAL_FAILURE(t.prepare());
  sql(t.home, "UPDATE \"Event_SMTP\" SET \"UseEventFilter\" = -1");
  ASSERT_NO_FATAL_FAILURE(t.start(t.work));
  ASSERT_NO_FATAL_FAILURE(t.hold({"Event.log"}));
  {
    std::ofstream holderWrites(t.home.file("Event.log"), std::ios::binary | std::ios::app);
    holderWrites << "2026-12-17 09:40:00\t3 - Minor\tholder\tmail-1\r\n";
  }
  EXPECT_EQ(t.mailEvent("mail-", 2), "250 2");
  const std::string said = "Check: Event.log.lock is held by another program longer than two checks and 10 s: 1 line "
                           "of copies of the server's own (Event.log.taken-...) is made ahead of lines accepted before "
                           "them, which wait in Event.log.";
  ASSERT_TRUE(waitUntil([&] { return t.eachOnce({"mail-2"}); }, 2 * kWaitLimit)) << t.loggedText() << t.server->events();
  EXPECT_FALSE(t.eachOnce({"mail-1"})) << "its lock is still held";
  EXPECT_EQ(occurrencesIn(t.server->events(), said), 1u) << t.server->events();
  EXPECT_EQ(t.mailEvent("mail-", 3), "250 3");
  ASSERT_TRUE(waitUntil([&] { return t.eachOnce({"mail-3"}); }, kWaitLimit)) << t.loggedText() << t.server->events();
  EXPECT_FALSE(t.eachOnce({"mail-1"})) << "its lock is still held";
  EXPECT_EQ(occurrencesIn(t.server->events(), said), 2u) << "said by each check that makes such lines\n"
                                                          << t.server->events();
  t.held.clear();
  ASSERT_TRUE(waitUntil([&] { return t.eachOnce({"mail-1"}); }, kWaitLimit)) << t.loggedText() << t.server->events();
  EXPECT_EQ(t.loggedInOrder("mail-"), (std::vector<std::string>{"mail-2", "mail-3", "mail-1"}));
  EXPECT_TRUE(t.stop()) << t.server->events();
}

}  // namespace
}  // namespace kestrova
