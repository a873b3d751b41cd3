#include "console/mib/trap_definition_update.h"

#include <set>
#include <utility>
#include <vector>

#include "db/recordset.h"
#include "platform/text.h"

namespace kestrova {
namespace {

constexpr std::string_view kTrapTable = "Event_SNMP_MibTrap";
constexpr std::string_view kEnterpriseTable = "Event_SNMP_MibEnterprise";

std::string varColumn(std::size_t k) { return (k < 10 ? "Var0" : "Var") + std::to_string(k); }

// Deletes every row whose `key` column is not in `keep` and returns the keys of the rows that stay.
Result<std::set<std::string>> deleteRowsNotIn(Db& db, std::string_view table, std::string_view key,
                                              const std::set<std::string>& keep, int& deleted) {
  Recordset rs = TRY(Recordset::open(db, table, LockMode::Optimistic));
  std::set<std::string> kept;
  for (; !rs.eof(); rs.moveNext()) {
    std::string stored = TRY(rs.text(key));
    if (keep.contains(stored)) {
      kept.insert(std::move(stored));
    } else {
      TRY(rs.deleteCurrent());
      ++deleted;
    }
  }
  return kept;
}

Result<void> addTrapRow(Db& db, const CompiledTrap& t) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string_view, Value>> values{
      {"TrapOid", leftChars(t.TrapOid, 100)},
      {"EnterpriseOid", leftChars(t.EnterpriseOid, 100)},
      {"EnterpriseName", leftChars(t.EnterpriseName, 50)},
      {"TrapName", leftChars(t.TrapName, 50)},
      {"TrapNumber", leftChars(t.TrapNumber, 10)},
      {"TrapDescription", leftChars(t.TrapDescription, 250)},
      {"LogEvent", Value{std::int64_t{t.LogEvent ? -1 : 0}}},
      {"Priority", leftChars(t.Priority, 20)},
      {"NodeName", leftChars(t.NodeName, 100)},
      {"Message", leftChars(t.Message, 200)},
  };
  names.reserve(t.VarText.size());
  for (std::size_t k = 1; k <= t.VarText.size(); ++k) names.push_back(varColumn(k));
  // Each variable column holds its text and one blank; a slot without variable a single blank.
  for (std::size_t k = 0; k < t.VarText.size(); ++k) values.emplace_back(names[k], t.VarText[k] + " ");
  TRY(appendRow(db, kTrapTable, values));
  return {};
}

}  // namespace

std::span<const CompiledTrap> trapsInUse(std::span<const CompiledTrap> traps) {
  std::size_t n = 0;
  while (n < traps.size() && !traps[n].TrapOid.empty()) ++n;
  return traps.first(n);
}

Result<TrapUpdateCounts> AddTrapsToDatabase(Db& db, std::span<const CompiledTrap> all, TrapUpdateProgress& progress) {
  const std::span<const CompiledTrap> traps = trapsInUse(all);
  TrapUpdateCounts counts;
  progress.status("Removing Traps from Database ...");
  progress.advance();
  std::set<std::string> compiled;
  for (const CompiledTrap& t : traps) compiled.insert(t.TrapOid);
  std::set<std::string> stored = TRY(deleteRowsNotIn(db, kTrapTable, "TrapOid", compiled, counts.deleted));

  progress.status("Adding Traps to Database ...");
  for (const CompiledTrap& t : traps) {
    progress.advance();
    if (stored.contains(t.TrapOid)) continue;
    TRY(addTrapRow(db, t));
    stored.insert(t.TrapOid);
    ++counts.added;
  }
  counts.total = static_cast<int>(TRY(countRows(db, kTrapTable)));
  return counts;
}

Result<void> AddEnterprisesToDatabase(Db& db, std::span<const CompiledTrap> all) {
  const std::span<const CompiledTrap> traps = trapsInUse(all);
  std::set<std::string> compiled;
  for (const CompiledTrap& t : traps) compiled.insert(t.EnterpriseOid);
  int deleted = 0;
  std::set<std::string> stored = TRY(deleteRowsNotIn(db, kEnterpriseTable, "EnterpriseOid", compiled, deleted));
  for (const CompiledTrap& t : traps) {
    if (stored.contains(t.EnterpriseOid)) continue;
    TRY(appendRow(db, kEnterpriseTable,
                  {{"EnterpriseOid", leftChars(t.EnterpriseOid, 100)}, {"EnterpriseName", leftChars(t.EnterpriseName, 50)}}));
    stored.insert(t.EnterpriseOid);
  }
  return {};
}

}  // namespace kestrova
