// Trap definitions written into Event_SNMP_MibTrap as the console writes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/recordset.h"

namespace kestrova {

// The defaults describe a logged trap of normal priority, so a test sets only the fields it is
// about.
struct TrapDefRow {
  std::string oid{};
  std::string priority = "5 - Normal";
  std::string nodeName = "$R";
  std::string message{};
  std::vector<std::pair<std::string, std::string>> vars{};  // "Var01" .. "Var20" and their text
  bool logEvent = true;
  bool nullPriority = false;  // leaves Priority empty (null)
  std::string name = "trap";
};

inline void addTrapDefinition(Db& db, const TrapDefRow& d) {
  std::vector<std::pair<std::string_view, Value>> row{
      {"TrapOid", Value{d.oid}},          {"TrapName", Value{d.name}},
      {"LogEvent", Value{std::int64_t{d.logEvent ? -1 : 0}}},
      {"NodeName", Value{d.nodeName}},    {"Message", Value{d.message}},
  };
  // With nullPriority set, the text in priority is ignored.
  if (!d.nullPriority) row.emplace_back("Priority", Value{d.priority});
  // The row holds only a view of each column name, so bind by reference: a copied name would be
  // gone before appendRow reads it.
  for (const auto& [column, text] : d.vars) row.emplace_back(column, Value{text});
  auto added = appendRow(db, "Event_SNMP_MibTrap", row);
  // A failure here ends only this function; the calling test runs on, marked failed.
  ASSERT_TRUE(added.ok()) << added.error().description;
}

}  // namespace kestrova
