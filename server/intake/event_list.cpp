#include "server/intake/event_list.h"

#include <vector>

#include "platform/clock.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {

bool appendEvent(Server& s, Event e) {
  if (s.events.append(std::move(e))) return true;
  countDrop(s, kEventListDropKind);
  return false;
}

void traceEventList(Server& s, std::string_view from, std::string_view source) {
  if (!traceOn(s, Trace::EventList)) return;
  std::vector<std::string> lines;
  std::string heading = formatDateTime(localNow(s.clock));
  heading.append(" ***** Event List (from ").append(from).append(") *****");
  lines.push_back(std::move(heading));
  lines.emplace_back();
  for (int i = 1; i <= s.events.InEventsCount; ++i) {
    const Event& e = s.events.row(i);
    if (e.InEventsEventSource != source) continue;
    const std::string n = "(" + std::to_string(i) + ")=";
    lines.push_back("InEventsDateAndTime" + n + e.InEventsDateAndTime);
    lines.push_back("InEventsPriority" + n + e.InEventsPriority);
    lines.push_back("InEventsName" + n + e.InEventsName);
    lines.push_back("InEventsMessage" + n + e.InEventsMessage);
    lines.push_back("InEventsEventSource" + n + e.InEventsEventSource);
    lines.emplace_back();
  }
  lines.emplace_back();
  traceLines(s, Trace::EventList, lines);
}

}  // namespace kestrova
