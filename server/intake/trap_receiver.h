// The SNMP trap receiver: SNMPv1 traps, SNMPv2c traps and informs on the "snmpManager" socket,
// checked against the community and stored in the 300-slot trap buffer; informs are answered; the
// inbound send-request trap becomes a line of the queue file SnmpMess.log instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "server/state/trap_state.h"

namespace kestrova {

struct InputDescription;
struct Server;

// The object identifier of the inbound send-request trap.
inline constexpr std::string_view kSendMessageRequestTrapOid = "1.3.6.1.4.1.6813.1.14.2.0.1";
// The queue file of send requests, in the program folder.
inline constexpr std::string_view kSnmpMessFile = "SnmpMess.log";
// The drop kinds under which the receiver's bounds are reported. A full buffer's report says how many of
// the traps it dropped were send requests ("Trap buffer (300 traps a check): 12 dropped since the last
// check. 5 of them were send requests.").
inline constexpr std::string_view kTrapBufferDropKind = "Trap buffer (300 traps a check)";
inline constexpr std::string_view kSendRequestDropKind = "Send-request trap with a receiver kind other than 1 to 6";

// ---- Opening ----
// The input "snmpManager" (Event_SNMP_TrapServer): the socket bound with a 4 MiB receive queue, the
// community and SkipTrapsNotDef kept; "SNMP Trap Port was in use" / "SNMP Trap IP Address is not valid"
// when the socket cannot be bound there.
const InputDescription& trapReceiverInput();
// True when the trap receiver's socket is bound.
bool TrapReceiverOpen(const Server& s);

// ---- Arrival (the opening of "snmpManager" hands every received datagram to onTrapDatagram) ----

// One received datagram: decoded by the SNMP layer, then handed to snmpManager_Trap. A datagram that
// does not decode goes to snmpManager_Error; one of another version or PDU kind is dropped silently.
void onTrapDatagram(Server& s, const Endpoint& peer, std::string_view bytes);
// A decoded message from `peer`: the buffer-full and community checks, the slot, the inform's answer,
// the trace and the send request.
void snmpManager_Trap(Server& s, const snmp::Message& message, const Endpoint& peer);
// An error of the SNMP layer: reported by the error convention as snmpManager_Error.
void snmpManager_Error(Server& s, long number, std::string_view description);

// The text and type code of a value as the trap buffer keeps them.
struct TrapValueText {
  std::string text;    // decimal numbers, dotted identifiers and addresses, decoded octet strings
  TrapVarType type{};
  std::string octets;  // OCTET STRING bytes as received
};
TrapValueText trapValueText(const snmp::Value& value);

}  // namespace kestrova
