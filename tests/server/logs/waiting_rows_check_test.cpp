// The log rows of whole checks whose writes fail: a disk full for two checks, and a write that fails at
// each point of a check in turn. The events and alarms of those checks go on; their rows wait and are
// written once each, in order, by the first check that can, with the numbers and times they would have
// had.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "failing_writes_vfs.h"
#include "server/distribution/hourly_fixture.h"
#include "server/logs/log_index.h"
#include "server/runtime/server_db.h"
#include "shared/drop_file_line.h"
#include "support/full_disk_vfs.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRoom = std::int64_t{1} << 30;

std::size_t occurrencesOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class WaitingRowsCheckTest : public HourlyTest {
 protected:
  void SetUp() override {
    HourlyTest::SetUp();
    addGroup("Core", {{"RecvName1", v("Ana")}, {"RecvType1", v(std::string(kRecvTypePhoneMO))}});
    addReceiver(kRecvTypePhoneMO, "Ana");
    startAt(2026, 12, 14, 10, 0, 0);
  }
  // The server's connection goes before the layers under it.
  void TearDown() override { closeServerDb(s); }

  // A line of the drop file for the next check.
  void drop(const std::string& time, const std::string& message) {
    ASSERT_TRUE(appendToDropFile(dir.path(), DropFileLine{time, "2 - Major", "core-sw", message}).ok());
  }
  // The next check, 5 s after the last; what it wrote to the event log (106 and 107) is kept apart.
  void check() {
    log.entries.clear();
    clock.advance(5s);
    timer1(s);
  }
  // "index|date and time|message" of each row of a log, in the order they were added.
  std::vector<std::string> logged(const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r : query("SELECT \"Index\" || '|' || \"DateAndTime\" || '|' || \"Message\" FROM \"" + table +
                               "\" ORDER BY rowid"))
      out.push_back(r[0]);
    return out;
  }
  std::vector<std::string> warnings() const { return texts(EventId::Notice); }
  // The messages of the deliveries made, in order.
  static std::vector<std::string> delivered() {
    std::vector<std::string> out;
    for (const std::string& d : deliveredTo()) out.push_back(d.substr(d.find(':') + 1));
    return out;
  }

};

// Under a disk that fills up (its layer under every connection, the test's own too).
class FullDiskCheckTest : public WaitingRowsCheckTest {
 protected:
  FullDiskVfs disk{kRoom};
};

// Under writes that fail at a chosen one.
class FailingWriteCheckTest : public WaitingRowsCheckTest {
 protected:
  FailingWritesVfs faults;
};

// The disk is full for two checks: each check still delivers its alarms and says which rows wait and
// why; the check after room returned writes them first, once each, in order, with the times and the
// numbers they would have had, and the next check writes nothing again.
TEST_F(FullDiskCheckTest, ADiskFullForTwoChecksLosesNoRow) {
  drop("2026-12-14 10:00:01", "m1");
  check();  // 10:00:05, with room
  disk.setFree(0);

  drop("2026-12-14 10:00:06", "m2");
  check();  // 10:00:10
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "LogFiles_Alarm rows (database or disk is full): 1 wait for the next check.",
                            "LogFiles_Event rows (database or disk is full): 1 wait for the next check."}));
  for (const std::string& e : errors()) EXPECT_EQ(e.find("[3197] database or disk is full (Module: "), 0u) << e;
  EXPECT_GE(errors().size(), 2u) << "the failed writes are reported";

  drop("2026-12-14 10:00:11", "m3");
  check();  // 10:00:15
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "LogFiles_Alarm rows (database or disk is full): 2 wait for the next check.",
                            "LogFiles_Event rows (database or disk is full): 2 wait for the next check."}));
  EXPECT_EQ(logged("LogFiles_Event").size(), 1u);

  disk.setFree(kRoom);
  drop("2026-12-14 10:00:16", "m4");
  check();  // 10:00:20
  EXPECT_EQ(warnings(), std::vector<std::string>{});
  EXPECT_EQ(errors(), std::vector<std::string>{});
  check();  // 10:00:25: nothing waits, nothing is written again

  EXPECT_EQ(delivered(), (std::vector<std::string>{"m1", "m2", "m3", "m4"})) << "each alarm sent once, on time";
  EXPECT_EQ(logged("LogFiles_Event"),
            (std::vector<std::string>{"612140001|2026-12-14 10:00:01|m1", "612140002|2026-12-14 10:00:06|m2",
                                      "612140003|2026-12-14 10:00:11|m3", "612140004|2026-12-14 10:00:16|m4"}));
  EXPECT_EQ(logged("LogFiles_Alarm"),
            (std::vector<std::string>{"612140001|2026-12-14 10:00:05|m1", "612140002|2026-12-14 10:00:10|m2",
                                      "612140003|2026-12-14 10:00:15|m3", "612140004|2026-12-14 10:00:20|m4"}));
  EXPECT_EQ(query("SELECT \"LogIndexEvent\", \"LogIndexAlarm\" FROM \"Settings_General\"")[0],
            (std::vector<std::string>{"5", "5"}));
}

// The disk is full across midnight while the old day's logs are all but full, or full. The first check
// of the new day cannot reset the day's counters and says that the next check tries again; so does every
// check while the disk stays full. The first check with room resets them before it writes the rows that
// waited: the new day's rows are numbered from 1, none dropped, each once, and the old day's rows that
// waited keep the numbers of their day (past its 3000, the day's own drops).
TEST_F(FullDiskCheckTest, ADiskFullAtMidnightLeavesTheNewDayItsNumbersFromOne) {
  struct Case {
    const char* name;
    int oldDayRows;                          // rows of 2026-12-14 in each log; the counters are the next number
    std::vector<std::string> oldDayWaiting;  // what the rows that waited before midnight became in each log
    std::vector<std::string> droppedOnceWritten;  // 107 of the check with room
  };
  const Case cases[] = {
      {"the old day two rows short of 3000", 2998,
       {"612142999|2026-12-14 23:59:50|m1", "612143000|2026-12-14 23:59:55|m2"},
       {}},
      {"the old day at 3000 rows", 3000,
       {},
       {"Alarm log (3000 rows a day): 2 dropped since the last check.",
        "Event log (3000 rows a day): 2 dropped since the last check."}},
  };
  const std::string retried =
      "[3197] database or disk is full; the reset of the day's log counters is tried again at the next check "
      "(Module: DeleteOldLogEntries)";
  const auto fromDeleteOldLogEntries = [&] {
    std::vector<std::string> out;
    for (const std::string& e : errors())
      if (e.ends_with("(Module: DeleteOldLogEntries)")) out.push_back(e);
    return out;
  };
  // "index|date and time|message" of the rows the checks wrote, in the order they were added.
  const auto written = [&](const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r : query("SELECT \"Index\" || '|' || \"DateAndTime\" || '|' || \"Message\" FROM \"" + table +
                               "\" WHERE \"Message\" <> 'earlier' ORDER BY rowid"))
      out.push_back(r[0]);
    return out;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliveredTo().clear();
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(c.oldDayRows) + ") ";
    exec("DELETE FROM \"LogFiles_Event\"; DELETE FROM \"LogFiles_Alarm\"; " + rows +
         "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
         "\"EventSource\") SELECT 612140000 + i, '2026-12-14 09:00:00', '2 - Major', 'core-sw', 'earlier', 'Log File' "
         "FROM n; " + rows +
         "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"DateAndTime\", \"Receiver\", \"Message\", \"SendStatus\", "
         "\"SendStatusInt\", \"SendType\") SELECT 612140000 + i, '2026-12-14 09:00:00', 'Ana', 'earlier', "
         "'MO-SMS: Message sent.', 1, 'PhoneMO' FROM n; "
         "UPDATE \"Settings_General\" SET \"LogIndexEvent\" = " + std::to_string(c.oldDayRows + 1) +
         ", \"LogIndexAlarm\" = " + std::to_string(c.oldDayRows + 1) +
         ", \"LogIndexAction\" = 40, \"LogIndexReqAck\" = 40");
    startAt(2026, 12, 14, 23, 59, 45);
    disk.setFree(0);

    drop("2026-12-14 23:59:50", "m1");
    check();  // 23:59:50
    drop("2026-12-14 23:59:55", "m2");
    check();  // 23:59:55
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "LogFiles_Alarm rows (database or disk is full): 2 wait for the next check.",
                              "LogFiles_Event rows (database or disk is full): 2 wait for the next check."}));
    drop("2026-12-15 00:00:00", "m3");
    check();  // 00:00:00, the new day's first
    EXPECT_EQ(fromDeleteOldLogEntries(), std::vector<std::string>{retried});
    drop("2026-12-15 00:00:05", "m4");
    check();  // 00:00:05, the disk still full
    EXPECT_EQ(fromDeleteOldLogEntries(), std::vector<std::string>{retried}) << "said once a check";

    disk.setFree(kRoom);
    drop("2026-12-15 00:00:10", "m5");
    check();  // 00:00:10
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_EQ(warnings(), c.droppedOnceWritten);
    check();  // 00:00:15: nothing waits, nothing is written again, the reset is not made again
    EXPECT_EQ(errors(), std::vector<std::string>{});

    EXPECT_EQ(delivered(), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
    std::vector<std::string> expected = c.oldDayWaiting;
    for (const char* row : {"612150001|2026-12-15 00:00:00|m3", "612150002|2026-12-15 00:00:05|m4",
                            "612150003|2026-12-15 00:00:10|m5"})
      expected.push_back(row);
    EXPECT_EQ(written("LogFiles_Event"), expected);
    EXPECT_EQ(written("LogFiles_Alarm"), expected) << "each delivered at the time its event was dropped";
    EXPECT_EQ(query("SELECT \"LogIndexEvent\", \"LogIndexAlarm\", \"LogIndexAction\", \"LogIndexReqAck\" "
                    "FROM \"Settings_General\"")[0],
              (std::vector<std::string>{"4", "4", "1", "1"}));
    if (::testing::Test::HasFailure()) return;
  }
}

// A check whose n-th write of the database fails, for every n in turn: from there on (a disk that fills
// up at that write) or that write alone (an I/O error). The check after it, with every write working,
// leaves every event and every alarm of both in the logs once, in order, numbered without a gap.
TEST_F(FailingWriteCheckTest, AWriteFailingAtAnyPointOfACheckLosesNoRowAndWritesNoneTwice) {
  struct Kind {
    const char* name;
    int code;
    FailingWritesVfs::Fails how;
  };
  const Kind kinds[] = {
      {"a disk that fills up at that write", SQLITE_FULL, FailingWritesVfs::Fails::FromThereOn},
      {"an I/O error at that write alone", SQLITE_IOERR_WRITE, FailingWritesVfs::Fails::ThatOneOnly},
  };
  std::vector<std::string> events;
  int checks = 0;
  for (const Kind& kind : kinds) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(kind.name) + ", write " + std::to_string(n));
      ASSERT_LT(n, 200) << "a check of two events makes a few dozen writes";
      for (const char* part : {"a", "b"}) {
        const std::string message = "c" + std::to_string(++checks) + part;
        drop("2026-12-14 10:00:00", message);
        events.push_back(message);
      }
      faults.failAt(n, kind.code, kind.how);
      check();
      const bool failed = faults.failed() > 0;
      faults.succeed();
      check();

      std::vector<std::string> eventRows;
      for (const std::string& row : logged("LogFiles_Event")) eventRows.push_back(row.substr(row.rfind('|') + 1));
      EXPECT_EQ(eventRows, events);
      std::vector<std::string> alarmRows;
      for (const std::string& row : logged("LogFiles_Alarm")) alarmRows.push_back(row.substr(row.rfind('|') + 1));
      EXPECT_EQ(alarmRows, delivered()) << "each delivery's row, once, in order";
      EXPECT_EQ(query("SELECT count(*), min(\"Index\"), max(\"Index\") FROM \"LogFiles_Event\"")[0],
                (std::vector<std::string>{std::to_string(events.size()), "612140001",
                                          std::to_string(612140000 + events.size())}));
      EXPECT_EQ(waitingLogRows(s, kEventLog) + waitingLogRows(s, kAlarmLog), 0u);
      if (::testing::Test::HasFailure()) return;
      if (!failed) break;  // the check made fewer than n writes: each of them has failed once
    }
  }
  std::string sent;
  for (const std::string& d : delivered()) sent += d + ">>";
  for (const std::string& e : events) EXPECT_EQ(occurrencesOf(sent, e + ">>"), 1u) << e << ": sent once";
}

}  // namespace
}  // namespace kestrova::testing
