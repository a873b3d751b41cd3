#include "server/logs/event_log.h"

#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {

LogRow eventLogRow(const Event& e, const std::string& loggedAt) {
  return LogRow{
      {"DateAndTime", Value{isDateTimeText(e.InEventsDateAndTime) ? e.InEventsDateAndTime : loggedAt}},
      {"Priority", Value{leftChars(e.InEventsPriority, 255)}},
      {"NodeName", Value{leftChars(e.InEventsName, 100)}},
      {"Message", Value{leftChars(e.InEventsMessage, 250)}},
      {"EventSource", Value{leftChars(e.InEventsEventSource, 25)}},
  };
}

void UpdateEventLog(Server& s) {
  guarded(s, "UpdateEventLog", [&]() -> Result<void> {
    if (s.events.InEventsCount <= 0) return {};
    const std::string now = formatDateTime(localNow(s.clock));
    std::vector<LogRow> rows;
    rows.reserve(static_cast<std::size_t>(s.events.InEventsCount));
    for (const Event& e : s.events.current()) rows.push_back(eventLogRow(e, now));
    TRY(writeDailyLogRows(s, kEventLog, 0, rows));
    return {};
  });
}

}  // namespace kestrova
