/*
 * Pins the local-time and calendar helpers to chosen moments, so the results do not depend on when
 * the tests run. Moments built with fromLocal go through toLocal into the formatters, and stored
 * text goes through parseDateTime and back out through formatDateTime. Day counts are taken
 * between parsed texts, and only the first test needs a clock object.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "fakes/manual_clock.h"

namespace kestrova {
namespace {

TEST(ClockTest, ManualClockAdvancesBothClocksTogether) {
  ManualClock clock;
  clock.setLocal(2026, 12, 14, 23, 59, 59, 900);
  const auto mono = clock.monotonic();
  // The clock stands 100 ms before midnight, so 200 ms carries through second, minute, hour and
  // day and leaves 100 ms.
  clock.advance(std::chrono::milliseconds(200));
  const LocalTime t = localNow(clock);
  EXPECT_EQ(formatDateTime(t), "2026-12-15 00:00:00");
  EXPECT_EQ(t.millisecond, 100);
  EXPECT_EQ(clock.monotonic() - mono, std::chrono::milliseconds(200));
}

TEST(ClockTest, DateFormatsOfTheGeneralSettings) {
  // Month 3 and day 4 differ and have one digit each, so swapped fields or a lost leading zero
  // would show.
  const LocalTime t = toLocal(fromLocal(2026, 3, 4, 5, 6, 7));
  EXPECT_EQ(t.weekday, 3);  // a Wednesday
  EXPECT_EQ(formatDateAs(t, "YYYY-MM-DD"), "2026-03-04");
  EXPECT_EQ(formatDateAs(t, "MM/DD/YYYY"), "03/04/2026");
  EXPECT_EQ(formatDateAs(t, "DD/MM/YYYY"), "04/03/2026");
}

TEST(ClockTest, TimeOfDayAloneAndAfterTheConfiguredDate) {
  struct Case {
    const char* dateFormat;
    const char* dateTime;
  };
  const LocalTime morning = toLocal(fromLocal(2026, 3, 4, 5, 6, 7));
  const Case cases[] = {
      {"YYYY-MM-DD", "2026-03-04 05:06:07"},
      {"MM/DD/YYYY", "03/04/2026 05:06:07"},
      {"DD/MM/YYYY", "04/03/2026 05:06:07"},
      {"D.M.YY", "2026-03-04 05:06:07"},  // an unknown format is the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dateFormat);
    EXPECT_EQ(formatDateTimeAs(morning, c.dateFormat), c.dateTime);
  }
  EXPECT_EQ(formatTime(morning), "05:06:07");
  EXPECT_EQ(formatTime(toLocal(fromLocal(2026, 12, 31, 23, 59, 59))), "23:59:59");
  EXPECT_EQ(formatTime(toLocal(fromLocal(2027, 1, 1, 0, 0, 0))), "00:00:00");
}

TEST(ClockTest, StoredDateTimesAreReadWithTheirWeekday) {
  struct Case {
    const char* text;
    bool ok;
    const char* formatted;
    int weekday;
  };
  const Case cases[] = {
      {"2023-01-09 14:05:30", true, "2023-01-09 14:05:30", 1},  // a Monday
      {"2024-02-29", true, "2024-02-29 00:00:00", 4},           // a date alone is midnight
      {"2023-02-29 10:00:00", false, "", 0},                    // no such day
      {"2023-01-09 24:00:00", false, "", 0},
      {"2023-1-9 14:05:30", false, "", 0},
      {"", false, "", 0},
      {"09/01/2023", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parseDateTime(c.text);
    // The ASSERT leaves the test on a mismatch, so the dereferences below are reached only with a
    // value.
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(formatDateTime(*t), c.formatted);
    EXPECT_EQ(t->weekday, c.weekday);
  }
}

TEST(ClockTest, CalendarDaysIgnoreTheTimeOfDay) {
  const auto day = [](const char* text) { return *parseDateTime(text); };
  // Only 5 days and 2 seconds apart by the calendar, yet 6 dates on; the next pair is a second
  // short of 6 days and counts 5.
  EXPECT_EQ(calendarDaysBetween(day("2024-03-04 23:59:59"), day("2024-03-10 00:00:01")), 6);
  EXPECT_EQ(calendarDaysBetween(day("2024-03-05 00:00:00"), day("2024-03-10 23:59:59")), 5);
  EXPECT_EQ(calendarDaysBetween(day("2024-02-28 12:00:00"), day("2024-03-01 12:00:00")), 2) << "a leap year";
  EXPECT_EQ(calendarDaysBetween(day("2024-03-11 00:00:00"), day("2024-03-10 00:00:00")), -1);
}

}  // namespace
}  // namespace kestrova
