/*
 * Refreshes part of s.settings from the first rows of two database tables while the server runs.
 * The small readers stop at their first failing TRY, so assignments made before it stand.
 */
#include "server/app/reload.h"

#include "server/distribution/result_traps.h"
#include "server/runtime/errors.h"

namespace kestrova {

Result<void> readCheckInterval(Server& s, Db& db) {
  Recordset interval = TRY(Recordset::openFirstRow(db, "Event_CheckInterval"));
  s.settings.CheckInterval = TRY(readInt16(interval, "CheckInterval"));
  return {};
}

Result<void> readChangeableSettings(Server& s, Recordset& general) {
  s.settings.DebugMode = TRY(general.text("DebugMode"));
  s.settings.BufferAllMessOffDuty = TRY(general.boolean("BufferAllMessOffDuty"));
  s.settings.NotifyDutyListOnOff = TRY(general.boolean("NotifyDutyListOnOff"));
  return {};
}

void ReadDb_Updates(Server& s) {
  // An error leaves only this lambda, so the function goes on to its last step.
  guarded(s, "ReadDb_Updates", [&]() -> Result<void> {
    Db& db = TRY(serverDb(s));
    TRY(readCheckInterval(s, db));
    Recordset general = TRY(Recordset::openFirstRow(db, "Settings_General"));
    return readChangeableSettings(s, general);
  });
  // Outside the guarded reads, so it runs even when one failed.
  CheckResultTrapTarget(s);  // the result traps' destination may have changed too
}

}  // namespace kestrova
