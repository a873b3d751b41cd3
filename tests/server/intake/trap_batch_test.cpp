// Batches of traps taken off the trap socket while a check falls due inside a send request's wait: the
// check reads the socket again, and every trap of the batch is still made once, in the order the traps
// arrived, none of them said malformed. A flood of send requests (each waits 20 ms) holds the check no
// longer than its bound, and a stop request ends the wait and the check's taking at once. Real
// datagrams over 127.0.0.1, the server's own loop and check steps for traps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/manual_clock.h"
#include "intake_fixture.h"
#include "platform/loop.h"
#include "platform/snmp/message.h"
#include "platform/queuefile.h"
#include "server/app/inputs.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/event_log.h"
#include "server/runtime/listeners.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The trap receiver opened on 127.0.0.1 over a loop of the fixture's choosing, and a peer that sends it
// datagrams.
class TrapSocketTest : public IntakeTest {
 protected:
  explicit TrapSocketTest(std::unique_ptr<Loop> made) : loopOwned(std::move(made)) {}

  void SetUp() override {
    IntakeTest::SetUp();
    auto set = openDb().exec("UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', "
                             "\"UdpPort\"=0, \"Community\"='public', \"SkipTrapsNotDef\"=0");
    ASSERT_TRUE(set.ok()) << set.error().description;
    ServiceOpen(srv, "snmpManager");
    ASSERT_TRUE(TrapReceiverOpen(srv)) << "the opening failed";
    srv.traps.InTrapNext = 1;  // the start sequence empties the buffer once the receiver is open
    ReadDb_Trap(srv);
    auto bound = UdpSocket::bind({"127.0.0.1", 0});
    ASSERT_TRUE(bound.ok());
    peer = bound.take();
  }

  // The check's part for traps: conversion and event log.
  void check() {
    WriteSnmpTrapEventsToEventList(srv);
    UpdateEventLog(srv);
    srv.events.clear();
  }

  void send(const snmp::Message& m) {
    auto wire = snmp::encodeMessage(m);
    ASSERT_TRUE(wire.ok());
    ASSERT_TRUE(peer.sendTo({reinterpret_cast<const char*>(wire->data()), wire->size()},
                            *srv.traps.snmpManager.localEndpoint())
                    .ok());
  }

  // The texts of the send requests in SnmpMess.log, in the order of its lines.
  std::vector<std::string> requestTexts() const {
    std::vector<std::string> out;
    for (const std::string& line : splitLines(dir.read("SnmpMess.log"))) {
      const Fields f = splitFields(line);
      out.push_back(f.size() == 8 ? f[7] : "(malformed) " + line);
    }
    return out;
  }

  std::unique_ptr<Loop> loopOwned;
  Loop& loop = *loopOwned;
  Server srv{clock, log, dir.path(), loop};
  UdpSocket peer;
};

// On the machine's clocks.
class TrapBatchTest : public TrapSocketTest {
 protected:
  TrapBatchTest() : TrapSocketTest(std::make_unique<Loop>()) {}
};

// In simulated time: each wait moves the fixture's clock, so a send request's 20 ms are counted exactly.
class TrapFloodTest : public TrapSocketTest {
 protected:
  TrapFloodTest() : TrapSocketTest(std::make_unique<Loop>(clock, simulatedTime(clock, 0))) {}
};

// A send request (its fifth variable 2) for the pager receiver kind, with `text`.
snmp::Message sendRequest(std::int32_t requestId, const std::string& text = "Disk full") {
  const std::string oid(kSendMessageRequestTrapOid);
  const auto parsed = [](const std::string& dotted) {
    auto o = snmp::Oid::parse(dotted);
    EXPECT_TRUE(o.ok()) << dotted;
    return o.ok() ? *o : snmp::Oid{};
  };
  const auto var = [&](int k, snmp::Value v) { return snmp::VarBind{parsed(oid + "." + std::to_string(k)), std::move(v)}; };
  return snmp::makeTrapV2("public", requestId, 0, parsed(oid),
                          {var(1, snmp::Value::octetString("3")), var(2, snmp::Value::octetString("op")),
                           var(3, snmp::Value::octetString("Duty")), var(4, snmp::Value::octetString("555-1234")),
                           var(5, snmp::Value::integer(2)), var(6, snmp::Value::octetString("")),
                           var(7, snmp::Value::octetString("2")), var(8, snmp::Value::octetString(text))});
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The send request comes first in a batch of 16, 4 more traps wait behind the batch; a check falls due
// inside the request's wait and takes what waits: the rest of the batch first, then the 4. Each plain
// trap becomes one event, in the order the traps arrived, the request one queue line, and no datagram
// is handed on empty or twice.
TEST_F(TrapBatchTest, ACheckInsideASendRequestsWaitLeavesEveryTrapOfTheBatchMadeOnceInArrivalOrder) {
  constexpr std::uint32_t kPlain = 19;
  send(sendRequest(1));
  for (std::uint32_t i = 1; i <= kPlain; ++i)
    send(snmp::makeTrapV2("public", static_cast<std::int32_t>(i + 1), 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, i}, {}));

  // The check falls due once the request is written, that is inside its wait.
  bool checked = false;
  int bufferedAtTheCheck = -1;
  loop.addTimer(1, [&] {
    if (checked || dir.read("SnmpMess.log").empty()) return;
    checked = true;
    bufferedAtTheCheck = srv.traps.InTrapNext - 1;
    check();
  });
  // Every plain trap either made or reported.
  const auto handedOn = [&] {
    return loggedEvents().size() + static_cast<std::size_t>(srv.traps.InTrapNext - 1) + errors().size();
  };
  ASSERT_TRUE(waitUntil([&] { return checked && handedOn() >= kPlain; }, kWaitLimit, [&] { loop.runOnce(10); }))
      << "checked " << checked << ", handed on " << handedOn();
  loop.runOnce(50);  // anything handed on late
  check();

  EXPECT_EQ(bufferedAtTheCheck, 0) << "the check came before the batch's plain traps were handed on";
  EXPECT_TRUE(errors().empty()) << errors().front();
  std::vector<std::string> messages;
  for (const LoggedEvent& e : loggedEvents()) messages.push_back(e.message);
  EXPECT_EQ(messages, numbered("enterprises.6813.99.", 1, static_cast<int>(kPlain)))
      << "the event log in the order the traps arrived";
  EXPECT_EQ(requestTexts(), std::vector<std::string>{"Disk full"});
}

// 200 send requests wait on the socket, far more than the server takes in a second. The loop reads the
// first; a check falls due inside its wait and takes of the rest at most what a second holds (their
// waits count), then returns. Later reads take the others: each request written once, in the order
// they arrived.
TEST_F(TrapFloodTest, ACheckTakesAtMostASecondOfAFloodOfSendRequestsAndLeavesTheRestWaiting) {
  constexpr int kRequests = 200;
  for (int i = 1; i <= kRequests; ++i) send(sendRequest(i, "request-" + std::to_string(i)));

  std::optional<std::size_t> takenByTheCheck;
  std::chrono::milliseconds checkLasted{};
  loop.addTimer(1, [&] {
    if (takenByTheCheck || dir.read("SnmpMess.log").empty()) return;
    const std::size_t before = requestTexts().size();
    const MonoTime begun = clock.monotonic();
    check();
    checkLasted = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - begun);
    takenByTheCheck = requestTexts().size() - before;
  });
  loop.runOnce(0);
  ASSERT_TRUE(takenByTheCheck.has_value()) << "no check ran inside the first request's wait";
  EXPECT_GT(*takenByTheCheck, 0u);
  EXPECT_LE(*takenByTheCheck, static_cast<std::size_t>(kCheckTakeMs / 20 + 1));
  EXPECT_LE(checkLasted, std::chrono::milliseconds(kCheckTakeMs + 20));
  EXPECT_LT(requestTexts().size(), static_cast<std::size_t>(kRequests)) << "the rest waits in the socket";

  ASSERT_TRUE(waitUntil([&] { return requestTexts().size() >= kRequests; }, kWaitLimit, [&] { loop.runOnce(100); }));
  loop.runOnce(100);
  EXPECT_EQ(requestTexts(), numbered("request-", 1, kRequests));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// The same flood; a stop request comes during the wait of the check's 10th request. That wait ends at
// once and so does the check's taking: no request after the 10th is handled by it. The trap receiver's
// closing then takes the rest without a wait: every request written once, in arrival order.
TEST_F(TrapFloodTest, AStopRequestEndsTheSendRequestsWaitAndTheChecksTakingAtOnce) {
  constexpr int kRequests = 200;
  constexpr std::size_t kStopAt = 10;
  for (int i = 1; i <= kRequests; ++i) send(sendRequest(i, "request-" + std::to_string(i)));

  std::optional<MonoTime> stopAt;
  loop.addTimer(1, [&] {
    if (!stopAt && requestTexts().size() >= kStopAt) {
      stopAt = clock.monotonic();
      loop.requestStop();
    }
  });
  std::optional<std::size_t> writtenAfterTheCheck;
  std::chrono::milliseconds checkLastedAfterTheStop{};
  loop.addTimer(1, [&] {
    if (writtenAfterTheCheck || dir.read("SnmpMess.log").empty()) return;
    check();
    writtenAfterTheCheck = requestTexts().size();
    if (stopAt) checkLastedAfterTheStop = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - *stopAt);
  });
  loop.runOnce(0);
  ASSERT_TRUE(writtenAfterTheCheck.has_value()) << "no check ran inside the first request's wait";
  ASSERT_TRUE(stopAt.has_value()) << "the check's taking never reached the 10th request";
  EXPECT_EQ(*writtenAfterTheCheck, kStopAt) << "the check went on taking after the stop request";
  EXPECT_LT(checkLastedAfterTheStop, 20ms) << "the wait went on after the stop request";

  const MonoTime closing = clock.monotonic();
  ServiceClose(srv, "snmpManager");
  EXPECT_LT(clock.monotonic() - closing, std::chrono::milliseconds(20)) << "no request waits once a stop is requested";
  EXPECT_EQ(requestTexts(), numbered("request-", 1, kRequests));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// Once a stop is requested the loop reads the trap socket no more, so that the closing waits of the
// inputs closed before the receiver (200 ms each) take no requests: the rest of the loop's read under way
// when the request came (a send request's wait ends at it) and what arrives later wait in the socket, and
// only the receiver's closing takes them, within its bound: every request written once, in arrival order.
TEST_F(TrapFloodTest, OnceAStopIsRequestedOnlyTheReceiversClosingTakesTheSocket) {
  constexpr int kRequests = 40;
  for (int i = 1; i <= kRequests; ++i) send(sendRequest(i, "request-" + std::to_string(i)));
  loop.addTimer(1, [&] {
    if (!loop.stopRequested() && !dir.read("SnmpMess.log").empty()) loop.requestStop();
  });
  loop.runOnce(0);
  ASSERT_TRUE(loop.stopRequested()) << "no stop came during the first request's wait";
  EXPECT_EQ(requestTexts(), numbered("request-", 1, 1)) << "the loop's read went on after the stop request";
  for (int input = 0; input < 6; ++input) WaitMs(loop, 200);  // the closing waits before the receiver's
  send(sendRequest(kRequests + 1, "request-" + std::to_string(kRequests + 1)));
  WaitMs(loop, 200);
  EXPECT_EQ(requestTexts(), numbered("request-", 1, 1)) << "the loop read the socket after the stop request";

  ServiceClose(srv, "snmpManager");
  EXPECT_EQ(requestTexts(), numbered("request-", 1, kRequests + 1));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// A closing receiver takes what waits for at most a second of the loop's clock, so that no flood holds
// the stop (here, with no stop requested, each request still waits its 20 ms); what is still there then
// is thrown away and counted: every request either written once, in arrival order, or counted.
TEST_F(TrapFloodTest, TheClosingTakesAtMostASecondOfAFloodAndCountsTheRest) {
  constexpr int kRequests = 200;
  for (int i = 1; i <= kRequests; ++i) send(sendRequest(i, "request-" + std::to_string(i)));

  const MonoTime closing = clock.monotonic();
  ServiceClose(srv, "snmpManager");
  EXPECT_LE(clock.monotonic() - closing, std::chrono::milliseconds(kStopTakeMs + 20));
  const std::vector<std::string> written = requestTexts();
  EXPECT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), static_cast<std::size_t>(kStopTakeMs / 20 + 1));
  EXPECT_EQ(written, numbered("request-", 1, static_cast<int>(written.size())));
  const auto counted = srv.drops.counts.find("Trap receiver socket (still waiting at the stop)");
  ASSERT_NE(counted, srv.drops.counts.end()) << "the rest was not counted";
  EXPECT_EQ(written.size() + counted->second, static_cast<std::size_t>(kRequests));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// What the kernel dropped of a full receive queue since the last check is counted when the receiver
// closes, for the stop's report: every trap sent is then kept in the buffer or counted.
TEST_F(TrapBatchTest, TheClosingCountsWhatTheKernelDroppedSinceTheLastCheck) {
  constexpr int kSent = 200;
  ASSERT_TRUE(srv.traps.snmpManager.enlargeReceiveQueue(4096).ok());  // room for a few only
  for (int i = 1; i <= kSent; ++i)
    send(snmp::makeTrapV2("public", i, 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, static_cast<std::uint32_t>(i)}, {}));
  ServiceClose(srv, "snmpManager");
  const auto dropped = srv.drops.counts.find("Trap receiver socket (receive queue full)");
  ASSERT_NE(dropped, srv.drops.counts.end()) << "no drop counted";
  EXPECT_EQ(static_cast<std::uint64_t>(srv.traps.InTrapNext - 1) + dropped->second, static_cast<std::uint64_t>(kSent));
}

}  // namespace
}  // namespace kestrova
