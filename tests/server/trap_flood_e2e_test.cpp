// Send-request traps faster than the running KestrovaSrv takes them (each waits 20 ms in the receiver,
// so it takes about 40 a second): the checks go on during the flood, the agent answers every poll, and
// SIGTERM ends the server while the flood still runs, status 0. Every request the server took is written
// once (delivered, or waiting in SnmpMess.log's copies for the next start), and a request sent before
// the SIGTERM that is not is counted as dropped. All peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// Send requests at 200 a second, five times what the server takes. Two drop-file lines written during
// the flood are logged while it runs (the checks go on), then SIGTERM during the flood ends the server
// with status 0 before the flood ends; the agent missed no poll.
TEST(TrapFloodEndToEnd, SendRequestTrapsFasterThanTheServerTakesThemHoldNeitherTheChecksNorTheStop) {
  const std::uint16_t agentPort = freeLowUdpPort();
  const std::uint16_t trapPort = freeLowUdpPort(agentPort);
  ASSERT_NE(agentPort, 0);
  ASSERT_NE(trapPort, 0);
  TempDir home, work;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
  sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
  SystemClock clock;
  RealProcessRunner runner{clock};
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agentPort)}, "public");
  ASSERT_TRUE(watch.ready());
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  watch.follow(0, *server.pid());

  Flood flood(trapPort, 200);
  ASSERT_TRUE(watch.pollUntil([&] { return flood.sent() >= 400; }, kWaitLimit)) << "the flood did not begin";
  for (const std::string marker : {"during the flood", "still during the flood"}) {
    ASSERT_EQ(server.dropEvent("5 - Normal", "marker", marker), 0);
    ASSERT_TRUE(watch.pollUntil([&] { return eventLogged(home, marker) || !flood.running(); }, kWaitLimit));
    ASSERT_TRUE(flood.running() && eventLogged(home, marker))
        << "no check logged \"" << marker << "\" while the flood ran\n" << server.events();
  }

  const int sentBeforeTheStop = flood.sent();
  ASSERT_TRUE(server.stop()) << "SIGTERM did not end the server\n" << server.events();
  EXPECT_TRUE(flood.running()) << "the server ended only once the flood was over";
  flood.end();
  EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0})) << server.events();
  const int sent = flood.sent();

  const std::string events = server.events();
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
  EXPECT_EQ(occurrencesIn(events, "(Module: snmpManager_Trap)") + occurrencesIn(events, "(Module: snmpManager_Error)"), 0u)
      << events;
  EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
}

}  // namespace
}  // namespace kestrova
