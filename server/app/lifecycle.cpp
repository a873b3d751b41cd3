#include "server/app/lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

#include "db/database.h"
#include "db/log_indexes.h"
#include "db/migrate.h"
#include "db/recordset.h"
#include "platform/fd.h"
#include "platform/own_file.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/app/check_cycle.h"
#include "server/app/inputs.h"
#include "server/app/reload.h"
#include "server/app/stop_queue.h"
#include "server/distribution/result_traps.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_receiver.h"
#include "server/maintenance/backup_database.h"
#include "server/maintenance/ftp_upload.h"
#include "server/maintenance/startup_clearing.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/settings_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kCloseWaitMs = 200;

Result<void> startSequence(Server& s) {
  auto& c = s.cycle;
  c.ConnectionString = (s.AppPath / std::string(kDatabaseFileName)).string();
  Db& db = TRY(serverDb(s));
  // A server that cannot write its database would accept input and lose every row of it.
  if (db.readOnly())
    return makeError(kErrReadOnly, "Cannot update. Database or object is read-only. ('" + db.file().string() + "')");
  // A file of another stored version lacks columns the server reads (or holds ones it does not know):
  // the start fails saying which version it is and how to bring it to this one.
  TRY(requireCurrentVersion(db));
  // A take of the stop queue that a kill cut in a step is settled before anything writes a log.
  SettleStopQueueTake(s);
  // A database made before the log tables had their indexes gets them; without them the server still works.
  if (auto indexed = ensureLogIndexes(db); !indexed.ok())
    logWarning(s, "Start: the indexes of the log tables could not be made: " + indexed.error().description);
  std::optional<Recordset> general = TRY(Recordset::openFirstRow(db, "Settings_General"));
  s.settings.DateFormat = TRY(general->text("UseDateFormat"));
  ClearDebugDir(s);
  RemoveUnfinishedCopies(s, "Start");
  Kestrova_ini(s);
  TRY(readChangeableSettings(s, *general));
  c.ProgramVersion = TRY(general->text("Version"));
  general.reset();
  c.StartTime = s.clock.now();
  // What an earlier run left is set aside, and the buffers are ready, before any input is watched:
  // the opening waits let the loop run, and what arrives then is kept like anything later.
  SetAside aside;
  const auto setAside = [&](std::initializer_list<std::string_view> names) -> Result<void> {
    auto moved = setAsideQueueFiles(s, names, aside);
    if (!moved) reportSetAside(s, aside, "Start");  // what was moved before the failure
    return moved;
  };
  TRY(setAside({"Event.log", "SmtpMess.log", "SnmpMess.log", "SmsCmd.log"}));
  s.listeners.LogFileState = 1;
  ClearTestMessageDb(s);
  ClearInfoMessageDb(s);
  TRY(setAside({"Hold_Queue.log", "ReqAck.log"}));
  reportSetAside(s, aside, "Start");
  s.traps.InTrapNext = 1;
  s.sysLog.InSysLogNext = 1;
  for (const InputDescription* input : inputsOpenOrder()) openInput(s, *input);
  c.LastAlarmID = 900;
  TRY(readCheckInterval(s, db));
  if (TrapReceiverOpen(s)) ReadDb_Trap(s);
  CheckResultTrapTarget(s);
  resetCycle(s);
  startTimer1(s);
  logServiceStarted(s);
  return {};
}

}  // namespace

namespace {

// The bytes of a taken copy already read: the number after the last "-" of "<name>.taken-<n>-<bytes>".
// `file` is the folded name, `taken` the folded "<name>.taken". Nothing when it is no copy of the name.
std::optional<std::uint64_t> copyBytesRead(const std::string& file, const std::string& taken) {
  if (file == taken) return 0;
  if (!file.starts_with(taken + "-")) return std::nullopt;
  const std::string rest = file.substr(taken.size() + 1);
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size() || rest.size() > 40) return std::nullopt;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  return std::stoull(rest.substr(dash + 1));
}

std::size_t lineCount(std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : splitLines(text))
    if (!line.empty()) ++n;
  return n;
}

// "discarded-YYYYMMDD-HHMMSS" of the server's clock.
std::string discardedStamp(const Server& s) {
  const LocalTime t = localNow(s.clock);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "discarded-%04d%02d%02d-%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return stamp;
}

// Backup/discarded-YYYYMMDD-HHMMSS, made new (a second one in the same second gets "-2", ...).
Result<fs::path> makeSetAsideFolder(const Server& s) {
  const std::string stamp = discardedStamp(s);
  std::error_code ec;
  fs::create_directories(s.AppPath / "Backup", ec);
  if (ec) return Error{ec.value(), "create " + (s.AppPath / "Backup").string() + ": " + ec.message()};
  for (int n = 1; n < 100; ++n) {
    fs::path folder = s.AppPath / "Backup" / (stamp + (n == 1 ? std::string() : "-" + std::to_string(n)));
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) return Error{ec.value(), "create " + folder.string() + ": " + ec.message()};
  }
  return Error{17, "create Backup/" + stamp + ": too many folders of this second"};
}

// Moves one file's text into the folder; of a taken copy only the bytes after `bytesRead`.
Result<void> moveAside(const fs::path& file, const std::string& text, const fs::path& folder, std::uint64_t bytesRead) {
  const fs::path target = folder / file.filename();
  std::error_code ec;
  if (bytesRead == 0) {
    fs::rename(file, target, ec);
    if (ec) return Error{ec.value(), "move " + file.string() + ": " + ec.message()};
    return {};
  }
  const std::string_view rest = bytesRead < text.size() ? std::string_view(text).substr(bytesRead) : std::string_view();
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
  if (!fd) return sysError("open " + target.string());
  TRY(writeAll(fd.get(), rest, target.string()));
  if (!fs::remove(file, ec) && ec) return Error{ec.value(), "delete " + file.string() + ": " + ec.message()};
  return {};
}

}  // namespace

Result<void> setAsideQueueFiles(Server& s, std::initializer_list<std::string_view> names, SetAside& aside) {
  for (const std::string_view name : names) {
    // The file under any spelling, and the lines of its taken copies.
    const std::string wanted = foldCase(name);
    const std::string taken = wanted + ".taken";
    std::vector<std::pair<fs::path, std::uint64_t>> found;
    std::error_code ec;
    for (fs::directory_iterator it(s.AppPath, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = foldCase(it->path().filename().string());
      if (file == wanted) found.emplace_back(it->path(), 0);
      else if (auto read = copyBytesRead(file, taken)) found.emplace_back(it->path(), *read);
    }
    if (ec) return Error{ec.value(), "read " + s.AppPath.string() + ": " + ec.message()};
    std::sort(found.begin(), found.end());
    for (const auto& [file, bytesRead] : found) TRY(setAsideFile(s, file, aside, bytesRead));
  }
  s.dropTakes = DropFileTakes{};
  return {};
}

Result<void> setAsideFile(Server& s, const fs::path& file, SetAside& aside, std::uint64_t bytesRead) {
  // Read without following a link or blocking: what is no regular file is moved as it is.
  const OwnFileText read = TRY(readOwnFile(file, SIZE_MAX, SIZE_MAX, FileOwner::Anyone));
  if (!read.exists) return {};
  if (!read.refused.empty()) {
    TRY(setAsideUnread(s, file, read.refused, aside));
    return {};
  }
  const std::size_t lines =
      lineCount(bytesRead < read.text.size() ? std::string_view(read.text).substr(bytesRead) : std::string_view());
  if (bytesRead > 0 && lines == 0) {
    // A taken copy read to its end: nothing of it waits, and nothing is set aside.
    std::error_code ec;
    if (!fs::remove(file, ec) && ec) return Error{ec.value(), "delete " + file.string() + ": " + ec.message()};
    return {};
  }
  if (aside.folder.empty()) aside.folder = TRY(makeSetAsideFolder(s));
  TRY(moveAside(file, read.text, aside.folder, bytesRead));
  aside.lines.emplace_back(file.filename().string(), lines);
  return {};
}

Result<std::string> setAsideUnread(Server& s, const fs::path& entry, std::string_view what, SetAside& aside) {
  std::error_code ec;
  if (aside.folder.empty()) {
    if (auto folder = makeSetAsideFolder(s)) aside.folder = *folder;
  }
  if (!aside.folder.empty()) {
    fs::rename(entry, aside.folder / entry.filename(), ec);
    if (!ec) {
      const std::string where = "Backup/" + aside.folder.filename().string();
      aside.unread.emplace_back(entry.filename().string(), std::string(what));
      return where;
    }
  }
  // Where the folder cannot take it (none could be made, another file system): a name of its own here.
  const fs::path renamed = entry.parent_path() / (entry.filename().string() + "." + discardedStamp(s));
  fs::rename(entry, renamed, ec);
  if (ec) return Error{ec.value(), "move " + entry.string() + " aside: " + ec.message()};
  aside.unread.emplace_back(entry.filename().string() + " (now " + renamed.filename().string() + ")", std::string(what));
  return renamed.filename().string();
}

void reportSetAside(Server& s, const SetAside& aside, std::string_view when) {
  for (const auto& [entry, what] : aside.unread)
    logWarning(s, std::string(when) + ": " + entry + " is " + what + ", not a file of waiting lines: moved unread to " +
                      (aside.folder.empty() ? std::string("a name of its own") : "Backup/" + aside.folder.filename().string()) +
                      ".");
  if (aside.lines.empty()) return;
  std::size_t total = 0;
  std::string files;
  for (const auto& [file, n] : aside.lines) {
    total += n;
    files += files.empty() ? "" : ", ";
    files += file + " " + std::to_string(n);
  }
  logWarning(s, std::string(when) + ": " + std::to_string(total) + " waiting lines were not delivered and are kept in Backup/" +
                    aside.folder.filename().string() + " (" + files + ").");
}

bool StartSequence(Server& s) {
  if (!s.cycle.ConnectionString.empty()) return true;
  bool started = false;
  guarded(s, "dartSvc_State", [&]() -> Result<void> {
    TRY(startSequence(s));
    started = true;
    return {};
  });
  return started;
}

void StopSequence(Server& s, StopAfter after) {
  guarded(s, "dartSvc_State", [&]() -> Result<void> {
    // No tick may run a check inside the closing waits below, and no upload holds the stop.
    disableTimer1(s);
    endFtpUpload(s);
    const auto& opened = s.listeners.opened;
    const auto startOpened = [&opened](const InputDescription* input) {
      return std::find(opened.begin(), opened.end(), input) != opened.end();
    };
    for (const InputDescription* input : inputsCloseOrder()) {
      if (after == StopAfter::FailedStart && !startOpened(input)) continue;
      closeInput(s, *input);
      WaitMs(s.loop, kCloseWaitMs);
    }
    // Nothing arrives any more: what waits in memory for the next check is kept on disk for it.
    if (after == StopAfter::Run) KeepInputAtStop(s);
    closeServerDb(s);
    logServiceStopped(s);
    return {};
  });
}

}  // namespace kestrova
