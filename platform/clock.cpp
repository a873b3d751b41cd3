/*
 * Turns wall-clock moments into local calendar fields and back, writes such fields as text and
 * reads them from it. toLocal and fromLocal go through the C library, so the process's time zone
 * decides their result. Parsing and day counting use the chrono calendar instead, where no time
 * zone plays a part. No function here keeps state between calls.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace kestrova {

LocalTime toLocal(WallTime t) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  // The cast rounds toward zero, so a moment before 1970 lands on the later second: -1.5 s becomes
  // -1 s and is stepped back to -2 s, which leaves 500 milliseconds rather than -500.
  if (secs > t) secs -= seconds(1);
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.millisecond = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
  lt.weekday = tm.tm_wday;
  lt.yearDay = tm.tm_yday;
  return lt;
}

WallTime fromLocal(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // With -1 mktime works out itself whether daylight saving time applies on that date; 0 would
  // shift summer times in zones that have it.
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(tt) + std::chrono::milliseconds(millisecond);
}

LocalTime localNow(const Clock& clock) { return toLocal(clock.now()); }

std::string formatDateTime(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string formatDate(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

bool isDateTimeText(std::string_view s) { return parseDateTime(s).has_value(); }

std::string formatDateAs(const LocalTime& t, std::string_view useDateFormat) {
  char buf[16];
  if (useDateFormat == "MM/DD/YYYY")
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.month, t.day, t.year);
  else if (useDateFormat == "DD/MM/YYYY")
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.day, t.month, t.year);
  else
    return formatDate(t);
  return buf;
}

std::string formatTime(const LocalTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string formatDateTimeAs(const LocalTime& t, std::string_view useDateFormat) {
  return formatDateAs(t, useDateFormat) + ' ' + formatTime(t);
}

namespace {

// Whole days without a time zone, so a local day of 23 or 25 hours still counts as one.
std::chrono::sys_days civilDay(const LocalTime& t) {
  using namespace std::chrono;
  return sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
}

bool readNumber(std::string_view text, std::size_t at, std::size_t digits, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<LocalTime> parseDateTime(std::string_view text) {
  // The length is checked first because readNumber and the fixed offsets below index without a
  // bounds check.
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  LocalTime t;
  if (!readNumber(text, 0, 4, t.year) || text[4] != '-' || !readNumber(text, 5, 2, t.month) || text[7] != '-' ||
      !readNumber(text, 8, 2, t.day))
    return std::nullopt;
  if (text.size() == 19 && (text[10] != ' ' || !readNumber(text, 11, 2, t.hour) || text[13] != ':' ||
                            !readNumber(text, 14, 2, t.minute) || text[16] != ':' || !readNumber(text, 17, 2, t.second)))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2026-02-29 does not. Fields read
  // from digits cannot be negative, so upper limits are enough.
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  const sys_days days{date};
  t.weekday = static_cast<int>(weekday{days}.c_encoding());
  // Counted from 0 like tm_yday: 2024-03-01 gives 31 + 29 = 60.
  t.yearDay = static_cast<int>((days - sys_days{date.year() / January / 1}).count());
  return t;
}

long calendarDaysBetween(const LocalTime& from, const LocalTime& to) {
  return static_cast<long>((civilDay(to) - civilDay(from)).count());
}

}  // namespace kestrova
