// The wall clock and the monotonic clock, injectable so tests run checks at chosen times.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// A moment on the local calendar, as the server reads the clock (hour of the day, weekday).
struct LocalTime {
  int year{}, month{}, day{};            // month 1..12, day 1..31
  int hour{}, minute{}, second{}, millisecond{};
  int weekday{};                         // 0 = Sunday .. 6 = Saturday
  int yearDay{};                         // 0 .. 365
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;        // wall clock: dates, hours, log times
  virtual MonoTime monotonic() const = 0;  // deadlines and waits
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

// Local calendar view of a wall-clock moment (the process's time zone).
LocalTime toLocal(WallTime t);
// The wall-clock moment of a local calendar moment.
WallTime fromLocal(int year, int month, int day, int hour, int minute = 0, int second = 0, int millisecond = 0);
LocalTime localNow(const Clock& clock);

// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD", the formats of every file and table.
std::string formatDateTime(const LocalTime& t);
std::string formatDate(const LocalTime& t);
// True when `s` has one of those two shapes and names a moment the calendar has ("2026-13-45" does not).
bool isDateTimeText(std::string_view s);
// A date in one of the configured formats "YYYY-MM-DD", "MM/DD/YYYY", "DD/MM/YYYY" (others fall back to the first).
std::string formatDateAs(const LocalTime& t, std::string_view useDateFormat);
// "HH:MM:SS", on the 24-hour clock.
std::string formatTime(const LocalTime& t);
// The date in a configured format and the time: "DD/MM/YYYY HH:MM:SS" and the like.
std::string formatDateTimeAs(const LocalTime& t, std::string_view useDateFormat);

// A stored date and time, "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight), as a calendar moment with
// its weekday and day of the year; nothing for any other text or a date the calendar does not have.
std::optional<LocalTime> parseDateTime(std::string_view text);
// Calendar days from the date of `from` to the date of `to` (the times of day play no part); negative
// when `to` is the earlier date.
long calendarDaysBetween(const LocalTime& from, const LocalTime& to);

}  // namespace kestrova
