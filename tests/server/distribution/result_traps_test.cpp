// Result traps: the datagrams as our decoder reads them, and the real snmptrapd receiving them as
// SNMPv1 and SNMPv2c traps and answering an inform.
#include "server/distribution/result_traps.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "distribution_fixture.h"
#include "server/intake/trap_receiver.h"
#include "trap_peers.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
using snmp::PduType;

// Prepares one row in each list for the tests to forward: row 4 of the send list, a failed SMS,
// and row 2 of the buffer list, a numeric page that was sent. The simulated clock supplies the
// up-time in the traps, while the datagrams travel over real sockets.
class ResultTrapsTest : public DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    realTimeWaits = true;  // an inform's answer comes from snmptrapd
    SendRow& r = s.distribution.Send(4);
    r.Recv.Name = "Anna";
    r.Recv.Type = "PhoneMO";
    r.Recv.Mess = "<ID=905> link down";
    r.Recv.SendStatusInt = SendStatus::Failed;
    r.Recv.SendStatus = "MO-SMS: Error";
    BufferRow& b = s.distribution.Buffer(2);
    b.BufferRecv.Name = "Night";
    b.BufferRecv.Type = "PagerNum";
    b.BufferRecv.Mess = "psu";
    b.BufferRecv.SendStatusInt = SendStatus::Sent;
    b.BufferRecv.SendStatus = "PAGER NUM: ,,1# sent to pager.";
  }
  void forwardTo(std::uint16_t to, const std::string& protocol, bool on = true) { forwardResultTrapsTo(to, protocol, on); }
  // A manager socket on a low port and what arrives at it.
  void openManager() { ASSERT_NE(manager.port(), 0); }
  // Takes one datagram for each call, in order of arrival. A timeout, a failed receive or an empty
  // result gives nullopt; a datagram that cannot be decoded gives nullopt too, but also fails the
  // test.
  std::optional<snmp::Message> received(int timeoutMs = 2000) {
    pollfd p{manager.socket().fd(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    auto d = manager.socket().receiveFrom();
    if (!d.ok() || !d->has_value()) return std::nullopt;
    const auto& bytes = (*d)->bytes;
    auto m = snmp::decodeMessage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(m.ok());
    if (!m.ok()) return std::nullopt;
    return m.take();
  }

  TrapManager manager;
};

// The destination is valid and listening, so only the switch can keep the two kinds of trap back.
TEST_F(ResultTrapsTest, ForwardingOffSendsNothing) {
  openManager();
  forwardTo(manager.port(), "SNMPv1 Trap", false);
  ForwardSendStatus(s, 4, ListKind::SendList);
  ForwardReqAckStatus(s, 905, "Anna", 1, " ");
  EXPECT_FALSE(received(100).has_value());
}

TEST_F(ResultTrapsTest, AimedAtTheOwnTrapReceiverTheyAreReportedAndNeverSentNorTakenAsTraps) {
  // The receiver as opened, on every address and a port that fits the 16-bit column.
  for (int i = 0; i < 4000 && !s.traps.snmpManager.isOpen(); ++i) {
    // The ports tried run from 21000 to 31999, below the 32767 a signed 16-bit column can hold.
    // The process id spreads the starting points of parallel runs: id 1000 gives 13000 % 11000 =
    // 2000 and so starts at 23000, then tries 23001 and on.
    auto receiver = UdpSocket::bind({"0.0.0.0", static_cast<std::uint16_t>(21000 + (::getpid() * 13 + i) % 11000)});
    if (receiver.ok()) s.traps.snmpManager = receiver.take();
  }
  ASSERT_TRUE(s.traps.snmpManager.isOpen());
  s.traps.TrapServerCommunity = "nms";
  // A known starting value: a trap that is taken moves it on by one, one that is refused leaves
  // it.
  s.traps.InTrapNext = 1;
  const std::uint16_t port = s.traps.snmpManager.localEndpoint()->port;
  forwardTo(port, "SNMPv2 Trap");
  // Reports the clash once as a notice. It does not turn forwarding off, so ForwardSendStatus has
  // to recognise the destination itself, which the next step checks.
  CheckResultTrapTarget(s);
  const auto warnings = log.withId(EventId::Notice);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "Result traps are not sent: their destination 127.0.0.1:" + std::to_string(port) +
                                  " is this server's own trap receiver. Set another destination or turn forwarding off.");
  ForwardSendStatus(s, 4, ListKind::SendList);
  // poll returning 0 means the wait ran out with nothing to read at the receiver's socket.
  pollfd p{s.traps.snmpManager.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "nothing sent to the own receiver";

  // Should one come anyway (an address the check does not know), the receiver takes no trap from the
  // server's own sockets; the same trap from another socket is taken.
  auto own = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(own.ok());
  // The receiver knows the server's own traps by the sending socket's endpoint, so the socket has
  // to be in place before the trap is handed over.
  s.distribution.ownTrapSocket = own.take();
  const auto trap = snmp::makeTrapV2("nms", 7, 100, kServerTraps.child({0, 1}),
                                     sendStatusVarBinds("Anna", "link down", "PhoneMO", 3, "MO-SMS: Error"));
  // Handed to the receiver directly, without the network, so the sender's endpoint can be chosen.
  // The two calls differ in nothing else.
  snmpManager_Trap(s, trap, *s.distribution.ownTrapSocket->localEndpoint());
  EXPECT_EQ(s.traps.InTrapNext, 1) << "not taken";
  // Any other port will do. At 65535 adding one would wrap to 0, so 1 is used instead.
  snmpManager_Trap(s, trap, Endpoint{"127.0.0.1", static_cast<std::uint16_t>(port == 65535 ? 1 : port + 1)});
  EXPECT_EQ(s.traps.InTrapNext, 2) << "taken";

  // Notices add up in the log, so a count still at 1 means this second check added none.
  forwardTo(port + 1u, "SNMPv2 Trap");
  CheckResultTrapTarget(s);
  EXPECT_EQ(log.withId(EventId::Notice).size(), 1u) << "another port is no report";
}

// A destination given by name is looked up: a name of /etc/hosts is reached, and is known as the own
// trap receiver when it names this machine; a text that is no name and no address is reported as a
// host not found.
TEST_F(ResultTrapsTest, ADestinationGivenByNameIsLookedUp) {
  openManager();
  forwardTo(manager.port(), "SNMPv2 Trap");
  // Comes after forwardTo, which sets a destination of its own; only the address column is
  // replaced here and the port stays.
  setCheckInterval({{"TrapIpAddress", v("localhost")}});
  ForwardSendStatus(s, 4, ListKind::SendList);
  const auto m = received();
  ASSERT_TRUE(m.has_value()) << ::testing::PrintToString(errors());
  EXPECT_EQ(m->pdu.type, PduType::TrapV2);

  // The receiver listens on every address, so a name that resolves to this machine, with the same
  // port, means the receiver itself.
  for (int i = 0; i < 4000 && !s.traps.snmpManager.isOpen(); ++i) {
    auto receiver = UdpSocket::bind({"0.0.0.0", static_cast<std::uint16_t>(21000 + (::getpid() * 17 + i) % 11000)});
    if (receiver.ok()) s.traps.snmpManager = receiver.take();
  }
  ASSERT_TRUE(s.traps.snmpManager.isOpen());
  const std::uint16_t port = s.traps.snmpManager.localEndpoint()->port;
  setCheckInterval({{"TrapUdpPort", v(static_cast<int>(port))}});
  CheckResultTrapTarget(s);
  ASSERT_EQ(log.withId(EventId::Notice).size(), 1u);
  // The notice shows the destination as it was entered, localhost, not the address it resolved to.
  EXPECT_NE(log.withId(EventId::Notice)[0].text.find("their destination localhost:" + std::to_string(port) + " is this"),
            std::string::npos)
      << log.withId(EventId::Notice)[0].text;
  ForwardSendStatus(s, 4, ListKind::SendList);
  pollfd p{s.traps.snmpManager.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "nothing sent to the own receiver";
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());

  // A failed lookup is an error and not a notice, and it names the procedure that tried to send.
  setCheckInterval({{"TrapIpAddress", v("no name, no address")}});
  ForwardSendStatus(s, 4, ListKind::SendList);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].starts_with("[11001] Host no name, no address not found: ")) << errors()[0];
  EXPECT_TRUE(errors()[0].ends_with(" (Module: ForwardSendStatus)")) << errors()[0];
}

// Only the exact protocol words select another form. An empty setting and "snmpv2 trap" in lower
// case both give an SNMPv1 trap.
TEST_F(ResultTrapsTest, SnmpV1FormForEveryOtherProtocolWord) {
  openManager();
  for (const std::string protocol : {"SNMPv1 Trap", "", "snmpv2 trap"}) {
    SCOPED_TRACE(protocol);
    forwardTo(manager.port(), protocol);
    // 300 days are 2592000000 hundredths of a second, more than a signed 32-bit number holds, so
    // the SNMPv1 stamp stays at its limit. Each pass adds another 300 days and must show the same
    // value.
    clock.advance(std::chrono::hours(24 * 300));  // the time stamp stops at 2147483647
    ForwardSendStatus(s, 4, ListKind::SendList);
    const auto m = received();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, snmp::Version::V1);
    EXPECT_EQ(m->community, "nms");
    EXPECT_EQ(m->pdu.type, PduType::TrapV1);
    EXPECT_EQ(m->pdu.trap.enterprise, kServerTraps);
    // Generic trap 6 means enterprise-specific: the kind of trap is then given by the enterprise
    // and the specific number 1, which the SNMPv2 form joins into the OID ending in 0.1.
    EXPECT_EQ(m->pdu.trap.genericTrap, 6);
    EXPECT_EQ(m->pdu.trap.specificTrap, 1);
    EXPECT_EQ(m->pdu.trap.timeStamp, 2147483647u);
    EXPECT_EQ(m->pdu.varBinds, sendStatusVarBinds("Anna", "<ID=905> link down", "PhoneMO", 3, "MO-SMS: Error"));
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(ResultTrapsTest, SnmpV2FormCarriesUpTimeAndTrapOid) {
  openManager();
  forwardTo(manager.port(), "SNMPv2 Trap");
  // Here the same 300 days are not capped, as 2592000000 fits an unsigned 32-bit number. The extra
  // 700ms would add 70 hundredths; they are missing from the expected value because up-time counts
  // whole seconds.
  clock.advance(std::chrono::hours(24 * 300) + 700ms);
  ForwardSendStatus(s, 2, ListKind::BufferList);
  auto m = received();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, snmp::Version::V2c);
  EXPECT_EQ(m->pdu.type, PduType::TrapV2);
  // Up-time and trap OID come first, then the five values of the result. Index 4 is therefore the
  // third of these, the kind of receiver.
  ASSERT_EQ(m->pdu.varBinds.size(), 7u);
  EXPECT_EQ(m->pdu.varBinds[0].value.asUnsigned32(), 2592000000u);
  EXPECT_EQ(m->pdu.varBinds[1].value.asOid(), kServerTraps.child({0, 1}));
  EXPECT_EQ(m->pdu.varBinds[4].value.asInteger(), 2) << "a numeric pager is kind 2";

  ForwardReqAckStatus(s, 905, "Anna", 2, "on site");
  m = received();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->pdu.varBinds[1].value.asOid(), kServerTraps.child({0, 3}));
  // Without the two leading bindings the rest must equal the acknowledgement's own list.
  const std::vector<snmp::VarBind> own(m->pdu.varBinds.begin() + 2, m->pdu.varBinds.end());
  EXPECT_EQ(own, reqAckStatusVarBinds(905, "Anna", 2, "on site"));
}

// Two calls with a row number out of range and one inform without an answer: each adds one error,
// in this order.
TEST_F(ResultTrapsTest, ErrorsAreReportedAndSendNothing) {
  openManager();
  forwardTo(manager.port(), "SNMPv1 Trap");
  // Row numbers start at 1, so 0 is refused as well as 101.
  ForwardSendStatus(s, 101, ListKind::SendList);
  ForwardSendStatus(s, 0, ListKind::BufferList);
  // The send waits for an answer that never comes, so the limit is shortened before the inform is
  // sent.
  s.distribution.informTimeoutMs = 100;
  forwardTo(manager.port(), "SNMPv2 Inform");  // the manager socket never answers
  ForwardSendStatus(s, 4, ListKind::SendList);
  // The first datagram in the socket is the inform, which shows that the two refused calls sent
  // nothing.
  const auto inform = received();
  ASSERT_TRUE(inform.has_value());
  EXPECT_EQ(inform->pdu.type, PduType::InformRequest);
  const auto texts = errors();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("(Module: ForwardSendStatus)"), std::string::npos);
  EXPECT_NE(texts[2].find("No answer to the inform"), std::string::npos) << texts[2];
}

TEST_F(ResultTrapsTest, SnmptrapdReceivesV1AndV2cTrapsAndAnswersTheInform) {
  TrapDaemon daemon("nms");
  ASSERT_TRUE(daemon.ready()) << daemon.both();
  // An up-time of 123 seconds is 12300 hundredths, which snmptrapd prints as 0:02:03.00.
  clock.advance(123s);

  forwardTo(daemon.port(), "SNMPv1 Trap");
  ForwardSendStatus(s, 4, ListKind::SendList);
  // In the result trap the third value is the receiver's kind, 1 for PhoneMO, and the fourth the
  // send status, 3 for failed.
  EXPECT_TRUE(daemon.saw("TRAP, SNMP v1, community nms\n"
                           "\t.1.3.6.1.4.1.6813.1.10.2 Enterprise Specific Trap (1) Uptime: 0:02:03.00\n"
                           "\t.1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Anna\""
                           "\t.1.3.6.1.4.1.6813.1.10.1.3.2 = STRING: \"<ID=905> link down\""
                           "\t.1.3.6.1.4.1.6813.1.10.1.3.3 = INTEGER: 1"
                           "\t.1.3.6.1.4.1.6813.1.10.1.3.4 = INTEGER: 3"
                           "\t.1.3.6.1.4.1.6813.1.10.1.3.5 = STRING: \"MO-SMS: Error\"\n"))
      << daemon.both();

  forwardTo(daemon.port(), "SNMPv2 Trap");
  ForwardReqAckStatus(s, 905, "Anna", 1, " ");
  EXPECT_TRUE(daemon.saw(".1.3.6.1.2.1.1.3.0 = Timeticks: (12300) 0:02:03.00\t"
                           ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.6813.1.10.2.0.3\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.1 = INTEGER: 905\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.2 = STRING: \"Anna\"\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.3 = INTEGER: 1\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.4 = STRING: \" \"\n"))
      << daemon.both();

  // An inform has to be answered by its receiver, and a missing answer is reported as an error. An
  // empty error list therefore shows that snmptrapd's reply arrived and was accepted.
  forwardTo(daemon.port(), "SNMPv2 Inform");
  ForwardSendStatus(s, 2, ListKind::BufferList);
  EXPECT_TRUE(errors().empty()) << "the inform was answered";
  EXPECT_TRUE(daemon.saw(".1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Night\"")) << daemon.both();
}

}  // namespace
}  // namespace kestrova::testing
