// The daily test event: once a day, at the configured hour, an "Internal" event that takes the road
// of every other event (event log, support groups, receivers).
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

// When Settings_General.TestUse is on, TestSendTime is the current hour and TestLastSent is not today:
// appends the event (now, TestSeverity, TestSource, TestMessage, "Internal") to the event list unless
// it already holds 300 (counted as a drop), and sets TestLastSent to today ("YYYY-MM-DD") in either case.
// Errors go to the error tail (" (Module: ProcessDailyTestMessage)").
void ProcessDailyTestMessage(Server& s);

}  // namespace kestrova
