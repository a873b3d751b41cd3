// The event log writer: the rows of the event list into LogFiles_Event, numbered by the daily log
// index, the counter and the rows in one transaction.
#pragma once

#include <string>

#include "db/database.h"
#include "server/logs/log_index.h"
#include "server/state/event_list_state.h"

namespace kestrova {

struct Server;

// Writes rows 1 to InEventsCount of s.events to LogFiles_Event under today's date (the check runs it
// after its hourly step). Rows beyond 3000 a day are counted for the check's report; failures go
// through the error convention as UpdateEventLog and leave counter and log as they were, and the rows
// of a failure that may pass (a full disk, another program's lock) wait for the next write of the log
// (log_index.h).
void UpdateEventLog(Server& s);

// The log row of one event: node name cut to 100, message to 250, source to 25 and priority to 255
// characters (never splitting one); a date and time that is no "YYYY-MM-DD[ HH:MM:SS]" text (the drop
// file may deliver any) is logged as `loggedAt`.
LogRow eventLogRow(const Event& e, const std::string& loggedAt);

}  // namespace kestrova
