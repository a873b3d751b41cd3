#include "platform/clock.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ClockTest, ManualClockAdvancesBothClocksTogether) {
  ManualClock clock;
  clock.setLocal(2026, 12, 14, 23, 59, 59, 900);
  const auto mono = clock.monotonic();
  clock.advance(std::chrono::milliseconds(200));
  const LocalTime t = localNow(clock);
  EXPECT_EQ(formatDateTime(t), "2026-12-15 00:00:00");
  EXPECT_EQ(t.millisecond, 100);
  EXPECT_EQ(clock.monotonic() - mono, std::chrono::milliseconds(200));
}

TEST(ClockTest, DateFormatsOfTheGeneralSettings) {
  const LocalTime t = toLocal(fromLocal(2026, 3, 4, 5, 6, 7));
  EXPECT_EQ(t.weekday, 3);  // a Wednesday
  EXPECT_EQ(formatDateAs(t, "YYYY-MM-DD"), "2026-03-04");
  EXPECT_EQ(formatDateAs(t, "MM/DD/YYYY"), "03/04/2026");
  EXPECT_EQ(formatDateAs(t, "DD/MM/YYYY"), "04/03/2026");
}

}  // namespace
}  // namespace kestrova
