// The daily test event: raised once a day at the first check of its hour, taking the road of every
// event to the receivers; which settings raise it, and TestLastSent.
#include "server/distribution/daily_test_message.h"

#include <gtest/gtest.h>

#include "hourly_fixture.h"

namespace kestrova::testing {
namespace {

class DailyTestMessageTest : public HourlyTest {
 protected:
  // Writes the settings to the database, where the code under test reads them. lastSent is passed
  // as text, so a case can also store a date with a time behind it.
  void testSettings(bool use, int hour, const std::string& lastSent) {
    setFirstRow("Settings_General", {{"TestUse", v(use)}, {"TestSendTime", v(hour)}, {"TestSeverity", v("2 - Major")},
                                     {"TestSource", v("nms-test")}, {"TestMessage", v("daily chain test")},
                                     {"TestLastSent", v(lastSent)}});
  }
  // Reads the date back from the database, because only a stored date can prevent a second event
  // after a restart.
  std::string lastSent() { return query("SELECT \"TestLastSent\" FROM \"Settings_General\"")[0][0]; }
  std::vector<std::vector<std::string>> eventRows() {
    return query("SELECT \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", \"EventSource\" "
                 "FROM \"LogFiles_Event\" ORDER BY rowid");
  }
};

TEST_F(DailyTestMessageTest, RaisedOnceADayAtTheFirstCheckOfItsHourAndDeliveredLikeAnyEvent) {
  testSettings(true, 18, "2026-12-13");
  addReceiver(kRecvTypePhoneMO, "Anna");
  // The group selects by the test event's source, nms-test, so Anna is reached only if the event
  // passes through the normal group matching.
  addGroup("Tests", {{"NodeName", v("nms-test")}, {"RecvName1", v("Anna")}, {"RecvType1", v("PhoneMO")}});
  startAt(2026, 12, 14, 17, 59, 50);

  // Hour 17 is too early, 18:00:03 raises the event, 18:00:08 is in the same hour and 19:00:03 is
  // past it. The one event carries the time of its check, not the full hour.
  checkAt(2026, 12, 14, 17, 59, 55);
  checkAt(2026, 12, 14, 18, 0, 3);
  checkAt(2026, 12, 14, 18, 0, 8);
  checkAt(2026, 12, 14, 19, 0, 3);
  EXPECT_EQ(eventRows(), (std::vector<std::vector<std::string>>{
                             {"2026-12-14 18:00:03", "2 - Major", "nms-test", "daily chain test", "Internal"}}));
  EXPECT_EQ(lastSent(), "2026-12-14");
  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Anna:daily chain test"}));

  // A restart within the hour of the test: no second event that day, neither then nor later.
  startAt(2026, 12, 14, 18, 30, 0);
  checkAt(2026, 12, 14, 18, 30, 5);
  EXPECT_EQ(eventRows().size(), 1u);

  // The check before this one also fell in hour 18, a day earlier; the new date alone must be
  // enough to raise the event again.
  checkAt(2026, 12, 15, 18, 0, 3);
  EXPECT_EQ(eventRows().size(), 2u) << "the next day at its hour";
  EXPECT_EQ(lastSent(), "2026-12-15");
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(DailyTestMessageTest, SettingsAndAFullEventListDecideTheEventAndTheDate) {
  struct Case {
    const char* name;
    bool use;
    int sendTime;
    const char* lastSent;
    int hour;
    int eventsBefore;
    bool raised;
    const char* lastSentAfter;
  };
  // The list holds 300 events: with 299 before, the test event takes the last place; with 300 it
  // is left out, yet the date moves on, so it is not tried again that day. That is why raised and
  // lastSentAfter are separate columns. A stored date with a time counts as its day and is left as
  // written.
  const Case kCases[] = {
      {"its hour, last sent yesterday", true, 18, "2026-12-13", 18, 0, true, "2026-12-14"},
      {"hour 0 at the first check after midnight", true, 0, "2026-12-13", 0, 0, true, "2026-12-14"},
      {"joins the events of the check", true, 18, "2026-12-13", 18, 299, true, "2026-12-14"},
      {"already sent today", true, 18, "2026-12-14", 18, 0, false, "2026-12-14"},
      {"sent today, written with a time", true, 18, "2026-12-14 18:00:00", 18, 0, false, "2026-12-14 18:00:00"},
      {"another hour", true, 18, "2026-12-13", 17, 0, false, "2026-12-13"},
      {"switched off", false, 18, "2026-12-13", 18, 0, false, "2026-12-13"},
      {"a full event list takes no test event, the day counts as done", true, 18, "2026-12-13", 18, 300, false,
       "2026-12-14"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testSettings(c.use, c.sendTime, c.lastSent);
    clock.setLocal(2026, 12, 14, c.hour, 0, 3);
    clearEvents();
    for (int i = 0; i < c.eventsBefore; ++i) addEvent("5 - Normal", "node", "m" + std::to_string(i));

    // Called directly rather than through a check, so the routine itself has to compare the hour
    // and the date.
    ProcessDailyTestMessage(s);

    const int expected = c.eventsBefore + (c.raised ? 1 : 0);
    ASSERT_EQ(s.events.count(), expected);
    if (c.raised) {
      // Event rows count from 1, so the row numbered by the expected count is the last one, where
      // the test event was appended.
      const Event e = s.events.row(expected);
      EXPECT_EQ(e, (Event{formatDateTime(localNow(clock)), "2 - Major", "nms-test", "daily chain test", "Internal"}));
    }
    EXPECT_EQ(lastSent(), c.lastSentAfter);
  }
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(DailyTestMessageTest, MissingHourIsReportedAndRaisesNothing) {
  testSettings(true, 18, "2026-12-13");
  // testSettings can only write a number, so the hour is set to NULL afterwards. The clock stands
  // in hour 0 because a NULL read as 0 would match there and raise the event.
  exec("UPDATE \"Settings_General\" SET \"TestSendTime\" = NULL");
  clock.setLocal(2026, 12, 14, 0, 0, 3);

  ProcessDailyTestMessage(s);

  EXPECT_EQ(s.events.count(), 0) << "a missing hour is not midnight";
  // The date stays as it was: unlike a full event list, a missing hour does not count the day as
  // done.
  EXPECT_EQ(lastSent(), "2026-12-13");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: ProcessDailyTestMessage)"), std::string::npos) << errors()[0];
}

}  // namespace
}  // namespace kestrova::testing
