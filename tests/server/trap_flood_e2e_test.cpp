// Send-request traps faster than the running KestrovaSrv takes them (each waits 20 ms in the receiver,
// so it takes about 40 a second): the checks go on during the flood, the agent answers every poll, and
// SIGTERM ends the server while the flood still runs, status 0. Every request the server took is written
// once (delivered, or waiting in SnmpMess.log's copies for the next start), and a request sent before
// the SIGTERM that is not is counted as dropped. All peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/queue_take.h"
#include "platform/queuefile.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "support/agent_watch.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kRequestOid = "1.3.6.1.4.1.6813.1.14.2.0.1";
constexpr std::string_view kQueueDropKind = "Trap receiver socket (receive queue full)";
constexpr std::string_view kStopDropKind = "Trap receiver socket (still waiting at the stop)";

// A send-request trap for a PhoneMO receiver whose operator does not exist (each delivery fails at once;
// only the requests are looked at), with `text`.
std::string requestDatagram(std::int32_t id, const std::string& text) {
  const auto oid = [](const std::string& dotted) { return snmp::Oid::parse(dotted).valueOr(snmp::Oid{}); };
  const std::string v = "1.3.6.1.4.1.6813.1.14.1.";
  const auto var = [&](int k, snmp::Value value) { return snmp::VarBind{oid(v + std::to_string(k)), std::move(value)}; };
  auto wire = snmp::encodeMessage(snmp::makeTrapV2(
      "public", id, 0, oid(std::string(kRequestOid)),
      {var(1, snmp::Value::integer(2)), var(2, snmp::Value::octetString("Nobody")), var(3, snmp::Value::octetString("Rx")),
       var(4, snmp::Value::octetString("+46700000002")), var(5, snmp::Value::integer(2)),
       var(6, snmp::Value::octetString("")), var(7, snmp::Value::octetString("3")), var(8, snmp::Value::octetString(text))}));
  return wire.ok() ? std::string(wire->begin(), wire->end()) : std::string();
}

// Sends requests "flood-1", "flood-2", ... at `perSecond` beside the test's thread until told to end
// (or a bound of several wait limits is reached).
class Flood {
 public:
  Flood(std::uint16_t port, int perSecond)
      : thread_([this, port, perSecond] {
          auto socket = UdpSocket::bind({"127.0.0.1", 0});
          if (!socket.ok()) return;
          const auto begun = std::chrono::steady_clock::now();
          for (int n = 1; !end_ && std::chrono::steady_clock::now() - begun < 5 * kWaitLimit; ++n) {
            std::this_thread::sleep_until(begun + n * std::chrono::microseconds(1'000'000 / perSecond));
            if (socket->sendTo(requestDatagram(n, "flood-" + std::to_string(n)), {"127.0.0.1", port}).ok()) sent_ = n;
          }
          ended_ = true;
        }) {}
  ~Flood() { end(); }
  // The requests sent so far: flood-1 to flood-sent().
  int sent() const { return sent_; }
  bool running() const { return !ended_; }
  void end() {
    end_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<int> sent_{0};
  std::atomic<bool> end_{false}, ended_{false};
  std::thread thread_;
};

// How often each request stands where a request the server took can be: delivered (its row in the alarm
// log) or not yet (a line of SnmpMess.log, or of a copy beyond the bytes its name records as made).
std::map<std::string, int> requestsFound(const TempDir& home) {
  std::map<std::string, int> found;
  for (const auto& m : column0(home.path() / "Kestrova.mdb",
                               "SELECT \"Message\" FROM \"LogFiles_Alarm\" WHERE \"Message\" LIKE 'flood-%'"))
    ++found[m];
  for (const auto& entry : fs::directory_iterator(home.path())) {
    const std::string name = entry.path().filename().string();
    std::uint64_t from = 0;
    if (const auto copy = parseQueueCopy(name, "SnmpMess.log", false)) from = copy->readTo;
    else if (name != "SnmpMess.log") continue;
    const std::string text = TempDir::readFile(entry.path());
    for (const std::string& line : splitLines(std::string_view(text).substr(std::min<std::uint64_t>(from, text.size())))) {
      const Fields f = splitFields(line);
      ++found[f.size() == 8 ? f[7] : "(malformed) " + line];
    }
  }
  return found;
}

// What the server reported of `kind` as dropped.
std::uint64_t reportedDrops(const std::string& events, std::string_view kind) {
  const std::string head = "W [107] " + std::string(kind) + ": ";
  std::uint64_t n = 0;
  for (auto at = events.find(head); at != std::string::npos; at = events.find(head, at + 1)) {
    const auto end = events.find(" dropped since the last check.", at);
    if (end != std::string::npos) n += std::stoull(events.substr(at + head.size(), end - at - head.size()));
  }
  return n;
}

// A running KestrovaSrv on a program folder of its own: its trap receiver and agent on free ports of
// 127.0.0.1, a check every 5 s, and a watch that polls the agent.
class FloodRun {
 public:
  // The test ends on a failure here.
  void start() {
    agentPort = freeLowUdpPort();
    trapPort = freeLowUdpPort(agentPort);
    ASSERT_NE(agentPort, 0);
    ASSERT_NE(trapPort, 0);
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
    sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                  std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
    watch = std::make_unique<AgentWatch>(runner, std::vector<std::string>{"127.0.0.1:" + std::to_string(agentPort)},
                                         "public");
    ASSERT_TRUE(watch->ready());
    server = std::make_unique<SrvProcess>(runner, home, work);
    ASSERT_TRUE(server->started()) << server->events() << work.read("err");
    watch->follow(0, *server->pid());
  }

  // Once the server ended: each request written at most once and never one not sent (`sent` so far),
  // every request sent before the SIGTERM (`sentBeforeTheStop`) written or counted as dropped, no trap
  // reported malformed, and no poll of the agent missed.
  void expectEachRequestWrittenOnceOrCounted(int sentBeforeTheStop, int sent) const {
    const std::string events = server->events();
    const auto found = requestsFound(home);
    int beforeTheStopMissing = 0;
    for (int n = 1; n <= sentBeforeTheStop; ++n)
      if (found.count("flood-" + std::to_string(n)) == 0) ++beforeTheStopMissing;
    for (const auto& [text, times] : found) {
      EXPECT_EQ(times, 1) << text << " written " << times << " times";
      EXPECT_TRUE(text.starts_with("flood-") && std::stoi(text.substr(6)) <= sent) << "never sent: " << text;
    }
    EXPECT_FALSE(found.empty()) << "none taken of " << sent << " sent";
    EXPECT_LE(static_cast<std::uint64_t>(beforeTheStopMissing),
              reportedDrops(events, kQueueDropKind) + reportedDrops(events, kStopDropKind))
        << beforeTheStopMissing << " requests sent before the SIGTERM are neither written nor counted\n" << events;
    EXPECT_EQ(occurrencesIn(events, "(Module: snmpManager_Trap)") + occurrencesIn(events, "(Module: snmpManager_Error)"),
              0u)
        << events;
    EXPECT_EQ(watch->of(0).missed, 0) << watch->of(0).firstMiss << watch->report();
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  std::uint16_t agentPort{}, trapPort{};
  TempDir home, work;
  std::unique_ptr<AgentWatch> watch;
  std::unique_ptr<SrvProcess> server;
};

// Send requests at 200 a second, five times what the server takes. Two drop-file lines written during
// the flood are logged while it runs (the checks go on), then SIGTERM during the flood ends the server
// with status 0 before the flood ends; the agent missed no poll.
TEST(TrapFloodEndToEnd, SendRequestTrapsFasterThanTheServerTakesThemHoldNeitherTheChecksNorTheStop) {
  FloodRun t;
  ASSERT_NO_FATAL_FAILURE(t.start());
  Flood flood(t.trapPort, 200);
  ASSERT_TRUE(t.watch->pollUntil([&] { return flood.sent() >= 400; }, kWaitLimit)) << "the flood did not begin";
  for (const std::string marker : {"during the flood", "still during the flood"}) {
    ASSERT_EQ(t.server->dropEvent("5 - Normal", "marker", marker), 0);
    ASSERT_TRUE(t.watch->pollUntil([&] { return eventLogged(t.home, marker) || !flood.running(); }, kWaitLimit));
    ASSERT_TRUE(flood.running() && eventLogged(t.home, marker))
        << "no check logged \"" << marker << "\" while the flood ran\n" << t.server->events();
  }

  const int sentBeforeTheStop = flood.sent();
  ASSERT_TRUE(t.server->stop()) << "SIGTERM did not end the server\n" << t.server->events();
  EXPECT_TRUE(flood.running()) << "the server ended only once the flood was over";
  flood.end();
  EXPECT_EQ(t.server->exitStatus(), (ExitStatus{0, 0})) << t.server->events();
  t.expectEachRequestWrittenOnceOrCounted(sentBeforeTheStop, flood.sent());
}

// The numbers of the copies of SnmpMess.log in the program folder now.
std::set<std::uint64_t> copyNumbers(const TempDir& home) {
  std::set<std::uint64_t> out;
  for (const auto& entry : fs::directory_iterator(home.path()))
    if (const auto copy = parseQueueCopy(entry.path().filename().string(), "SnmpMess.log", false)) out.insert(copy->seq);
  return out;
}

// The same flood of send requests, while another program holds SnmpMess.log's lock. Each request the
// server takes is appended to a copy of the server's own and synced, and a new copy is begun only once a
// check has begun to read the last: the copies stay a handful, no more than the checks, while hundreds
// of requests are taken. SIGTERM during the flood, the lock still held, ends the server before the flood
// ends: the stop tries the lock the checks found held once, without its patience, and once the stop is
// requested only the trap receiver's closing takes the socket. (How long the stop takes is printed as a
// figure, not asserted: on a loaded machine it is a matter of the machine's speed.) Once the lock is free
// every request sent before the SIGTERM is written once (delivered, or waiting in a copy for the next
// start) or counted as dropped.
TEST(TrapFloodEndToEnd, WithSnmpMessLockHeldTheCopiesCountTheChecksAndAStopTriesTheHeldLockOnce) {
  FloodRun t;
  ASSERT_NO_FATAL_FAILURE(t.start());
  auto lock = FileLock::acquire(t.home.file("SnmpMess.log.lock"));
  ASSERT_TRUE(lock.ok()) << lock.error().description;
  std::optional<FileLock> held(lock.take());
  const auto heldSince = std::chrono::steady_clock::now();
  // A line that waited in the file when the other program took its lock: each check, and the stop, find
  // the file behind the held lock (the stop tries it once, as the checks found it held).
  t.home.write("SnmpMess.log", "waited before the lock\r\n");

  // Three checks' worth of requests delivered from the copies (50 a check) while the lock is held; every
  // copy made meanwhile noted.
  Flood flood(t.trapPort, 200);
  std::set<std::uint64_t> copies;
  const auto delivered = [&] {
    return column0(t.home.path() / "Kestrova.mdb", "SELECT 1 FROM \"LogFiles_Alarm\" WHERE \"Message\" LIKE 'flood-%'")
        .size();
  };
  ASSERT_TRUE(t.watch->pollUntil(
      [&] {
        const auto now = copyNumbers(t.home);
        copies.insert(now.begin(), now.end());
        return delivered() > 100 || !flood.running();
      },
      2 * kWaitLimit))
      << "no three checks delivered requests\n" << t.server->events();
  ASSERT_TRUE(flood.running()) << "the flood ended first";
  const auto checksAtMost = (std::chrono::steady_clock::now() - heldSince) / std::chrono::seconds(5) + 1;
  const std::size_t taken = requestsFound(t.home).size();
  ASSERT_FALSE(copies.empty());
  EXPECT_LE(*copies.rbegin(), static_cast<std::uint64_t>(checksAtMost + 1))
      << "more copies than checks: " << ::testing::PrintToString(copies) << ", " << taken << " requests taken";
  EXPECT_GT(taken, 5 * copies.size()) << "a copy a handful of requests";
  std::cout << "[ figures  ] lock held: " << copies.size() << " copies (the last numbered " << *copies.rbegin()
            << ") for " << taken << " requests taken, at most " << checksAtMost << " checks\n";

  // SIGTERM during the flood, the lock still held.
  const int sentBeforeTheStop = flood.sent();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.server->stop()) << "SIGTERM did not end the server\n" << t.server->events();
  const auto stopTook = std::chrono::steady_clock::now() - stopped;
  EXPECT_TRUE(flood.running()) << "the server ended only once the flood was over";
  flood.end();
  std::cout << "[ figures  ] the stop took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count() << " ms\n";
  EXPECT_EQ(t.server->exitStatus(), (ExitStatus{0, 0})) << t.server->events();
  EXPECT_NE(t.server->events().find("Stop: SnmpMess.log.lock is held by another program since the last check "
                                    "(tried once, not waited for): the lines waiting in SnmpMess.log stay there, and "
                                    "the next start sets them aside."),
            std::string::npos)
      << t.server->events();
  held.reset();
  std::filesystem::remove(t.home.file("SnmpMess.log"));  // the line that waited is none of the flood's
  t.expectEachRequestWrittenOnceOrCounted(sentBeforeTheStop, flood.sent());
}

}  // namespace
}  // namespace kestrova
