// Forwarding of accepted syslog events as the SNMP notification SysLogFwdTrap: an SNMPv1 trap, an
// SNMPv2c trap or an SNMPv2c inform whose acknowledgement the loop awaits, to one configured manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/snmp/message.h"
#include "server/intake/syslog_settings.h"
#include "server/runtime/server.h"

namespace kestrova {

// Names of the notification and its bindings.
inline const snmp::Oid kServerTraps{1, 3, 6, 1, 4, 1, 6813, 1, 10, 2};
inline const snmp::Oid kSysLogFwdTrap{1, 3, 6, 1, 4, 1, 6813, 1, 10, 2, 0, 2};
inline const snmp::Oid kSysLogFwdNodeName{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 6, 1};
inline const snmp::Oid kSysLogFwdPriority{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 6, 2};
inline const snmp::Oid kSysLogFwdMessage{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 6, 3};

// An inform is sent again after kInformTimeoutMs without an answer, at most kInformTries times in all;
// then it counts as lost and is reported. At most kMaxAwaitedInforms wait at once.
inline constexpr int kInformTimeoutMs = 1500;
inline constexpr int kInformTries = 3;
inline constexpr std::size_t kMaxAwaitedInforms = 300;
inline constexpr std::string_view kInformDropKind = "Syslog informs awaited (300)";

// Sends SysLogFwdTrap for one event when Event_SysLog.ForwardSysLogAsTrap is set (settings read at
// every call). Never fails its caller: errors are reported with " (Module: ForwardSysLogAsTrap)", once a
// check (the first error with the count of them, as reportDrops writes it), however many messages
// failed. A destination given by name is looked up at each call, beside the loop and at most
// kPeerLookupLimit; one not found is reported (11001).
// An inform is sent at once; its acknowledgement is taken by the loop while the check goes on.
void ForwardSysLogAsTrap(Server& s, std::string_view senderAddress, std::string_view nodeName, std::int16_t priority,
                         std::string_view message);

// The notification for the settings' protocol ("SNMPv2 Trap", "SNMPv2 Inform", anything else v1).
// `uptimeSeconds` counts from the service start.
Result<snmp::Message> buildSysLogFwdTrap(const SysLogForwardSettings& f, std::string_view senderAddress,
                                         std::string_view nodeName, std::int16_t priority, std::string_view message,
                                         std::int64_t uptimeSeconds, std::int32_t requestId);

// Whole seconds from the service start to now, counted as second boundaries passed (0 when the clock
// is behind the start).
std::int64_t sysLogUptimeSeconds(const Server& s);

// Closes the forwarding socket and forgets the awaited informs (the stop sequence).
void closeSysLogForwarding(Server& s);

}  // namespace kestrova
