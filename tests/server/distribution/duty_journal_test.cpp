// The duty journal: hand-overs applied at the first check of their hour, the notices to the incoming
// and the outgoing receiver, and which rows stay, go unapplied or are applied by their date and time.
#include "server/distribution/duty_journal.h"

#include <gtest/gtest.h>

#include "hourly_fixture.h"
#include "server/distribution/result_traps.h"

namespace kestrova::testing {
namespace {

// Seeds a fresh database with three receivers and one group, writes journal rows, and then looks
// at what the hand-over left behind. The first test goes through startAt and checkAt to show when
// the hourly step runs; the others call ProcessJourList directly at 10:00 on Monday 14 December
// 2026. Results are read back from the tables with new queries, next to the recorded deliveries,
// alarm rows and errors. DateFormat and NotifyDutyListOnOff live in s.settings, shared with the
// server, so a test sets them before the call that reads them.
class DutyJournalTest : public HourlyTest {
 protected:
  // The base SetUp runs first because it creates the database the rows below go into. "Network"
  // starts with Day, so a hand-over to Night shows in RecvName1 alone, while one to Backup, a
  // pager, has to change RecvType1 too.
  void SetUp() override {
    HourlyTest::SetUp();
    s.settings.DateFormat = "YYYY-MM-DD";
    addReceiver(kRecvTypePhoneMO, "Day");
    addReceiver(kRecvTypePhoneMO, "Night");
    addReceiver(kRecvTypePagerNum, "Backup", {{"DelayTime", v("5")}});
    addGroup("Network", {{"RecvName1", v("Day")}, {"RecvType1", v("PhoneMO")}});
  }
  // Date and time are stored as the text given, with no check, so a test can write forms that are
  // no date at all. Only the first receiver slot is filled.
  void addJournal(const std::string& date, const std::string& time, const std::string& group,
                  const std::string& name, const std::string& type) {
    addRow("SuppGrp_Jour", {}, {{"Date", v(date)}, {"Time", v(time)}, {"SupportGroup", v(group)},
                                {"RecvName1", v(name)}, {"RecvType1", v(type)}});
  }
  // Empty when no group has that name, otherwise name and type, such as {"Night", "PhoneMO"}. The
  // group goes into the SQL as it is, so it must hold no single quote.
  std::vector<std::string> firstReceiver(const std::string& group) {
    const auto rows = query("SELECT \"RecvName1\", \"RecvType1\" FROM \"SuppGrp_Perm\" WHERE \"Name\" = '" + group + "'");
    return rows.empty() ? std::vector<std::string>{} : rows.front();
  }
  // Ordering by rowid gives the rows in the order they were added, so expected lists can follow
  // the addJournal calls.
  std::vector<std::vector<std::string>> journal() {
    return query("SELECT \"Date\", \"Time\", \"SupportGroup\" FROM \"SuppGrp_Jour\" ORDER BY rowid");
  }
};

// Four rows surround the hour and one is due. At 11:00 yesterday's row is dropped, the 11:00 row
// is applied and dropped, and the 09:00 row and tomorrow's remain, so four rows become two.
TEST_F(DutyJournalTest, HandOverAtTheFirstCheckOfItsHourNotifiesIncomingThenOutgoing) {
  s.settings.NotifyDutyListOnOff = true;
  forwardTrapsToManager();
  addJournal("2026-12-13", "11:00", "Network", "Backup", "PagerNum");  // yesterday
  addJournal("2026-12-14", "09:00", "Network", "Backup", "PagerNum");  // today, hour passed
  addJournal("2026-12-14", "11:00", "Network", "Night", "PhoneMO");    // due at 11
  addJournal("2026-12-15", "11:00", "Network", "Backup", "PagerNum");  // tomorrow
  // The start lies in hour 10, and so does the check five seconds later; 11:00:00 is the first
  // check in a new hour.
  startAt(2026, 12, 14, 10, 59, 50);

  checkAt(2026, 12, 14, 10, 59, 55);
  EXPECT_TRUE(deliveredTo().empty()) << "no hourly step within the hour of the start";
  EXPECT_EQ(journal().size(), 4u);

  checkAt(2026, 12, 14, 11, 0, 0);
  // Order counts here: Night is told first, then Day, who held the slot until this check.
  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Night:Network: On Duty List", "Day:Network: Off Duty List"}));
  EXPECT_EQ(firstReceiver("Network"), (std::vector<std::string>{"Night", "PhoneMO"}));
  EXPECT_EQ(journal(), (std::vector<std::vector<std::string>>{{"2026-12-14", "09:00", "Network"},
                                                              {"2026-12-15", "11:00", "Network"}}))
      << "applied and past rows deleted; today's passed hour and tomorrow stay";
  EXPECT_EQ(alarmRows(), (std::vector<std::vector<std::string>>{
                             {"Night", "Network: On Duty List", "1", "PhoneMO"},
                             {"Day", "Network: Off Duty List", "1", "PhoneMO"}}));
  const auto traps = trapsReceived();
  // An assertion rather than an expectation, since the next lines index the vector and must not
  // run on a shorter one.
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0], sendStatusVarBinds("Night", "Network: On Duty List", "PhoneMO", 1, "MO-SMS: Message sent."));
  EXPECT_EQ(traps[1], sendStatusVarBinds("Day", "Network: Off Duty List", "PhoneMO", 1, "MO-SMS: Message sent."));

  // The deliveries add up over the test, so a size still at 2 means that this check sent nothing
  // more.
  checkAt(2026, 12, 14, 11, 0, 5);
  EXPECT_EQ(deliveredTo().size(), 2u) << "the next check of the hour runs no hourly step";
  // The streamed front() is evaluated only when the expectation fails, that is, when the list has
  // an entry.
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// An unreadable date or time keeps its row instead of deleting it; only a readable date before
// today removes a row unapplied.
TEST_F(DutyJournalTest, DateAndTimeFormsDecideWhetherARowIsAppliedStaysOrGoes) {
  // Two observations tell the three apart: Applied leaves Night and no row, Deleted leaves Day and
  // no row, Stays leaves Day and one row.
  enum Outcome { Applied, Stays, Deleted };
  struct Case {
    const char* name;
    const char* dateFormat;
    const char* date;
    const char* time;
    Outcome outcome;
  };
  // Monday 14 December 2026, 10:00.
  const Case kCases[] = {
      {"ISO date at the current hour", "YYYY-MM-DD", "2026-12-14", "10:00", Applied},
      {"day-first setting, day-first date", "DD/MM/YYYY", "14/12/2026", "10:00", Applied},
      {"month-first setting, month-first date", "MM/DD/YYYY", "12/14/2026", "10:00", Applied},
      {"an ISO date reads under any setting", "DD/MM/YYYY", "2026-12-14", "10:00", Applied},
      {"time with seconds", "YYYY-MM-DD", "2026-12-14", "10:00:00", Applied},
      {"blanks around the texts", "YYYY-MM-DD", " 2026-12-14 ", " 10:00", Applied},
      {"today at a passed hour stays", "YYYY-MM-DD", "2026-12-14", "9:00", Stays},
      {"today at a later hour stays", "DD/MM/YYYY", "14/12/2026", "11:00", Stays},
      {"tomorrow stays", "YYYY-MM-DD", "2026-12-15", "10:00", Stays},
      {"yesterday goes unapplied", "YYYY-MM-DD", "2026-12-13", "10:00", Deleted},
      {"day-first yesterday goes", "DD/MM/YYYY", "13/12/2026", "10:00", Deleted},
      {"last year's December goes", "MM/DD/YYYY", "12/14/2025", "10:00", Deleted},
      {"month-first date under the day-first setting is no date", "DD/MM/YYYY", "12/14/2026", "10:00", Stays},
      {"day-first date under the month-first setting is no date", "MM/DD/YYYY", "14/12/2026", "10:00", Stays},
      {"slashes under the ISO setting are no date", "YYYY-MM-DD", "14/12/2026", "10:00", Stays},
      {"a day the calendar lacks is no date", "YYYY-MM-DD", "2025-02-30", "10:00", Stays},
      {"free text is no date", "YYYY-MM-DD", "Monday", "10:00", Stays},
      {"today with a time that names no hour stays", "YYYY-MM-DD", "2026-12-14", "10", Stays},
      {"hour 34 is no hour", "YYYY-MM-DD", "2026-12-14", "34:00", Stays},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so each pass starts from an empty journal and Day in the slot.
    // Without the reset, Night from an applied case would still be there in the next one.
    exec("DELETE FROM \"SuppGrp_Jour\"; UPDATE \"SuppGrp_Perm\" SET \"RecvName1\" = 'Day', \"RecvType1\" = 'PhoneMO'");
    // Set anew for each pass, because the same text can change its meaning: 14/12/2026 is applied
    // under DD/MM/YYYY and stays under MM/DD/YYYY.
    s.settings.DateFormat = c.dateFormat;
    addJournal(c.date, c.time, "Network", "Night", "PhoneMO");

    ProcessJourList(s);

    EXPECT_EQ(firstReceiver("Network").at(0), c.outcome == Applied ? "Night" : "Day");
    EXPECT_EQ(journal().size(), c.outcome == Stays ? 1u : 0u);
  }
  // Checked once after the loop, so it covers all passes, including the six that changed the
  // group.
  EXPECT_TRUE(deliveredTo().empty()) << "notification is off";
  EXPECT_TRUE(alarmRows().empty());
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// The second row works on what the first one wrote: Day gives way to Night, then Night to Backup.
// Night therefore gets both an on-duty and an off-duty notice, which makes four in all.
TEST_F(DutyJournalTest, TwoRowsForOneGroupInOneHourApplyInTableOrder) {
  s.settings.NotifyDutyListOnOff = true;
  addJournal("2026-12-14", "10:00", "Network", "Night", "PhoneMO");
  addJournal("2026-12-14", "10:00", "Network", "Backup", "PagerNum");

  ProcessJourList(s);

  EXPECT_EQ(firstReceiver("Network"), (std::vector<std::string>{"Backup", "PagerNum"}));
  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Night:Network: On Duty List", "Day:Network: Off Duty List",
                                                     "Backup:Network: On Duty List", "Night:Network: Off Duty List"}));
  EXPECT_EQ(alarmRows().size(), 4u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(DutyJournalTest, WithoutNotificationTheGroupChangesAndNothingIsSent) {
  // Storage has the same first receiver as Network, so an update that picked rows by receiver
  // instead of by group name would show here.
  addGroup("Storage", {{"RecvName1", v("Day")}, {"RecvType1", v("PhoneMO")}});
  addJournal("2026-12-14", "10:00", "Network", "Night", "PhoneMO");
  addJournal("2026-12-14", "10:00", "Nowhere", "Night", "PhoneMO");  // no such group

  ProcessJourList(s);

  EXPECT_EQ(firstReceiver("Network"), (std::vector<std::string>{"Night", "PhoneMO"}));
  EXPECT_EQ(firstReceiver("Storage"), (std::vector<std::string>{"Day", "PhoneMO"})) << "only the named group";
  EXPECT_TRUE(journal().empty()) << "a row for a missing group goes without effect";
  EXPECT_TRUE(deliveredTo().empty());
  EXPECT_TRUE(alarmRows().empty());
  EXPECT_EQ(bufferedRows(), 0);
}

// Buffering Night's notice does not hold back the one to Day. Storage had nobody to relieve, so
// its hand-over yields a single notice, to the incoming receiver.
TEST_F(DutyJournalTest, OffDutyIncomingReceiverHasItsNoticeBufferedAndAnEmptySlotGetsNone) {
  s.settings.NotifyDutyListOnOff = true;
  // Night keeps messages and is off duty on Mondays; the group "Storage" has no first receiver yet.
  exec("UPDATE \"Recv_Phone_MO\" SET \"DutyTimeMon\" = 0, \"BufferMessages\" = -1 WHERE \"Name\" = 'Night'");
  addGroup("Storage");
  addJournal("2026-12-14", "10:00", "Network", "Night", "PhoneMO");
  addJournal("2026-12-14", "10:00", "Storage", "Day", "PhoneMO");

  ProcessJourList(s);

  EXPECT_EQ(deliveredTo(), (std::vector<std::string>{"Day:Network: Off Duty List", "Day:Storage: On Duty List"}));
  // Must hold before the entry is read; Buffer counts from 1.
  ASSERT_EQ(bufferedRows(), 1);
  EXPECT_EQ(s.distribution.Buffer(1).BufferRecv.Name, "Night");
  EXPECT_EQ(s.distribution.Buffer(1).BufferRecv.Mess, "Network: On Duty List");
  EXPECT_EQ(firstReceiver("Storage"), (std::vector<std::string>{"Day", "PhoneMO"}));
  EXPECT_TRUE(errors().empty()) << "an empty slot is not looked up: " << errors().front();
}

}  // namespace
}  // namespace kestrova::testing
