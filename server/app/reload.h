// The settings the console may change while the server runs (the check interval, the debug mode and
// the two duty settings): their one reader, which the start sequence uses too, and their reload after
// the console's change notice.
#pragma once

#include "db/database.h"
#include "db/recordset.h"
#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// Event_CheckInterval.CheckInterval into s.settings.CheckInterval.
Result<void> readCheckInterval(Server& s, Db& db);
// Settings_General.DebugMode, BufferAllMessOffDuty and NotifyDutyListOnOff from its row `general`, each
// taking effect as it is read.
Result<void> readChangeableSettings(Server& s, Recordset& general);

// Reads the check interval, then the Settings_General values (readChangeableSettings). A database
// error is reported " (Module: ReadDb_Updates)"; what was read before it keeps its new value, the rest
// its old one. Countdown is not touched. Then the result traps' destination is checked
// (CheckResultTrapTarget).
void ReadDb_Updates(Server& s);

}  // namespace kestrova
