// A batch of traps taken off the trap socket while a check falls due inside a send request's wait:
// the check reads the socket again, and every trap of the batch is still made once, none of them said
// malformed. Real datagrams over 127.0.0.1, the server's own loop and check steps for traps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "intake_fixture.h"
#include "platform/loop.h"
#include "platform/snmp/message.h"
#include "platform/queuefile.h"
#include "server/app/inputs.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/event_log.h"
#include "support/wait.h"

namespace kestrova {
namespace {

class TrapBatchTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    auto set = openDb().exec("UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', "
                             "\"UdpPort\"=0, \"Community\"='public', \"SkipTrapsNotDef\"=0");
    ASSERT_TRUE(set.ok()) << set.error().description;
    ServiceOpen(srv, "snmpManager");
    ASSERT_TRUE(TrapReceiverOpen(srv)) << "the opening failed";
    srv.traps.InTrapNext = 1;  // the start sequence empties the buffer once the receiver is open
    ReadDb_Trap(srv);
  }

  // The check's part for traps: conversion and event log.
  void check() {
    WriteSnmpTrapEventsToEventList(srv);
    UpdateEventLog(srv);
    srv.events.clear();
  }

  Loop loop;  // the machine's clocks
  Server srv{clock, log, dir.path(), loop};
};

// A send request (its fifth variable 2) for the pager receiver kind.
snmp::Message sendRequest(std::int32_t requestId) {
  const std::string oid(kSendMessageRequestTrapOid);
  const auto parsed = [](const std::string& text) {
    auto o = snmp::Oid::parse(text);
    EXPECT_TRUE(o.ok()) << text;
    return o.ok() ? *o : snmp::Oid{};
  };
  const auto var = [&](int k, snmp::Value v) { return snmp::VarBind{parsed(oid + "." + std::to_string(k)), std::move(v)}; };
  return snmp::makeTrapV2("public", requestId, 0, parsed(oid),
                          {var(1, snmp::Value::octetString("3")), var(2, snmp::Value::octetString("op")),
                           var(3, snmp::Value::octetString("Duty")), var(4, snmp::Value::octetString("555-1234")),
                           var(5, snmp::Value::integer(2)), var(6, snmp::Value::octetString("")),
                           var(7, snmp::Value::octetString("2")), var(8, snmp::Value::octetString("Disk full"))});
}

// The send request comes first in a batch of 16, 4 more traps wait behind the batch; a check falls due
// inside the request's wait and takes what waits. Each plain trap becomes one event, the request one
// queue line, and no datagram is handed on empty or twice.
TEST_F(TrapBatchTest, ACheckInsideASendRequestsWaitLeavesEveryTrapOfTheBatchMadeOnce) {
  constexpr std::uint32_t kPlain = 19;
  auto peer = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(peer.ok());
  const Endpoint to = *srv.traps.snmpManager.localEndpoint();
  const auto send = [&](const snmp::Message& m) {
    auto wire = snmp::encodeMessage(m);
    ASSERT_TRUE(wire.ok());
    ASSERT_TRUE(peer->sendTo({reinterpret_cast<const char*>(wire->data()), wire->size()}, to).ok());
  };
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
  std::vector<std::string> expected;
  for (std::uint32_t i = 1; i <= kPlain; ++i) expected.push_back("enterprises.6813.99." + std::to_string(i));
  std::sort(messages.begin(), messages.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(splitLines(dir.read("SnmpMess.log")).size(), 1u);
}

}  // namespace
}  // namespace kestrova
