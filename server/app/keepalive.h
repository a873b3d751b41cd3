// The keep-alive poll alarm: the internal event a primary raises when no accepted get or get-next has
// reached its agent for PollMeTimeOut seconds (the countdown and the test are steps of the check).
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

// Called by the check on a primary whose watchdog ran out: appends the alarm event, read from
// Settings_SNMP_Agent when it fires: the current time, priority PollMeSeverity, node PollMeSource,
// message PollMeMessage, source "Internal". A failure to read the row is reported
// " (Module: WriteNmsPollAlarmToEventList)" and raises no event.
void WriteNmsPollAlarmToEventList(Server& s);

}  // namespace kestrova
