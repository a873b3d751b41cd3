// Trap definitions: how each kind of trap becomes an event, loaded once at start from
// Event_SNMP_MibTrap into the table of 200 entries.
#pragma once

#include <string_view>

#include "server/state/trap_state.h"

namespace kestrova {

struct Server;

inline constexpr std::string_view kTrapDefinitionDropKind = "Trap definitions (200 loaded at start)";

// Fills s.traps.definitions from Event_SNMP_MibTrap in stored order. Rows beyond the 200th are not
// loaded; they are counted for the check's report. A row with an empty TrapOid, TrapName, LogEvent,
// Priority, NodeName or Message ends the loading (reported as ReadDb_Trap; earlier entries stay).
// With "Debug All" the table is traced anew to Debug/Db_SNMP_Traps.txt.
void ReadDb_Trap(Server& s);

// One variable column ("oid name syntax ", " " for none) into its three parts; a text without a blank
// leaves `def` as it is, one with a single blank sets only varOid.
void parseTrapVarColumn(std::string_view column, bool isNull, TrapVarDef& def);

}  // namespace kestrova
