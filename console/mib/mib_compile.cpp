/*
 * Turns the MIB files listed in names.txt into trap entries and brings the trap definitions of the
 * database in line with them. Form_Activate starts compile(), which awaits Compile_ReadMibs and
 * then calls updateTrapDefinitions unless the reading failed. A Reading takes one file at a time
 * through name check, preparation, parsing and conversion by entryOf, filling the model's traps_
 * and conventions_. The reading suspends to the event loop between traps, while the database
 * update runs through without suspending. Failure travels through abortEnabled_, which fail() sets
 * and compile() tests, so a failing path has to call fail().
 */
#include "console/mib/mib_compile.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "console/core/qtext.h"
#include "console/mib/mib_files.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The six generic traps: their OIDs and numbers under the two enterprises that define them.
struct GenericTrap {
  std::string_view name, v1Suffix, v1Number, v2Suffix, v2Number;
};
// entryOf appends the suffix to the enterprise: coldStart becomes 1.3.6.1.2.1.11.0.0 with number 0
// under the first enterprise and 1.3.6.1.6.3.1.1.5.1 with number 1 under the second.
constexpr std::array<GenericTrap, 6> kGenericTraps{{
    {"coldStart", ".0.0", "0", ".1", "1"},
    {"warmStart", ".0.1", "1", ".2", "2"},
    {"linkDown", ".0.2", "2", ".3", "3"},
    {"linkUp", ".0.3", "3", ".4", "4"},
    {"authenticationFailure", ".0.4", "4", ".5", "5"},
    {"egpNeighborLoss", ".0.5", "5", ".6", "6"},
}};
constexpr std::string_view kSnmpEnterprise = "1.3.6.1.2.1.11";
constexpr std::string_view kSnmpTrapsEnterprise = "1.3.6.1.6.3.1.1.5";

// An unreadable file gives nullopt, which callers can tell from a file that was read.
std::optional<std::vector<std::string>> readLines(const fs::path& path) {
  auto bytes = readFileBytes(path);
  if (!bytes.ok()) return std::nullopt;
  return splitMibLines(*bytes);
}

// The folder of the default-filter files (mibfiles/defaultfilter, found without regard to case).
std::optional<std::string> defaultFilterFolder(const fs::path& mibFolder) {
  return findFileNoCase(mibFolder.string(), kDefaultFilterFolderName);
}

// The lines of a MIB file's default-filter file (the MIB file's name with its last three characters
// replaced by "txt", in `folder`, found without regard to case); none without one.
std::vector<std::string> defaultFilterLines(const std::optional<std::string>& folder, const std::string& fileName) {
  // The length test keeps size() - 3 below from wrapping around. "IF-MIB.mib" looks for
  // "IF-MIB.txt".
  if (fileName.size() < 3 || !folder) return {};
  const auto file = findFileNoCase(*folder, fileName.substr(0, fileName.size() - 3) + "txt");
  if (!file) return {};
  std::vector<std::string> lines = readLines(*file).value_or(std::vector<std::string>{});
  for (std::string& line : lines) line = decodeOutside(line);
  return lines;
}

// Lines joined by LF as lines of a file with CR LF ends.
void appendTextLines(std::vector<std::string>& out, const std::string& head, const std::string& text) {
  // The head goes before the first line only: "a\nb" gives head + "a", then "b". An empty text
  // still gives one line, the head alone.
  std::size_t start = 0;
  std::string first = head;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view part = std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    out.push_back(first + std::string(part));
    first.clear();
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
}

void appendVariableRecord(std::vector<std::string>& out, const MibVariable& v) {
  if (v.known) {
    out.push_back("NAME\t\t" + v.name);
    out.push_back("OID\t\t" + v.oid);
    out.push_back("SYNTAX\t\t" + v.syntax);
    if (!v.access.empty()) out.push_back("ACCESS\t\t" + v.access);
    if (!v.status.empty()) out.push_back("STATUS\t\t" + v.status);
    appendTextLines(out, "DESCRIPTION\t", v.description);
  }
  // The separator is written for an unknown variable too, so each variable leaves a mark in the
  // list even without a record.
  out.push_back("--");
}

QString crlfText(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '\n') out += "\r\n   ";
    else out += ch;
  }
  return toQString(out);
}

}  // namespace

// ---- Rules on one trap ----

std::string enterpriseOidOf(std::string_view oid) {
  // Index 12 is the first digit after "1.3.6.1.4.1.", so 1.3.6.1.4.1.9.9.41 is cut at the dot at
  // index 13 and gives 1.3.6.1.4.1.9.
  const std::size_t dot = oid.size() > 12 ? oid.find('.', 12) : std::string_view::npos;
  return std::string(dot == std::string_view::npos ? oid : oid.substr(0, dot));
}

std::string variableSyntax(std::string_view given, const TextualConventions& conventions) {
  std::string syntax = trim(given);
  if (syntax.starts_with("DisplayString")) return "DisplayString";
  if (syntax.starts_with("INTEGER")) {
    const std::size_t open = syntax.find('{');
    // A missing "{" carries npos over into close, so the one test below covers both braces.
    // "INTEGER { up(1), down(2) }" gives "up(1), down(2)"; an INTEGER without a closed list is
    // returned as it stands.
    const std::size_t close = open == std::string::npos ? open : syntax.find('}', open);
    if (close != std::string::npos) {
      std::string values = syntax.substr(open + 1, close - open - 1);
      replaceAll(values, "\r\n", "");
      return trim(values);
    }
    return syntax;
  }
  // Reached only by syntaxes that begin with neither DisplayString nor INTEGER; the whole trimmed
  // text is the key of the lookup.
  if (const TextualConvention* tc = conventions.find(syntax)) return tc->Enumeration;
  return syntax;
}

bool applyDefaultAction(const std::vector<std::string>& filterLines, std::string_view trapName, CompiledTrap& entry) {
  for (const std::string& line : filterLines) {
    if (!line.starts_with(trapName)) continue;
    // Positions of the first four commas; field(k) is the trimmed text between comma k and the
    // next, counted from 1. "linkDown,log,major,router1,Link down, check port" gives LogEvent
    // true, Priority "2 - Major", NodeName "router1" and Message "Link down, check port": later
    // commas stay in the message.
    std::array<std::size_t, 4> commas{};
    std::size_t found = 0;
    for (std::size_t at = line.find(','); at != std::string::npos && found < commas.size(); at = line.find(',', at + 1))
      commas[found++] = at;
    // Returns before anything is assigned, so the entry keeps the values it came with. Later lines
    // are not tried.
    if (found < commas.size()) return false;
    auto field = [&](std::size_t k) { return trim(std::string_view(line).substr(commas[k - 1] + 1, commas[k] - commas[k - 1] - 1)); };
    entry.LogEvent = field(1) == "log";
    // The filter's severity words are the scale's words in small letters ("major" for "2 - Major").
    const std::string severity = field(2);
    // Set first as written, so a word that matches no scale entry is kept. Only the scale's side
    // is put in small letters, so "Major" would not match and would stay "Major".
    entry.Priority = severity;
    for (std::string_view scale : kSeverities)
      if (toLower(scale.substr(scale.find(" - ") + 3)) == severity) entry.Priority = scale;
    entry.NodeName = field(3);
    entry.Message = trim(std::string_view(line).substr(commas[3] + 1));
    return true;
  }
  return false;
}

// ---- The run ----

// One reading of names.txt: the parser, the files read and the variable records gathered.
class MibCompileInfo::Reading {
 public:
  // filterFolder_ is found from folder_, not from the parameter, which has been moved from by
  // then; folder_ must therefore stay declared before it.
  Reading(MibCompileInfo& info, fs::path folder)
      : info_(info), folder_(std::move(folder)), filterFolder_(defaultFilterFolder(folder_)) {}

  // False when the run failed (its failure path has been taken).
  StepJob<bool> run(const std::vector<std::string>& names) {
    auto parser = MibParser::create(folder_);
    if (!parser.ok()) co_return readError();
    parser_ = std::move(*parser);
    // Stops at the first file that fails. finish() runs in both cases, so the variables gathered
    // from earlier files are still written.
    for (std::size_t line = 0; line < names.size(); ++line)
      if (!co_await readFile(names[line], line + 1)) co_return finish(false);
    co_return finish(true);
  }

 private:
  bool readError() {
    info_.c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, kReadMibsErrorText);
    info_.fail();
    return false;
  }

  // Each trap taken lets the window's events run first.
  StepJob<bool> readFile(const std::string& name, std::size_t line) {
    // The decoded name is for display; the lookup and the preparation below get the name as read
    // from the file.
    const QString shown = toQString(decodeOutside(name));
    // A line that names no file of the folder is not prepared: its reason is the one message.
    const Result<fs::path> listed = trimWhite(name).empty()
                                        ? Result<fs::path>(Error{0, "Line " + std::to_string(line) +
                                                                        " of names.txt is blank: it names no MIB file."})
                                        : listedMibFile(folder_, name);
    if (!listed.ok()) {
      info_.setInfo("Reading " + shown + " ...");
      co_return loadFailed(listed.error(), {});
    }
    // Also takes the run's conventions_, which entryOf later reads through variableSyntax, so
    // preparation has to come before the conversion of the file's traps.
    auto prepared = Compile_Prepare(folder_, name, info_.conventions_);
    if (!prepared.ok()) {
      info_.c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, toQString(kPrepareErrorText));
      info_.setInfo("Reading " + shown + " ...");
      co_return loadFailed(prepared.error(), {});
    }
    auto traps = parser_->load(prepared->path, prepared->text);
    // Room for one step per trap plus two: with 3 traps the bar starts at 1 of 5 and stands at 4
    // after the loop. The value is set to the maximum when the database update succeeds.
    info_.pbr_.max = static_cast<int>(traps.ok() ? traps->size() : 0) + 2;
    info_.pbr_.value = 1;
    info_.setInfo("Reading " + shown + " ...");
    if (!traps.ok()) co_return loadFailed(traps.error(), prepared->fileLines);

    const std::vector<std::string> filter = defaultFilterLines(filterFolder_, prepared->path.filename().string());
    for (std::size_t i = 0; i < traps->size(); ++i) {
      // The limit counts the traps of the whole run, not of one file. With a limit of 200, 190
      // held and 15 in this file, 10 are taken and 5 are added to beyondLimit_. Later files are
      // still loaded, so they can still fail the run.
      if (info_.traps_.size() >= kCompiledTraps) {
        beyondLimit_ += traps->size() - i;
        break;
      }
      info_.advance();
      co_await pauseFor(std::chrono::milliseconds(0));
      info_.traps_.push_back(entryOf((*traps)[i], filter));
    }
    info_.pane_.appendCompileLog(shown + " load complete.\r\n");
    co_return true;
  }

  CompiledTrap entryOf(const MibTrap& t, const std::vector<std::string>& filter) {
    CompiledTrap e;
    e.TrapName = t.name;
    // For a trap that is not generic, enterprise 1.3.6.1.4.1.9.9.41 with number 2 gives the OID
    // 1.3.6.1.4.1.9.9.41.0.2 for a TrapType and 1.3.6.1.4.1.9.9.41.2 otherwise.
    const std::string number = std::to_string(t.number);
    const GenericTrap* generic = nullptr;
    // Name and enterprise must both match, so a vendor's own trap called linkUp is numbered like
    // its other traps.
    for (const GenericTrap& g : kGenericTraps)
      if (g.name == t.name && (t.enterprise == kSnmpEnterprise || t.enterprise == kSnmpTrapsEnterprise)) generic = &g;
    if (generic != nullptr) {
      const bool v1 = t.enterprise == kSnmpEnterprise;
      e.TrapOid = t.enterprise + std::string(v1 ? generic->v1Suffix : generic->v2Suffix);
      e.TrapNumber = v1 ? generic->v1Number : generic->v2Number;
      // Kept whole: enterpriseOidOf would shorten 1.3.6.1.6.3.1.1.5 to 1.3.6.1.6.3.1.
      e.EnterpriseOid = t.enterprise;
    } else {
      // SMIv1 traps are received as enterprise.0.number, notifications by their own OID.
      e.TrapOid = t.enterprise + (t.declaration == TrapDeclaration::TrapType ? ".0." : ".") + number;
      e.TrapNumber = number;
      e.EnterpriseOid = enterpriseOidOf(t.enterprise);
    }
    e.EnterpriseName = parser_->nameOf(e.EnterpriseOid);
    e.TrapDescription = t.description;
    applyDefaultAction(filter, t.name, e);
    // Slot k belongs to variable k. An unknown variable leaves its slot unset instead of moving
    // the next ones up, and variables beyond the slots still get their record for variables.txt.
    for (std::size_t k = 0; k < t.variables.size(); ++k) {
      const MibVariable& v = t.variables[k];
      if (v.known && k < e.VarText.size())
        e.VarText[k] = v.oid + " " + v.name + " " + variableSyntax(v.syntax, info_.conventions_);
      appendVariableRecord(variables_, v);
    }
    return e;
  }

  // The file failed: its message in the compile log, its numbered lines in compile.err.
  bool loadFailed(const Error& error, const std::vector<std::string>& loadedLines) {
    info_.pane_.appendCompileLog("\r\n" + crlfText(error.description) + "\r\n");
    std::vector<std::string> numbered;
    for (std::size_t i = 0; i < loadedLines.size(); ++i)
      numbered.push_back(std::to_string(i + 1) + ":\t" + loadedLines[i]);
    // A failure to write compile.err adds a line to the log and nothing more; the load error
    // remains the outcome of the run.
    if (auto written = writeCrLfFile(folder_ / kCompileErrFileName, numbered, Flush::NotWaited); !written.ok())
      info_.pane_.appendCompileLog(toQString(written.error().description) + "\r\n");
    info_.pane_.showLookUpError();
    emit info_.loadFailed();
    info_.setInfo(kInfoSeeLog);
    info_.fail();
    return false;
  }

  // Reports what the bounds left out and writes variables.txt; passes `ok` on.
  bool finish(bool ok) {
    if (beyondLimit_ > 0)
      info_.pane_.appendCompileLog(QStringLiteral("%1 traps beyond the first %2 of this run were not taken.\r\n")
                                       .arg(beyondLimit_)
                                       .arg(kCompiledTraps));
    if (const auto n = info_.conventions_.dropped(); n > 0)
      info_.pane_.appendCompileLog(QStringLiteral("%1 INTEGER textual conventions beyond the first %2 were not recorded.\r\n")
                                       .arg(n)
                                       .arg(TextualConventions::kEntries));
    if (!variables_.empty())
      if (auto written = writeCrLfFile(folder_ / kVariablesFileName, variables_, Flush::NotWaited); !written.ok())
        info_.pane_.appendCompileLog(toQString(written.error().description) + "\r\n");
    parser_.reset();
    return ok;
  }

  MibCompileInfo& info_;
  fs::path folder_;
  std::optional<std::string> filterFolder_;
  std::unique_ptr<MibParser> parser_;
  std::vector<std::string> variables_;
  std::size_t beyondLimit_{};
};

class MibCompileInfo::UpdateProgress final : public TrapUpdateProgress {
 public:
  explicit UpdateProgress(MibCompileInfo& info) : info_(info) {}
  void status(std::string_view text) override { info_.setInfo(toQString(text)); }
  void advance() override { info_.advance(); }

 private:
  MibCompileInfo& info_;
};

// The run's working copy of a prepared file, removed at the end of the run however it ends (a run
// ended with its model included).
struct MibCompileInfo::WorkCopy {
  fs::path path;
  ~WorkCopy() {
    // The error_code overload keeps the destructor from throwing, and a missing file is no error,
    // as when the run fails before a copy is made.
    std::error_code ec;
    fs::remove(path, ec);
  }
};

MibCompileInfo::MibCompileInfo(Console& c, CompileLogView& pane) : c_(c), pane_(pane) {}

fs::path MibCompileInfo::mibPath(std::string_view name) const {
  return fs::path(toStdString(mibFolder(c_.shell.AppPath))) / name;
}

void MibCompileInfo::setInfo(const QString& text) {
  info_ = text;
  emit changed();
}

void MibCompileInfo::advance() {
  // Capped at max, so surplus steps during the database update leave the bar full.
  if (pbr_.value < pbr_.max) ++pbr_.value;
  emit changed();
}

void MibCompileInfo::fail() {
  // Doubles as the failure flag of the run: compile() skips the database update when it is set.
  abortEnabled_ = true;
  emit changed();
}

StepJob<> MibCompileInfo::Compile_ReadMibs() {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so ec means that an old result could not be
  // removed. The second removal is skipped then, which keeps the first error for the test below.
  fs::remove(mibPath(kVariablesFileName), ec);
  if (!ec) fs::remove(mibPath(kCompileErrFileName), ec);
  traps_.clear();
  conventions_.clear();
  if (ec) {
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, kReadMibsErrorText);
    fail();
    co_return;
  }
  if (!fs::exists(mibPath(kNamesFileName), ec)) {
    setInfo(kInfoNamesMissing);
    fail();
    co_return;
  }
  const auto names = readLines(mibPath(kNamesFileName));
  if (!names) {
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, kReadMibsErrorText);
    fail();
    co_return;
  }
  pane_.clearCompileLog();
  pbr_.min = 0;
  // names and reading live in this coroutine's frame, which lasts until run() has ended; readFile
  // holds references into names across its pauses.
  Reading reading(*this, toStdString(mibFolder(c_.shell.AppPath)));
  co_await reading.run(*names);
}

void MibCompileInfo::updateTrapDefinitions() {
  deleted_ = added_ = QStringLiteral("0");
  total_.clear();
  // Names the phase for the error box. Errors in opening the database or beginning the transaction
  // are reported under this first name, a failed commit under the second.
  const char* step = "AddTrapsToDatabase";
  // A lambda, so that TRY leaves the update alone and the error is handled in one place below.
  auto update = [&]() -> Result<TrapUpdateCounts> {
    Db db = TRY(Db::open(toStdString(c_.shell.AppPath)));
    auto tx = TRY(Transaction::begin(db));
    UpdateProgress progress(*this);
    const TrapUpdateCounts counts = TRY(AddTrapsToDatabase(db, traps_, progress));
    step = "AddEnterprisesToDatabase";
    setInfo(kInfoEnterprises);
    TRY(AddEnterprisesToDatabase(db, traps_));
    TRY(tx.commit());
    return counts;
  };
  const Result<TrapUpdateCounts> counts = update();
  if (!counts.ok()) {
    // Nothing was changed: the transaction rolled back with the error.
    pane_.appendCompileLog("\r\n" + toQString(counts.error().description) + "\r\n");
    ShowModuleError(c_, QStringLiteral("frmEventSnmpMibCompileInfo_") + step);
    setInfo(kInfoSeeLog);
    fail();
    return;
  }
  deleted_ = QString::number(counts->deleted);
  added_ = QString::number(counts->added);
  total_ = QString::number(counts->total);
  pbr_.value = pbr_.max;
  setInfo(kInfoCompileOk);
  doneEnabled_ = true;
  emit changed();
}

void MibCompileInfo::Form_Activate() {
  // Assigning job_ during a run would replace the job still in progress. After the run has ended,
  // a further activation starts a new one.
  if (running_) return;
  job_ = compile();
  job_.start();
}

StepJob<> MibCompileInfo::compile() {
  running_ = true;
  abortEnabled_ = doneEnabled_ = false;
  deleted_.clear();
  added_.clear();
  total_.clear();
  emit changed();
  {
    // The inner block ends the copy's life before running_ is cleared and finished() is emitted,
    // so listeners find the work copy already removed.
    const WorkCopy workCopy{mibPath(kWorkCopyFileName)};
    co_await Compile_ReadMibs();
    if (!abortEnabled_) {
      setInfo(kInfoProcessing);
      updateTrapDefinitions();
    }
  }
  running_ = false;
  emit changed();
  emit finished();
}

}  // namespace kestrova
