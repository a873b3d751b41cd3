/*
 * Sends one syslog event as an SNMP notification over UDP and follows up the informs among them.
 * ForwardSysLogAsTrap reads the settings, builds and encodes the message and sends it from one
 * socket that stays open between calls. For an inform, awaitInform keeps the encoded bytes under
 * the request id and starts a timer. From there the loop works alone: onForwardReadable removes
 * what is acknowledged, and onInformTimer sends again or gives up. The socket, the timer and the
 * awaited informs are shared through s.sysLog.forwarding, which closeSysLogForwarding clears.
 */
#include "server/intake/syslog_forward.h"

#include <arpa/inet.h>

#include <chrono>
#include <limits>
#include <vector>

#include "db/database.h"
#include "platform/resolver.h"
#include "platform/snmp/errors.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

using namespace std::chrono;

constexpr std::string_view kForwardProcedure = "ForwardSysLogAsTrap";
constexpr int kInformCheckMs = 100;  // how often the loop looks for informs past their deadline
// Error number of an inform that no answer acknowledged.
constexpr long kInformNotAcknowledged = 7101;

snmp::Ipv4 ipv4Of(std::string_view address) {
  snmp::Ipv4 out{};
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(address).c_str(), &a) == 1) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
    out = {b[0], b[1], b[2], b[3]};
  }
  return out;
}

std::string endpointText(const Endpoint& e) { return e.address + ":" + std::to_string(e.port); }

void onForwardReadable(Server& s) {
  SysLogForwarding& fw = s.sysLog.forwarding;
  // At most 64 datagrams a call, so a stream of answers cannot hold the loop here.
  for (int i = 0; i < 64 && fw.socket.isOpen(); ++i) {
    auto got = fw.socket.receiveFrom();
    if (!got.ok() || !got->has_value()) return;
    const Datagram& d = **got;
    const std::string_view bytes = d.bytes;
    auto decoded = snmp::decodeMessage(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!decoded.ok() || decoded->pdu.type != snmp::PduType::Response) continue;
    const auto it = fw.informs.find(decoded->pdu.requestId);
    // An answer counts only when request id, sender and community all match the inform. Any other
    // is ignored, and the inform goes on waiting for its deadline.
    if (it == fw.informs.end() || it->second.to != d.from || it->second.community != decoded->community) continue;
    fw.informs.erase(it);
    ++fw.InformsAcknowledged;
  }
}

void onInformTimer(Server& s) {
  SysLogForwarding& fw = s.sysLog.forwarding;
  const MonoTime now = s.clock.monotonic();
  for (auto it = fw.informs.begin(); it != fw.informs.end();) {
    SysLogInform& inform = it->second;
    if (inform.deadline > now) {
      ++it;
      continue;
    }
    // With 3 tries an inform leaves at 0, about 1500 and about 3000 ms and is lost at about 4500
    // ms, each step up to one timer check later. A repeat that cannot be sent ends the wait at
    // once, even with tries left.
    if (inform.triesLeft > 0 && fw.socket.isOpen()) {
      --inform.triesLeft;
      inform.deadline = now + milliseconds(kInformTimeoutMs);
      auto sent = fw.socket.sendTo(inform.bytes, inform.to);
      if (sent.ok()) {
        ++it;
        continue;
      }
    }
    ++fw.InformsLost;
    LogProcErrorOnceACheck(s, makeError(kInformNotAcknowledged, "Inform to " + endpointText(inform.to) + " not acknowledged"),
                           kForwardProcedure);
    // Erased last, because `inform` refers into this entry and the report above still reads its
    // endpoint.
    it = fw.informs.erase(it);
  }
  // The timer runs only while something is awaited; the 0 tells awaitInform to start it again.
  if (fw.informs.empty() && fw.informTimer != 0) {
    s.loop.cancelTimer(fw.informTimer);
    fw.informTimer = 0;
  }
}

Result<void> openForwardSocket(Server& s) {
  SysLogForwarding& fw = s.sysLog.forwarding;
  if (fw.socket.isOpen()) return {};
  // Port 0 lets the system choose a free port. Answers to informs come back to that port, so the
  // socket must outlive the call that opened it.
  fw.socket = TRY(UdpSocket::bind(Endpoint{"0.0.0.0", 0}));
  fw.socket.onReadable = [&s] { onForwardReadable(s); };
  fw.socket.attach(s.loop);
  return {};
}

void awaitInform(Server& s, const std::vector<std::uint8_t>& bytes, const Endpoint& to, const std::string& community,
                 std::int32_t requestId) {
  SysLogForwarding& fw = s.sysLog.forwarding;
  // The inform has already been sent when this is reached. Beyond the limit it is only not
  // followed up: no repeat, no loss report, and its answer finds no entry.
  if (fw.informs.size() >= kMaxAwaitedInforms) {
    countDrop(s, kInformDropKind);
    return;
  }
  SysLogInform inform;
  inform.bytes.assign(bytes.begin(), bytes.end());
  inform.to = to;
  inform.community = community;
  inform.deadline = s.clock.monotonic() + milliseconds(kInformTimeoutMs);
  // The caller has made the first of the tries.
  inform.triesLeft = kInformTries - 1;
  fw.informs[requestId] = std::move(inform);
  if (fw.informTimer == 0) {
    fw.informTimer = s.loop.addTimer(kInformCheckMs, [&s] { onInformTimer(s); });
    fw.timerLoop = &s.loop;
  }
}

}  // namespace

std::int64_t sysLogUptimeSeconds(const Server& s) {
  // Both times are cut to whole seconds before the subtraction: a start at 10.9 s and a clock at
  // 12.1 s give 2, though only 1.2 s passed.
  const auto secondsOf = [](WallTime t) { return floor<seconds>(t.time_since_epoch()).count(); };
  const std::int64_t d = secondsOf(s.clock.now()) - secondsOf(s.cycle.StartTime);
  return d > 0 ? d : 0;
}

Result<snmp::Message> buildSysLogFwdTrap(const SysLogForwardSettings& f, std::string_view senderAddress,
                                         std::string_view nodeName, std::int16_t priority, std::string_view message,
                                         std::int64_t uptimeSeconds, std::int32_t requestId) {
  std::vector<snmp::VarBind> binds{
      {kSysLogFwdNodeName, snmp::Value::octetString(std::string(nodeName))},
      {kSysLogFwdPriority, snmp::Value::integer(priority)},
      {kSysLogFwdMessage, snmp::Value::octetString(std::string(message))},
  };
  const std::int64_t hundredths = uptimeSeconds * 100;
  if (f.TrapProtocol == "SNMPv2 Trap" || f.TrapProtocol == "SNMPv2 Inform") {
    // TimeTicks wrap as the counter they are.
    const auto ticks = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hundredths) & 0xFFFFFFFFu);
    if (f.TrapProtocol == "SNMPv2 Inform")
      return snmp::makeInform(f.TrapCommunity, requestId, ticks, kSysLogFwdTrap, std::move(binds));
    return snmp::makeTrapV2(f.TrapCommunity, requestId, ticks, kSysLogFwdTrap, std::move(binds));
  }
  // The v1 form stops at the largest signed 32-bit value instead of wrapping: 21,474,836 s (about
  // 248 days) still gives 2,147,483,600, and one second more gives 2,147,483,647 from then on.
  const std::int64_t cap = std::numeric_limits<std::int32_t>::max();
  // The agent address is that of the syslog sender, not of this host. Only the v1 form carries it;
  // the other two do not use senderAddress.
  snmp::TrapV1Header header{kServerTraps, ipv4Of(senderAddress), 6, 2,
                            static_cast<std::uint32_t>(hundredths >= cap ? cap : hundredths)};
  return snmp::makeTrapV1(f.TrapCommunity, header, std::move(binds));
}

void ForwardSysLogAsTrap(Server& s, std::string_view senderAddress, std::string_view nodeName, std::int16_t priority,
                         std::string_view message) {
  // A TRY that fails below leaves the lambda with its error, which is how the failure reaches the
  // report and not the caller.
  guardedOnceACheck(s, kForwardProcedure, [&]() -> Result<void> {
    SysLogForwardSettings f;
    {
      Db& db = TRY(serverDb(s));
      f = TRY(readSysLogForwardSettings(db));
    }
    if (!f.ForwardSysLogAsTrap) return {};

    if (f.TrapUdpPort == 0) return makeError(snmp::kBadValueText, "Trap UDP port 0 is not valid");
    // A name is looked up beside the loop (the syslog buffer is free meanwhile), at most kPeerLookupLimit.
    const Endpoint to{TRY(ipv4BesideLoop(s.loop, s.lookups, f.TrapIpAddress, kPeerLookupLimit)), f.TrapUdpPort};

    SysLogForwarding& fw = s.sysLog.forwarding;
    const std::int32_t requestId = fw.nextRequestId;
    // Ids run from 1 to 2,147,483,647 and then start at 1 again. One is used up for a v1 trap too,
    // although that message does not carry it.
    fw.nextRequestId = requestId == std::numeric_limits<std::int32_t>::max() ? 1 : requestId + 1;
    const snmp::Message trap =
        TRY(buildSysLogFwdTrap(f, senderAddress, nodeName, priority, message, sysLogUptimeSeconds(s), requestId));
    const snmp::Bytes bytes = TRY(snmp::encodeMessage(trap));

    TRY(openForwardSocket(s));
    TRY(fw.socket.sendTo(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), to));
    // Reached only when the send succeeded, so a first send that fails is reported and not
    // repeated.
    if (trap.pdu.type == snmp::PduType::InformRequest) awaitInform(s, bytes, to, f.TrapCommunity, requestId);
    return {};
  });
}

void closeSysLogForwarding(Server& s) {
  SysLogForwarding& fw = s.sysLog.forwarding;
  // The timer goes first, as its callback works on the informs cleared below. Those are not
  // counted as lost. The request id is not reset and runs on if forwarding starts again.
  if (fw.informTimer != 0) s.loop.cancelTimer(fw.informTimer);
  fw.informTimer = 0;
  fw.informs.clear();
  fw.socket.close();
}

}  // namespace kestrova
