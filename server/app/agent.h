// The server's SNMP agent: the 21 objects it serves (the MIB-2 system group and the private subtree
// 1.3.6.1.4.1.6813.1.10), get, get-next, get-bulk and set, the run state, and the switch-on.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "server/runtime/server.h"

namespace kestrova {

struct InputDescription;

// ---- Opening ----

// The input "snmpAgent" (Settings_SNMP_Agent): the socket bound, the communities, the system group and
// the keep-alive settings kept, then requests taken; "SNMP Agent Port was in use" / "SNMP Agent IP
// Address is not valid" when the socket cannot be bound there.
const InputDescription& agentInput();
// The agent's socket: its replies and the server's traps go out through it (closed when the agent is down).
UdpSocket& agentSocket(Server& s);

// ---- Entry point of the agent socket ----

// One datagram that reached the agent's socket from `peer`: decoded, handled and answered to `peer`
// through the agent's socket. No answer goes out for a datagram that is no SNMPv1/v2c message, for a request
// with the wrong community, or for a PDU that is no request (trap, inform, response, report); each is
// counted in s.agent. A failed send is reported " (Module: snmpAgent_Request)".
void onAgentDatagram(Server& s, const Endpoint& peer, std::string_view bytes);

// The answer to one decoded message, or nothing when none is due (onAgentDatagram without the socket).
// An answer that would not fit one datagram becomes tooBig (SNMPv1: the request's bindings; SNMPv2c:
// no bindings); a get-bulk answer is cut to the repetitions that fit instead.
std::optional<snmp::Message> agentAnswer(Server& s, const snmp::Message& request);

// A socket error of the agent: reported " (Module: snmpAgent_Error)"; the agent stays open.
void snmpAgent_Error(Server& s, long number, std::string_view description);

// ---- Request handlers: each answers its request, or nothing for the wrong community ----

// Get: each binding naming an object's instance name or base name is filled with that object. An
// unknown name answers noSuchName with its position (SNMPv1) or the value noSuchObject (SNMPv2c).
// Accepted: a paused standby is switched on, and the keep-alive watchdog is re-armed.
std::optional<snmp::Message> SnmpGetRequest(Server& s, const snmp::Message& request);
// Get-next: each binding is filled with the first object after its name in OID order. Past the last
// object: noSuchName with its position (SNMPv1) or the value endOfMibView (SNMPv2c). Accepted as get.
std::optional<snmp::Message> SnmpGetNextRequest(Server& s, const snmp::Message& request);
// Get-bulk (SNMPv2c): repeated get-next (RFC 3416); accepted as get.
std::optional<snmp::Message> SnmpGetBulkRequest(Server& s, const snmp::Message& request);
// Set: sysContact, sysName, sysLocation (stored in the database), RunState 1 or 2 (1 from 2 runs the
// switch-on), DbUpdated 1 or 2, InternalErrorCount 0 (reset). Bindings are handled in order and a
// failing one does not undo earlier ones; the error index names the last failing binding.
// SNMPv1 errors: readOnly, noSuchName, badValue. SNMPv2c (RFC 3416): notWritable for read-only and
// unknown names, wrongType for a value of the wrong type, wrongValue for a number out of range.
std::optional<snmp::Message> SnmpSetRequest(Server& s, const snmp::Message& request);

// ---- Run state and database ----

// The switch-on: the check interval re-read (Countdown set to it), the trap and syslog buffers and the
// serial input's pending input emptied, the queue files Event.log, SmtpMess.log, SnmpMess.log,
// SmsCmd.log deleted, LogFileState 1, Receiver_Test and SuppGrp_SendMess emptied, Hold_Queue.log and
// ReqAck.log deleted, LastAlarmID 900. Does not touch RunState (the caller sets 1). A failure ends it
// at that step, reported " (Module: SnmpInitOn)". The queue files are set aside (setAsideQueueFiles),
// with the unread part of their taken copies; a switch-on that comes while a check runs (in one of its
// waits) sets aside the files at once but leaves the copies to SetAsideCopiesAfterCheck, since the check
// may hold lines of them it has read and not yet recorded.
void SnmpInitOn(Server& s);

// The rest of a switch-on that came while a check ran, called once that check has ended (before the
// next): of the taken copies of the files it clears that were there at the switch-on (Event.log,
// SmtpMess.log, SnmpMess.log, SmsCmd.log), the part not read by then is set aside, counted (107
// "Switch-on: n waiting lines were not delivered and are kept in Backup/discarded-..."). Copies made
// since hold what came after the switch-on and are kept. A failure is reported " (Module: SnmpInitOn)";
// the copies not yet set aside are then read by the checks.
void SetAsideCopiesAfterCheck(Server& s);

// Writes `value` into the column "SysContact", "SysName" or "SysLocation" of Settings_SNMP_Agent; any
// other column writes nothing. Failures reported " (Module: SnmpDbUpdate)".
void SnmpDbUpdate(Server& s, std::string_view column, std::string_view value);

// ---- The object table ----

struct AgentObject {
  std::string_view name;               // "sysDescr", ..., "RunState", ..., "SmsServerState"
  snmp::Oid instance;                  // the instance name, ending in .0
  snmp::Oid base;                      // the instance name without the .0
  bool writable;                       // set accepts it (by its own rule)
  snmp::Value (*read)(const Server&);  // the value it serves now
};
// The 21 objects in OID order, which is the get-next order.
std::span<const AgentObject> agentObjects();

// The subtree of the agent's private objects and the system group.
inline const snmp::Oid kServerAgentMib{1, 3, 6, 1, 4, 1, 6813, 1, 10};
inline const snmp::Oid kSystemGroup{1, 3, 6, 1, 2, 1, 1};

// The largest answer the agent sends: the largest UDP payload over IPv4.
inline constexpr std::size_t kMaxAnswerBytes = 65507;

}  // namespace kestrova
