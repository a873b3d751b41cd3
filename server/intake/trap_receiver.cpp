#include "server/intake/trap_receiver.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "db/vocabulary.h"
#include "db/errors.h"
#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/queuefile.h"
#include "platform/snmp/errors.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

using snmp::PduType;
using snmp::ValueType;
using snmp::Version;

std::string dotted(const snmp::Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

void storeVar(TrapVar& entry, const snmp::VarBind& vb) {
  TrapValueText v = trapValueText(vb.value);
  entry.varOid = vb.name.toString();
  entry.varValue = std::move(v.text);
  entry.varType = std::to_string(static_cast<int>(v.type));
  entry.octets = std::move(v.octets);
}

// A variable's value read as a whole number (blanks around it allowed), as the send request's fifth
// variable is read.
std::optional<long> readNumber(std::string_view text) {
  const std::string t = trim(text);
  long n = 0;
  const char* first = t.data();
  if (!t.empty() && t[0] == '+') ++first;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), n);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return n;
}

// A datagram from one of the sockets the server's own result traps leave by, on this machine.
bool fromOwnTrapSocket(const Server& s, const Endpoint& peer) {
  const DistributionState& d = s.distribution;
  const UdpSocket* own[] = {&s.agent.snmpAgent, d.ownTrapSocket ? &*d.ownTrapSocket : nullptr,
                            d.informSocket ? &*d.informSocket : nullptr};
  for (const UdpSocket* socket : own) {
    if (socket == nullptr || !socket->isOpen()) continue;
    const auto local = socket->localEndpoint();
    if (local.ok() && local->port == peer.port && isOwnAddress(peer.address)) return true;
  }
  return false;
}

void traceTrap(Server& s, int n, std::string_view version) {
  if (!traceOn(s, Trace::EventSnmpTrap)) return;
  const TrapSlot& t = s.traps.slot(n);
  const std::string i = std::to_string(n);
  std::vector<std::string> lines{
      "********** SNMP Trap **********",
      "InTrapVersion(" + i + ")=" + std::string(version),
      "InTrapOid(" + i + ")=" + t.InTrapOid,
      "InTrapSourceAgent(" + i + ")=" + t.InTrapSourceAgent,
      "InTrapSourceNetwork(" + i + ")=" + t.InTrapSourceNetwork,
      "InTrapTime(" + i + ")=" + t.InTrapTime,
      "InTrapCommunityName(" + i + ")=********",  // the community is a password: never traced
      "InTrapSysUpTime(" + i + ")=" + t.InTrapSysUpTime,
  };
  for (int k = 1; k <= TrapVarBinds::kEntries; ++k) {
    const TrapVar& v = t.InTrapVarList(k);
    if (v.varOid.empty()) continue;
    const std::string head = "InTrapVarList(" + i + ").";
    std::string kk(1, '(');
    kk += std::to_string(k);
    kk += ")=";
    lines.push_back(head + "varOid" + kk + v.varOid);
    lines.push_back(head + "varValue" + kk + v.varValue);
    lines.push_back(head + "varType" + kk + v.varType);
  }
  lines.emplace_back();
  traceLines(s, Trace::EventSnmpTrap, lines);
}

// A trap or inform of another community is dropped without a report, as a message the receiver does
// not take; the trap trace notes it (never the community itself), so that a sender set up with the
// wrong community can be found.
void traceOtherCommunity(Server& s, const Endpoint& peer) {
  if (!traceOn(s, Trace::EventSnmpTrap)) return;
  const std::string line = formatDateTime(localNow(s.clock)) + " Trap from " + peer.address +
                           " dropped: its community is not the trap receiver's.";
  traceLines(s, Trace::EventSnmpTrap, {line, ""});
}

// Appends the send request of a slot to SnmpMess.log; a request whose receiver kind is none of "1" to
// "6" is not written but counted. While another program holds the file's lock it goes to a copy of the
// server's own (server/runtime/pending_lines.h): on the disk either way before an inform is answered. An
// error when neither can be written.
Result<void> writeSendRequest(Server& s, const TrapSlot& t) {
  static_assert(kReceiverTypes.size() == 6, "kSendRequestDropKind names the kinds 1 to 6: follow the receiver types");
  const std::string& kind = t.InTrapVarList(1).varValue;
  // The receiver type of the send request by its first variable: the number of its row.
  std::string_view kindText;
  for (std::size_t i = 0; i < kReceiverTypes.size(); ++i)
    if (kind == std::to_string(i + 1)) kindText = kReceiverTypes[i].word;
  if (kindText.empty()) {
    // Such a line would lack a field and never reach a receiver; it is not written, but counted.
    countDrop(s, kSendRequestDropKind);
    return {};
  }
  const Fields fields{formatDateTime(localNow(s.clock)),  std::string(kindText),
                      t.InTrapVarList(2).varValue,        t.InTrapVarList(3).varValue,
                      t.InTrapVarList(4).varValue,        t.InTrapVarList(6).varValue,
                      t.InTrapVarList(7).varValue,        t.InTrapVarList(8).varValue};
  const QueueFile file((s.AppPath / std::string(kSnmpMessFile)).string());
  return appendOrKeep(s, file, {joinFields(fields, LineBreaks::Arrows)});
}

// The wait after a send request is written.
constexpr int kSendRequestWaitMs = 20;

// Fills the slot with the message's trap as the buffer keeps it (only this trap's data): a v1 trap, a v2c
// trap or an inform; the version text for the trace. Nothing for any other message, the slot untouched.
std::optional<std::string> fillSlot(Server& s, TrapSlot& t, const snmp::Message& message, const Endpoint& peer) {
  const PduType type = message.pdu.type;
  const bool v1Trap = message.version == Version::V1 && type == PduType::TrapV1;
  const bool v2Trap = message.version == Version::V2c && (type == PduType::TrapV2 || type == PduType::InformRequest);
  if (!v1Trap && !v2Trap) return std::nullopt;
  t = TrapSlot{};
  t.InTrapSourceNetwork = peer.address;
  t.InTrapTime = formatDateTime(localNow(s.clock));
  t.InTrapCommunityName = decodeOutside(message.community);
  if (v1Trap) {
    const snmp::TrapV1Header& h = message.pdu.trap;
    t.InTrapSourceAgent = dotted(h.agentAddr);
    t.InTrapSysUpTime = std::to_string(h.timeStamp);
    t.InTrapOid = h.genericTrap != 6 ? "1.3.6.1.2.1.11.0." + std::to_string(h.genericTrap)
                                     : h.enterprise.toString() + ".0." + std::to_string(h.specificTrap);
    int k = 0;
    for (const snmp::VarBind& vb : message.pdu.varBinds) {
      if (++k > TrapVarBinds::kEntries) break;
      storeVar(t.InTrapVarList(k), vb);
    }
    return "SNMPv1Trap";
  }
  t.InTrapSourceAgent = "0.0.0.0";
  int counted = 0;
  for (const snmp::VarBind& vb : message.pdu.varBinds) {
    if (counted >= TrapVarBinds::kEntries + 2) break;
    if (vb.name == snmp::kSnmpTrapAddress0) {
      t.InTrapSourceAgent = trapValueText(vb.value).text;
      continue;
    }
    ++counted;
    if (counted == 1) t.InTrapSysUpTime = trapValueText(vb.value).text;
    else if (counted == 2) t.InTrapOid = trapValueText(vb.value).text;
    else storeVar(t.InTrapVarList(counted - 2), vb);
  }
  return "SNMPv2Trap";
}

// Whether the message is a send request the receiver would write (its community the receiver's, its
// fifth variable 2): read into a slot of its own, the buffer untouched.
bool isSendRequest(Server& s, const snmp::Message& message, const Endpoint& peer) {
  if (message.community != s.traps.TrapServerCommunity) return false;
  TrapSlot t;
  if (!fillSlot(s, t, message, peer) || t.InTrapOid != kSendMessageRequestTrapOid) return false;
  const std::optional<long> fifth = readNumber(t.InTrapVarList(5).varValue);
  return fifth && *fifth == 2;
}

// The content octets of the identifier every send request carries (1.3.6.1.4.1.6813.1.14.2: a v2c
// request's trap identifier begins with it, a v1 request's enterprise is it): a datagram without them is
// no send request, and is not decoded to tell.
constexpr std::string_view kSendRequestOidOctets{"\x2B\x06\x01\x04\x01\xB5\x1D\x01\x0E\x02", 10};

// A full buffer (or one not made ready) takes nothing; the drop is counted, a send request among them
// too (`sendRequest` tells whether it is one, asked only then), so that the report says how many of the
// dropped were send requests rather than plain traps.
bool trapBufferTakes(Server& s, const std::function<bool()>& sendRequest) {
  if (s.traps.InTrapNext >= 1 && s.traps.InTrapNext <= TrapReceiver::kSlots) return true;
  if (sendRequest()) countDropOf(s, kTrapBufferDropKind, "a send request", "send requests");
  else countDrop(s, kTrapBufferDropKind);
  return false;
}

}  // namespace

TrapValueText trapValueText(const snmp::Value& value) {
  TrapValueText out;
  switch (value.type()) {
    case ValueType::Integer: out.type = TrapVarType::Integer; break;
    case ValueType::OctetString:
      out.type = TrapVarType::OctetString;
      out.octets = value.asBytes();
      out.text = decodeOutside(out.octets);
      return out;
    case ValueType::ObjectId: out.type = TrapVarType::ObjectId; break;
    case ValueType::IpAddress: out.type = TrapVarType::IpAddress; break;
    case ValueType::Counter32: out.type = TrapVarType::Counter32; break;
    case ValueType::Gauge32: out.type = TrapVarType::Gauge32; break;
    case ValueType::TimeTicks: out.type = TrapVarType::TimeTicks; break;
    case ValueType::Opaque: out.type = TrapVarType::Opaque; break;
    case ValueType::NsapAddress: out.type = TrapVarType::NsapAddress; break;
    case ValueType::UInteger32: out.type = TrapVarType::UInteger32; break;
    case ValueType::Counter64: out.type = TrapVarType::Counter64; break;
    default: out.type = TrapVarType::Null; break;  // NULL and the exception values
  }
  out.text = value.toText();
  return out;
}

void onTrapDatagram(Server& s, const Endpoint& peer, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Before the decoding: a burst into a full buffer costs no decoding, but for the datagrams that may be
  // send requests, to count those.
  const auto sendRequest = [&] {
    if (bytes.find(kSendRequestOidOctets) == std::string_view::npos) return false;
    auto decoded = snmp::decodeMessage({data, bytes.size()});
    return decoded.ok() && isSendRequest(s, *decoded, peer);
  };
  if (!trapBufferTakes(s, sendRequest)) return;
  auto message = snmp::decodeMessage({data, bytes.size()});
  if (!message.ok()) {
    const long n = message.error().number;
    // Other versions (SNMPv3) and PDU kinds are no errors of ours: they are dropped like any other
    // message the receiver does not take.
    if (n == snmp::kUnsupportedVersion || n == snmp::kUnsupportedPdu) return;
    snmpManager_Error(s, n, message.error().description);
    return;
  }
  snmpManager_Trap(s, *message, peer);
}

void snmpManager_Error(Server& s, long number, std::string_view description) {
  LogProcError(s, number, description, "snmpManager_Error");
}

void snmpManager_Trap(Server& s, const snmp::Message& message, const Endpoint& peer) {
  TrapReceiver& r = s.traps;
  std::int16_t& InTrapNext = s.traps.InTrapNext;
  if (!trapBufferTakes(s, [&] { return isSendRequest(s, message, peer); })) return;  // informs stay unanswered
  // The community must match exactly.
  if (message.community != s.traps.TrapServerCommunity) {
    traceOtherCommunity(s, peer);
    return;
  }
  // The server's own result traps are no events: each would be an alarm whose result trap comes back.
  if (fromOwnTrapSocket(s, peer)) return;

  guarded(s, "snmpManager_Trap", [&]() -> Result<void> {
    const int n = InTrapNext;
    const PduType type = message.pdu.type;
    TrapSlot& t = r.slot(n);
    std::optional<std::string> filled = fillSlot(s, t, message, peer);
    if (!filled) return {};  // any other message
    std::string version = std::move(*filled);

    // A send request is written to its queue file first: an inform is answered only once what it
    // asked for is kept, so a sender is never told of a request that a crash could still lose.
    bool sendRequest = false;
    if (t.InTrapOid == kSendMessageRequestTrapOid) {
      const std::optional<long> fifth = readNumber(t.InTrapVarList(5).varValue);
      if (!fifth) return typeMismatch("the fifth variable of a send request is no number");
      sendRequest = *fifth == 2;
      if (sendRequest) TRY(writeSendRequest(s, t));
    }

    // An inform is answered now, once.
    if (type == PduType::InformRequest) {
      const snmp::Bytes answer = TRY(snmp::encodeMessage(snmp::makeResponse(message)));
      TRY(s.traps.snmpManager.sendTo({reinterpret_cast<const char*>(answer.data()), answer.size()}, peer));
      version = "SNMPv2Inform";
    }

    traceTrap(s, n, version);

    // The send request gives its slot up; any other trap keeps it. Its wait lets what arrived meanwhile
    // run; a stop request ends it at once, so a flood of requests never holds the stop.
    if (sendRequest) {
      // Once a stop is requested only the receiver's closing takes the socket, within its bound: the rest
      // of the loop's read under way waits for it.
      if (!WaitMsUnlessStopping(s.loop, kSendRequestWaitMs)) s.traps.snmpManager.leaveToTakes();
      if (InTrapNext >= 1 && InTrapNext <= TrapReceiver::kSlots) r.slot(InTrapNext).InTrapOid.clear();
      return {};
    }
    ++InTrapNext;
    return {};
  });
}

// ---- opening ----

namespace {

constexpr int kManagerTimeoutMs = 30000;

Result<std::string> openTrapReceiver(Server& s, Recordset& row) {
  TrapReceiver& r = s.traps;
  const bool enabled = TRY(row.boolean("Enabled"));
  if (!enabled) {
    s.listeners.TrapReceiverState = 2;
    return std::string(kNotStarted);
  }
  r.ManagerTimeoutMs = kManagerTimeoutMs;
  const std::string address = TRY(row.text("IpAddress"));
  const std::uint16_t port = TRY(readPort(row, "UdpPort"));
  r.snmpManager = TRY(UdpSocket::bind({address, port}));
  enlargeQueue(s, r.snmpManager, "Trap receiver");
  WaitMs(s.loop, kOpenWaitMs);
  const Endpoint local = TRY(r.snmpManager.localEndpoint());
  TRY(row.setText("IpAddress", local.address));
  r.TrapServerCommunity = TRY(row.text("Community"));
  r.SkipTrapsNotDef = TRY(row.boolean("SkipTrapsNotDef"));
  r.snmpManager.onReadable = [&s] {
    // Once a stop is requested the loop no longer reads the socket: the closing takes what waits, within
    // its bound, and counts the rest (takeWaitingAtStop), so that a flood cannot hold the stop.
    if (s.loop.stopRequested()) s.traps.snmpManager.leaveToTakes();
    deliverDatagrams(s.traps.snmpManager, s.traps.receiveErrors,
                     [&s](const Datagram& d) { onTrapDatagram(s, d.from, d.bytes); });
  };
  r.snmpManager.attach(s.loop);
  s.listeners.TrapReceiverState = 1;
  return startedText(s, "Trap Server Started", local);
}

}  // namespace

const InputDescription& trapReceiverInput() {
  static constexpr InputDescription kInput{
      .name = "snmpManager",
      .table = "Event_SNMP_TrapServer",
      .statusColumn = "Status",
      .startedWords = "Trap Server Started",
      .closedText = kNotStarted,
      .stateFlag = &ListenerState::TrapReceiverState,
      .failure = {.inUse = "SNMP Trap Port was in use",
                  .notValid = "SNMP Trap IP Address is not valid",
                  .statusNamesCause = true},
      .open = openTrapReceiver,
      // What waits on the socket is taken first, for a second at most (informs answered; a send
      // request's wait ends at once at a stop), so that the stop keeps it; what a flood leaves after it,
      // and what the kernel dropped since the last check, are counted for the stop's report. A receive
      // that fails now is not reported, as the input is going.
      .close =
          [](Server& s) {
            const ReceiveErrors reported = s.traps.receiveErrors;
            takeWaitingAtStop(s, s.traps.snmpManager);
            countKernelDrops(s);
            s.traps.receiveErrors = reported;
            s.traps.snmpManager.close();
          },
      .errors = [](Server& s) { return &s.traps.receiveErrors; },
      .procedure = "snmpManager_Error",
  };
  return kInput;
}

bool TrapReceiverOpen(const Server& s) {
  const auto local = s.traps.snmpManager.localEndpoint();
  return s.traps.snmpManager.isOpen() && local.ok() && local->port != 0;
}

}  // namespace kestrova
