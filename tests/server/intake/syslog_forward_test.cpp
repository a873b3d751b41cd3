// Forwarding of accepted syslog events as SysLogFwdTrap to a manager socket on loopback, in simulated
// time: the three forms, their fields and bindings, settings read per event, informs awaited and lost.
#include <gtest/gtest.h>

#include "platform/snmp/message.h"
#include "server/runtime/errors.h"
#include "tests/server/intake/syslog_fixture.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// Sends syslog datagrams to a UDP listener, drains the buffer into the event list and reads what
// arrives at a socket playing the SNMP manager. Forwarding settings go through the Event_SysLog
// row and must be stored before the drain that should use them. Time is simulated, so resends and
// losses come as soon as WaitMs moves on. Failed sends and lost informs become error entries only
// with reportDrops.
class SysLogForwardTest : public SysLogFixture {
 protected:
  // The base SetUp creates the database these settings are written to, so it comes first.
  // TrapIpAddress keeps its initial value, which leads to 127.0.0.1.
  void SetUp() override {
    SysLogFixture::SetUp();
    listener = openUdp(kSysLog1);
    manager = bindLowPort();
    setNumber("TrapUdpPort", manager.localEndpoint()->port);
  }
  void forwardOn(const std::string& protocol) {
    setFlag("ForwardSysLogAsTrap", true);
    setText("TrapProtocol", protocol);
  }
  // Waits for an exact count, so the buffer must be empty on entry; the final write empties it
  // again. That write also forwards the messages, so received() has nothing new before it. A
  // failed ASSERT leaves this helper, not the test.
  void drain(const std::vector<std::string>& payloads, const std::string& from = "127.0.0.1") {
    s.events.clear();
    for (const auto& p : payloads) sendUdp(listener, p, from);
    ASSERT_TRUE(pumpUntil([&] { return buffered() == static_cast<int>(payloads.size()); }));
    WriteSysLogEventsToEventList(s);
  }
  // Every notification waiting at the manager, with the address it came from.
  std::vector<std::pair<snmp::Message, Endpoint>> received() {
    std::vector<std::pair<snmp::Message, Endpoint>> out;
    // Reading on until nothing is left empties the socket, so a later call returns only newer
    // notifications. An undecodable datagram fails the test but does not stop the loop.
    for (;;) {
      auto got = manager.receiveFrom();
      if (!got.ok() || !got->has_value()) return out;
      const std::string& b = (*got)->bytes;
      auto m = snmp::decodeMessage(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
      EXPECT_TRUE(m.ok()) << m.error().description;
      if (m.ok()) out.emplace_back(*m, (*got)->from);
    }
  }
  static std::vector<snmp::VarBind> syslogBinds(const std::string& node, int priority, const std::string& message) {
    return {{kSysLogFwdNodeName, snmp::Value::octetString(node)},
            {kSysLogFwdPriority, snmp::Value::integer(priority)},
            {kSysLogFwdMessage, snmp::Value::octetString(message)}};
  }

  Endpoint listener;
  UdpSocket manager;
};

// PRI 34 is 4 * 8 + 2, hence priority 2. The tab arrives as a blank in the forwarded text.
const std::string kSu = "<34>Oct 11 22:14:15 mymachine su: 'su root'\tfailed";

TEST_F(SysLogForwardTest, OffSendsNothingAndTheSwitchAppliesFromTheNextEvent) {
  drain({kSu});
  EXPECT_EQ(s.events.count(), 1);
  EXPECT_TRUE(received().empty());
  forwardOn("SNMPv1 Trap");
  drain({kSu});
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(errors(), "");
}

// Messages are forwarded, not list entries: three equal ones make one event but three traps.
TEST_F(SysLogForwardTest, V1TrapCarriesTheSyslogSenderAndEveryDuplicateIsForwarded) {
  forwardOn("SNMPv1 Trap");
  setText("TrapCommunity", "syslog-c");
  clock.advance(std::chrono::milliseconds(12'340));  // 12 whole seconds since the start
  drain({kSu, kSu, kSu}, "127.0.0.2");
  EXPECT_EQ(s.events.count(), 1);
  const auto got = received();
  ASSERT_EQ(got.size(), 3u);
  const snmp::Message& m = got[0].first;
  EXPECT_EQ(m.version, snmp::Version::V1);
  EXPECT_EQ(m.community, "syslog-c");
  EXPECT_EQ(m.pdu.type, snmp::PduType::TrapV1);
  // Generic trap 6 means enterpriseSpecific, 2 is the specific number. Uptime is cut to whole
  // seconds before it becomes hundredths: 12.34 s gives 1200, not 1234.
  EXPECT_EQ(m.pdu.trap, (snmp::TrapV1Header{kServerTraps, {127, 0, 0, 2}, 6, 2, 1200}));
  EXPECT_EQ(m.pdu.varBinds, syslogBinds("mymachine", 2, "su: 'su root' failed"));
}

TEST_F(SysLogForwardTest, V2TrapAndAnyOtherProtocolText) {
  struct Case {
    const char* protocol;
    snmp::PduType type;
  };
  // The protocol text is matched exactly, case included: the empty and the lower-case text both go
  // out as a v1 trap.
  const Case kCases[] = {{"SNMPv2 Trap", snmp::PduType::TrapV2}, {"", snmp::PduType::TrapV1},
                         {"snmpv2 trap", snmp::PduType::TrapV1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.protocol);
    forwardOn(c.protocol);
    drain({"<36>warn text"});
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.pdu.type, c.type);
    if (c.type == snmp::PduType::TrapV2) {
      EXPECT_EQ(got[0].first.version, snmp::Version::V2c);
      auto binds = syslogBinds("127.0.0.1", 4, "warn text");
      // SNMPv2 carries uptime and trap identity as the first two bindings, in this order. Uptime
      // is 0 since less than a full second has passed.
      binds.insert(binds.begin(), {{snmp::kSysUpTime0, snmp::Value::timeTicks(0)},
                                   {snmp::kSnmpTrapOid0, snmp::Value::objectId(kSysLogFwdTrap)}});
      EXPECT_EQ(got[0].first.pdu.varBinds, binds);
    }
  }
}

TEST_F(SysLogForwardTest, TimeStampsAfterLongRuns) {
  SysLogForwardSettings f{true, "127.0.0.1", 162, "public", "SNMPv1 Trap"};
  auto v1 = buildSysLogFwdTrap(f, "127.0.0.1", "n", 1, "m", 21'474'836, 1);
  // 21,474,836 s * 100 still fits a signed 32-bit number; one second more gives 2,147,483,700,
  // over the limit of 2,147,483,647.
  EXPECT_EQ(v1->pdu.trap.timeStamp, 2147483600u);
  v1 = buildSysLogFwdTrap(f, "127.0.0.1", "n", 1, "m", 21'474'837, 1);
  EXPECT_EQ(v1->pdu.trap.timeStamp, 2147483647u);  // capped
  f.TrapProtocol = "SNMPv2 Trap";
  auto v2 = buildSysLogFwdTrap(f, "127.0.0.1", "n", 1, "m", 50'000'000, 1);
  EXPECT_EQ(v2->pdu.varBinds[0].value, snmp::Value::timeTicks(705'032'704u));  // 5e9 wraps at 2^32
}

TEST_F(SysLogForwardTest, InformAnsweredIsAcknowledgedWithoutResending) {
  forwardOn("SNMPv2 Inform");
  drain({kSu});
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.pdu.type, snmp::PduType::InformRequest);
  auto answer = snmp::encodeMessage(snmp::makeResponse(got[0].first));
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(manager.sendTo(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()), got[0].second).ok());
  // The answer is read only when the loop runs; the 5 s also give a resend the chance to show up.
  WaitMs(*loop, 5000);
  EXPECT_EQ(s.sysLog.forwarding.InformsAcknowledged, 1u);
  EXPECT_TRUE(s.sysLog.forwarding.informs.empty());
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(errors(), "");
}

TEST_F(SysLogForwardTest, InformNeverAnsweredIsResentThenReportedLost) {
  forwardOn("SNMPv2 Inform");
  drain({kSu});
  WaitMs(*loop, 6000);
  const auto got = received();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kInformTries));
  // The tries include the first sending and share one request id, so an answer to a later copy
  // still names the same inform.
  EXPECT_EQ(got[0].first.pdu.requestId, got[2].first.pdu.requestId);
  EXPECT_EQ(s.sysLog.forwarding.InformsLost, 1u);
  EXPECT_EQ(errors(), "") << "reported by the once-a-check report";
  reportDrops(s);
  const std::string port = std::to_string(manager.localEndpoint()->port);
  EXPECT_EQ(errors(), "[7101] Inform to 127.0.0.1:" + port + " not acknowledged (Module: ForwardSysLogAsTrap)\n");
  EXPECT_EQ(s.events.count(), 1);
}

TEST_F(SysLogForwardTest, APortAbove32767IsReachedFromItsStoredNegativeTwin) {
  const int offset = static_cast<int>(::getpid() * 7919 % 32000);
  // SetUp bound a low port, so this runs at least once, trying 33000 to 64999 until one is free.
  for (int i = 0; i < 32000 && manager.localEndpoint()->port < 32768; ++i) {
    auto high = UdpSocket::bind(Endpoint{"127.0.0.1", static_cast<std::uint16_t>(33000 + (offset + i) % 32000)});
    if (high.ok()) manager = high.take();
  }
  const int port = manager.localEndpoint()->port;
  ASSERT_GT(port, 32767);
  // Port 40000, for instance, is stored as -25536 and has to be read back as 40000.
  setNumber("TrapUdpPort", port - 65536);  // the only form the 16-bit column takes for such a port
  forwardOn("SNMPv1 Trap");
  drain({kSu});
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(errors(), "");
}

// A destination given by name is looked up: a name of /etc/hosts is reached.
TEST_F(SysLogForwardTest, ADestinationGivenByNameIsLookedUp) {
  forwardOn("SNMPv1 Trap");
  setText("TrapIpAddress", "localhost");
  drain({kSu});
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(errors(), "");
}

// Failures are reported once a check, however many messages failed: the first with their count (one
// failure alone as it came), and the events stay.
TEST_F(SysLogForwardTest, SendFailuresAreReportedOnceACheckWithTheirCountAndTheEventsStay) {
  forwardOn("SNMPv1 Trap");
  setText("TrapIpAddress", "no address, no name");  // a name would be asked of the machine's resolver
  const std::string notFound = "[11001] Host no address, no name not found: Name or service not known";
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::string reported;
  };
  // The three texts differ because equal messages would be merged into one event.
  const Case cases[] = {
      {"three messages", {kSu, "<34>second", "<34>third"},
       notFound + " (3 times since the last check) (Module: ForwardSysLogAsTrap)"},
      {"one message", {"<34>fourth"}, notFound + " (Module: ForwardSysLogAsTrap)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = ServerTest::errors().size();
    drain(c.messages);
    EXPECT_EQ(s.events.count(), static_cast<int>(c.messages.size()));
    EXPECT_EQ(ServerTest::errors().size(), before) << "nothing before the report";
    reportDrops(s);
    reportDrops(s);  // the next check's report has nothing more to say
    const auto entries = ServerTest::errors();
    ASSERT_EQ(entries.size(), before + 1) << errors();
    EXPECT_EQ(entries.back(), c.reported);
  }
  // One per report, not per message: four sends failed in two cases.
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
}

}  // namespace
}  // namespace kestrova::testing
