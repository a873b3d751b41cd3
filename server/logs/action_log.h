// The action log: one LogFiles_ReqAck row per acknowledgement received, numbered by the day's running
// index like the event and alarm logs.
#pragma once

#include <cstdint>
#include <string>

#include "server/runtime/server.h"

namespace kestrova {

// Writes the row of one acknowledgement: the current date and time, the alarm identifier, the
// receiver, the status and the first 200 characters of the information. LogIndexReqAck is advanced
// and the row added in one transaction; from the 3001st of a day on no row is written (counted as a
// drop) while the counter goes on. Sets LogsChanged when a row was written. Errors go to the error
// tail (" (Module: UpdateReqAckLog)"); the row of a failure that may pass waits for the next write of
// the log (log_index.h).
void UpdateReqAckLog(Server& s, std::int16_t alarmId, const std::string& receiver, std::int16_t status,
                     const std::string& info);

}  // namespace kestrova
