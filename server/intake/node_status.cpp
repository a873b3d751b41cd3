/*
 * Counts the nodes of one node list for each due status collection and writes a drop-file line per
 * collection. ProcessStatusSNMPc runs runReport, which reads the due collections into slots, has
 * the list made, and lets countAndReport test its nodes against the slots. The list comes from
 * GenerateSList, which exports devices, then links, and merges both files, or from
 * GenerateSList_ORV. Generator and counting meet only in slist.tmp in the program folder: one
 * leaves it there, the other reads and deletes it.
 */
#include "server/intake/node_status.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "db/database.h"
#include "db/errors.h"
#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "server/intake/node_list_sql.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/trace.h"
#include "server/runtime/wildcard.h"
#include "shared/drop_file_line.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModule = "ProcessStatusSNMPc";
constexpr std::string_view kTable = "Event_Status_SNMPc";
constexpr std::string_view kAllIsUp = "All is Up";
// Weekday 0 (Sunday) .. 6 (Saturday) to its duty column.
constexpr std::array<std::string_view, 7> kDutyColumns{"DutyTimeSun", "DutyTimeMon", "DutyTimeTue", "DutyTimeWed",
                                                       "DutyTimeThu", "DutyTimeFri", "DutyTimeSat"};
// Lines read between two short waits, and the wait.
constexpr int kLinesBetweenWaits = 50;
constexpr int kLineWaitMs = 20;
// The export program: what it is asked for per kind, and how its output is waited for.
constexpr std::string_view kDeviceRequest = "comma name pollint status parent icon ident group setcomm";
constexpr std::string_view kLinkRequest = "comma name pollint status parent icon ident group getcomm";
constexpr int kOutputPasses = 7;
constexpr int kOutputPassWaitMs = 500;
constexpr int kStartFailureWaitMs = 100;
constexpr std::string_view kDefaultExportProgram = "slist";

void pause(Server& s, int ms) { WaitMs(s.loop, ms); }

// Binary mode keeps line ends as they are, which MergeSList needs to see whether the last line is
// closed. An empty file gives an empty string.
Result<std::string> readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{kErrFileAccess, "Path/File access error: " + path.string()};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{57, "Device I/O error: " + path.string()};
  return bytes;
}

// fs::remove sets no error for a file that does not exist, so absence counts as success and
// callers need not test for it first.
Result<void> removeIfPresent(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return Error{kErrFileAccess, "Path/File access error: cannot delete " + path.string() + ": " + ec.message()};
  return {};
}

bool matches(std::string_view field, const TextFilter& filter, bool caseSensitive) {
  const CompareMode mode = caseSensitive ? CompareMode::Binary : CompareMode::Text;
  for (const auto& pattern : filter.patterns) {
    if (pattern.empty()) continue;
    const auto m = wildcardMatch(field, pattern, mode);
    if (m.ok() && *m) return true;
  }
  return false;
}

// A list without a non-empty pattern lets no node pass, whatever the operator.
bool passes(std::string_view field, const TextFilter& filter, bool caseSensitive) {
  if (!filter.any) return false;
  const bool found = matches(field, filter, caseSensitive);
  return filter.exclude ? !found : found;
}

// A node's status as a number; nothing when the text is not one.
std::optional<double> statusNumber(std::string_view text) {
  // std::from_chars takes no leading plus sign, so "+3" would be refused without this.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "3.5" gives 3.5, while "3x" and an empty text give nothing.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<ReportSlot> slotOfRow(Server& s, Recordset& rs) {
  ReportSlot slot;
  slot.Name = TRY(rs.text("Name"));
  slot.CaseSensitive = TRY(rs.boolean("CaseSensitive"));
  const auto filter = [&](std::string_view opColumn, std::string_view valueColumn) -> Result<TextFilter> {
    const std::string op = TRY(rs.text(opColumn));
    const std::string values = TRY(rs.text(valueColumn));
    TextFilter f = makeTextFilter(s, op, values);
    // A pattern that cannot be parsed is reported once here and then matches nothing.
    const CompareMode mode = slot.CaseSensitive ? CompareMode::Binary : CompareMode::Text;
    for (auto& pattern : f.patterns) {
      if (pattern.empty()) continue;
      // Matching against an empty text is enough to bring out a parse error here, and clearing the
      // pattern keeps that error from coming back for each node.
      if (const auto check = wildcardMatch("", pattern, mode); !check.ok()) {
        LogProcError(s, check.error(), slot.CaseSensitive ? "StringCompareBin" : "StringCompareText");
        pattern.clear();
      }
    }
    return f;
  };
  slot.group = TRY(filter("GroupSearch", "GroupName"));
  slot.label = TRY(filter("LabelSearch", "LabelName"));
  slot.subnet = TRY(filter("SubnetSearch", "SubnetName"));
  slot.icon = TRY(filter("IconSearch", "IconName"));
  slot.SeveritySearch = TRY(rs.text("SeveritySearch"));
  const std::string level = TRY(rs.text("SeverityLevel"));
  // Only the first character counts, so "3 - Major" gives 3. Any other start is an error that ends
  // the run for all collections.
  if (level.empty() || level[0] < '0' || level[0] > '9')
    return typeMismatch("the severity level \"" + level + "\" of the collection \"" + slot.Name +
                        "\" does not begin with a number");
  slot.level = level[0] - '0';
  slot.SendAsSeverity = TRY(rs.text("SendAsSeverity"));
  slot.SendAsSource = TRY(rs.text("SendAsSource"));
  return slot;
}

// The collections due now, read into slots (at most ten; the rest are counted as dropped).
Result<std::vector<ReportSlot>> dueCollections(Server& s) {
  const LocalTime now = localNow(s.clock);
  const std::string_view dutyColumn = kDutyColumns[static_cast<std::size_t>(std::clamp(now.weekday, 0, 6))];
  std::vector<ReportSlot> slots;
  std::uint64_t beyond = 0;
  Db& db = TRY(serverDb(s));
  Recordset rs = TRY(Recordset::open(db, kTable));
  for (; !rs.eof(); rs.moveNext()) {
    const bool enabled = TRY(rs.boolean("Enabled"));
    const std::int64_t duty = TRY(rs.integer(dutyColumn));
    const bool onDuty = DutyTimeCheck(s, static_cast<std::int32_t>(duty));
    if (!enabled || !onDuty) continue;
    // Tested after the due check, so only due collections take up a slot or are counted as
    // dropped.
    if (slots.size() == static_cast<std::size_t>(kReportSlots)) {
      ++beyond;
      continue;
    }
    slots.push_back(TRY(slotOfRow(s, rs)));
  }
  if (beyond > 0) countDrop(s, "Status collections beyond ten due in one hour", beyond);
  return slots;
}

// Counts the nodes of the node list for each collection and reports them, once the collections are known
// and the node list has been asked for.
Result<void> countAndReport(Server& s, std::vector<ReportSlot>& slots, std::uint64_t& statusNotANumber) {
  const fs::path listPath = s.AppPath / std::string(kNodeListFile);
  std::error_code ec;
  if (!fs::exists(listPath, ec)) return {};

  const std::string bytes = TRY(readFileBytes(listPath));
  const std::vector<std::string> lines = splitLines(bytes);
  if (traceOn(s, Trace::Slist)) traceLines(s, Trace::Slist, lines, TraceWrite::Replace);

  int sinceWait = 0;
  for (const auto& raw : lines) {
    const std::string line = decodeOutside(raw);
    // Seven fields need six semicolons, so no usable line is shorter than six characters. The
    // length test comes first because front() needs a line that is not empty.
    if (charLength(line) > 5 && line.front() != '#') {
      if (const auto node = SplitUpRow_SList(line)) {
        // One node may count in several slots. statusNotANumber counts tests, not nodes: status
        // "x" passing the text filters of three slots adds 3.
        for (auto& slot : slots) {
          switch (testNode(s, slot, *node)) {
            case NodeTest::Passes: countNode(slot, *node); break;
            case NodeTest::StatusNotANumber: ++statusNotANumber; break;
            case NodeTest::Fails: break;
          }
        }
      }
    }
    if (++sinceWait > kLinesBetweenWaits) {
      pause(s, kLineWaitMs);
      sinceWait = 0;
    }
  }
  // The list is used once. It goes before anything is written, so if it cannot be deleted the run
  // ends with an error and no report.
  TRY(removeIfPresent(listPath));

  if (slots.empty()) return {};
  const std::string now = formatDateTime(localNow(s.clock));
  std::vector<std::string> out;
  for (const auto& slot : slots) {
    std::string message = reportMessage(slot);
    // Also the case when nodes passed testNode but had a status that countNode leaves out, such as
    // "0".
    if (message.empty()) message = kAllIsUp;
    out.push_back(dropFileText({now, slot.SendAsSeverity, slot.SendAsSource, message}));
  }
  // Written to a copy of the server's own while another program holds the drop file's lock.
  return appendOrKeep(s, dropFile(s.AppPath), std::move(out));
}

Result<void> runReport(Server& s) {
  std::vector<ReportSlot> slots = TRY(dueCollections(s));
  // Without a due collection no list is made, yet countAndReport still runs and clears away a list
  // left in the folder.
  if (!slots.empty()) {
    const bool listReady = s.ini.DbConnStringSql.empty() ? GenerateSList(s) : GenerateSList_ORV(s);
    if (!listReady) return {};  // the generator has said why
  }
  std::uint64_t statusNotANumber = 0;
  const Result<void> done = countAndReport(s, slots, statusNotANumber);
  // Logged even when countAndReport failed, since the counter is filled by reference; one entry
  // covers the whole run.
  if (statusNotANumber > 0)
    LogProcError(s,
                 typeMismatch(std::to_string(statusNotANumber) +
                              " node test(s) passed over a node whose status is not a number"),
                 kModule);
  return done;
}

// ---- the export program ----

struct ExportCommand {
  std::string program;  // full path
  std::vector<std::string> args;
};

// SNMPCEXPORT split into arguments; a relative program is taken from the program folder, and without
// the key the program folder's "slist" is used.
ExportCommand exportCommand(const Server& s) {
  std::vector<std::string> words = splitCommandLine(s.ini.SnmpcExport);
  ExportCommand cmd;
  if (words.empty() || words.front().empty()) {
    cmd.program = (s.AppPath / std::string(kDefaultExportProgram)).string();
    return cmd;
  }
  cmd.program = fs::path(words.front()).is_absolute() ? words.front() : (s.AppPath / words.front()).string();
  cmd.args.assign(words.begin() + 1, words.end());
  return cmd;
}

void notice(Server& s, std::string_view text, std::string_view procedure) { LogProcError(s, 0, text, procedure); }

Result<bool> exportOnce(Server& s, std::string_view kind, const std::string& procedure) {
  const bool device = kind == "device";
  const std::string fileName(device ? kNodeListFile : kLinkListFile);
  const fs::path output = s.AppPath / fileName;
  // Old output has to go first, because the mere existence of the file is later taken as proof
  // that this run wrote it.
  TRY(removeIfPresent(output));

  ExportCommand cmd = exportCommand(s);
  SpawnRequest request;
  request.program = cmd.program;
  request.args = std::move(cmd.args);
  // The name carries no folder; workDir is therefore set to the program folder, the same place
  // that `output` points to.
  request.args.push_back(fileName);
  for (auto& word : splitCommandLine(device ? kDeviceRequest : kLinkRequest)) request.args.push_back(std::move(word));
  request.workDir = s.AppPath.string();

  ProcessRunner* runner = s.nodeStatus.processes;
  Pid pid = 0;
  bool started = false;
  if (runner) {
    const auto spawned = runner->start(request);
    if (spawned.ok()) {
      pid = *spawned;
      started = true;
    }
  }
  if (!started) {
    notice(s, "Error running SList.", procedure);
    pause(s, kStartFailureWaitMs);
  } else {
    // The limit is narrowed to int, so it is first brought into the range 0 to INT_MAX; a negative
    // setting becomes 0.
    const int limit = static_cast<int>(
        std::clamp<std::int64_t>(s.nodeStatus.ExportWaitLimit.count(), 0, std::numeric_limits<int>::max()));
    auto status = waitForExit(*runner, pid, s.loop, limit);
    if (!status.ok()) {
      KillTask(*runner, pid);
      return status.error();
    }
    // A value means the program has ended. Its exit code is not consulted: the file alone decides,
    // and it may take up to seven waits of 500 ms, 3.5 seconds in all, to appear.
    if (status->has_value()) {
      for (int pass = 0; pass < kOutputPasses; ++pass) {
        pause(s, kOutputPassWaitMs);
        std::error_code ec;
        if (fs::exists(output, ec)) return true;
      }
      return false;  // ended without output: no notice
    }
  }
  // Not started, or still running at the limit.
  const bool killed = runner && started && KillTask(*runner, pid);
  // KillTask is tried only on a started program. Even a successful kill gives false, as the output
  // may be incomplete.
  notice(s, killed ? "SList killed." : "Error when trying to kill SList.", procedure);
  return false;
}

}  // namespace

SplitParts SplitUpString_MList(Server& s, std::string_view text, std::string_view separator) {
  return SplitUp(s, text, separator);
}

std::optional<NodeFields> SplitUpRow_SList(std::string_view line) {
  // Six separators make seven fields. kNodeStatusSteps also sizes the status scale, so it has to
  // stay equal to the field count of NodeFields.
  if (std::count(line.begin(), line.end(), ';') != kNodeStatusSteps - 1) return std::nullopt;
  NodeFields fields;
  std::size_t at = 0;
  for (auto& field : fields) {
    // The seventh field has no semicolon after it: find gives npos, which min turns into the end
    // of the line. An empty field stays an empty string.
    const std::size_t end = std::min(line.find(';', at), line.size());
    field = trim(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

TextFilter makeTextFilter(Server& s, std::string_view op, std::string_view values) {
  TextFilter f;
  f.exclude = op == "!=";
  // Only "=" splits at <OR>, any other operator at <AND>. With "!=" and "a*<AND>b*" a node passes
  // when it matches neither pattern.
  f.patterns = SplitUpString_MList(s, values, op == "=" ? "<OR>" : "<AND>");
  f.any = std::any_of(f.patterns.begin(), f.patterns.end(), [](const std::string& p) { return !p.empty(); });
  return f;
}

NodeTest testNode(Server&, const ReportSlot& slot, const NodeFields& node) {
  const bool cs = slot.CaseSensitive;
  // The text filters come first, so a status that is not a number is reported only for nodes that
  // pass all four of them.
  if (!passes(node[kFieldGroup], slot.group, cs) || !passes(node[kFieldName], slot.label, cs) ||
      !passes(node[kFieldParent], slot.subnet, cs) || !passes(node[kFieldIcon], slot.icon, cs))
    return NodeTest::Fails;
  const auto status = statusNumber(node[kFieldStatus]);
  if (!status) return NodeTest::StatusNotANumber;
  const double level = slot.level;
  bool ok = false;
  // Lower numbers are worse, so "<=" with level 3 takes Critical, Severe and Major. An unknown
  // operator leaves `ok` false.
  if (slot.SeveritySearch == "<=") ok = *status <= level;
  else if (slot.SeveritySearch == "=") ok = *status == level;
  else if (slot.SeveritySearch == ">=") ok = *status >= level;
  return ok ? NodeTest::Passes : NodeTest::Fails;
}

void countNode(ReportSlot& slot, const NodeFields& node) {
  const std::string& status = node[kFieldStatus];
  // Stricter than testNode: "3.0" and "+3" are numbers there but are not counted here. The check
  // also keeps the index in range: '3' - '1' gives 2.
  if (status.size() != 1 || status[0] < '1' || status[0] > '7') return;
  const auto i = static_cast<std::size_t>(status[0] - '1');
  ++slot.counts[i];
  slot.nodeNames[i] += node[kFieldName];
  slot.nodeNames[i] += ',';
}

std::string reportMessage(const ReportSlot& slot) {
  std::string message;
  for (std::size_t i = 0; i < kNodeStatusSteps; ++i) {
    if (slot.counts[i] <= 0) continue;
    std::string names = slot.nodeNames[i];
    // Each name was added with a comma, so the last one is removed: "r1,r2," becomes "r1,r2".
    if (!names.empty()) names.pop_back();
    message += std::string(kNodeStatusWords[i]) + std::to_string(slot.counts[i]) + " (" + names + ") ";
  }
  return trim(message);
}

void ProcessStatusSNMPc(Server& s) {
  guarded(s, kModule, [&] { return runReport(s); });
}

// `ok` is set last, so an error or early return leaves it false and runReport writes no line.
// MergeSList handles its own errors, so a failed merge does not change the result.
bool GenerateSList(Server& s) {
  bool ok = false;
  guarded(s, "GenerateSList", [&]() -> Result<void> {
    const std::string programName = fs::path(exportCommand(s).program).filename().string();
    // The check uses the file name without its folder. A second export would delete files the
    // first is still writing.
    const bool running = TRY(TaskExist(programName, programName));
    if (running) {
      notice(s, "SList is running", "GenerateSList");
      return {};
    }
    if (!ExportSList(s, "device") || !ExportSList(s, "link")) return {};
    MergeSList(s);
    ok = true;
    return {};
  });
  return ok;
}

bool ExportSList(Server& s, std::string_view kind) {
  bool ok = false;
  const std::string procedure = "ExportSList_" + std::string(kind);
  guarded(s, procedure, [&]() -> Result<void> {
    ok = TRY(exportOnce(s, kind, procedure));
    return {};
  });
  return ok;
}

void MergeSList(Server& s) {
  guarded(s, "MergeSList", [&]() -> Result<void> {
    const fs::path list = s.AppPath / std::string(kNodeListFile);
    const fs::path link = s.AppPath / std::string(kLinkListFile);
    std::error_code ec;
    std::string add;
    if (fs::exists(link, ec)) {
      const std::string bytes = TRY(readFileBytes(link));
      for (const auto& line : splitLines(bytes)) add += line + "\r\n";
    }
    std::string head;
    if (fs::exists(list, ec)) head = TRY(readFileBytes(list));
    // A list whose last line has no end gets one, so the link lines start on a line of their own.
    const std::string joint = (!head.empty() && head.back() != '\n' && !add.empty()) ? "\r\n" : "";
    std::ofstream out(list, std::ios::binary | std::ios::app);
    if (!out) return Error{kErrFileAccess, "Path/File access error: " + list.string()};
    out << joint << add;
    out.close();
    // Buffered bytes are written at close, so a write error may show only now. The link file is
    // then kept; it goes only after a successful append.
    if (!out) return Error{57, "Device I/O error: " + list.string()};
    return removeIfPresent(link);
  });
}

}  // namespace kestrova
