// The trap receiver on 127.0.0.1 against the real net-snmp tools: snmptrap (v1 and v2c) and
// snmpinform send, the test pumps the server's loop, converts the buffer and writes the event log.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "intake_fixture.h"
#include "platform/queuefile.h"
#include "platform/snmp/message.h"
#include "server/app/inputs.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"
#include "support/net_snmp.h"
#include "support/wait.h"
#include "trap_fixture.h"

extern char** environ;

namespace kestrova {
namespace {

using namespace std::chrono_literals;

class TrapReceiverTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    // Opened as the start sequence opens it: on 127.0.0.1, port chosen by the system.
    auto set = openDb().exec("UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', "
                             "\"UdpPort\"=0, \"Community\"='public', \"SkipTrapsNotDef\"=0");
    ASSERT_TRUE(set.ok()) << set.error().description;
    ServiceOpen(srv, "snmpManager");
    ASSERT_TRUE(TrapReceiverOpen(srv)) << "the opening failed";
    srv.traps.InTrapNext = 1;  // the start sequence empties the buffer once the receiver is open
    target = "127.0.0.1:" + std::to_string(srv.traps.snmpManager.localEndpoint()->port);
  }

  void define(const std::vector<TrapDefRow>& rows) {
    Db db = openDb();
    for (const auto& r : rows) addTrapDefinition(db, r);
  }

  // Runs a tool to its end while the loop serves the receiver; its exit status (-1: still running).
  int run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    NetSnmpProcess tool(args);
    int status = -1;
    if (!waitUntil([&] { return (status = tool.finish(0ms)) != -1; }, kWaitLimit, [&] { loop.runOnce(10); })) return -1;
    loop.runOnce(50);  // what the tool sent last
    return status;
  }
  // snmptrap; then serves the loop until `done` holds.
  void trap(std::vector<std::string> args, const std::function<bool()>& done) {
    ASSERT_EQ(run("snmptrap", std::move(args)), 0);
    ASSERT_TRUE(pump(done)) << "the trap did not take effect";
  }
  // Serves the loop until `done` holds; whether it did.
  bool pump(const std::function<bool()>& done) {
    return waitUntil(done, kWaitLimit, [&] { loop.runOnce(10); });
  }
  // snmptrap; then waits until the buffer holds `expectedNext` - 1 traps.
  void trap(std::vector<std::string> args, int expectedNext) {
    trap(std::move(args), [&] { return srv.traps.InTrapNext >= expectedNext; });
  }
  // The check's part for traps: conversion and event log.
  std::vector<LoggedEvent> check() {
    WriteSnmpTrapEventsToEventList(srv);
    UpdateEventLog(srv);
    srv.events.clear();
    return loggedEvents();
  }

  Loop loop;  // the machine's clocks: the tools run in real time
  Server srv{clock, log, dir.path(), loop};  // the fixture's clock gives arrival times
  std::string target;
};

TEST_F(TrapReceiverTest, ToolTrapsBecomeEventsByTheirDefinitions) {
  std::filesystem::create_directories(dir.path() / "mibfiles" / "defaultfilter");
  dir.write("mibfiles/defaultfilter/ip2name.txt", "--10.1.2.3\tstale\r\n10.1.2.30\twrong\r\n10.1.2.3\tcore-router\r\n");
  define({
      {.oid = "1.3.6.1.2.1.11.0.2", .priority = "3 - Minor", .nodeName = "$A",
       .message = "Link $1 is$2 on $R up $U ($O $o, $T)",
       .vars = {{"Var02", "1.3.6.1.2.1.2.2.1.7 ifAdminStatus up(1), down(2), testing(3) "}}, .name = "linkDown"},
      {.oid = "1.3.6.1.4.1.9.0.17", .priority = "$1", .nodeName = "$a", .message = "$1: $2",
       .vars = {{"Var01", "1.3.6.1.4.1.9.1 severity critical(1),major(2) "}}},
      {.oid = "1.3.6.1.4.1.6813.99.1", .priority = "$3", .nodeName = "$R",
       .message = "$1 at $2 [$3] <$10><$20> $21",
       .vars = {{"Var02", "1.3.6.1.4.1.6813.99.2 when DateAndTime "},
                {"Var03", "1.3.6.1.4.1.6813.99.3 sev critical(1),major(2) "}}},
      {.oid = "1.3.6.1.4.1.6813.99.2", .priority = "4 - Warning", .nodeName = "$A", .message = "from $A via $R: $1"},
      {.oid = "1.3.6.1.4.1.6813.99.3", .priority = "4 - Warning", .nodeName = "$e", .message = "looked up"},
  });
  ReadDb_Trap(srv);

  // v1 generic linkDown: enterprise, agent address, generic 2, specific 0, time stamp, variables.
  trap({"-v1", "-c", "public", target, "1.3.6.1.4.1.9", "10.1.2.3", "2", "0", "4711",
        "1.3.6.1.2.1.2.2.1.1.3", "i", "3", "1.3.6.1.2.1.2.2.1.7.3", "i", "2"}, 2);
  // v1 enterprise-specific 17 of enterprise 1.3.6.1.4.1.9.
  trap({"-v1", "-c", "public", target, "1.3.6.1.4.1.9", "10.1.2.3", "6", "17", "100",
        "1.3.6.1.4.1.9.1", "i", "2", "1.3.6.1.4.1.9.2", "s", "fan\tfailed"}, 3);
  // v2c with a DateAndTime in hex (year 2100: 08 34) and an unlisted enumeration value.
  trap({"-v2c", "-c", "public", target, "500", "1.3.6.1.4.1.6813.99.1",
        "1.3.6.1.4.1.6813.99.1.1", "s", "disk", "1.3.6.1.4.1.6813.99.1.2", "x", "0834010203040500",
        "1.3.6.1.4.1.6813.99.1.3", "i", "7"}, 4);
  // v2c carrying snmpTrapAddress.
  trap({"-v2c", "-c", "public", target, "", "1.3.6.1.4.1.6813.99.2", "1.3.6.1.6.3.18.1.3.0", "a", "192.0.2.7",
        "1.3.6.1.4.1.6813.99.2.1", "u", "42"}, 5);
  // v2c whose node name is the reverse look-up of the sender.
  trap({"-v2c", "-c", "public", target, "", "1.3.6.1.4.1.6813.99.3"}, 6);
  ASSERT_EQ(srv.traps.InTrapNext, 6);
  EXPECT_EQ(srv.traps.slot(1).InTrapSysUpTime, "4711");
  EXPECT_EQ(srv.traps.slot(4).InTrapSourceAgent, "192.0.2.7");
  EXPECT_EQ(srv.traps.slot(4).InTrapVarList(1).varType, "6");  // "u" is sent as Gauge32

  const auto logged = check();
  ASSERT_EQ(logged.size(), 5u);
  const std::string at = "2024-03-15 10:30:05";
  EXPECT_EQ(logged[0], (LoggedEvent{logged[0].index, at, "3 - Minor", "10.1.2.3",
                                    "Link 3 is down on 127.0.0.1 up 4711 (linkDown 1.3.6.1.2.1.11.0.2, public)",
                                    "SNMP Trap"}));
  EXPECT_EQ(logged[1], (LoggedEvent{logged[1].index, at, "2 - Major", "core-router", "major: fan failed", "SNMP Trap"}));
  EXPECT_EQ(logged[2], (LoggedEvent{logged[2].index, at, "5 - Normal", "127.0.0.1",
                                    "disk at 2100-01-02 03:04:05 [7] <><> 2100-01-02 03:04:051", "SNMP Trap"}));
  EXPECT_EQ(logged[3], (LoggedEvent{logged[3].index, at, "4 - Warning", "192.0.2.7",
                                    "from 192.0.2.7 via 127.0.0.1: 42", "SNMP Trap"}));
  EXPECT_EQ(logged[4].nodeName, "localhost");
  EXPECT_EQ(srv.traps.InTrapNext, 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TrapReceiverTest, UndefinedTrapIsSkippedOrLoggedWithItsIdentifier) {
  ReadDb_Trap(srv);
  const std::vector<std::string> undefined{"-v1", "-c", "public", target, "1.3.6.1.4.1.9", "10.1.2.3", "6", "1", "0",
                                           "1.3.6.1.2.1.2.2.1.1", "i", "3"};
  srv.traps.SkipTrapsNotDef = true;
  trap(undefined, 2);
  EXPECT_TRUE(check().empty());

  srv.traps.SkipTrapsNotDef = false;
  trap(undefined, 2);
  const auto logged = check();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].priority, "5 - Normal");
  EXPECT_EQ(logged[0].nodeName, "127.0.0.1");
  EXPECT_EQ(logged[0].message, "enterprises.9.0.1, [1]1.3.6.1.2.1.2.2.1.1(Integer): 3 ");
}

TEST_F(TrapReceiverTest, InformIsAnsweredOnlyWithTheRightCommunityAndOtherCommunitiesAreTracedNotReported) {
  ReadDb_Trap(srv);
  srv.settings.DebugMode = "Event Sources";
  EXPECT_EQ(run("snmpinform", {"-v2c", "-c", "public", "-r", "0", "-t", kAnswerWait, target, "",
                               "1.3.6.1.4.1.6813.99.7", "1.3.6.1.4.1.6813.99.7.1", "s", "hello"}),
            0);
  EXPECT_EQ(srv.traps.InTrapNext, 2);
  EXPECT_EQ(srv.traps.slot(1).InTrapOid, "1.3.6.1.4.1.6813.99.7");
  EXPECT_NE(dir.read("Debug/Event_SnmpTrap.txt").find("InTrapVersion(1)=SNMPv2Inform\r\nInTrapOid(1)=1.3.6.1.4.1.6813.99.7"),
            std::string::npos);

  // Letter case counts: "Public" is refused, the inform times out.
  EXPECT_NE(run("snmpinform", {"-v2c", "-c", "Public", "-r", "0", "-t", "1", target, "", "1.3.6.1.4.1.6813.99.7"}), 0);
  EXPECT_EQ(srv.traps.InTrapNext, 2);
  // A v1 trap of another community is dropped too: no report, one line of the trap trace for each,
  // which names the sender but never the community.
  ASSERT_EQ(run("snmptrap", {"-v1", "-c", "private", target, "1.3.6.1.4.1.9", "10.1.2.3", "2", "0", "0"}), 0);
  const std::string dropped = " Trap from 127.0.0.1 dropped: its community is not the trap receiver's.";
  auto droppedLines = [&] {
    const std::string trace = dir.read("Debug/Event_SnmpTrap.txt");
    std::size_t n = 0;
    for (auto at = trace.find(dropped); at != std::string::npos; at = trace.find(dropped, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(pump([&] { return droppedLines() == 2; })) << dir.read("Debug/Event_SnmpTrap.txt");
  EXPECT_EQ(dir.read("Debug/Event_SnmpTrap.txt").find("private"), std::string::npos);
  EXPECT_EQ(srv.traps.InTrapNext, 2);
  reportDrops(srv);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(TrapReceiverTest, SendRequestTrapWritesTheQueueLine) {
  const std::string oid(kSendMessageRequestTrapOid);
  auto request = [&](const std::string& fifth, const std::string& kind) {
    return std::vector<std::string>{"-v2c", "-c", "public", target, "", oid,
                                    oid + ".1", "s", kind, oid + ".2", "s", "op",
                                    oid + ".3", "s", "Duty\tpager", oid + ".4", "s", "555-1234",
                                    oid + ".5", "i", fifth, oid + ".6", "s", "",
                                    oid + ".7", "s", "2", oid + ".8", "s", "Disk full\r\non /var"};
  };
  trap(request("2", "3"), [&] { return !dir.read("SnmpMess.log").empty(); });
  EXPECT_EQ(srv.traps.InTrapNext, 1);  // the request never becomes an event
  EXPECT_EQ(dir.read("SnmpMess.log"), "2024-03-15 10:30:05\tPagerAlfa\top\tDuty pager\t555-1234\t\t2\tDisk full>>on /var\r\n");

  trap(request("2", "03"), [&] { return !srv.drops.counts.empty(); });  // no receiver kind: not written, counted
  EXPECT_EQ(srv.traps.InTrapNext, 1);
  trap(request("1", "3"), 2);  // fifth variable 1: an ordinary trap
  EXPECT_EQ(srv.traps.InTrapNext, 2);
  EXPECT_EQ(srv.traps.slot(1).InTrapOid, oid);
  EXPECT_EQ(splitLines(dir.read("SnmpMess.log")).size(), 1u);
  reportDrops(srv);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], std::string(kSendRequestDropKind) + ": 1 dropped since the last check.");
}

TEST_F(TrapReceiverTest, FullBufferDropsCountsAndLeavesInformsUnanswered) {
  auto peer = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(peer.ok());
  const Endpoint to = *srv.traps.snmpManager.localEndpoint();
  auto send = [&](const snmp::Message& m) {
    auto wire = snmp::encodeMessage(m);
    ASSERT_TRUE(wire.ok());
    ASSERT_TRUE(peer->sendTo({reinterpret_cast<const char*>(wire->data()), wire->size()}, to).ok());
  };
  // Hostile input first: garbage is reported, an SNMPv3-looking message is dropped quietly.
  ASSERT_TRUE(peer->sendTo("\x30\x03\x02\x01", to).ok());
  ASSERT_TRUE(peer->sendTo(std::string("\x30\x05\x02\x01\x03\x04\x00", 7), to).ok());
  for (int i = 1; i <= 300; ++i) {
    send(snmp::makeTrapV2("public", i, 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 9}, {}));
    if (i % 20 == 0)  // within what the socket's receive buffer holds
      ASSERT_TRUE(pump([&] { return srv.traps.InTrapNext > i; })) << i;
  }
  ASSERT_EQ(srv.traps.InTrapNext, 301);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: snmpManager_Error)"), std::string::npos) << errors()[0];

  send(snmp::makeTrapV2("public", 301, 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 9}, {}));
  send(snmp::makeInform("public", 302, 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 9}, {}));
  ASSERT_TRUE(pump([&] { return srv.drops.counts[std::string(kTrapBufferDropKind)] == 2; }));
  auto answer = peer->receiveFrom();
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(answer->has_value());  // not answered
  reportDrops(srv);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], std::string(kTrapBufferDropKind) + ": 2 dropped since the last check.");

  // Send requests that a full buffer drops are said among its drops: a v2c and a v1 one; not a trap of
  // their identifier whose fifth variable is no 2, nor one of another community, nor a plain trap.
  const snmp::Oid requestOid{1, 3, 6, 1, 4, 1, 6813, 1, 14, 2, 0, 1};
  const auto vars = [&](std::int32_t fifth) {
    std::vector<snmp::VarBind> out;
    for (std::uint32_t k = 1; k <= 8; ++k) {
      const auto name = snmp::Oid::parse(requestOid.toString() + "." + std::to_string(k));
      EXPECT_TRUE(name.ok());
      out.push_back({name.valueOr(snmp::Oid{}),
                     k == 5 ? snmp::Value::integer(fifth) : snmp::Value::octetString(k == 1 ? "3" : "x")});
    }
    return out;
  };
  // The once-a-check report of drops, alone.
  const auto report = [&] {
    log.entries.clear();
    reportDrops(srv);
    const std::vector<std::string> said = warnings();
    log.entries.clear();
    return said;
  };
  const std::string kind(kTrapBufferDropKind);
  send(snmp::makeTrapV2("public", 303, 0, requestOid, vars(2)));
  send(snmp::makeTrapV1("public", {snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 1, 14, 2}, {127, 0, 0, 1}, 6, 1, 0}, vars(2)));
  send(snmp::makeTrapV2("public", 304, 0, requestOid, vars(1)));
  send(snmp::makeTrapV2("other", 305, 0, requestOid, vars(2)));
  send(snmp::makeTrapV2("public", 306, 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 9}, {}));
  ASSERT_TRUE(pump([&] { return srv.drops.counts[kind] == 5; }));
  EXPECT_EQ(report(), std::vector<std::string>{kind + ": 5 dropped since the last check. 2 of them were send requests."});
  EXPECT_TRUE(dir.read("SnmpMess.log").empty()) << "a dropped request is not written";
  send(snmp::makeTrapV2("public", 307, 0, requestOid, vars(2)));
  ASSERT_TRUE(pump([&] { return srv.drops.counts[kind] == 1; }));
  EXPECT_EQ(report(), std::vector<std::string>{kind + ": 1 dropped since the last check. 1 of them was a send request."});

  // After the check the buffer takes traps again, and an inform is answered.
  WriteSnmpTrapEventsToEventList(srv);
  EXPECT_EQ(srv.events.InEventsCount, 1);  // 300 alike: one event
  send(snmp::makeInform("public", 303, 0, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 9}, {}));
  std::optional<Datagram> got;
  bool receiveFailed = false;
  ASSERT_TRUE(pump([&] {
    auto r = peer->receiveFrom();
    receiveFailed = !r.ok();
    if (r.ok()) got = *r;
    return receiveFailed || got.has_value();
  }));
  ASSERT_FALSE(receiveFailed);
  ASSERT_TRUE(got.has_value());
  auto decoded = snmp::decodeMessage({reinterpret_cast<const std::uint8_t*>(got->bytes.data()), got->bytes.size()});
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->pdu.type, snmp::PduType::Response);
  EXPECT_EQ(decoded->pdu.requestId, 303);
  EXPECT_EQ(srv.traps.InTrapNext, 2);
}

}  // namespace
}  // namespace kestrova
