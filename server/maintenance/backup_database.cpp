#include "server/maintenance/backup_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/background.h"
#include "platform/folder_files.h"
#include "server/maintenance/standby_primary.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"
#include "server/runtime/server_db.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kSettingsWaitMs = 1000;
constexpr int kCopiedWaitMs = 2000;
constexpr std::array<std::string_view, 7> kDayWords{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The copy is due in the hour BackupHour with BackupKestrova on; a Null in either column is never due.
Result<bool> copyDue(Recordset& general, int hour) {
  if (TRY(general.isNull("BackupKestrova")) || TRY(general.isNull("BackupHour"))) return false;
  const bool on = TRY(general.boolean("BackupKestrova"));
  const std::int64_t backupHour = TRY(general.integer("BackupHour"));
  return on && backupHour == hour;
}

// One file an unfinished copy left: its name in Backup/, its size, and why it stayed when it did.
struct Leftover {
  std::string name;
  std::uintmax_t bytes{};
  std::optional<Error> notRemoved;
};

// The files of Backup/ that unfinished copies left, each removed (a link as a link), in the Backup folder
// of `home` taken only as a folder, never through a link (platform/folder_files.h); none where there is
// no Backup. Runs beside the loop.
Result<std::vector<Leftover>> removeLeftovers(const fs::path& home) {
  std::vector<Leftover> found;
  const std::optional<HeldFolder> folder = TRY(existingFolderIn(home, "Backup"));
  if (!folder) return found;
  const int dir = folder->fd.get();
  TRY(forEachEntry(*folder, [&](const std::string& name) {
    struct stat st{};
    if (!isUnfinishedCopyName(name) || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    Leftover l{name, S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0, std::nullopt};
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      const int err = errno;
      l.notRemoved = Error{err, "Cannot delete " + (folder->path / name).string() + ": " + std::strerror(err)};
    }
    found.push_back(std::move(l));
  }));
  std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.name < b.name; });
  return found;
}

void reportLeftovers(Server& s, std::string_view when, const std::vector<Leftover>& found) {
  std::string removed;
  for (const Leftover& l : found) {
    if (l.notRemoved) {
      LogProcError(s, *l.notRemoved, "RemoveUnfinishedCopies");
      continue;
    }
    removed += removed.empty() ? "" : ", ";
    removed += l.name + " (" + std::to_string(l.bytes) + " bytes)";
  }
  if (!removed.empty())
    logWarning(s, std::string(when) + ": removed what unfinished copies of the database left in Backup: " + removed + ".");
}

Result<void> backupDatabase(Server& s) {
  Db& db = TRY(serverDb(s));
  bool due = false;
  {
    Recordset general = TRY(Recordset::openFirstRow(db, "Settings_General"));
    due = TRY(copyDue(general, localNow(s.clock).hour));
  }
  WaitMs(s.loop, kSettingsWaitMs);
  if (!due) return {};

  setActivity(s, Activity::Maintenance, kTextBackupDatabase);
  const fs::path target = dailyCopyPath(s, localNow(s.clock).weekday);
  // Made when missing; only a folder, never through a link (platform/folder_files.h).
  TRY(openFolderIn(s.AppPath, "Backup"));
  // What earlier copies that a stop cut short left (a whole database each) goes first: room for this one.
  std::optional<Result<std::vector<Leftover>>> leftovers =
      computeBesideLoopUnlessStopping(s.loop, [home = s.AppPath] { return removeLeftovers(home); });
  if (!leftovers) {
    logWarning(s, kBackupStoppedText);
    return {};
  }
  reportLeftovers(s, "BackupDatabase", TRY(std::move(*leftovers)));
  // The copy and its sync on a thread of their own, through a connection of their own, while the loop
  // goes on. A stop does not wait for it: the thread finishes it, or ends with the process, which leaves
  // at most the copy's temporary file beside the target.
  std::optional<Result<void>> copied =
      computeBesideLoopUnlessStopping(s.loop, [live = db.file(), target]() -> Result<void> {
        Db source = TRY(Db::openFile(live));
        return copyDatabaseTo(source, target);
      });
  if (!copied) {
    logWarning(s, kBackupStoppedText);
    return {};
  }
  TRY(*copied);
  WaitMs(s.loop, kCopiedWaitMs);
  SendMdbToBkSrv(s);
  return {};
}

}  // namespace

bool isUnfinishedCopyName(std::string_view name) {
  constexpr std::string_view kPrefix = "Kestrova", kSuffix = ".mdb";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  if (name.starts_with('_')) {
    if (name.size() < 4 || std::find(kDayWords.begin(), kDayWords.end(), name.substr(1, 3)) == kDayWords.end())
      return false;
    name.remove_prefix(4);
  }
  if (!name.starts_with(kSuffix)) return false;
  name.remove_prefix(kSuffix.size());
  if (!name.starts_with(kCopyInProgress)) return false;
  name.remove_prefix(kCopyInProgress.size());
  // mkstemp's six letters and digits, then nothing or one of SQLite's journals.
  if (name.size() < 6 || !std::all_of(name.begin(), name.begin() + 6, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      }))
    return false;
  name.remove_prefix(6);
  return name.empty() || name == "-journal" || name == "-wal" || name == "-shm";
}

void RemoveUnfinishedCopies(Server& s, std::string_view when) {
  // No Backup, nothing to look through: no thread for it.
  const Result<std::optional<HeldFolder>> folder = existingFolderIn(s.AppPath, "Backup");
  if (folder && !*folder) return;
  const Result<std::vector<Leftover>> found =
      folder ? computeBesideLoop(s.loop, [home = s.AppPath] { return removeLeftovers(home); })
             : Result<std::vector<Leftover>>(folder.error());
  if (!found) {
    LogProcError(s, found.error(), "RemoveUnfinishedCopies");
    return;
  }
  reportLeftovers(s, when, *found);
}

std::string_view dayWord(int weekday) { return kDayWords[static_cast<std::size_t>(weekday % 7)]; }

fs::path dailyCopyPath(const Server& s, int weekday) {
  return s.AppPath / "Backup" / ("Kestrova_" + std::string(dayWord(weekday)) + ".mdb");
}

void BackupDatabase(Server& s) { guarded(s, "BackupDatabase", [&] { return backupDatabase(s); }); }

}  // namespace kestrova
