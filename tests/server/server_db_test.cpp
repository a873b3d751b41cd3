// The server's database connection: opened once and kept, opened again after a reported error, and a
// file that cannot be opened reported without losing the connection that is open.
#include "server/runtime/server_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "support/server_test.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class ServerDbTest : public ServerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(createDatabase(dir.path()).ok()); }

  // Adds a Receiver_Test row named `name` through the connection.
  void addTestRow(Db& db, const std::string& name) {
    auto rs = Recordset::open(db, "Receiver_Test", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->addNew().ok());
    ASSERT_TRUE(rs->setText("Name", name).ok());
    ASSERT_TRUE(rs->update().ok());
  }
  std::int64_t testRows() {
    auto db = Db::open(dir.path());
    return db.ok() ? countRows(*db, "Receiver_Test").valueOr(-1) : -1;
  }

  Server s{clock, log, dir.path()};
};

TEST_F(ServerDbTest, OpenedAtFirstUseAndKeptFromUseToUse) {
  EXPECT_EQ(s.database.opens, 0u) << "nothing is opened before it is needed";
  auto first = serverDb(s);
  ASSERT_TRUE(first.ok()) << first.error().description;
  addTestRow(*first, "A");
  auto second = serverDb(s);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(&second->get(), &first->get());
  EXPECT_EQ(s.database.opens, 1u);
  EXPECT_EQ(testRows(), 1) << "other connections see what the server wrote";
}

TEST_F(ServerDbTest, AReportedErrorOpensTheFileAgainUnderTheRecordSetsInUse) {
  Db& outer = *serverDb(s);
  addTestRow(outer, "A");
  addTestRow(outer, "B");
  auto rows = Recordset::open(outer, "Receiver_Test", LockMode::Optimistic);
  ASSERT_TRUE(rows.ok());

  // An inner procedure fails and reports; the next use opens the file again.
  LogProcError(s, kErrDatabase, "disk I/O error", "Inner");
  auto inner = serverDb(s);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(s.database.opens, 2u);
  EXPECT_EQ(&inner->get(), &outer) << "the connection keeps its place";

  // The outer record set goes on over the connection opened again.
  ASSERT_TRUE(rows->deleteCurrent().ok());
  EXPECT_EQ(testRows(), 1);
  ASSERT_TRUE(serverDb(s).ok());
  EXPECT_EQ(s.database.opens, 2u) << "opened once after the error, not at every use";
}

TEST_F(ServerDbTest, AFileThatCannotBeOpenedIsReportedAndTheOpenConnectionStays) {
  Db& db = *serverDb(s);
  addTestRow(db, "A");
  fs::rename(dir.path() / "Kestrova.mdb", dir.path() / "Kestrova.away");
  LogProcError(s, kErrDatabase, "disk I/O error", "Inner");

  auto missing = serverDb(s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().number, kErrFileNotFound);
  EXPECT_TRUE(db.isOpen()) << "a procedure that still holds it keeps a usable connection";
  EXPECT_EQ(countRows(db, "Receiver_Test").valueOr(-1), 1);
  EXPECT_FALSE(serverDb(s).ok()) << "every use tries again while the file is missing";

  fs::rename(dir.path() / "Kestrova.away", dir.path() / "Kestrova.mdb");
  auto back = serverDb(s);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(s.database.opens, 4u);
  EXPECT_EQ(countRows(*back, "Receiver_Test").valueOr(-1), 1);
}

TEST_F(ServerDbTest, ClosedConnectionIsOpenedAtTheNextUse) {
  ASSERT_TRUE(serverDb(s).ok());
  closeServerDb(s);
  EXPECT_FALSE(s.database.connection->isOpen());
  ASSERT_TRUE(serverDb(s).ok());
  EXPECT_EQ(s.database.opens, 2u);
}

// The busy time-out as SQLite has it on the connection.
std::int64_t sqliteBusyTimeout(Db& db) {
  auto stmt = db.prepare("PRAGMA busy_timeout");
  if (!stmt.ok() || !stmt->step().valueOr(false)) return -1;
  const Value v = stmt->column(0);
  return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
}

// Once a stop is requested the server's writes wait a moment only for a database another program
// holds: the connection in use, and one opened after the request alike.
TEST_F(ServerDbTest, OnceAStopIsRequestedWritesWaitTheStopsBusyTimeOut) {
  auto before = serverDb(s);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->get().busyTimeout(), Db::kBusyTimeoutMs);
  EXPECT_EQ(sqliteBusyTimeout(*before), Db::kBusyTimeoutMs);
  s.loop.requestStop();
  auto during = serverDb(s);
  ASSERT_TRUE(during.ok());
  EXPECT_EQ(during->get().busyTimeout(), kStopBusyTimeoutMs);
  EXPECT_EQ(sqliteBusyTimeout(*during), kStopBusyTimeoutMs);
  reopenServerDb(s);
  auto reopened = serverDb(s);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(s.database.opens, 2u);
  EXPECT_EQ(sqliteBusyTimeout(*reopened), kStopBusyTimeoutMs);
}

// The thread of the syncs without a connection of its own (it cannot open the file, moved away for a
// while): the next report writes one error entry saying that the log is not synced and how many opens
// failed, the reports after it nothing more, and the first report after the thread has its connection
// again one information entry. The commits go on meanwhile, and the server's connection is not opened
// anew.
TEST_F(ServerDbTest, ALogNotSyncedIsReportedOnceAndSoIsItsEnd) {
  Db& db = *serverDb(s);
  addTestRow(db, "A");
  s.database.checkpoints.stop();
  fs::rename(dir.path() / "Kestrova.mdb", dir.path() / "Kestrova.away");
  ASSERT_TRUE(s.database.checkpoints.attach(db).ok());  // as the connection's next opening does
  ASSERT_TRUE(waitUntil([&] { return s.database.checkpoints.health().missing; }, kWaitLimit));
  addTestRow(db, "B");
  reportDrops(s);
  reportDrops(s);
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
  EXPECT_TRUE(std::regex_search(reported[0], std::regex("^\\[75\\] The database log is not synced: its thread could not "
                                                        "open the database \\([0-9]+ tr(y|ies), one every 5 s; the "
                                                        "last: Could not find file '.+Kestrova.mdb'.\\). Until it can, "
                                                        "the server checkpoints the log itself. \\(Module: "
                                                        "WalCheckpointer\\)$")))
      << reported[0];
  EXPECT_EQ(s.errors.InternalErrorCount, 1);

  fs::rename(dir.path() / "Kestrova.away", dir.path() / "Kestrova.mdb");
  ASSERT_TRUE(waitUntil([&] { return !s.database.checkpoints.health().missing; }, kWaitLimit));
  reportDrops(s);
  reportDrops(s);
  const auto notices = texts(EventId::Notice);
  ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
  EXPECT_TRUE(std::regex_search(notices[0], std::regex("^The database log is synced again: its thread opened the "
                                                       "database after [0-9]+ tr(y|ies) that failed\\.$")))
      << notices[0];
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(s.database.opens, 1u) << "the server's own connection is not opened anew";
  EXPECT_EQ(testRows(), 2);
}

}  // namespace
}  // namespace kestrova
