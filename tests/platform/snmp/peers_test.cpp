// The codec against the real net-snmp tools over loopback: what they send we decode, and what we
// encode they accept and print.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/snmp/message.h"
#include "platform/snmp/snmp_test_util.h"
#include "support/agent_watch.h"
#include "support/blocked_sampler.h"
#include "support/faulting_page.h"
#include "support/net_snmp.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova::snmp {
namespace {

using namespace std::chrono_literals;
using test::UdpSocket;

Oid testOid(std::uint32_t n) { return Oid{1, 3, 6, 1, 4, 1, 6813, 99, n, 0}; }

// Receives the tool's request on `agent` and decodes it.
Result<Message> receiveRequest(UdpSocket& agent, sockaddr_in& from) {
  auto d = agent.receive(kWaitLimit);
  if (!d) return makeError(0, "no request from the tool");
  from = d->from;
  return decodeMessage(d->data);
}

TEST(SnmpPeersTest, SnmpgetPrintsEveryValueTypeOfOurResponse) {
  struct Case {
    Value value;
    std::string printed;  // what snmpget prints after "= "
  };
  const std::vector<Case> cases = {
      {Value::integer(-2147483647 - 1), "INTEGER: -2147483648"},
      {Value::octetString("Kestrova, ver 9.02"), "STRING: \"Kestrova, ver 9.02\""},
      {Value::null(), "NULL"},
      {Value::objectId(Oid{1, 3, 6, 1, 4, 1, 6813, 1, 10}), "OID: .1.3.6.1.4.1.6813.1.10"},
      {Value::ipAddress({10, 1, 2, 254}), "IpAddress: 10.1.2.254"},
      {Value::counter32(4294967295u), "Counter32: 4294967295"},
      {Value::gauge32(2147483648u), "Gauge32: 2147483648"},
      {Value::timeTicks(9000), "Timeticks: (9000) 0:01:30.00"},
      {Value::opaque("AB"), "OPAQUE: 41 42 "},
      {Value::counter64(18446744073709551615ull), "Counter64: 18446744073709551615"},
      {Value::noSuchObject(), "No Such Object available on this agent at this OID"},
      {Value::noSuchInstance(), "No Such Instance currently exists at this OID"},
      {Value::endOfMibView(), "No more variables left in this MIB View (It is past the end of the MIB tree)"},
  };
  UdpSocket agent;
  ASSERT_TRUE(agent.ok());
  std::vector<std::string> args = {"snmpget", "-v2c", "-c", "public", "-r0", "-t5", "-On",
                                   "127.0.0.1:" + std::to_string(agent.port())};
  for (std::size_t i = 0; i < cases.size(); ++i) args.push_back(testOid(static_cast<std::uint32_t>(i + 1)).toString());
  NetSnmpProcess tool(args);
  ASSERT_TRUE(tool.started());

  sockaddr_in from{};
  auto request = receiveRequest(agent, from);
  ASSERT_TRUE(request.ok()) << request.error().description << "\n" << tool.both();
  ASSERT_EQ(request->pdu.type, PduType::GetRequest);
  ASSERT_EQ(request->pdu.varBinds.size(), cases.size());

  std::vector<VarBind> answer;
  std::string expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    answer.push_back({request->pdu.varBinds[i].name, cases[i].value});
    expected.append(".").append(testOid(static_cast<std::uint32_t>(i + 1)).toString());
    expected.append(" = ").append(cases[i].printed).append("\n");
  }
  auto wire = encodeMessage(makeResponse(*request, answer, ErrorStatus::NoError, 0));
  ASSERT_TRUE(wire.ok()) << wire.error().description;
  ASSERT_TRUE(agent.sendTo(*wire, from));

  EXPECT_EQ(tool.finish(kWaitLimit), 0) << tool.both();
  EXPECT_EQ(tool.output(), expected) << tool.errorOutput();
}

TEST(SnmpPeersTest, SnmpgetV1ReportsTheErrorStatusAndIndexOfOurResponse) {
  UdpSocket agent;
  ASSERT_TRUE(agent.ok());
  // -Cf: print the error instead of asking again without the failed binding.
  NetSnmpProcess tool({"snmpget", "-v1", "-c", "public", "-Cf", "-r0", "-t5", "-On",
                       "127.0.0.1:" + std::to_string(agent.port()), "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.9.0"});
  ASSERT_TRUE(tool.started());
  sockaddr_in from{};
  auto request = receiveRequest(agent, from);
  ASSERT_TRUE(request.ok()) << request.error().description;
  ASSERT_EQ(request->version, Version::V1);

  std::vector<VarBind> answer = request->pdu.varBinds;
  answer[0].value = Value::octetString("nms-01");
  auto wire = encodeMessage(makeResponse(*request, answer, ErrorStatus::NoSuchName, 2));
  ASSERT_TRUE(wire.ok());
  ASSERT_TRUE(agent.sendTo(*wire, from));

  tool.finish(kWaitLimit);
  // The error report is on standard error.
  const std::string report = tool.errorOutput();
  EXPECT_NE(report.find("Reason: (noSuchName) There is no such variable name in this MIB."), std::string::npos)
      << tool.both();
  EXPECT_NE(report.find("Failed object: .1.3.6.1.2.1.1.9.0"), std::string::npos) << tool.both();
}

TEST(SnmpPeersTest, SnmptrapdAcceptsOurTrapsAndAnswersOurInform) {
  TrapDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.both();
  UdpSocket manager;
  ASSERT_TRUE(manager.ok());

  const Oid serverTraps{1, 3, 6, 1, 4, 1, 6813, 1, 10, 2};
  const std::vector<VarBind> status = {
      {Oid{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 3, 1}, Value::octetString("Duty desk")},
      {Oid{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 3, 4}, Value::integer(3)},
  };
  auto v1 = encodeMessage(makeTrapV1("public", {serverTraps, {127, 0, 0, 2}, 6, 1, 12345}, status));
  ASSERT_TRUE(v1.ok());
  ASSERT_TRUE(manager.sendTo(*v1, daemon.port()));
  EXPECT_TRUE(daemon.saw("TRAP, SNMP v1, community public\n"
                         "\t.1.3.6.1.4.1.6813.1.10.2 Enterprise Specific Trap (1) Uptime: 0:02:03.45\n"
                        "\t.1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Duty desk\""
                        "\t.1.3.6.1.4.1.6813.1.10.1.3.4 = INTEGER: 3\n"))
      << daemon.both();

  auto v2 = encodeMessage(makeTrapV2("public", 77, 2592000000u, serverTraps.child({0, 1}), status));
  ASSERT_TRUE(v2.ok());
  ASSERT_TRUE(manager.sendTo(*v2, daemon.port()));
  EXPECT_TRUE(daemon.saw(".1.3.6.1.2.1.1.3.0 = Timeticks: (2592000000) 300 days, 0:00:00.00\t"
                        ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.6813.1.10.2.0.1\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Duty desk\"\t"
                        ".1.3.6.1.4.1.6813.1.10.1.3.4 = INTEGER: 3\n"))
      << daemon.both();

  const Message inform = makeInform("public", 1234567, 100, Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, 1}, status);
  auto wire = encodeMessage(inform);
  ASSERT_TRUE(wire.ok());
  ASSERT_TRUE(manager.sendTo(*wire, daemon.port()));
  auto answer = manager.receive(kWaitLimit);
  ASSERT_TRUE(answer.has_value()) << daemon.both();
  auto response = decodeMessage(answer->data);
  ASSERT_TRUE(response.ok()) << response.error().description;
  EXPECT_EQ(*response, makeResponse(inform));
}

// The agents' watch counts an agent held from answering as a miss: a stopped process is not waiting for a
// processor, so its requests are never put down to a starved loop; once it runs again it is answered.
TEST(SnmpPeersTest, TheAgentWatchCountsAHeldAgentAsAMissNotAsStarved) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir folder;
  ScriptPeer agent(runner, folder, "snmp_mirror.py", {});
  ASSERT_NE(agent.port(), 0) << agent.stderrText();
  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agent.port())}, "public");
  ASSERT_TRUE(watch.ready());
  watch.follow(0, *agent.pid());

  ASSERT_EQ(::kill(*agent.pid(), SIGSTOP), 0);
  // Rounds whose control went unanswered say nothing; the first that does is a miss.
  EXPECT_TRUE(watch.pollUntil([&] { return watch.of(0).missed + watch.of(0).starved > 0; }, kWaitLimit))
      << watch.report();
  EXPECT_EQ(watch.of(0).missed, 1) << watch.report();
  EXPECT_EQ(watch.of(0).starved, 0) << watch.report();
  ASSERT_EQ(::kill(*agent.pid(), SIGCONT), 0);
  EXPECT_TRUE(watch.pollUntil([&] { return watch.of(0).answered > 0; }, kWaitLimit)) << watch.report();
}

// An agent on a thread of this process: answers every get with 1, after holding its thread for 1.5 s
// (longer than the watch waits for an answer) at every request while holding is on, in a system call
// of its own or in a page fault.
class HeldAgent {
 public:
  enum class Hold { InASystemCall, InAPageFault };
  explicit HeldAgent(Hold hold) : hold_(hold), thread_([this] { run(); }) {}
  ~HeldAgent() {
    stop_ = true;
    thread_.join();
  }
  HeldAgent(const HeldAgent&) = delete;
  HeldAgent& operator=(const HeldAgent&) = delete;

  bool ready() const { return socket_.ok(); }
  // False where the kernel refuses userfaultfd (its sysctl, a sandbox): no page fault can be held.
  static bool faultsCanBeHeld() { return FaultingPage().ok(); }
  int port() const { return socket_.port(); }
  // The thread of its loop, once it runs.
  long thread() const { return tid_; }
  void stopHolding() { holding_ = false; }

 private:
  void run() {
    tid_ = currentThreadId();
    while (!stop_) {
      auto request = socket_.receive(std::chrono::milliseconds(50));
      if (!request) continue;
      if (holding_) {
        if (hold_ == Hold::InAPageFault) FaultingPage().touchFilledAfter(std::chrono::milliseconds(1500));
        else std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      auto get = decodeMessage(request->data);
      if (!get.ok() || get->pdu.varBinds.empty()) continue;
      auto wire = encodeMessage(makeResponse(*get, {{get->pdu.varBinds[0].name, Value::integer(1)}}, ErrorStatus::NoError, 0));
      if (wire.ok()) (void)socket_.sendTo(*wire, request->from);
    }
  }

  Hold hold_;
  UdpSocket socket_;
  std::atomic<long> tid_{0};
  std::atomic<bool> holding_{true};
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the rest is there
};

// Where the watch follows an agent's loop, a request left unanswered while the loop was blocked in a
// system call of its own (a sync, a read) is a miss; one left unanswered while the machine held the loop
// in a page fault (a page of the program brought back from a loaded disk) is counted apart, as starved.
TEST(SnmpPeersTest, TheAgentWatchCountsALoopHeldInAPageFaultApartFromOneHeldInItsOwnSystemCall) {
  struct Case {
    const char* name;
    HeldAgent::Hold hold;
    bool miss;
  };
  const Case cases[] = {
      {"held in a system call of its own", HeldAgent::Hold::InASystemCall, true},
      {"held in a page fault", HeldAgent::Hold::InAPageFault, false},
  };
  SystemClock clock;
  RealProcessRunner runner{clock};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hold == HeldAgent::Hold::InAPageFault && !HeldAgent::faultsCanBeHeld()) {
      std::cout << c.name << ": no page fault can be held here (userfaultfd refused)\n";
      continue;
    }
    HeldAgent agent(c.hold);
    ASSERT_TRUE(agent.ready());
    ASSERT_TRUE(waitUntil([&] { return agent.thread() != 0; }, kWaitLimit));
    AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agent.port())}, "public");
    ASSERT_TRUE(watch.ready());
    watch.follow(0, ::getpid(), agent.thread());

    // Rounds whose control went unanswered say nothing; the first that does tells.
    EXPECT_TRUE(watch.pollUntil([&] { return watch.of(0).missed + watch.of(0).starved > 0; }, kWaitLimit))
        << watch.report();
    EXPECT_EQ(watch.of(0).missed, c.miss ? 1 : 0) << watch.of(0).firstMiss << watch.report();
    EXPECT_EQ(watch.of(0).starved, c.miss ? 0 : 1) << watch.report();
    agent.stopHolding();
    EXPECT_TRUE(watch.pollUntil([&] { return watch.of(0).answered > 0; }, kWaitLimit)) << watch.report();
  }
}

}  // namespace
}  // namespace kestrova::snmp
