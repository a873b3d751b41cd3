#include "server/intake/event_list.h"

#include <gtest/gtest.h>

#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

Event numbered(int i) { return Event{"", "5 - Normal", "node", "event " + std::to_string(i), "Internal"}; }

TEST(EventList, The301stEventIsDroppedAndReportedOnce) {
  ManualClock clock;
  RecordingEventLog log;
  Server s{clock, log, "/nonexistent"};
  for (int i = 1; i <= 300; ++i) ASSERT_TRUE(appendEvent(s, numbered(i)));
  EXPECT_FALSE(appendEvent(s, numbered(301)));
  EXPECT_FALSE(appendEvent(s, numbered(302)));
  EXPECT_EQ(s.events.InEventsCount, 300);
  EXPECT_EQ(s.events.row(300).InEventsMessage, "event 300");

  reportDrops(s);
  reportDrops(s);  // the next check has nothing to report
  const auto notices = log.withId(EventId::Notice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, EventType::Warning);
  EXPECT_EQ(notices[0].text, "Event list (300 events a check): 2 dropped since the last check.");
}

TEST(EventList, RemovingRowsClosesUpAndEmptiesTheFreedRows) {
  EventList list;
  for (int i = 1; i <= 5; ++i) list.append(numbered(i));
  list.removeRows(2, 2);
  ASSERT_EQ(list.InEventsCount, 3);
  EXPECT_EQ(list.row(1).InEventsMessage, "event 1");
  EXPECT_EQ(list.row(2).InEventsMessage, "event 4");
  EXPECT_EQ(list.row(3).InEventsMessage, "event 5");
  EXPECT_EQ(list.row(4), Event{});
  EXPECT_EQ(list.row(5), Event{});
}

TEST(EventList, ClearEmptiesAllRowsEvenThoseAboveTheCount) {
  EventList list;
  for (int i = 1; i <= 3; ++i) list.append(numbered(i));
  list.InEventsCount = 1;  // the end of a tick resets only the count
  list.clear();
  EXPECT_EQ(list.InEventsCount, 0);
  for (int i = 1; i <= EventList::kRows; ++i) ASSERT_EQ(list.row(i), Event{});
}

}  // namespace
}  // namespace kestrova
