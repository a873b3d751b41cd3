// Result traps: a SendStatusTrap for every delivery result and a ReqAckStatusTrap for every
// acknowledgement, as SNMPv1 or SNMPv2c traps (or a v2c InformRequest whose answer is awaited) to the
// one destination of Event_CheckInterval. A destination given by name is looked up at each send, beside
// the loop and at most kPeerLookupLimit; one not found is reported " (Module: ForwardSendStatus)"
// (or ForwardReqAckStatus) with 11001.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/snmp/message.h"
#include "server/state/distribution_lists.h"
#include "server/runtime/server.h"

namespace kestrova {

inline const snmp::Oid kServerTraps{1, 3, 6, 1, 4, 1, 6813, 1, 10, 2};
inline constexpr std::int32_t kSendStatusTrap = 1;
inline constexpr std::int32_t kReqAckStatusTrap = 3;

// SendStatusRecvKind of a type word: PhoneDA, PhoneMO 1; PagerAlfa, PagerNum 2; MailSMTP 3;
// PopupNetSend 4; any other word 0.
std::int32_t receiverKind(std::string_view type);

// The varbinds of the two traps, in their order.
std::vector<snmp::VarBind> sendStatusVarBinds(const std::string& receiver, const std::string& message,
                                              std::string_view type, std::int32_t code, const std::string& text);
std::vector<snmp::VarBind> reqAckStatusVarBinds(std::int32_t alarmId, const std::string& receiver, std::int32_t status,
                                                const std::string& info);

// Result traps aimed at this server's own trap receiver (its port, at one of this machine's addresses)
// would come back as events and make an alarm of every alarm: they are never sent. This reports such a
// destination, while forwarding is on, as a warning (107); the start and ReadDb_Updates call it.
void CheckResultTrapTarget(Server& s);

// Sends the SendStatusTrap of the result that (row, kind) locates, when forwarding is on (and not to
// the server's own trap receiver).
void ForwardSendStatus(Server& s, int row, ListKind kind);
// Sends the ReqAckStatusTrap of one acknowledgement, when forwarding is on.
void ForwardReqAckStatus(Server& s, std::int16_t alarmId, const std::string& receiver, std::int16_t status,
                         const std::string& info);

}  // namespace kestrova
