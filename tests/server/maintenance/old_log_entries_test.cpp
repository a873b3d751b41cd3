// The daily removal of old log rows on a manual clock: which rows go, what their export lines hold,
// the counters, and the loop served while a long table is walked.
#include "server/maintenance/old_log_entries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/recording_event_log.h"
#include "server/logs/event_log.h"
#include "server/logs/log_index.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class OldLogEntriesTest : public ServerTest {
 protected:
  void SetUp() override {
    makeDatabase(dir);
    clock.setLocal(2024, 3, 10, 0, 0, 5);
    s.settings.DateFormat = "YYYY-MM-DD";
    sql(dir, "UPDATE \"Settings_General\" SET \"DelOldLogDays\" = 30, \"LogIndexEvent\" = 17, "
              "\"LogIndexAlarm\" = 5, \"LogIndexAction\" = 9, \"LogIndexReqAck\" = 70000, \"LogIndexMaintenance\" = 999");
  }

  void event(long index, const std::string& dateAndTime, const std::string& message = "link down") {
    sql(dir, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
              "\"EventSource\") VALUES (" + std::to_string(index) + ", " + dateAndTime +
                  ", '2 - Major', 'core-sw-07', '" + message + "', 'Syslog')");
  }
  std::int64_t setting(const std::string& column) {
    auto db = Db::open(dir.path());
    auto rs = Recordset::openFirstRow(*db, "Settings_General");
    return *rs->integer(column);
  }
  std::string exported(const std::string& file) const { return dir.read("Backup/" + file); }

  Server s{clock, log, dir.path()};
};

constexpr const char* kEventHeader = "Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n";

TEST_F(OldLogEntriesTest, RowsMoreThanTheKeptDaysBackGoToTheExportAndLeaveTheTable) {
  // Today is 2024-03-10 with 30 days kept: the date alone counts, not the time of day.
  event(402080001, "'2024-02-08 00:00:00'");        // 31 days: goes
  event(402090001, "'2024-02-09 23:59:59'");        // 30 days: stays
  event(403110001, "'2024-03-11 08:00:00'");        // tomorrow: stays
  event(403100001, "NULL");                         // no date: stays
  event(403100002, "''");                           // an empty date: stays
  event(401010001, "'2024-01-01'", "fan\tfailed\r\non rack 4");  // a date alone; TAB and line break in a field

  DeleteOldLogEntries(s);

  EXPECT_TRUE(log.entries.empty()) << log.entries.front().text;
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Maintenance);
  EXPECT_EQ(s.cycle.ActivityText, "Delete old entries from log files ...");
  EXPECT_EQ(exported("Event_old.txt"),
            std::string(kEventHeader) + "402080001\t2024-02-08 00:00:00\t2 - Major\tcore-sw-07\tlink down\tSyslog\r\n"
                                        "401010001\t2024-01-01 00:00:00\t2 - Major\tcore-sw-07\tfan failed  on rack 4\tSyslog\r\n");
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 4);
  for (const char* untouched : {"Alarm_old.txt", "ReqAck_old.txt", "Action_old.txt", "Maintenance_old.txt"})
    EXPECT_FALSE(fs::exists(dir.path() / "Backup" / untouched)) << untouched << ": no old rows, no file";
}

TEST_F(OldLogEntriesTest, TheHeaderIsWrittenOnceAndLaterRowsAreAppended) {
  event(402010001, "'2024-02-01 10:00:00'");
  DeleteOldLogEntries(s);
  clock.setLocal(2024, 3, 11, 0, 0, 5);
  event(402020001, "'2024-02-02 10:00:00'");
  DeleteOldLogEntries(s);
  EXPECT_EQ(exported("Event_old.txt"), std::string(kEventHeader) +
                                           "402010001\t2024-02-01 10:00:00\t2 - Major\tcore-sw-07\tlink down\tSyslog\r\n"
                                           "402020001\t2024-02-02 10:00:00\t2 - Major\tcore-sw-07\tlink down\tSyslog\r\n");
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 0);
}

TEST_F(OldLogEntriesTest, EveryTableHasItsOwnLineLayout) {
  s.settings.DateFormat = "DD/MM/YYYY";
  sql(dir, "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"DateAndTime\", \"Receiver\", \"Message\", \"SendStatus\", "
            "\"SendStatusInt\", \"SendType\") VALUES (401020001, '2024-01-02 03:04:05', 'Anna', 'disk full', "
            "'Failed', 3, 'PhoneMO')");
  sql(dir, "INSERT INTO \"LogFiles_ReqAck\" (\"Indexx\", \"DateAndTime\", \"AlarmID\", \"Receiver\", \"AckStatus\", "
            "\"AckInfo\") VALUES (401020001, '2024-01-02 13:14:15', 905, 'Anna', 2, 'on my way')");
  sql(dir, "INSERT INTO \"LogFiles_Action\" (\"Index\", \"CaseNr\", \"DateAndTime\", \"EstimatedOK\", "
            "\"MessageInternal\", \"MessageExternal\", \"Signature\", \"CaseStatus\") VALUES (7, 42, "
            "'2024-01-02 13:14:15', '2024-01-03 08:00:00', 'swap PSU', NULL, 'JD', 'Open')");
  sql(dir, "INSERT INTO \"LogFiles_Maintenance\" (\"Index\", \"DateAndTime\", \"EstimatedOK\", \"MessageInternal\", "
            "\"MessageExternal\", \"Signature\") VALUES (3, '2024-01-05 22:00:00', '2024-01-06 02:00:00', 'window', "
            "'planned work', 'JD')");

  DeleteOldLogEntries(s);

  EXPECT_TRUE(log.entries.empty()) << log.entries.front().text;
  EXPECT_EQ(exported("Alarm_old.txt"),
            "Index\tTime\tReceiver\tMessage\tSendStatus Text\tSendStatus Integer\r\n"
            "401020001\t02/01/2024 03:04:05\tAnna\tdisk full\tFailed\t3\r\n");
  EXPECT_EQ(exported("ReqAck_old.txt"),
            "Index\tTime\tAlarm ID\tReceiver\tAck Status\tAck Info\r\n"
            "401020001\t02/01/2024 13:14:15\t905\tAnna\t2\ton my way\r\n");
  EXPECT_EQ(exported("Action_old.txt"),
            "Index\tCase#\tStartTime\tEndTime\tMessage to IT Staff\tMessage to Customer\tSignature\tCase Status\r\n"
            "7\t42\t2024-01-02 13:14:15\t2024-01-03 08:00:00\tswap PSU\t\tJD\tOpen\r\n")
      << "the action table's times as stored, whatever the date format";
  EXPECT_EQ(exported("Maintenance_old.txt"),
            "Index\tStartTime\tEndTime\tMessage to IT Staff\tMessage to Customer\tSignature\r\n"
            "3\t05/01/2024 22:00:00\t2024-01-06 02:00:00\twindow\tplanned work\tJD\r\n");
  for (const char* table : {"LogFiles_Alarm", "LogFiles_ReqAck", "LogFiles_Action", "LogFiles_Maintenance"})
    EXPECT_EQ(rows(dir, table), 0) << table;
}

TEST_F(OldLogEntriesTest, TheDaysCountersStartAgain) {
  struct Case {
    const char* name;
    int maintenanceBefore, maintenanceAfter;
  };
  const Case cases[] = {
      {"the maintenance counter at 999 stays", 999, 999},
      {"the maintenance counter above 999 starts again", 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql(dir, "UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 17, \"LogIndexAlarm\" = 5, \"LogIndexAction\" = 9, "
              "\"LogIndexReqAck\" = 70000, \"LogIndexMaintenance\" = " + std::to_string(c.maintenanceBefore));
    DeleteOldLogEntries(s);
    EXPECT_EQ(setting("LogIndexEvent"), 1);
    EXPECT_EQ(setting("LogIndexAlarm"), 1);
    EXPECT_EQ(setting("LogIndexAction"), 1);
    EXPECT_EQ(setting("LogIndexReqAck"), 1);
    EXPECT_EQ(setting("LogIndexMaintenance"), c.maintenanceAfter);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "Backup")) << "nothing old, nothing written";
}

TEST_F(OldLogEntriesTest, FailuresEndTheRunAndLeaveTheRestForTheNextDay) {
  struct Case {
    const char* name;
    const char* arrange;
    const char* entry;
    bool countersReset;
    std::int64_t eventsLeft;
  };
  const Case cases[] = {
      {"no kept days: nothing is touched", "UPDATE \"Settings_General\" SET \"DelOldLogDays\" = NULL",
       "[94] Invalid use of Null: DelOldLogDays (Module: DeleteOldLogEntries)", false, 3},
      {"a table that is gone ends the run at that table", "DROP TABLE \"LogFiles_Alarm\"",
       "[3078] no such table: LogFiles_Alarm (Module: DeleteOldLogEntries)", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql(dir, "DELETE FROM \"LogFiles_Event\"");
    fs::remove_all(dir.path() / "Backup");
    sql(dir, "UPDATE \"Settings_General\" SET \"DelOldLogDays\" = 30, \"LogIndexEvent\" = 17");
    event(1, "'2024-01-01 00:00:00'");
    event(2, "'2024-01-02 00:00:00'");
    event(3, "'2024-01-03 00:00:00'");
    sql(dir, c.arrange);
    log.entries.clear();

    DeleteOldLogEntries(s);

    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, c.entry);
    EXPECT_EQ(setting("LogIndexEvent"), c.countersReset ? 1 : 17);
    EXPECT_EQ(rows(dir, "LogFiles_Event"), c.eventsLeft);
    EXPECT_FALSE(s.cycle.LogCountersResetDue) << "nothing for the checks to try again";
  }
}

// Another program holds the database beyond the busy time-out at the run: the counters stay, the old
// rows are left to the next day's run, and the report says that the reset is tried again. Each try
// while the lock is held says so again; the first after it is free resets the counters, and later ones
// touch nothing.
TEST_F(OldLogEntriesTest, ACounterResetThatFindsTheDatabaseLockedIsTriedAgainUntilItWorks) {
  event(1, "'2024-01-01 00:00:00'");
  auto other = Db::open(dir.path());
  ASSERT_TRUE(other.ok());
  auto hold = Transaction::begin(*other);
  ASSERT_TRUE(hold.ok());

  DeleteOldLogEntries(s);
  retryLogCounterReset(s);

  ASSERT_EQ(log.entries.size(), 2u);
  for (const auto& e : log.entries) {
    EXPECT_TRUE(e.text.starts_with("[3218] ")) << e.text;
    EXPECT_TRUE(e.text.ends_with("; the reset of the day's log counters is tried again at the next check "
                                 "(Module: DeleteOldLogEntries)"))
        << e.text;
  }
  EXPECT_TRUE(s.cycle.LogCountersResetDue);
  ASSERT_TRUE(hold->commit().ok());
  EXPECT_EQ(setting("LogIndexEvent"), 17);

  retryLogCounterReset(s);
  EXPECT_EQ(log.entries.size(), 2u);
  EXPECT_FALSE(s.cycle.LogCountersResetDue);
  for (const char* counter : {"LogIndexEvent", "LogIndexAlarm", "LogIndexAction", "LogIndexReqAck"})
    EXPECT_EQ(setting(counter), 1) << counter;
  EXPECT_EQ(setting("LogIndexMaintenance"), 999);
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 1) << "the old row waits for the next day's run";
  EXPECT_FALSE(fs::exists(dir.path() / "Backup"));

  sql(dir, "UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 5");
  retryLogCounterReset(s);
  EXPECT_EQ(setting("LogIndexEvent"), 5) << "a reset that worked is not made again";
}

// The lock passes right after a reset it failed: rows of the new day written before the reset is tried
// again wait for it, and are then numbered from 1, each once; with the old counter (17) they would have
// taken numbers that the reset gives again.
TEST_F(OldLogEntriesTest, RowsWrittenWhileTheResetIsDueWaitForItAndAreNumberedFromOne) {
  auto other = Db::open(dir.path());
  ASSERT_TRUE(other.ok());
  auto hold = Transaction::begin(*other);
  ASSERT_TRUE(hold.ok());
  DeleteOldLogEntries(s);
  ASSERT_TRUE(s.cycle.LogCountersResetDue);
  ASSERT_TRUE(hold->commit().ok());

  const LogRow row = eventLogRow(Event{"2024-03-10 00:00:06", "2 - Major", "core-sw-07", "after midnight", "Syslog"},
                                 "2024-03-10 00:00:06");
  const auto written = writeDailyLogRows(s, kEventLog, 0, {&row, 1});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().description, "the reset of the day's log counters is due");
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 0);
  EXPECT_EQ(waitingLogRows(s, kEventLog), 1u);
  EXPECT_EQ(setting("LogIndexEvent"), 17);

  retryLogCounterReset(s);
  WritePendingLogRows(s);
  EXPECT_EQ(waitingLogRows(s, kEventLog), 0u);
  EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Index\" || ' ' || \"Message\" FROM \"LogFiles_Event\""),
            std::vector<std::string>{"403100001 after midnight"});
  EXPECT_EQ(setting("LogIndexEvent"), 2);
}

TEST_F(OldLogEntriesTest, RowsWhoseDateCannotBeReadStayAndTheRunGoesOn) {
  // Rows an earlier version let in: an impossible calendar time, a shapeless text.
  event(1, "'2024-01-01 00:00:00'");
  event(2, "'2026-13-45 99:99:99'");
  event(3, "'2024-01-03 00:00:00'");
  event(4, "'yesterday'");
  event(5, "'2024-01-05 00:00:00'");
  sql(dir, "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"DateAndTime\", \"Receiver\") VALUES (1, '2024-01-02 03:04:05', 'Anna')");

  DeleteOldLogEntries(s);

  ASSERT_EQ(log.entries.size(), 1u) << "reported once for the table";
  EXPECT_EQ(log.entries[0].text,
            "[13] Type mismatch: DateAndTime \"2026-13-45 99:99:99\" in LogFiles_Event: 2 rows that cannot be read stay "
            "in the table (Module: DeleteOldLogEntries)");
  EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Index\" FROM \"LogFiles_Event\" ORDER BY rowid"),
            (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(rows(dir, "LogFiles_Alarm"), 0) << "the tables after it are done too";
  EXPECT_EQ(exported("Event_old.txt"),
            std::string(kEventHeader) + "1\t2024-01-01 00:00:00\t2 - Major\tcore-sw-07\tlink down\tSyslog\r\n"
                                        "3\t2024-01-03 00:00:00\t2 - Major\tcore-sw-07\tlink down\tSyslog\r\n"
                                        "5\t2024-01-05 00:00:00\t2 - Major\tcore-sw-07\tlink down\tSyslog\r\n");
}

TEST_F(OldLogEntriesTest, LongTablesAreWalkedInSlicesInStoredOrder) {
  // More rows than one slice holds, old and new interleaved, inserted out of index order.
  {
    auto db = Db::open(dir.path());
    auto tx = Transaction::begin(*db);
    for (int i = 0; i < 4500; ++i) {
      const bool old = i % 3 == 0;
      ASSERT_TRUE(appendRow(*db, "LogFiles_Event", {{"Index", Value{std::int64_t{100000 - i}}},
                                                   {"DateAndTime", Value{std::string(old ? "2024-01-01 00:00:00" : "2024-03-09 00:00:00")}}})
                      .ok());
    }
    ASSERT_TRUE(tx->commit().ok());
  }

  DeleteOldLogEntries(s);

  EXPECT_TRUE(log.entries.empty()) << log.entries.front().text;
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 3000);
  const std::string file = exported("Event_old.txt");
  std::vector<std::string> indexes;
  for (std::size_t at = file.find("\r\n") + 2; at < file.size(); at = file.find("\r\n", at) + 2)
    indexes.push_back(file.substr(at, file.find('\t', at) - at));
  ASSERT_EQ(indexes.size(), 1500u);
  EXPECT_EQ(indexes.front(), "100000");
  EXPECT_EQ(indexes[1], "99997");
  EXPECT_EQ(indexes.back(), std::to_string(100000 - 4497)) << "stored order, each old row once";
}

TEST_F(OldLogEntriesTest, TheLoopIsServedAfterTheSettingsEvery51RowsAndAfterEachTable) {
  // An always-readable pipe counts the passes of the loop.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  int passes = 0;
  s.loop.watch(fds[0], POLLIN, [&](int, short) { ++passes; });
  {
    auto db = Db::open(dir.path());
    auto tx = Transaction::begin(*db);
    for (int i = 1; i <= 120; ++i)
      ASSERT_TRUE(appendRow(*db, "LogFiles_Event", {{"Index", Value{std::int64_t{i}}},
                                                   {"DateAndTime", Value{std::string(i % 2 ? "2024-01-01 00:00:00" : "2024-03-09 00:00:00")}}})
                      .ok());
    ASSERT_TRUE(tx->commit().ok());
  }

  DeleteOldLogEntries(s);

  s.loop.unwatch(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  // Each table's export is synced beside the loop, which lets it run every 20 ms while the disk takes
  // its time: a loaded disk serves the loop more often, never less.
  EXPECT_GE(passes, 1 + 120 / 51 + 5) << "the settings row, rows 51 and 102, and each of the five tables";
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 60);
}

}  // namespace
}  // namespace kestrova
