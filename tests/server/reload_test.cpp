/*
 * Checks which settings ReadDb_Updates takes from the database into a running server and what a
 * failed read leaves behind. The fixture stores one set of values in the database and puts
 * different ones in memory, so each expectation shows whether a field was reloaded or kept. Most
 * tests call ReadDb_Updates directly; the last one reaches the reload through timer1, as a change
 * notice does.
 */
#include "server/app/reload.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/recording_event_log.h"
#include "server/app/check_cycle.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

class ReloadTest : public ServerTest {
 protected:
  ReloadTest() {
    makeDatabase(dir);
    sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=45");
    sql(dir, "UPDATE \"Settings_General\" SET \"DebugMode\"='Debug All', \"BufferAllMessOffDuty\"=-1, "
             "\"NotifyDutyListOnOff\"=-1, \"UseDateFormat\"='MM/DD/YYYY'");
    // Filled by position, so the values must follow the order of the members. Each differs from
    // its stored counterpart above; equal values would hide a field that was not reloaded.
    s.settings = {10, "No Debug", false, false, "YYYY-MM-DD"};
    s.cycle.Countdown = 5;
  }
  Server s{clock, log, dir.path()};
};

TEST_F(ReloadTest, ReloadsTheFourChangeableSettingsAndNothingElse) {
  ReadDb_Updates(s);
  EXPECT_EQ(s.settings.CheckInterval, 45);
  EXPECT_EQ(s.settings.DebugMode, "Debug All");
  EXPECT_TRUE(s.settings.BufferAllMessOffDuty);
  EXPECT_TRUE(s.settings.NotifyDutyListOnOff);
  EXPECT_EQ(s.settings.DateFormat, "YYYY-MM-DD") << "the date format waits for the next start";
  EXPECT_EQ(s.cycle.Countdown, 5);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(ReloadTest, ADatabaseErrorKeepsWhatWasReloadedBeforeIt) {
  // Only the reading of this column fails. The two settings read before it are already new, so the
  // expectations also pin the order of reading.
  sql(dir, "ALTER TABLE \"Settings_General\" RENAME COLUMN \"BufferAllMessOffDuty\" TO \"Gone\"");
  ReadDb_Updates(s);
  EXPECT_EQ(s.settings.CheckInterval, 45);
  EXPECT_EQ(s.settings.DebugMode, "Debug All");
  EXPECT_FALSE(s.settings.BufferAllMessOffDuty);
  EXPECT_FALSE(s.settings.NotifyDutyListOnOff) << "read after the failing column: old value";
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].text.ends_with(" (Module: ReadDb_Updates)")) << log.entries[0].text;
}

// A stored interval beyond 16 bits (written by another program) is an Overflow, not cut to another
// number: 65541 would otherwise check every 5 s without a word.
TEST_F(ReloadTest, AnIntervalBeyondSixteenBitsIsAnOverflowAndKeepsTheOldOne) {
  // 32768 and -32769 are the first values outside the 16-bit range at either end.
  for (const char* stored : {"65541", "32768", "-32769"}) {
    SCOPED_TRACE(stored);
    log.entries.clear();
    sql(dir, std::string("UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=") + stored);
    ReadDb_Updates(s);
    EXPECT_EQ(s.settings.CheckInterval, 10);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, "[6] Overflow: CheckInterval (Module: ReadDb_Updates)");
  }
  sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=32767");
  ReadDb_Updates(s);
  EXPECT_EQ(s.settings.CheckInterval, 32767);
}

TEST_F(ReloadTest, TheConsolesChangeNoticeIsAnsweredWithinOneCheck) {
  resetCycle(s);
  s.cycle.DbUpdated = kDbChanged;  // the console's Set
  s.cycle.Countdown = 5;
  // Five seconds use up the countdown of 5, so a single timer1 call makes the check due.
  clock.advance(5s);
  timer1(s);
  EXPECT_EQ(s.cycle.DbUpdated, kDbReloaded);
  EXPECT_EQ(s.cycle.Countdown, 45) << "the new interval restarts the countdown";
  EXPECT_EQ(s.settings.DebugMode, "Debug All");
}

}  // namespace
}  // namespace kestrova
