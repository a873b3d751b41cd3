// Reload of the settings the console may change while the server runs (after its change notice):
// the check interval, the debug mode and the two duty settings.
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

// Reads Event_CheckInterval.CheckInterval, then Settings_General.DebugMode, BufferAllMessOffDuty and
// NotifyDutyListOnOff, each taking effect as it is read. A database error is reported
// " (Module: ReadDb_Updates)"; what was read before it keeps its new value, the rest its old one.
// Countdown is not touched. Then the result traps' destination is checked (CheckResultTrapTarget).
void ReadDb_Updates(Server& s);

}  // namespace kestrova
