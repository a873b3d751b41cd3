// Node-status reports: once an hour every due status collection counts the nodes of the network
// manager's node list that pass its filters, by node status, and reports the result as one line of
// the drop file Event.log, which the next check turns into an event.
//
// The node list "slist.tmp" in the program folder comes either from the manager's export program
// (SNMPCEXPORT in Kestrova.ini) or, when DBCONNSTRINGSQL is set, from the manager's SQL database
// through unixODBC (node_list_sql.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/group_match.h"
#include "server/runtime/server.h"

namespace kestrova {

// The node list of a run, and the link export that is merged into it.
inline constexpr std::string_view kNodeListFile = "slist.tmp";
inline constexpr std::string_view kLinkListFile = "slistlink.tmp";

// The seven fields of a node-list line: Name;Pollint;Status;Icon;Parent;ID;Group (index 0 is field 1).
using NodeFields = std::array<std::string, 7>;
inline constexpr int kFieldName = 0;
inline constexpr int kFieldStatus = 2;
inline constexpr int kFieldIcon = 3;
inline constexpr int kFieldParent = 4;
inline constexpr int kFieldGroup = 6;

// The manager's node status scale: 1 "Critical" .. 7 "Clear".
inline constexpr int kNodeStatusSteps = 7;
inline constexpr std::array<std::string_view, kNodeStatusSteps> kNodeStatusWords{
    "Critical=", "Severe=", "Major=", "Minor=", "Warning=", "Normal=", "Clear="};

// How many collections one run reports on at most.
inline constexpr int kReportSlots = 10;

// A filter value split at "<OR>" / "<AND>" (any letter case) into at most ten trimmed patterns.
SplitParts SplitUpString_MList(Server& s, std::string_view text, std::string_view separator);

// A node-list line split at ";" into its seven trimmed fields; nothing unless it has exactly seven.
std::optional<NodeFields> SplitUpRow_SList(std::string_view line);

// One text filter (group, name, subnet or icon) with its patterns split once.
struct TextFilter {
  bool exclude{};     // operator "!=": passes when no pattern matches
  SplitParts patterns;
  bool any{};         // at least one non-empty pattern
};
TextFilter makeTextFilter(Server& s, std::string_view op, std::string_view values);

// A status collection taking part in a run, with its counts.
struct ReportSlot {
  std::string Name;
  TextFilter group, label, subnet, icon;
  std::string SeveritySearch;  // "<=", "=" or ">="; anything else lets no node pass
  int level{};                 // the first character of SeverityLevel as a number
  bool CaseSensitive{};
  std::string SendAsSeverity;
  std::string SendAsSource;
  std::array<int, kNodeStatusSteps> counts{};            // per status 1..7
  std::array<std::string, kNodeStatusSteps> nodeNames{};  // each counted name followed by ","
};

// The outcome of testing one node against a slot.
enum class NodeTest { Fails, Passes, StatusNotANumber };

// The five filters in the order group, name, subnet, icon, status.
NodeTest testNode(Server& s, const ReportSlot& slot, const NodeFields& node);
// Counts a node that passed under its status "1" .. "7"; any other status is not counted.
void countNode(ReportSlot& slot, const NodeFields& node);
// "Critical=2 (r1,r2) Minor=1 (s7)"; empty when nothing was counted.
std::string reportMessage(const ReportSlot& slot);

// The hourly step of the check: collections due this hour, one node list for all of them, the counts
// and one drop-file line per collection ("All is Up" when no node counted). Reports its own failures.
void ProcessStatusSNMPc(Server& s);

// The node list from the export program: the device export, then the link export merged into it.
// True when slist.tmp stands in the program folder.
bool GenerateSList(Server& s);
// One export ("device" -> slist.tmp, "link" -> slistlink.tmp); true when its file stands in the
// program folder.
bool ExportSList(Server& s, std::string_view kind);
// Appends slistlink.tmp to slist.tmp and deletes it.
void MergeSList(Server& s);

}  // namespace kestrova
