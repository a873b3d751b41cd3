// The event list: the events of the current check (its rows are event_list_state.h). The converters of
// the inputs append to it, the event log and the alarm distribution read it.
#pragma once

#include <string_view>

#include "server/state/event_list_state.h"

namespace kestrova {

struct Server;

// The drop kind under which a full event list is reported.
inline constexpr std::string_view kEventListDropKind = "Event list (300 events a check)";

// Appends to s.events; with the list full the event is dropped and counted for the check's report.
bool appendEvent(Server& s, Event e);

// Writes the Event_List trace block of one converter (when that trace is on): the time and
// " ***** Event List (from <from>) *****", an empty line, then for every row of the list whose source
// is `source` its five fields as "InEventsDateAndTime(<row>)=..." and so on, each row closed by an
// empty line, and one empty line at the end.
void traceEventList(Server& s, std::string_view from, std::string_view source);

}  // namespace kestrova
