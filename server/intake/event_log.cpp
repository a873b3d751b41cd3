/*
 * Turns the events of the current intake into rows of the daily event log. UpdateEventLog takes
 * one clock reading, has eventLogRow build a row for each event, and only then gets the database
 * and hands all rows over in one call. An error from either database step leaves the lambda
 * through TRY and ends up with guarded.
 */
#include "server/intake/event_log.h"

#include <vector>

#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

// An empty text passes the loop untouched, so the last line has to refuse it.
bool isDigits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", the texts the DateAndTime column takes.
bool isDateTimeText(std::string_view s) {
  // Checked first, so that the fixed positions read below lie inside the text.
  if (s.size() != 10 && s.size() != 19) return false;
  if (!isDigits(s.substr(0, 4)) || s[4] != '-' || !isDigits(s.substr(5, 2)) || s[7] != '-' ||
      !isDigits(s.substr(8, 2)))
    return false;
  if (s.size() == 10) return true;
  return s[10] == ' ' && isDigits(s.substr(11, 2)) && s[13] == ':' && isDigits(s.substr(14, 2)) && s[16] == ':' &&
         isDigits(s.substr(17, 2));
}

}  // namespace

// An event time in another form, such as "5/12/2024 10:00", gives way to loggedAt. The other texts
// are cut to the lengths given here.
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
    // Also keeps a negative count from becoming a huge size in reserve.
    if (s.events.InEventsCount <= 0) return {};
    const std::string now = formatDateTime(localNow(s.clock));
    std::vector<LogRow> rows;
    rows.reserve(static_cast<std::size_t>(s.events.InEventsCount));
    for (const Event& e : s.events.current()) rows.push_back(eventLogRow(e, now));
    Db& db = TRY(serverDb(s));
    TRY(writeDailyLogRows(s, db, kEventLog, 0, rows));
    return {};
  });
}

}  // namespace kestrova
