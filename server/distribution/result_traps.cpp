/*
 * Turns delivery results and acknowledgements into SNMP varbinds and sends them to the one
 * configured destination. ForwardSendStatus and ForwardReqAckStatus build the varbinds and hand
 * them to forward, which reads the settings, stops when forwarding is off or the destination is
 * this server's own trap receiver, and picks SNMPv1 trap, v2c trap or inform from the protocol
 * text. The sockets and the request id counter stay in s.distribution between sends. An inform
 * runs the server's loop while it waits, so other handlers can change server state before the call
 * returns.
 */
#include "server/distribution/result_traps.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/resolver.h"
#include "server/distribution/check_interval_row.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

using snmp::Oid;
using SnmpValue = snmp::Value;
using snmp::VarBind;

const Oid kSendStatusBase{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 3};
const Oid kReqAckBase{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 7};

inline constexpr int kWaitSliceMs = 20;

struct TrapSettings {
  bool ForwardSendStatusAsTrap{};
  std::string TrapIpAddress;
  std::uint16_t TrapUdpPort{};
  std::string TrapCommunity;
  std::string TrapProtocol;
};

// Every column is read before the caller looks at the on/off flag, so an unreadable address or
// port is an error even while forwarding is off.
Result<TrapSettings> readTrapSettings(Server& s) {
  const auto row = TRY(checkIntervalRow(s));
  Recordset& rs = *row;
  TrapSettings t;
  t.ForwardSendStatusAsTrap = TRY(rs.boolean("ForwardSendStatusAsTrap"));
  t.TrapIpAddress = TRY(rs.text("TrapIpAddress"));
  t.TrapUdpPort = TRY(readPort(rs, "TrapUdpPort"));
  t.TrapCommunity = TRY(rs.text("TrapCommunity"));
  t.TrapProtocol = TRY(rs.text("TrapProtocol"));
  return t;
}

// The destination with its address: a name is looked up beside the loop, at most kPeerLookupLimit.
Result<Endpoint> trapDestination(Server& s, const TrapSettings& t) {
  std::string address = TRY(ipv4BesideLoop(s.loop, s.lookups, t.TrapIpAddress, kPeerLookupLimit));
  return Endpoint{std::move(address), t.TrapUdpPort};
}

// The destination reaches this server's own trap receiver.
bool aimedAtOwnReceiver(Server& s, const Endpoint& to) {
  if (!s.traps.snmpManager.isOpen()) return false;
  const auto receiver = s.traps.snmpManager.localEndpoint();
  if (!receiver.ok() || receiver->port != to.port) return false;
  // A receiver bound to the wildcard address is reached at each address of this machine, so the
  // destination is compared with those; one bound to a single address is matched by that text
  // alone.
  return receiver->address == to.address || (receiver->address == "0.0.0.0" && isOwnAddress(to.address));
}

Oid child(const Oid& base, std::uint32_t n) { return base.child(n); }

// Whole seconds since the service started, times 100.
std::uint64_t upTimeTicks(const Server& s) {
  // The cast cuts to whole seconds first: 12.9 s gives 1200, not 1290. A clock set back before the
  // start gives 0 instead of a huge unsigned number.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s.clock.now() - s.cycle.StartTime).count();
  return secs <= 0 ? 0 : static_cast<std::uint64_t>(secs) * 100;
}

// Prefers the agent's open socket, so traps leave from its port; otherwise a socket on a port the
// system picks is bound once and kept. The pointer leads into server state and is not the caller's
// to free.
Result<UdpSocket*> trapSocket(Server& s) {
  DistributionState& d = s.distribution;
  if (s.agent.snmpAgent.isOpen()) return &s.agent.snmpAgent;
  if (!d.ownTrapSocket || !d.ownTrapSocket->isOpen()) d.ownTrapSocket = TRY(UdpSocket::bind({"0.0.0.0", 0}));
  return &*d.ownTrapSocket;
}

// The v1 header names the sender by address, but a socket bound to the wildcard has none to give,
// so the machine's address is used. Text that is no IPv4 address leaves 0.0.0.0.
snmp::Ipv4 agentAddress(const UdpSocket& socket) {
  std::string address = "0.0.0.0";
  if (auto local = socket.localEndpoint(); local.ok()) address = local->address;
  if (address == "0.0.0.0") address = machineAddress();
  snmp::Ipv4 out{};
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) == 1) std::memcpy(out.data(), &a.s_addr, 4);
  return out;
}

// Hands out the stored id and moves the counter on; 2147483647 is still used, then 1 follows, as
// adding to it would overflow the signed type.
std::int32_t nextRequestId(Server& s) {
  std::int32_t& id = s.distribution.nextRequestId;
  const std::int32_t out = id;
  id = id >= 2147483647 ? 1 : id + 1;
  return out;
}

// One pass of the server's loop that waits at most a slice, so listeners stay served while the answer
// is awaited. Counting passes bounds the wait whatever the clock does.
void waitSlice(Server& s) { s.loop.runOnce(kWaitSliceMs); }

// An InformRequest, sent from a socket of its own and sent again once; the answer (a Response with
// the same request id) is awaited in 20 ms passes of the server's loop, at most two attempts of
// informTimeoutMs each.
Result<void> sendInform(Server& s, const snmp::Message& inform, const Endpoint& to) {
  DistributionState& d = s.distribution;
  if (!d.informSocket || !d.informSocket->isOpen()) d.informSocket = TRY(UdpSocket::bind({"0.0.0.0", 0}));
  UdpSocket& socket = *d.informSocket;
  while (auto stale = TRY(socket.receiveFrom())) {
  }
  const auto wire = TRY(snmp::encodeMessage(inform));
  const std::string bytes(wire.begin(), wire.end());
  // Whole passes only: 1010 ms gives 50, and a timeout under 20 ms gives none.
  const int slices = d.informTimeoutMs / kWaitSliceMs;
  // Both attempts send the same bytes and so the same request id, which lets a late answer to the
  // first one end the wait of the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TRY(socket.sendTo(bytes, to));
    for (int i = 0; i < slices; ++i) {
      waitSlice(s);
      // One pass can bring several datagrams; those that do not decode or carry another type or id
      // are passed over.
      while (auto datagram = TRY(socket.receiveFrom())) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(datagram->bytes.data());
        auto answer = snmp::decodeMessage({data, datagram->bytes.size()});
        if (answer.ok() && answer->pdu.type == snmp::PduType::Response && answer->pdu.requestId == inform.pdu.requestId)
          return {};
      }
    }
  }
  return makeError(10060, "No answer to the inform sent to " + to.address + ":" + std::to_string(to.port));
}

// The flag is tested before the destination is looked up, so no name is resolved while forwarding
// is off. Both early returns count as success and report nothing.
Result<void> forward(Server& s, std::int32_t specific, std::vector<VarBind> varBinds) {
  const TrapSettings t = TRY(readTrapSettings(s));
  if (!t.ForwardSendStatusAsTrap) return {};
  const Endpoint to = TRY(trapDestination(s, t));
  if (aimedAtOwnReceiver(s, to)) return {};  // reported by CheckResultTrapTarget
  const std::uint64_t ticks = upTimeTicks(s);
  const bool inform = t.TrapProtocol == "SNMPv2 Inform";
  // The two v2 texts must match exactly; any other text, an empty one included, sends an SNMPv1
  // trap.
  if (!inform && t.TrapProtocol != "SNMPv2 Trap") {
    UdpSocket* socket = TRY(trapSocket(s));
    // Generic trap 6 means enterprise-specific, so the specific number tells which trap it is. The
    // up time stops at 2147483647 ticks, about 248 days, half the v2 limit.
    snmp::TrapV1Header h{kServerTraps, agentAddress(*socket), 6, specific,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, 2147483647u))};
    const auto wire = TRY(snmp::encodeMessage(snmp::makeTrapV1(t.TrapCommunity, h, std::move(varBinds))));
    return socket->sendTo(std::string(wire.begin(), wire.end()), to);
  }
  // TimeTicks stop at their largest value, about 497 days after the start.
  const auto upTime = static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, 4294967295u));
  // SNMPv2 has no field for the specific number, so it joins the trap OID after a 0: for
  // kSendStatusTrap the OID is kServerTraps followed by 0.1.
  const Oid trapOid = kServerTraps.child({0, static_cast<std::uint32_t>(specific)});
  if (inform) return sendInform(s, snmp::makeInform(t.TrapCommunity, nextRequestId(s), upTime, trapOid, std::move(varBinds)), to);
  UdpSocket* socket = TRY(trapSocket(s));
  const auto wire =
      TRY(snmp::encodeMessage(snmp::makeTrapV2(t.TrapCommunity, nextRequestId(s), upTime, trapOid, std::move(varBinds))));
  return socket->sendTo(std::string(wire.begin(), wire.end()), to);
}

}  // namespace

std::int32_t receiverKind(std::string_view type) {
  const ReceiverType* t = receiverType(type);
  return t != nullptr ? static_cast<std::int32_t>(t->medium) : 0;
}

std::vector<VarBind> sendStatusVarBinds(const std::string& receiver, const std::string& message, std::string_view type,
                                        std::int32_t code, const std::string& text) {
  return {{child(kSendStatusBase, 1), SnmpValue::octetString(receiver)},
          {child(kSendStatusBase, 2), SnmpValue::octetString(message)},
          {child(kSendStatusBase, 3), SnmpValue::integer(receiverKind(type))},
          {child(kSendStatusBase, 4), SnmpValue::integer(code)},
          {child(kSendStatusBase, 5), SnmpValue::octetString(text)}};
}

namespace {

std::vector<VarBind> recipientVarBinds(const Recipient& r) {
  return sendStatusVarBinds(r.Name, r.Mess, r.Type, statusCode(r.SendStatusInt), r.SendStatus);
}

}  // namespace

std::vector<VarBind> reqAckStatusVarBinds(std::int32_t alarmId, const std::string& receiver, std::int32_t status,
                                          const std::string& info) {
  return {{child(kReqAckBase, 1), SnmpValue::integer(alarmId)},
          {child(kReqAckBase, 2), SnmpValue::octetString(receiver)},
          {child(kReqAckBase, 3), SnmpValue::integer(status)},
          {child(kReqAckBase, 4), SnmpValue::octetString(info)}};
}

void CheckResultTrapTarget(Server& s) {
  guarded(s, "CheckResultTrapTarget", [&]() -> Result<void> {
    const TrapSettings t = TRY(readTrapSettings(s));
    if (!t.ForwardSendStatusAsTrap) return {};
    // A name not found now says nothing of later sends, which report it themselves.
    const Result<Endpoint> to = trapDestination(s, t);
    if (to.ok() && aimedAtOwnReceiver(s, *to))
      logWarning(s, "Result traps are not sent: their destination " + t.TrapIpAddress + ":" +
                        std::to_string(t.TrapUdpPort) +
                        " is this server's own trap receiver. Set another destination or turn forwarding off.");
    return {};
  });
}

// The varbinds are complete before forward is called, so the row is not read again once an inform
// lets the loop run. The row number is checked first, so a bad one is reported even with
// forwarding off.
void ForwardSendStatus(Server& s, int row, ListKind kind) {
  guarded(s, "ForwardSendStatus", [&]() -> Result<void> {
    const DistributionState& d = s.distribution;
    std::vector<VarBind> binds;
    switch (kind) {
      case ListKind::SendList: {
        if (row < 1 || row > kSendListRows) return makeError(9, "Subscript out of range: send list row " + std::to_string(row));
        binds = recipientVarBinds(d.Send(row).Recv);
        break;
      }
      case ListKind::BufferList: {
        if (row < 1 || row > kBufferListRows)
          return makeError(9, "Subscript out of range: buffer list row " + std::to_string(row));
        binds = recipientVarBinds(d.Buffer(row).BufferRecv);
        break;
      }
      case ListKind::TestMessage: {
        const TestMessageResult& t = d.Test;
        // The status is kept as text here; one that is no integer ends in a type mismatch and no
        // trap is sent.
        auto code = SnmpValue::fromText(snmp::ValueType::Integer, t.TestRecvSendStatusInt);
        if (!code.ok()) return typeMismatch("test status \"" + t.TestRecvSendStatusInt + "\"");
        binds = sendStatusVarBinds(t.TestRecvName, t.TestRecvMess, t.TestRecvType, code->asInteger(), t.TestRecvSendStatus);
        break;
      }
    }
    return forward(s, kSendStatusTrap, std::move(binds));
  });
}

void ForwardReqAckStatus(Server& s, std::int16_t alarmId, const std::string& receiver, std::int16_t status,
                         const std::string& info) {
  guarded(s, "ForwardReqAckStatus",
          [&] { return forward(s, kReqAckStatusTrap, reqAckStatusVarBinds(alarmId, receiver, status, info)); });
}

}  // namespace kestrova
