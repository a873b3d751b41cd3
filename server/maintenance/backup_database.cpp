#include "server/maintenance/backup_database.h"

#include <array>
#include <optional>
#include <system_error>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/background.h"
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
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error{ec.value(), "Cannot create " + target.parent_path().string() + ": " + ec.message()};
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

std::string_view dayWord(int weekday) { return kDayWords[static_cast<std::size_t>(weekday % 7)]; }

fs::path dailyCopyPath(const Server& s, int weekday) {
  return s.AppPath / "Backup" / ("Kestrova_" + std::string(dayWord(weekday)) + ".mdb");
}

void BackupDatabase(Server& s) { guarded(s, "BackupDatabase", [&] { return backupDatabase(s); }); }

}  // namespace kestrova
