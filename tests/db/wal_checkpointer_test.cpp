// The checkpoints of a connection that must not wait for the disk: its commits make no sync on its own
// thread, and what it wrote reaches the database file through the checkpoints' thread, at once for a
// long log and at the stop for a short one.
#include "db/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.h"
#include "support/counting_vfs.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using testing::CountingVfs;

std::int64_t firstInteger(Db& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok() || !stmt->step().valueOr(false)) return -1;
  const Value v = stmt->column(0);
  return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
}

TEST(WalCheckpointerTest, CommitsMakeNoSyncOnTheirThreadAndTheCheckpointsThreadCopiesThemIntoTheFile) {
  struct Case {
    const char* name;
    int blobBytes;        // of each of the 20 rows
    bool waitForTheLog;   // the log passes kPagesToCheckpoint: checkpointed without waiting for the stop
  };
  const Case cases[] = {
      {"a log past its length is checkpointed at once", 400'000, true},
      {"a short log is checkpointed at the stop", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingVfs counted;  // installed before any connection of the case is opened
    TempDir dir;
    const std::filesystem::path file = dir.path() / "Kestrova.mdb";
    std::int64_t rows = 0;
    {
      auto made = createDatabaseFile(file);
      ASSERT_TRUE(made.ok()) << made.error().description;
      Db db = std::move(*made);
      ASSERT_TRUE(db.exec("CREATE TABLE t (x BLOB)").ok());
      WalCheckpointer checkpoints;
      ASSERT_TRUE(checkpoints.attach(db).ok());
      EXPECT_EQ(firstInteger(db, "PRAGMA synchronous"), 1) << "NORMAL";
      counted.reset();
      auto insert = db.prepare("INSERT INTO t VALUES (randomblob(?))");
      ASSERT_TRUE(insert.ok());
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(insert->bind(1, Value{std::int64_t{c.blobBytes}}).ok());
        ASSERT_TRUE(insert->run().ok());
        ASSERT_TRUE(insert->reset().ok());
      }
      if (c.waitForTheLog)
        EXPECT_TRUE(waitUntil([&] { return checkpoints.completed() >= 1; }, kWaitLimit)) << "no checkpoint came";
      EXPECT_EQ(counted.syncsOnThisThread(), 0) << "the committing thread waited for the disk";
      checkpoints.stop();
      EXPECT_GE(checkpoints.completed(), 1u);
      EXPECT_GT(counted.syncs(), 0) << "the checkpoints' thread syncs the log and the file";
      EXPECT_EQ(counted.syncsOnThisThread(), 0) << "not even at the stop";
      rows = firstInteger(db, "SELECT count(*) FROM t");
    }
    EXPECT_EQ(rows, 20);
    // With every connection closed the log is gone, its content in the file.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
    auto again = Db::openFile(file);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(firstInteger(*again, "SELECT count(*) FROM t"), 20);
  }
}

}  // namespace
}  // namespace kestrova
