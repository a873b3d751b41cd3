/*
 * Rebuilds the table of SNMP trap definitions in memory from the rows of Event_SNMP_MibTrap.
 * ReadDb_Trap empties the table, loads it under a guard and then traces the result. The order of
 * the rows decides the entry numbers, which start at 1. When a row fails, loading stops there, and
 * the entries before it stay in use.
 */
#include "server/intake/trap_definitions.h"

#include <string>
#include <vector>

#include "db/recordset.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

// Pads to two digits: 3 gives "Var03" and 12 gives "Var12".
std::string varColumnName(int k) { return (k < 10 ? "Var0" : "Var") + std::to_string(k); }

void traceDefinitions(Server& s) {
  if (!traceOn(s, Trace::DbSnmpTraps)) return;
  std::vector<std::string> lines;
  for (int i = 1; i <= TrapReceiver::kDefinitions; ++i) {
    const TrapDefinition& d = s.traps.definition(i);
    if (d.SnmpTrapOid.empty()) continue;
    const std::string n = std::to_string(i);
    lines.push_back("SnmpTrapOid(" + n + ")=" + d.SnmpTrapOid);
    lines.push_back("SnmpTrapName(" + n + ")=" + d.SnmpTrapName);
    for (int k = 1; k <= TrapVarBinds::kEntries; ++k) {
      const TrapVarDef& v = d.var(k);
      if (v.varOid.empty()) continue;
      const std::string head = "SnmpTrapVarList(" + n + ").";
      // Builds the index part, so a line reads "SnmpTrapVarList(2).varOid(3)=" and then the value.
      std::string kk(1, '(');
      kk += std::to_string(k);
      kk += ")=";
      lines.push_back(head + "varOid" + kk + v.varOid);
      lines.push_back(head + "varName" + kk + v.varName);
      lines.push_back(head + "varType" + kk + v.varType);
    }
    lines.push_back("SnmpTrapLogEvent(" + n + ")=" + (d.SnmpTrapLogEvent ? "True" : "False"));
    lines.push_back("SnmpTrapPriority(" + n + ")=" + d.SnmpTrapPriority);
    lines.push_back("SnmpTrapNodeName(" + n + ")=" + d.SnmpTrapNodeName);
    lines.push_back("SnmpTrapMessage(" + n + ")=" + d.SnmpTrapMessage);
    lines.emplace_back();
  }
  traceLines(s, Trace::DbSnmpTraps, lines, TraceWrite::Replace);
}

Result<void> loadDefinitions(Server& s) {
  Db& db = TRY(serverDb(s));
  Recordset rs = TRY(Recordset::open(db, "Event_SNMP_MibTrap"));
  int i = 1;
  // Row and entry number advance together. The loop ends with the rows or with the table,
  // whichever comes first.
  for (; !rs.eof() && i <= TrapReceiver::kDefinitions; rs.moveNext(), ++i) {
    // Filled aside, so a row that ends the loading leaves no half entry behind.
    TrapDefinition d;
    d.SnmpTrapOid = TRY(requiredText(rs, "TrapOid"));
    d.SnmpTrapName = TRY(requiredText(rs, "TrapName"));
    for (int k = 1; k <= TrapVarBinds::kEntries; ++k) {
      const std::string column = varColumnName(k);
      const bool isNull = TRY(rs.isNull(column));
      const std::string text = TRY(rs.text(column));
      parseTrapVarColumn(text, isNull, d.var(k));
    }
    d.SnmpTrapLogEvent = TRY(requiredBoolean(rs, "LogEvent"));
    d.SnmpTrapPriority = TRY(requiredText(rs, "Priority"));
    d.SnmpTrapNodeName = TRY(requiredText(rs, "NodeName"));
    d.SnmpTrapMessage = TRY(requiredText(rs, "Message"));
    s.traps.definition(i) = std::move(d);
  }
  // Rows the table of 200 cannot hold are counted, not silently left out.
  std::uint64_t beyond = 0;
  for (; !rs.eof(); rs.moveNext()) ++beyond;
  if (beyond > 0) countDrop(s, kTrapDefinitionDropKind, beyond);
  return {};
}

}  // namespace

void parseTrapVarColumn(std::string_view v, bool isNull, TrapVarDef& def) {
  if (isNull || v == " ") {
    def = TrapVarDef{};
    return;
  }
  const std::size_t p1 = v.find(' ');
  if (p1 == std::string_view::npos) return;
  def.varOid = trim(v.substr(0, p1));
  const std::size_t p2 = v.find(' ', p1 + 1);
  if (p2 == std::string_view::npos) return;
  def.varName = trim(v.substr(p1 + 1, p2 - p1 - 1));
  def.varType = trim(v.substr(p2 + 1));
}

void ReadDb_Trap(Server& s) {
  // Emptied first, so entries of an earlier load do not remain when there are now fewer rows.
  for (TrapDefinition& d : s.traps.definitions) d = TrapDefinition{};
  guarded(s, "ReadDb_Trap", [&] { return loadDefinitions(s); });
  // Runs after a failed load too and then shows the entries that were loaded.
  traceDefinitions(s);
}

}  // namespace kestrova
