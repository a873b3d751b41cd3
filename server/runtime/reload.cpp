#include "server/runtime/reload.h"

#include "db/database.h"
#include "db/recordset.h"
#include "server/runtime/errors.h"

namespace kestrova {

void ReadDb_Updates(Server& s) {
  guarded(s, "ReadDb_Updates", [&]() -> Result<void> {
    Db& db = TRY(serverDb(s));
    {
      Recordset interval = TRY(Recordset::openFirstRow(db, "Event_CheckInterval"));
      s.settings.CheckInterval = TRY(readInt16(interval, "CheckInterval"));
    }
    Recordset general = TRY(Recordset::openFirstRow(db, "Settings_General"));
    s.settings.DebugMode = TRY(general.text("DebugMode"));
    s.settings.BufferAllMessOffDuty = TRY(general.boolean("BufferAllMessOffDuty"));
    s.settings.NotifyDutyListOnOff = TRY(general.boolean("NotifyDutyListOnOff"));
    return {};
  });
  s.steps.CheckResultTrapTarget(s);  // the result traps' destination may have changed too
}

}  // namespace kestrova
