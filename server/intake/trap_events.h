// Trap to event conversion, a step of the check while the trap receiver is open: every buffered trap becomes at most one "SNMP Trap"
// event, shaped by its trap definition's priority, node-name and message templates, or by the
// unknown-trap rule; then the buffer is emptied and repeated trap events are removed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/state/trap_state.h"

namespace kestrova {

struct Server;

// Takes the datagrams waiting on the trap socket into the buffer first (for a second at most and not
// past a stop request, takeWaitingAtCheck: the rest waits in the socket), then converts slots 1 to
// InTrapNext - 1, sets InTrapNext to 1 (also when the conversion fails), removes repeated trap events
// and traces the list (Event_List.txt). Traps lost to a full event list are counted for the check's
// report.
void WriteSnmpTrapEventsToEventList(Server& s);

// ---- The text rules of the conversion ----

// SNMP DateAndTime octets to "YYYY-MM-DD HH:MM:SS": year 256 x octet 1 + octet 2, then month, day,
// hour, minutes and seconds from octets 3 to 7 (two digits at least); fewer than 7 octets give
// "2000-01-01 00:00:00". Deci-seconds and the time zone are ignored; no field is range-checked.
void ConvToDateTime(std::string& value);

// The enumeration label of an INTEGER value v in the syntax S ("up(1),down(2)"): the text between the
// nearest comma before "(v)" (or the start of S) and that "("; v itself when S does not list it.
std::string labelOf(std::string_view value, std::string_view syntax);

// The event texts of a trap that matched definition d. `s` supplies the name list and look-ups.
std::string trapPriority(const TrapSlot& t, const TrapDefinition& d);
std::string trapNodeName(Server& s, const TrapSlot& t, const TrapDefinition& d);
// The message template is read once from left to right, so what a placeholder inserts (a variable's
// value that holds "$1") stays as it came; the message is cut at kTrapMessageMaxChars characters.
inline constexpr std::size_t kTrapMessageMaxChars = 8192;
std::string trapMessage(Server& s, const TrapSlot& t, const TrapDefinition& d);
// The message of a trap without definition: the identifier (mib-2 / enterprises shortened) and every
// variable as ", [k]oid(Type): value ".
std::string unknownTrapMessage(const TrapSlot& t);
// The priority text of a keyword ("MAJOR", "2", " minor " ...).
std::string priorityOfKeyword(std::string_view keyword);

}  // namespace kestrova
