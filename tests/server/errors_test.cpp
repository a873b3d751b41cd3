#include "server/runtime/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "platform/background.h"
#include "server/runtime/server_db.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

class ErrorsTest : public ServerTest {
 protected:
  ErrorsTest() {
    clock.setLocal(2026, 12, 14, 9, 30);
    s.settings.DateFormat = "YYYY-MM-DD";
  }
  Server s{clock, log, "/nonexistent"};
};

struct LogErrorCase {
  const char* name;
  std::string dateFormat;
  std::string description;
  std::string lastError;
};

const LogErrorCase kCases[] = {
    {"300-char description keeps 240 in the last-error text", "YYYY-MM-DD", std::string(300, 'x'),
     "2026-12-14: " + std::string(240, 'x')},
    {"240-char description is kept whole", "YYYY-MM-DD", std::string(240, 'y'), "2026-12-14: " + std::string(240, 'y')},
    {"day-first date format", "DD/MM/YYYY", "disk full", "14/12/2026: disk full"},
    {"month-first date format", "MM/DD/YYYY", "disk full", "12/14/2026: disk full"},
    {"unknown date format falls back to YYYY-MM-DD", "", "disk full", "2026-12-14: disk full"},
    {"the cut counts characters, never splitting one", "YYYY-MM-DD", std::string(239, 'z') + "\xC3\xA9\xC3\xA9",
     "2026-12-14: " + std::string(239, 'z') + "\xC3\xA9"},
};

TEST_F(ErrorsTest, LogProcErrorConvention) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    s.errors = {};
    s.settings.DateFormat = c.dateFormat;
    LogProcError(s, 3021, c.description, "SuppGroupCheck");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0],
              (RecordedEvent{EventType::Error, EventId::ProcError, "[3021] " + c.description + " (Module: SuppGroupCheck)"}))
        << "the event-log text holds the whole description";
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
    EXPECT_EQ(s.errors.LastInternalError, c.lastError);
  }
}

TEST_F(ErrorsTest, CounterCountsAndStopsAt32767) {
  LogProcError(s, 1, "a", "X");
  LogProcError(s, 2, "b", "X");
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
  EXPECT_EQ(s.errors.LastInternalError, "2026-12-14: b");
  s.errors.InternalErrorCount = 32767;
  LogProcError(s, 3, "c", "X");
  EXPECT_EQ(s.errors.InternalErrorCount, 32767);
  EXPECT_EQ(s.errors.LastInternalError, "2026-12-14: c") << "reporting goes on at the top";
  EXPECT_EQ(log.entries.size(), 3u);
  resetInternalErrors(s);
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
  EXPECT_EQ(s.errors.LastInternalError, "No internal execution error.");
}

TEST_F(ErrorsTest, UncountedReportOnlyWritesTheEventLog) {
  LogProcError(s, Error{53, "File not found"}, "Form_Load", CountError::No);
  EXPECT_EQ(log.entries.at(0).text, "[53] File not found (Module: Form_Load)");
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
  EXPECT_EQ(s.errors.LastInternalError, "");
}

TEST_F(ErrorsTest, GuardedAppliesTheConventionAndReturns) {
  int ran = 0;
  guarded(s, "ProcessSendList", [&]() -> Result<void> { ++ran; return {}; });
  EXPECT_TRUE(log.entries.empty());

  guarded(s, "ProcessSendList", [&]() -> Result<void> {
    ++ran;
    TRY(Result<int>(Error{3021, "No current record"}));
    ADD_FAILURE() << "TRY must leave the procedure";
    return {};
  });
  guarded(s, "timer1", [&]() -> Result<void> { throw std::runtime_error("boom"); });
  EXPECT_FALSE(guarded(s, "timer1", [&]() -> Result<void> { throw 42; }));
  EXPECT_EQ(ran, 2);
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0].text, "[3021] No current record (Module: ProcessSendList)");
  EXPECT_EQ(log.entries[1].text, "[51] Internal error: boom (Module: timer1)");
  EXPECT_EQ(log.entries[2].text, "[51] Internal error (Module: timer1)");
  EXPECT_EQ(s.errors.InternalErrorCount, 3);
}

// The server's connection under reports: only a database error has the file opened again, and never
// under an open transaction.
class ErrorsOnTheConnectionTest : public ServerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(createDatabase(dir.path()).ok()); }
  static void addTestRow(Db& db, const std::string& name) {
    auto rs = Recordset::open(db, "Receiver_Test", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok()) << rs.error().description;
    ASSERT_TRUE(rs->addNew().ok());
    ASSERT_TRUE(rs->setText("Name", name).ok());
    ASSERT_TRUE(rs->update().ok());
  }
  Server s{clock, log, dir.path()};
};

TEST_F(ErrorsOnTheConnectionTest, OnlyADatabaseErrorOpensTheFileAgain) {
  struct Case {
    const char* name;
    long number;
    bool reopens;
  };
  const Case cases[] = {
      {"an engine failure", kErrDatabase, true},
      {"a locked record", kErrRecordLocked, true},
      {"no current record", kErrNoCurrentRecord, true},
      {"a report that is no raised error", 0, false},
      {"a value of the wrong type", kErrTypeMismatch, false},
      {"an FTP failure reply", 11101, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(serverDb(s).ok());
    const auto before = s.database.opens;
    LogProcError(s, c.number, "failed", "Inner");
    ASSERT_TRUE(serverDb(s).ok());
    EXPECT_EQ(s.database.opens - before, c.reopens ? 1u : 0u);
  }
}

TEST_F(ErrorsOnTheConnectionTest, AReportInsideATransactionKeepsItsConnectionUntilItEnds) {
  Db& db = *serverDb(s);
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.ok()) << tx.error().description;
  addTestRow(db, "before the report");

  // An inner procedure fails on the database and reports, then the outer one goes on in its transaction.
  LogProcError(s, kErrDatabase, "disk I/O error", "Inner");
  auto inner = serverDb(s);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(s.database.opens, 1u) << "the transaction's connection is kept";
  addTestRow(*inner, "after the report");
  const Result<void> committed = tx->commit();
  ASSERT_TRUE(committed.ok()) << committed.error().description;
  EXPECT_EQ(rows(dir, "Receiver_Test"), 2) << "both rows are committed";

  ASSERT_TRUE(serverDb(s).ok());
  EXPECT_EQ(s.database.opens, 2u) << "opened again at the first use after the transaction";
}

TEST_F(ErrorsTest, InformationWarningAndServiceEntries) {
  logServiceStarted(s);
  logInformation(s, "The service was installed.");
  logWarning(s, "Pause is not implemented.");
  logServiceStopped(s);
  const std::vector<RecordedEvent> expected{
      {EventType::Information, EventId::ServiceStarted, ""},
      {EventType::Information, EventId::Notice, "The service was installed."},
      {EventType::Warning, EventId::Notice, "Pause is not implemented."},
      {EventType::Information, EventId::ServiceStopped, ""},
  };
  EXPECT_EQ(log.entries, expected);
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
}

TEST_F(ErrorsTest, DropsAreReportedOncePerKindAndCheck) {
  countDrop(s, "Trap buffer");
  countDrop(s, "Trap buffer", 4);
  countDrop(s, "Syslog buffer", 2);
  countDrop(s, "Event list", 0);
  reportDrops(s);
  const std::vector<RecordedEvent> expected{
      {EventType::Warning, EventId::Notice, "Syslog buffer: 2 dropped since the last check."},
      {EventType::Warning, EventId::Notice, "Trap buffer: 5 dropped since the last check."},
  };
  EXPECT_EQ(log.entries, expected);
  log.entries.clear();
  reportDrops(s);
  EXPECT_TRUE(log.entries.empty()) << "a check without drops reports nothing";
}

// Work off the loop's thread that throws: the procedure waiting for it reports it as its own failure
// (its guard), and work nobody waits for any more (a look-up given up, work a stop left alone) is
// reported once a check under the name it was started with, with how often it came.
TEST_F(ErrorsTest, WorkOffTheLoopThatThrowsIsReportedByItsWaiterOrOnceACheck) {
  (void)takeDetachedFailures();
  EXPECT_FALSE(guarded(s, "BackupDatabase", [&]() -> Result<void> {
    return computeBesideLoop(s.loop, []() -> Result<void> { throw std::runtime_error("copy went wrong"); });
  }));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "[51] Internal error: copy went wrong (Module: BackupDatabase)");
  log.entries.clear();

  // What the work holds goes once its failure is counted.
  const auto held = std::make_shared<int>(0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(detach([held] { throw std::runtime_error("resolver state lost"); }, "NameLookup"));
  ASSERT_TRUE(waitUntil([&] { return held.use_count() == 1; }, kWaitLimit));
  reportDrops(s);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0],
            (RecordedEvent{EventType::Error, EventId::ProcError,
                           "[51] Internal error: resolver state lost (3 times since the last check) (Module: NameLookup)"}));
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
  log.entries.clear();
  reportDrops(s);
  EXPECT_TRUE(log.entries.empty()) << "reported once";
}

TEST(EventLogLineTest, IdInBracketsBeforeTheText) {
  EXPECT_EQ(eventLogLine(EventId::ProcError, "[5] x (Module: Y)"), "[106] [5] x (Module: Y)");
  EXPECT_EQ(eventLogLine(EventId::ServiceStarted, ""), "[101] Kestrova Service started");
}

}  // namespace
}  // namespace kestrova
