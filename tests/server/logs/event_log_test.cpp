#include "server/logs/event_log.h"

#include <gtest/gtest.h>

#include "server/intake/intake_fixture.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

class UpdateEventLogTest : public IntakeTest {
 protected:
  void fill(int n) {
    s.events.clear();
    for (int i = 1; i <= n; ++i)
      s.events.append(makeEvent("2024-03-15 10:30:0" + std::to_string(i % 10), "2 - Major", "node" + std::to_string(i),
                                "message " + std::to_string(i), kSourceSnmpTrap));
  }
};

TEST_F(UpdateEventLogTest, FirstEventOfTheDayGetsRowOneWithItsTexts) {
  s.events.append(makeEvent("2024-03-15 10:29:59", "1 - Critical", "router7", "Link down>>port 3", kSourceSyslog));
  UpdateEventLog(s);
  EXPECT_EQ(loggedEvents(), (std::vector<LoggedEvent>{{403150001, "2024-03-15 10:29:59", "1 - Critical", "router7",
                                                      "Link down>>port 3", "Syslog"}}));
  EXPECT_EQ(counter("LogIndexEvent"), 2);
  EXPECT_TRUE(errors().empty());
}

TEST_F(UpdateEventLogTest, OneChecksRowsAreNumberedInListOrder) {
  setCounter("LogIndexEvent", 40);
  fill(3);
  UpdateEventLog(s);
  const auto rows = loggedEvents();
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].index, 403150040 + i);
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].nodeName, "node" + std::to_string(i + 1));
  }
  EXPECT_EQ(counter("LogIndexEvent"), 43);
}

TEST_F(UpdateEventLogTest, DailyCapIsKeptAndReportedWhileTheListKeepsEveryEvent) {
  setCounter("LogIndexEvent", 2998);
  fill(5);
  UpdateEventLog(s);
  reportDrops(s);

  const auto rows = loggedEvents();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].index, 403152998);
  EXPECT_EQ(rows[2].index, 403153000);
  EXPECT_EQ(counter("LogIndexEvent"), 3003);
  EXPECT_EQ(s.events.InEventsCount, 5) << "distribution still sees all five events";
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Event log (3000 rows a day): 2 dropped since the last check."}));

  // A later check of the same day writes nothing, counts on and reports again.
  fill(2);
  UpdateEventLog(s);
  reportDrops(s);
  EXPECT_EQ(loggedEvents().size(), 3u);
  EXPECT_EQ(counter("LogIndexEvent"), 3005);
  EXPECT_EQ(warnings().back(), "Event log (3000 rows a day): 2 dropped since the last check.");
}

TEST_F(UpdateEventLogTest, TextsAreCutInCharactersForTheLogOnly) {
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";  // 150 x "é", two bytes each
  std::string longMessage = std::string(249, 'm') + "\xE2\x82\xAC" + std::string(50, 'm');  // "€" is character 250
  std::string longPriority(300, 'p');
  s.events.append(makeEvent("2024-03-15 10:30:00", longPriority, longName, longMessage, "A source longer than 25 chars"));
  UpdateEventLog(s);

  const auto rows = loggedEvents();
  ASSERT_EQ(rows.size(), 1u);
  std::string name100;
  for (int i = 0; i < 100; ++i) name100 += "\xC3\xA9";
  EXPECT_EQ(rows[0].nodeName, name100);
  EXPECT_EQ(rows[0].message, std::string(249, 'm') + "\xE2\x82\xAC");
  EXPECT_EQ(rows[0].eventSource, "A source longer than 25 c");
  EXPECT_EQ(rows[0].priority, std::string(255, 'p'));
  EXPECT_EQ(s.events.row(1).InEventsName, longName) << "the list keeps the full text for the distribution";
  EXPECT_TRUE(errors().empty());
}

TEST_F(UpdateEventLogTest, DateThatIsNoDateIsLoggedAsTheTimeOfLogging) {
  // The drop file may deliver any text as date and time; one such line must not stop the log, and no
  // row may hold a date that the daily removal cannot read.
  struct Case {
    const char* delivered;
    const char* logged;
  };
  const Case cases[] = {
      {"", "2024-03-15 10:30:05"},
      {"yesterday", "2024-03-15 10:30:05"},
      {"15.03.2024 10:00", "2024-03-15 10:30:05"},
      {"2026-13-45 99:99:99", "2024-03-15 10:30:05"},
      {"2023-02-29 10:00:00", "2024-03-15 10:30:05"},
      {"2024-03-15 24:00:00", "2024-03-15 10:30:05"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
      {"2024-03-15", "2024-03-15"},
      {"2024-03-15 10:00:00", "2024-03-15 10:00:00"},
  };
  for (const auto& c : cases) s.events.append(makeEvent(c.delivered, "5 - Normal", "n", c.delivered));
  UpdateEventLog(s);
  const auto rows = loggedEvents();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].dateAndTime, cases[i].logged) << cases[i].delivered;
  EXPECT_EQ(s.events.row(4).InEventsDateAndTime, "2026-13-45 99:99:99") << "the list keeps the text as delivered";
}

TEST_F(UpdateEventLogTest, FailureIsReportedAndChangesNothing) {
  setCounter("LogIndexEvent", 32700);
  fill(100);
  UpdateEventLog(s);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].starts_with("[6] Overflow")) << errors()[0];
  EXPECT_TRUE(errors()[0].ends_with(" (Module: UpdateEventLog)")) << errors()[0];
  EXPECT_EQ(counter("LogIndexEvent"), 32700);
  EXPECT_TRUE(loggedEvents().empty());
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

// Another program holds the database (BEGIN IMMEDIATE) beyond the busy time-out: the rows of each
// failed write wait, are reported, and go first, in their order, once the database is free again.
TEST_F(UpdateEventLogTest, RowsThatFindTheDatabaseLockedWaitAndAreWrittenFirst) {
  auto other = Db::open(dir.path());
  ASSERT_TRUE(other.ok());
  auto hold = Transaction::begin(*other);
  ASSERT_TRUE(hold.ok());
  fill(2);
  UpdateEventLog(s);
  s.events.clear();
  s.events.append(makeEvent("2024-03-15 10:31:00", "1 - Critical", "later", "while still locked", kSourceSyslog));
  UpdateEventLog(s);
  reportDrops(s);
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_TRUE(errors()[1].starts_with("[3218] ")) << errors()[1];
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"LogFiles_Event rows (database locked by another program): 3 wait for the next check."}));
  ASSERT_TRUE(hold->commit().ok());

  WritePendingLogRows(s);
  std::vector<std::pair<std::int64_t, std::string>> written;
  for (const auto& row : loggedEvents()) written.emplace_back(row.index, row.nodeName);
  EXPECT_EQ(written, (std::vector<std::pair<std::int64_t, std::string>>{
                         {403150001, "node1"}, {403150002, "node2"}, {403150003, "later"}}));
  EXPECT_EQ(counter("LogIndexEvent"), 4);
  WritePendingLogRows(s);
  EXPECT_EQ(loggedEvents().size(), 3u) << "written once";
}

TEST_F(UpdateEventLogTest, EmptyListWritesNothing) {
  UpdateEventLog(s);
  EXPECT_TRUE(loggedEvents().empty());
  EXPECT_EQ(counter("LogIndexEvent"), 1);
}

}  // namespace
}  // namespace kestrova
