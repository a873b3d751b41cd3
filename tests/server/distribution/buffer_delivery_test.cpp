// The off-duty buffer list delivered once an hour: a message buffered by the check reaches its
// receiver at the first check of its duty hours by the masks copied when it was buffered; messages
// waiting more than three midnights are dropped unlogged; every delivery is logged and forwarded once.
#include "server/distribution/buffer_delivery.h"

#include <gtest/gtest.h>

#include "hourly_fixture.h"
#include "server/distribution/result_traps.h"

namespace kestrova::testing {
namespace {

// Bit n of a duty mask stands for the hour from n:00, so 0x3FF00 sets bits 8 to 17: on duty from
// 08:00 until 17:59.
constexpr std::int64_t kHours8To17 = 0x3FF00;

class BufferDeliveryTest : public HourlyTest {
 protected:
  // A receiver who keeps messages while off duty, and a group that sends it every event.
  void nightReceiver(const Columns& duty) {
    Columns c{{"BufferMessages", v(true)}};
    // Every weekday starts at 0, no duty at all, and the caller's columns are appended after
    // these. A day given in duty therefore appears twice in the list, and the later entry has to
    // win.
    for (const auto day : kDutyColumns) c.emplace_back(std::string(day), v(0));
    for (const auto& d : duty) c.push_back(d);
    addReceiver(kRecvTypePhoneMO, "Night", c);
    addGroup("Network", {{"RecvName1", v("Night")}, {"RecvType1", v("PhoneMO")}});
  }
  void dropLine(const std::string& when, const std::string& message) {
    dir.write("Event.log", when + "\t1 - Critical\tcore-sw-07\t" + message + "\r\n");
  }
  // Fills a buffer row directly, without a check that buffers it. Only the Monday mask (index 0)
  // is set, so tests that expect a delivery must put the clock on a Monday; the default date
  // added, 14 December 2026 at 09:00, is one.
  BufferRow& buffered(int row, const std::string& name, const std::string& message, std::int32_t mondayMask,
                      int addedDay = 14, int addedHour = 9) {
    BufferRow& r = s.distribution.Buffer(row);
    r.BufferRecv.Name = name;
    r.BufferRecv.Type = "PhoneMO";
    r.BufferRecv.Addr = "+41790000" + name;
    r.BufferRecv.Oper = "GSM";
    r.BufferRecv.Mess = message;
    r.BufferRecvDutyTime[0] = mondayMask;
    r.BufferRecvDateAdded = toLocal(fromLocal(2026, 12, addedDay, addedHour, 0, 0));
    return r;
  }
};

TEST_F(BufferDeliveryTest, BufferedSaturdayNightGoesOutAtTheFirstCheckOfSundayDuty) {
  nightReceiver({{"DutyTimeSun", v(kHours8To17)}});
  startAt(2026, 12, 19, 23, 59, 0);  // Saturday
  dropLine("2026-12-19 23:59:00", "link down");
  checkAt(2026, 12, 19, 23, 59, 5);
  ASSERT_EQ(bufferedRows(), 1) << "off duty on Saturday night: the check buffers the alarm";
  EXPECT_TRUE(alarmRows().empty());

  // The receiver's Sunday is changed after buffering: the copy in the buffer row decides.
  exec("UPDATE \"Recv_Phone_MO\" SET \"DutyTimeSun\" = 16777215");
  // Hours 0 to 7 are clear in the copied Sunday mask. Each is tried just after the hour and again
  // at half past, so neither the first check of an hour nor a later one may deliver.
  for (int hour = 0; hour < 8; ++hour) {
    checkAt(2026, 12, 20, hour, 0, 3);
    checkAt(2026, 12, 20, hour, 30, 0);
  }
  EXPECT_TRUE(deliveredTo().empty());
  EXPECT_EQ(bufferedRows(), 1);

  checkAt(2026, 12, 20, 8, 0, 3);
  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Night:link down"}));
  EXPECT_EQ(alarmRows(), (std::vector<std::vector<std::string>>{{"Night", "link down", "1", "PhoneMO"}}));
  EXPECT_EQ(bufferedRows(), 0);

  // Hour 9 is a duty hour too (bit 9 is set), so a row left in the buffer after 08:00 would be
  // delivered a second time here.
  checkAt(2026, 12, 20, 9, 0, 3);
  EXPECT_EQ(deliveredTo().size(), 1u) << "delivered once";
  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_EQ(s.database.opens, 1u) << "every check, hourly jobs included, on the one connection";
}

TEST_F(BufferDeliveryTest, MessageWithoutDutyHourIsDroppedUnloggedOnTheFourthDay) {
  // With all seven masks 0 no hour can ever deliver the message, so age is the only way out of the
  // buffer.
  nightReceiver({});
  startAt(2026, 12, 15, 22, 10, 0);  // Tuesday
  dropLine("2026-12-15 22:10:00", "psu failure");
  checkAt(2026, 12, 15, 22, 10, 5);
  ASSERT_EQ(bufferedRows(), 1);

  // 72 hours and 50 minutes have passed since 22:10 on Tuesday, but only the midnights of the
  // 16th, 17th and 18th, so the row stays. One hour later the fourth midnight drops it.
  checkAt(2026, 12, 18, 23, 0, 3);  // Friday, three midnights later
  EXPECT_EQ(bufferedRows(), 1);
  checkAt(2026, 12, 19, 0, 0, 3);   // Saturday, four midnights later
  EXPECT_EQ(bufferedRows(), 0);
  EXPECT_TRUE(deliveredTo().empty());
  EXPECT_TRUE(alarmRows().empty()) << "a dropped message is not logged as delivered";
  bool reported = false;
  for (const auto& e : log.withId(EventId::Notice))
    reported |= e.text.find("Off-duty buffer list (messages older than 3 days): 1 dropped") != std::string::npos;
  EXPECT_TRUE(reported) << "the drop is counted in the check's report";
}

TEST_F(BufferDeliveryTest, WaitingLimitCountsMidnightsNotHours) {
  struct Case {
    const char* name;
    WallTime added;
    WallTime now;
    bool kept;
  };
  // The first two cases separate midnights from hours: nearly 95 hours are kept because they cross
  // three midnights, while 72 hours and one second are dropped because they cross four. The others
  // cross a year's end and a leap day: from 27 February to 1 March 2028 is three midnights, the
  // 29th included.
  const Case kCases[] = {
      {"Monday 00:00 kept through Thursday 23:00", fromLocal(2026, 12, 14, 0, 0, 1), fromLocal(2026, 12, 17, 23, 0, 0), true},
      {"Monday 23:59 dropped on Friday 00:00", fromLocal(2026, 12, 14, 23, 59, 59), fromLocal(2026, 12, 18, 0, 0, 0), false},
      {"three midnights over the new year kept", fromLocal(2026, 12, 29, 23, 0, 0), fromLocal(2027, 1, 1, 23, 0, 0), true},
      {"four midnights over the new year dropped", fromLocal(2026, 12, 29, 23, 0, 0), fromLocal(2027, 1, 2, 0, 0, 0), false},
      {"over the end of February kept", fromLocal(2028, 2, 27, 1, 0, 0), fromLocal(2028, 3, 1, 5, 0, 0), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A Monday mask of 0 keeps delivery out of the picture, so whether the row is still in use
    // depends on its age alone.
    BufferRow& r = buffered(5, "Night", "x", 0);
    r.BufferRecvDateAdded = toLocal(c.added);
    clock.setWall(c.now);

    ProcessBufferList(s);

    EXPECT_EQ(s.distribution.Buffer(5).inUse(), c.kept);
    // Rows that were kept must not carry over into the next case, which uses row 5 again.
    s.distribution.Buffer.clear();
  }
  EXPECT_TRUE(deliveredTo().empty());
}

TEST_F(BufferDeliveryTest, FailedDeliveryIsLoggedAndForwardedOnceAndNotBufferedAgain) {
  forwardTrapsToManager();
  // Replaces the PhoneMO delivery routine for this test, so each attempt is recorded and ends with
  // status 3.
  s.delivery.overrides[kRecvTypePhoneMO] = recordFailed;
  // One bit per receiver: Anna can be served only in hour 10 and Bert only in hour 11, so each of
  // the two runs has its own receivers.
  constexpr std::int32_t kAt10 = 1 << 10, kAt11 = 1 << 11;
  buffered(2, "Anna", "first", kAt10);
  buffered(3, "Bert", "later", kAt11);
  buffered(4, "Anna", "second", kAt10);

  ProcessBufferList(s);  // Monday 10:00

  // Anna's two messages stay separate deliveries in row order, 2 before 4, and the waiting row 3
  // between them does not end the run.
  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Anna:first", "Anna:second"}));
  EXPECT_EQ(alarmRows(), (std::vector<std::vector<std::string>>{{"Anna", "first", "3", "PhoneMO"},
                                                                {"Anna", "second", "3", "PhoneMO"}}));
  const auto traps = trapsReceived();
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0], sendStatusVarBinds("Anna", "first", "PhoneMO", 3, "MO-SMS: Error when sending."));
  EXPECT_EQ(traps[1], sendStatusVarBinds("Anna", "second", "PhoneMO", 3, "MO-SMS: Error when sending."));
  // A failed delivery frees its row just as a successful one would: the failure is final, already
  // logged and forwarded, and is not tried again in a later hour.
  EXPECT_FALSE(s.distribution.Buffer(2).inUse());
  EXPECT_FALSE(s.distribution.Buffer(4).inUse());
  EXPECT_TRUE(s.distribution.Buffer(3).inUse()) << "Bert is on duty from 11:00";

  clock.setLocal(2026, 12, 14, 11, 0, 3);
  ProcessBufferList(s);
  // The record runs on from the first call, so Anna's entries are the old ones and only Bert's is
  // new. Three alarm rows in total confirm that nothing was logged twice.
  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Anna:first", "Anna:second", "Bert:later"}));
  EXPECT_EQ(bufferedRows(), 0);
  EXPECT_EQ(alarmRows().size(), 3u);
}

}  // namespace
}  // namespace kestrova::testing
