#include "server/logs/log_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "db/recordset.h"
#include "failing_writes_vfs.h"
#include "server/intake/intake_fixture.h"
#include "server/runtime/errors.h"
#include "server/runtime/server_db.h"

namespace kestrova {
namespace {

TEST(DailyLogIndex, DigitsOfTheDateAndTheRunningNumber) {
  struct Case {
    const char* name;
    int year, month, day, n;
    std::int32_t index;
  };
  const Case cases[] = {
      {"17th row of 2024-03-15", 2024, 3, 15, 17, 403150017},
      {"17th row of 2026-12-13", 2026, 12, 13, 17, 612130017},
      {"first row of 2023-01-09 after the reset", 2023, 1, 9, 1, 301090001},
      {"largest index: a year ending in 9, 31 December, row 3000", 2029, 12, 31, 3000, 912313000},
      {"2030 repeats the indexes of 2020", 2030, 5, 6, 42, 5060042},
      {"2020 gives the same leading digit 0", 2020, 5, 6, 42, 5060042},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalTime d;
    d.year = c.year;
    d.month = c.month;
    d.day = c.day;
    EXPECT_EQ(dailyLogIndex(d, c.n), c.index);
  }
}

TEST(DailyLogIndex, DateGoesOneHourBackWhileTheHourIsBelowLastHour) {
  struct Case {
    const char* name;
    int year, month, day, hour, minute, lastHour;
    const char* date;
  };
  const Case cases[] = {
      {"00:10 before the hourly step (LastHour 23): the old day", 2026, 12, 14, 0, 10, 23, "2026-12-13"},
      {"00:10 after the hourly step (LastHour 0): the new day", 2026, 12, 14, 0, 10, 0, "2026-12-14"},
      {"00:59 before the hourly step: still the old day", 2026, 12, 14, 0, 59, 23, "2026-12-13"},
      {"through a leap day", 2024, 3, 1, 0, 30, 23, "2024-02-29"},
      {"through the end of the year", 2025, 1, 1, 0, 5, 23, "2024-12-31"},
      {"hour equal to LastHour: today", 2026, 12, 14, 10, 0, 10, "2026-12-14"},
      {"LastHour 0 always gives today", 2026, 12, 14, 23, 59, 0, "2026-12-14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalTime d = logIndexDate(fromLocal(c.year, c.month, c.day, c.hour, c.minute), c.lastHour);
    EXPECT_EQ(formatDate(d), c.date);
  }
}

// The alarm log's rows, as a writer of alarm distribution would give them.
LogRow alarmRow(const std::string& receiver) {
  return LogRow{{"DateAndTime", Value{std::string("2026-12-14 00:10:00")}},
                {"Receiver", Value{receiver}},
                {"Message", Value{std::string("Link down")}},
                {"SendStatus", Value{std::string("OK")}},
                {"SendStatusInt", Value{std::int64_t{1}}},
                {"SendType", Value{std::string("PhoneMO")}}};
}

std::vector<std::int64_t> indexes(Db& db, std::string_view table, std::string_view column) {
  std::vector<std::int64_t> out;
  auto rs = Recordset::open(db, table);
  if (!rs.ok()) return out;
  for (; !rs->eof(); rs->moveNext()) out.push_back(rs->integer(column).valueOr(-1));
  return out;
}

class DailyLogWriteTest : public IntakeTest {};

TEST_F(DailyLogWriteTest, FirstCheckAfterMidnightNumbersOnTheOldDayUntilTheHourlyStep) {
  clock.setLocal(2026, 12, 14, 0, 10);
  setCounter("LogIndexAlarm", 57);
  Db db = openDb();
  const std::vector<LogRow> one{alarmRow("Anna")};

  auto before = writeDailyLogRows(s, db, kAlarmLog, /*LastHour=*/23, one);
  ASSERT_TRUE(before.ok()) << before.error().description;
  // The hourly step resets the counter and moves LastHour to 0.
  setCounter("LogIndexAlarm", 1);
  auto after = writeDailyLogRows(s, db, kAlarmLog, /*LastHour=*/0, one);
  ASSERT_TRUE(after.ok()) << after.error().description;

  EXPECT_EQ(indexes(db, "LogFiles_Alarm", "Index"), (std::vector<std::int64_t>{612130057, 612140001}));
  EXPECT_EQ(counter("LogIndexAlarm"), 2);
}

TEST_F(DailyLogWriteTest, CapOf3000RowsADayIsKeptAndReported) {
  struct Case {
    const char* name;
    int counterBefore, rows;
    std::vector<std::int64_t> written;
    int counterAfter;
    const char* report;  // the 107 warning of the check, "" for none
  };
  const Case cases[] = {
      {"2998 and five rows: 2998 to 3000 written, two reported", 2998, 5, {403152998, 403152999, 403153000}, 3003,
       "Alarm log (3000 rows a day): 2 dropped since the last check."},
      {"3000 and one row: the last row of the day", 3000, 1, {403153000}, 3001, ""},
      {"3001: nothing written, the counter still counts", 3001, 3, {}, 3004,
       "Alarm log (3000 rows a day): 3 dropped since the last check."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = openDb();
    ASSERT_TRUE(db.exec("DELETE FROM \"LogFiles_Alarm\"").ok());
    log.entries.clear();
    setCounter("LogIndexAlarm", c.counterBefore);
    const std::vector<LogRow> rows(static_cast<std::size_t>(c.rows), alarmRow("Anna"));

    auto r = writeDailyLogRows(s, db, kAlarmLog, 0, rows);
    ASSERT_TRUE(r.ok()) << r.error().description;
    reportDrops(s);

    EXPECT_EQ(indexes(db, "LogFiles_Alarm", "Index"), c.written);
    EXPECT_EQ(counter("LogIndexAlarm"), c.counterAfter);
    EXPECT_EQ(r->written + r->dropped, c.rows);
    EXPECT_EQ(warnings(), std::string(c.report).empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.report});
  }
}

TEST_F(DailyLogWriteTest, CounterOverflowChangesNothing) {
  // The event and alarm counters are 16-bit numbers; LogIndexReqAck counts up to its 32-bit column's top.
  const std::pair<const DailyLog*, std::int64_t> lastFree[] = {
      {&kEventLog, 32766}, {&kAlarmLog, 32766}, {&kActionLog, 2147483646}};
  for (const auto& [daily, counterBefore] : lastFree) {
    SCOPED_TRACE(daily->counter);
    setCounter(daily->counter, counterBefore);
    Db db = openDb();
    const std::vector<LogRow> rows(2, LogRow{});
    auto r = writeDailyLogRows(db, *daily, toLocal(clock.now()), rows);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().number, kErrOverflow);
    EXPECT_EQ(counter(daily->counter), counterBefore);
  }
}

// A day counter at its top refuses every write of its log until the daily reset: a server says it once
// a check, the first write by the error convention as the log's writer, and counts the rows of every
// write it refused for the check's report. A value that does not fit its column is still the caller's
// error.
TEST_F(DailyLogWriteTest, ADayCounterAtItsTopIsSaidOnceACheckWithTheRowsItRefused) {
  const std::pair<const DailyLog*, std::int64_t> atTop[] = {
      {&kEventLog, 32767}, {&kAlarmLog, 32767}, {&kActionLog, 2147483647}};
  for (const auto& [daily, top] : atTop) {
    SCOPED_TRACE(daily->counter);
    setCounter(daily->counter, top);
    Db db = openDb();
    const std::string overflow = "[6] Overflow: the day counter " + std::string(daily->counter) + " (" +
                                 std::to_string(top) + ") cannot advance by ";
    for (const std::vector<int>& check : {std::vector<int>{1, 2, 1}, std::vector<int>{3}}) {
      log.entries.clear();
      int refused = 0;
      for (const int n : check) {
        auto r = writeDailyLogRows(s, db, *daily, 0, std::vector<LogRow>(static_cast<std::size_t>(n), LogRow{}));
        ASSERT_TRUE(r.ok()) << r.error().description;
        EXPECT_EQ(r->written, 0);
        EXPECT_EQ(r->dropped, n);
        refused += n;
      }
      reportDrops(s);
      EXPECT_EQ(errors(), std::vector<std::string>{overflow + std::to_string(check.front()) + ". (Module: " +
                                                   std::string(daily->writer) + ")"});
      EXPECT_EQ(warnings(), std::vector<std::string>{std::string(daily->table) + " rows (day counter " +
                                                     std::string(daily->counter) + " at its top, " + std::to_string(top) +
                                                     "): " + std::to_string(refused) + " dropped since the last check."});
      EXPECT_EQ(counter(daily->counter), top);
    }
  }
  EXPECT_EQ(s.errors.InternalErrorCount, 6) << "once a check and log";

  setCounter("LogIndexAlarm", 1);
  Db db = openDb();
  LogRow tooLarge = alarmRow("Anna");
  for (auto& [column, value] : tooLarge)
    if (column == "SendStatusInt") value = Value{std::int64_t{70000}};
  auto r = writeDailyLogRows(s, db, kAlarmLog, 0, std::vector<LogRow>{tooLarge});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrOverflow);
  EXPECT_FALSE(isDayCounterOverflow(r.error())) << r.error().description;
}

TEST_F(DailyLogWriteTest, ActionLogCounterGoesOnPastSixteenBits) {
  setCounter("LogIndexReqAck", 32767);
  Db db = openDb();
  const std::vector<LogRow> rows(1, LogRow{});
  auto r = writeDailyLogRows(db, kActionLog, toLocal(clock.now()), rows);
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(r->dropped, 1) << "the day already has its 3000 rows";
  EXPECT_EQ(counter("LogIndexReqAck"), 32768);
}

TEST_F(DailyLogWriteTest, CounterAndRowsAreOneTransaction) {
  setCounter("LogIndexAlarm", 10);
  Db db = openDb();
  // The third row does not fit its column: the first two and the counter must not stay.
  const std::vector<LogRow> rows{alarmRow("Anna"), alarmRow("Bert"), alarmRow(std::string(101, 'x'))};
  auto r = writeDailyLogRows(db, kAlarmLog, toLocal(clock.now()), rows);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrFieldTooSmall);
  EXPECT_TRUE(indexes(db, "LogFiles_Alarm", "Index").empty());
  EXPECT_EQ(counter("LogIndexAlarm"), 10);
}

// Every stored value of a table, row by row, with its kind.
std::string contents(Db& db, std::string_view table) {
  std::string out;
  auto rows = db.prepare("SELECT * FROM \"" + std::string(table) + "\" ORDER BY rowid");
  if (!rows.ok()) return "<no table>";
  while (rows->step().valueOr(false)) {
    for (int i = 0; i < rows->columnCount(); ++i) {
      const Value v = rows->column(i);
      if (isNull(v)) out += "null";
      else if (const auto* n = std::get_if<std::int64_t>(&v)) out += std::to_string(*n);
      else out += "'" + std::get<std::string>(v) + "'";
      out += i + 1 < rows->columnCount() ? "|" : "\n";
    }
  }
  return out;
}

// A write keeps one statement for its rows; what it stores is what appendRow stores row by row (with
// the index in front), also for rows that name fewer columns, hold a Null value or name a column the
// table does not have, and the same failures end it.
TEST_F(DailyLogWriteTest, RowsAreStoredAsAppendRowStoresThem) {
  const auto without = [](LogRow row, std::string_view column) {
    std::erase_if(row, [&](const auto& c) { return c.first == column; });
    return row;
  };
  const auto with = [](LogRow row, std::string_view column, Value v) {
    for (auto& c : row)
      if (c.first == column) c.second = std::move(v);
    return row;
  };
  const LogRow full = alarmRow("Anna");
  LogRow unknown = full;
  unknown.emplace_back("Receivers", Value{std::string("x")});
  struct Case {
    const char* name;
    std::vector<LogRow> rows;
  };
  const Case cases[] = {
      {"rows naming every column", {full, alarmRow("Bert"), alarmRow("Carl")}},
      {"a row with a Null value between full ones", {full, with(full, "SendStatusInt", Value{}), alarmRow("Carl")}},
      {"a first row with a Null value", {with(full, "Message", Value{}), full}},
      {"a row naming fewer columns", {full, without(full, "SendType"), full}},
      {"a first row naming fewer columns", {without(full, "SendStatus"), full}},
      {"a number as text where a number goes", {with(full, "SendStatusInt", Value{std::string("3")}), full}},
      {"a row naming a column the table lacks", {full, unknown}},
      {"a time that is no time", {full, with(full, "DateAndTime", Value{std::string("yesterday")})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = openDb();
    const auto clear = [&] {
      ASSERT_TRUE(db.exec("DELETE FROM \"LogFiles_Alarm\"").ok());
      ASSERT_TRUE(db.exec("UPDATE \"Settings_General\" SET \"LogIndexAlarm\" = 1").ok());
    };
    clear();
    const auto written = writeDailyLogRows(db, kAlarmLog, toLocal(clock.now()), c.rows);
    const std::string stored = contents(db, "LogFiles_Alarm");
    clear();
    Result<void> alone;
    {
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(tx.ok());
      int n = 1;
      for (const LogRow& row : c.rows) {
        LogRow indexed{{"Index", Value{std::int64_t{dailyLogIndex(toLocal(clock.now()), n++)}}}};
        indexed.insert(indexed.end(), row.begin(), row.end());
        if (auto appended = appendRow(db, "LogFiles_Alarm", std::span<const std::pair<std::string_view, Value>>(indexed));
            !appended.ok()) {
          alone = appended.error();
          break;
        }
      }
      if (alone.ok()) {
        ASSERT_TRUE(tx->commit().ok());
      }
    }
    EXPECT_EQ(written.ok(), alone.ok());
    if (!written.ok() && !alone.ok()) {
      EXPECT_EQ(written.error().number, alone.error().number);
    }
    EXPECT_EQ(stored, contents(db, "LogFiles_Alarm"));
  }
}

TEST_F(DailyLogWriteTest, ActionLogUsesItsOwnIndexColumnAndCounter) {
  clock.setLocal(2023, 1, 9, 14, 0);
  Db db = openDb();
  const std::vector<LogRow> rows{LogRow{{"DateAndTime", Value{std::string("2023-01-09 14:00:00")}},
                                        {"AlarmID", Value{std::int64_t{901}}},
                                        {"Receiver", Value{std::string("Anna")}},
                                        {"AckStatus", Value{std::int64_t{2}}},
                                        {"AckInfo", Value{std::string("on my way")}}}};
  auto r = writeDailyLogRows(s, db, kActionLog, 14, rows);
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(indexes(db, "LogFiles_ReqAck", "Indexx"), (std::vector<std::int64_t>{301090001}));
  EXPECT_EQ(counter("LogIndexReqAck"), 2);
  EXPECT_EQ(counter("LogIndexAlarm"), 1);
}


// The alarm log's rows by receiver, in the order they were added, each with its index.
std::vector<std::pair<std::int64_t, std::string>> alarmIndexes(Db& db) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  auto rs = Recordset::open(db, "LogFiles_Alarm");
  if (!rs.ok()) return out;
  for (; !rs->eof(); rs->moveNext()) out.emplace_back(rs->integer("Index").valueOr(-1), rs->text("Receiver").valueOr("?"));
  return out;
}

std::vector<LogRow> alarmRows(std::initializer_list<const char*> receivers) {
  std::vector<LogRow> rows;
  for (const char* r : receivers) rows.push_back(alarmRow(r));
  return rows;
}

// The server's writes over a layer that makes them fail when a case says so.
class WaitingRowsTest : public DailyLogWriteTest {
 protected:
  // The server's connection goes before the layer under it.
  void TearDown() override { closeServerDb(s); }

  testing::FailingWritesVfs disk;
};

// A write that fails in a way that may pass keeps its rows, said at each check while they wait (how many
// and why); the next write that can writes them first, once each, in order, numbered as they would have
// been. A failure of a row's own value keeps nothing: written again it would fail again.
TEST_F(WaitingRowsTest, RowsOfAWriteThatMayPassWaitAndTheNextWriteWritesThemFirstOnce) {
  const std::string file = (dir.path() / "Kestrova.mdb").string();
  struct Case {
    const char* name;
    std::function<void()> fail, heal;
    std::string why;  // what the check says of the waiting rows; empty: none wait
  };
  const Case cases[] = {
      {"a full disk", [&] { disk.failAt(1, SQLITE_FULL, testing::FailingWritesVfs::Fails::FromThereOn); },
       [&] { disk.succeed(); }, "database or disk is full"},
      {"an I/O error", [&] { disk.failAt(1, SQLITE_IOERR_WRITE, testing::FailingWritesVfs::Fails::FromThereOn); },
       [&] { disk.succeed(); }, "disk I/O error"},
      {"the database file gone while the connection is opened anew",
       [&] {
         reopenServerDb(s);
         std::filesystem::rename(file, file + ".away");
       },
       [&] { std::filesystem::rename(file + ".away", file); }, "Could not find file '" + file + "'."},
      {"a value too long for its column", [] {}, [] {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Db db = openDb();
      ASSERT_TRUE(db.exec("DELETE FROM \"LogFiles_Alarm\"").ok());
    }
    setCounter("LogIndexAlarm", 1);
    log.entries.clear();
    ASSERT_TRUE(writeDailyLogRows(s, kAlarmLog, 0, alarmRows({"Anna"})).ok());

    // Two checks while the write fails.
    c.fail();
    std::vector<LogRow> failing = alarmRows({"Bert", "Carl"});
    if (c.why.empty()) failing[1] = alarmRow(std::string(101, 'x'));
    const auto first = writeDailyLogRows(s, kAlarmLog, 0, failing);
    ASSERT_FALSE(first.ok());
    if (c.why.empty()) EXPECT_EQ(first.error().number, kErrFieldTooSmall);
    reportDrops(s);
    WritePendingLogRows(s);  // the next check's first step
    reportDrops(s);
    const std::vector<std::string> said =
        c.why.empty() ? std::vector<std::string>{}
                      : std::vector<std::string>(2, "LogFiles_Alarm rows (" + c.why + "): 2 wait for the next check.");
    EXPECT_EQ(warnings(), said) << "at each check";
    EXPECT_EQ(waitingLogRows(s, kAlarmLog), c.why.empty() ? 0u : 2u);

    c.heal();
    log.entries.clear();
    ASSERT_TRUE(writeDailyLogRows(s, kAlarmLog, 0, alarmRows({"Dora"})).ok());
    WritePendingLogRows(s);
    reportDrops(s);
    EXPECT_EQ(warnings(), std::vector<std::string>{}) << "nothing waits any more";
    Db db = openDb();
    const std::vector<std::pair<std::int64_t, std::string>> written =
        c.why.empty() ? std::vector<std::pair<std::int64_t, std::string>>{{403150001, "Anna"}, {403150002, "Dora"}}
                      : std::vector<std::pair<std::int64_t, std::string>>{
                            {403150001, "Anna"}, {403150002, "Bert"}, {403150003, "Carl"}, {403150004, "Dora"}};
    EXPECT_EQ(alarmIndexes(db), written);
    EXPECT_EQ(counter("LogIndexAlarm"), static_cast<std::int64_t>(written.size()) + 1);
  }
}

// Rows that wait over midnight keep the day that numbered them: written before the new day's hourly step
// they take the old day's counter, written after its reset the numbers after the old day's last row,
// as the write that kept them would have numbered them; the new day's counter counts its own rows only.
TEST_F(WaitingRowsTest, RowsThatWaitOverMidnightAreNumberedOnTheirOwnDay) {
  struct Case {
    const char* name;
    int counterBefore;   // of the old day, before its last rows
    bool afterTheReset;  // the rows are written only after the new day's reset
    std::vector<std::pair<std::int64_t, std::string>> written;
    const char* report;  // the 107 of drops at the write, "" for none
  };
  const Case cases[] = {
      {"written at the new day's first check, before its hourly step", 2, false,
       {{612130002, "Anna"}, {612130003, "Bert"}, {612130004, "Carl"}, {612140001, "Dora"}}, ""},
      {"written after the new day's reset", 2, true,
       {{612130002, "Anna"}, {612130003, "Bert"}, {612130004, "Carl"}, {612140001, "Dora"}}, ""},
      {"the old day had its 3000 rows", 3000, true, {{612133000, "Anna"}, {612140001, "Dora"}},
       "Alarm log (3000 rows a day): 2 dropped since the last check."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Db db = openDb();
      ASSERT_TRUE(db.exec("DELETE FROM \"LogFiles_Alarm\"").ok());
    }
    setCounter("LogIndexAlarm", c.counterBefore);
    clock.setLocal(2026, 12, 13, 23, 59, 50);
    s.cycle.LastHour = 23;
    ASSERT_TRUE(writeDailyLogRows(s, kAlarmLog, 23, alarmRows({"Anna"})).ok());
    disk.failAt(1, SQLITE_FULL, testing::FailingWritesVfs::Fails::FromThereOn);
    EXPECT_FALSE(writeDailyLogRows(s, kAlarmLog, 23, alarmRows({"Bert", "Carl"})).ok());

    clock.setLocal(2026, 12, 14, 0, 0, 5);  // the first check of the new day, LastHour still 23
    if (c.afterTheReset) WritePendingLogRows(s);  // fails again
    disk.succeed();
    if (!c.afterTheReset) WritePendingLogRows(s);
    // The hourly step's daily reset; LastHour is the new day's hour from then on.
    setCounter("LogIndexAlarm", 1);
    s.cycle.LastHour = 0;
    log.entries.clear();
    ASSERT_TRUE(writeDailyLogRows(s, kAlarmLog, 0, alarmRows({"Dora"})).ok());
    reportDrops(s);

    Db db = openDb();
    EXPECT_EQ(alarmIndexes(db), c.written);
    EXPECT_EQ(counter("LogIndexAlarm"), 2) << "the new day's counter counts its own row";
    EXPECT_EQ(warnings(), std::string(c.report).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});
  }
}

// At most 3000 rows of one day wait, as a day's log holds no more: the rows beyond are counted as the
// day's drops, and the rows of the next day wait beside them.
TEST_F(WaitingRowsTest, AtMost3000RowsOfADayWait) {
  disk.failAt(1, SQLITE_FULL, testing::FailingWritesVfs::Fails::FromThereOn);
  clock.setLocal(2026, 12, 13, 22, 0, 0);
  EXPECT_FALSE(writeDailyLogRows(s, kAlarmLog, 22, std::vector<LogRow>(2999, alarmRow("Anna"))).ok());
  EXPECT_FALSE(writeDailyLogRows(s, kAlarmLog, 22, alarmRows({"Bert", "Carl"})).ok());
  clock.setLocal(2026, 12, 14, 0, 30, 0);
  EXPECT_FALSE(writeDailyLogRows(s, kAlarmLog, 0, alarmRows({"Dora"})).ok());
  reportDrops(s);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Alarm log (3000 rows a day): 1 dropped since the last check.",
                                                  "LogFiles_Alarm rows (database or disk is full): 3001 wait for the next check."}));

  disk.succeed();
  s.cycle.LastHour = 0;
  WritePendingLogRows(s);
  WritePendingLogRows(s);
  Db db = openDb();
  const auto written = alarmIndexes(db);
  ASSERT_EQ(written.size(), 3001u) << "written once";
  EXPECT_EQ(written[2998], (std::pair<std::int64_t, std::string>{612132999, "Anna"}));
  EXPECT_EQ(written[2999], (std::pair<std::int64_t, std::string>{612133000, "Bert"}));
  EXPECT_EQ(written[3000], (std::pair<std::int64_t, std::string>{612140001, "Dora"}));
  EXPECT_EQ(waitingLogRows(s, kAlarmLog), 0u);
}

}  // namespace
}  // namespace kestrova
