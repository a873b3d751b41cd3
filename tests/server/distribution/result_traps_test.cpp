// Result traps: the datagrams as our decoder reads them, and the real snmptrapd receiving them as
// SNMPv1 and SNMPv2c traps and answering an inform.
#include "server/distribution/result_traps.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "distribution_fixture.h"
#include "trap_peers.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
using snmp::PduType;

class ResultTrapsTest : public DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    SendRow& r = s.distribution.Send(4);
    r.RecvName = "Anna";
    r.RecvType = "PhoneMO";
    r.RecvMess = "<ID=905> link down";
    r.RecvSendStatusInt = SendStatus::Failed;
    r.RecvSendStatus = "MO-SMS: Error";
    BufferRow& b = s.distribution.Buffer(2);
    b.BufferRecvName = "Night";
    b.BufferRecvType = "PagerNum";
    b.BufferRecvMess = "psu";
    b.BufferRecvSendStatusInt = SendStatus::Sent;
    b.BufferRecvSendStatus = "PAGER NUM: ,,1# sent to pager.";
  }
  void forwardTo(std::uint16_t to, const std::string& protocol, bool on = true) { forwardResultTrapsTo(to, protocol, on); }
  // A manager socket on a low port and what arrives at it.
  void openManager() { ASSERT_NE(manager.port(), 0); }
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

TEST_F(ResultTrapsTest, ForwardingOffSendsNothing) {
  openManager();
  forwardTo(manager.port(), "SNMPv1 Trap", false);
  ForwardSendStatus(s, 4, ListKind::SendList);
  ForwardReqAckStatus(s, 905, "Anna", 1, " ");
  EXPECT_FALSE(received(100).has_value());
}

TEST_F(ResultTrapsTest, SnmpV1FormForEveryOtherProtocolWord) {
  openManager();
  for (const std::string protocol : {"SNMPv1 Trap", "", "snmpv2 trap"}) {
    SCOPED_TRACE(protocol);
    forwardTo(manager.port(), protocol);
    clock.advance(std::chrono::hours(24 * 300));  // the time stamp stops at 2147483647
    ForwardSendStatus(s, 4, ListKind::SendList);
    const auto m = received();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, snmp::Version::V1);
    EXPECT_EQ(m->community, "nms");
    EXPECT_EQ(m->pdu.type, PduType::TrapV1);
    EXPECT_EQ(m->pdu.trap.enterprise, kServerTraps);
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
  clock.advance(std::chrono::hours(24 * 300) + 700ms);
  ForwardSendStatus(s, 2, ListKind::BufferList);
  auto m = received();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, snmp::Version::V2c);
  EXPECT_EQ(m->pdu.type, PduType::TrapV2);
  ASSERT_EQ(m->pdu.varBinds.size(), 7u);
  EXPECT_EQ(m->pdu.varBinds[0].value.asUnsigned32(), 2592000000u);
  EXPECT_EQ(m->pdu.varBinds[1].value.asOid(), kServerTraps.child({0, 1}));
  EXPECT_EQ(m->pdu.varBinds[4].value.asInteger(), 2) << "a numeric pager is kind 2";

  ForwardReqAckStatus(s, 905, "Anna", 2, "on site");
  m = received();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->pdu.varBinds[1].value.asOid(), kServerTraps.child({0, 3}));
  const std::vector<snmp::VarBind> own(m->pdu.varBinds.begin() + 2, m->pdu.varBinds.end());
  EXPECT_EQ(own, reqAckStatusVarBinds(905, "Anna", 2, "on site"));
}

TEST_F(ResultTrapsTest, ErrorsAreReportedAndSendNothing) {
  openManager();
  forwardTo(manager.port(), "SNMPv1 Trap");
  ForwardSendStatus(s, 101, ListKind::SendList);
  ForwardSendStatus(s, 0, ListKind::BufferList);
  s.distribution.informTimeoutMs = 100;
  forwardTo(manager.port(), "SNMPv2 Inform");  // the manager socket never answers
  ForwardSendStatus(s, 4, ListKind::SendList);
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
  clock.advance(123s);

  forwardTo(daemon.port(), "SNMPv1 Trap");
  ForwardSendStatus(s, 4, ListKind::SendList);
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

  forwardTo(daemon.port(), "SNMPv2 Inform");
  ForwardSendStatus(s, 2, ListKind::BufferList);
  EXPECT_TRUE(errors().empty()) << "the inform was answered";
  EXPECT_TRUE(daemon.saw(".1.3.6.1.4.1.6813.1.10.1.3.1 = STRING: \"Night\"")) << daemon.both();
}

}  // namespace
}  // namespace kestrova::testing
