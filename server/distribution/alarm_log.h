// The alarm log: one LogFiles_Alarm row per delivery attempt, numbered by the day's running index.
#pragma once

#include <cstdint>
#include <string>

#include "server/distribution/lists.h"
#include "server/runtime/server.h"

namespace kestrova {

// Writes the row of the result that (row, kind) locates through the shared daily log index:
// LogIndexAlarm is advanced in every call and the row written in the same transaction; from the 3001st
// of a day on no row is written (counted as a drop). Receiver and status text cut to 100 characters, the message to 250 with CR LF as ">>".
// Sets LogsChanged. Errors go to the error tail (" (Module: UpdateAlarmLog)").
void UpdateAlarmLog(Server& s, int row, ListKind kind);

}  // namespace kestrova
