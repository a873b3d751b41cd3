// The syncs and checkpoints of a connection that must not wait for the disk: its commits make no sync on
// its own thread; the checkpoints' thread syncs a short log within its period and checkpoints a long one
// at once, and what was written is in the database file after the stop, also when a checkpoint found the
// disk full.
#include "db/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.h"
#include "support/counting_vfs.h"
#include "support/descriptor_shortage.h"
#include "support/full_disk_vfs.h"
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

TEST(WalCheckpointerTest, CommitsMakeNoSyncOnTheirThreadAndTheThreadSyncsAndCheckpointsThem) {
  enum class Then { LogSynced, Checkpointed };
  struct Case {
    const char* name;
    int rows;
    int blobBytes;  // of each row
    Then then;      // what the thread does before the stop
  };
  const Case cases[] = {
      {"a short log is synced within the period, and checkpointed at the stop", 20, 100, Then::LogSynced},
      {"a log past its length is checkpointed at once", 1, 5'000'000, Then::Checkpointed},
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
      for (int i = 0; i < c.rows; ++i) {
        ASSERT_TRUE(insert->bind(1, Value{std::int64_t{c.blobBytes}}).ok());
        ASSERT_TRUE(insert->run().ok());
        ASSERT_TRUE(insert->reset().ok());
      }
      if (c.then == Then::LogSynced) {
        EXPECT_TRUE(waitUntil([&] { return checkpoints.logSyncs() >= 1; }, kWaitLimit)) << "the log was never synced";
        EXPECT_EQ(checkpoints.completed(), 0u) << "a short log waits for the stop";
      } else {
        EXPECT_TRUE(waitUntil([&] { return checkpoints.completed() >= 1; }, kWaitLimit)) << "no checkpoint came";
      }
      EXPECT_GT(counted.syncs(), 0) << "the thread syncs the log (and the file at a checkpoint)";
      EXPECT_EQ(counted.syncsOnThisThread(), 0) << "the committing thread waited for the disk";
      checkpoints.stop();
      EXPECT_GE(checkpoints.completed(), 1u);
      EXPECT_EQ(counted.syncsOnThisThread(), 0) << "not even at the stop";
      rows = firstInteger(db, "SELECT count(*) FROM t");
    }
    EXPECT_EQ(rows, c.rows);
    // With every connection closed the log is gone, its content in the file.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
    auto again = Db::openFile(file);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(firstInteger(*again, "SELECT count(*) FROM t"), c.rows);
  }
}

// A table of blobs in a new database file of `dir`, with its log open.
Db tableOfBlobs(const std::filesystem::path& file) {
  auto made = createDatabaseFile(file);
  EXPECT_TRUE(made.ok()) << made.error().description;
  if (!made.ok()) return Db{};
  Db db = std::move(*made);
  EXPECT_TRUE(db.exec("CREATE TABLE t (x BLOB)").ok());
  return db;
}

// `commits` commits of about `pages` pages each.
void writePages(Db& db, int commits, int pages) {
  auto insert = db.prepare("INSERT INTO t VALUES (randomblob(?))");
  ASSERT_TRUE(insert.ok());
  for (int i = 0; i < commits; ++i) {
    ASSERT_TRUE(insert->bind(1, Value{std::int64_t{pages} * 4000}).ok());
    ASSERT_TRUE(insert->run().ok());
    ASSERT_TRUE(insert->reset().ok());
  }
}

// The pages the log of `file` holds room for (it keeps its length after a checkpoint, and a commit after
// a checkpoint writes it again from its start).
std::int64_t logPages(const std::filesystem::path& file) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file.string() + "-wal", ec);
  return ec ? 0 : static_cast<std::int64_t>(bytes / (4096 + 24));
}

// With no descriptor left for the thread's connection, the commits checkpoint a long log themselves, so
// that it does not grow past the checkpoint's length by more than a commit; the thread says it has no
// connection and how often it tried, and tries again every period until it has one.
TEST(WalCheckpointerTest, WithoutAConnectionOfItsOwnTheCommitsCheckpointAndTheThreadTriesAgain) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "Kestrova.mdb";
  Db db = tableOfBlobs(file);
  writePages(db, 1, 1);  // the log is open
  WalCheckpointer checkpoints;
  // The thread runs once before: the sanitizers check its types with descriptors of their own, once.
  ASSERT_TRUE(checkpoints.attach(db).ok());
  checkpoints.stop();
  {
    DescriptorShortage shortage;
    ASSERT_TRUE(shortage.ready());
    ASSERT_TRUE(checkpoints.attach(db).ok());
    ASSERT_TRUE(waitUntil([&] { return checkpoints.health().missing; }, kWaitLimit));
    writePages(db, 30, 100);  // three times the checkpoint's length
    EXPECT_LT(logPages(file), WalCheckpointer::kPagesToCheckpoint + 200);
    EXPECT_GE(checkpoints.completed(), 2u);
    const WalCheckpointer::Health h = checkpoints.health();
    EXPECT_GE(h.failedOpens, 1u);
    ASSERT_TRUE(h.failure.has_value());
    EXPECT_FALSE(h.failure->description.empty());
  }
  ASSERT_TRUE(waitUntil([&] { return !checkpoints.health().missing; }, kWaitLimit)) << "never tried again";
  EXPECT_GE(checkpoints.health().failedOpens, 1u) << "the last stretch without a connection is still told";
  checkpoints.stop();
  EXPECT_EQ(firstInteger(db, "SELECT count(*) FROM t"), 31);
}

// A connection attached anew on another file takes the thread's own connection to that file: its long
// log is checkpointed there (the first file's connection would checkpoint nothing of it).
TEST(WalCheckpointerTest, AConnectionAttachedAnewHasItsOwnFileCheckpointed) {
  TempDir dir;
  const std::filesystem::path first = dir.path() / "first.mdb", second = dir.path() / "second.mdb";
  Db one = tableOfBlobs(first);
  Db two = tableOfBlobs(second);
  WalCheckpointer checkpoints;
  ASSERT_TRUE(checkpoints.attach(one).ok());
  ASSERT_TRUE(checkpoints.attach(two).ok());
  // One commit past the checkpoint's length, checkpointed; the next one writes the log from its start.
  writePages(two, 1, 1200);
  ASSERT_TRUE(waitUntil([&] { return checkpoints.completed() >= 1; }, kWaitLimit));
  writePages(two, 1, 1200);
  EXPECT_LT(logPages(second), 2 * WalCheckpointer::kPagesToCheckpoint) << "the second file's log was never checkpointed";
  checkpoints.stop();
}


// A checkpoint that finds the disk full moves nothing for good: every committed row stays readable
// through the log, which is not started anew, and once there is room again the next checkpoint puts
// them into the file.
TEST(WalCheckpointerTest, ACheckpointOnAFullDiskLosesNoCommittedRow) {
  constexpr std::int64_t kRoom = std::int64_t{1} << 30;
  testing::FullDiskVfs disk(kRoom);  // installed before any connection of the test is opened
  TempDir dir;
  const std::filesystem::path file = dir.path() / "Kestrova.mdb";
  {
    Db db = tableOfBlobs(file);
    WalCheckpointer checkpoints;
    ASSERT_TRUE(checkpoints.attach(db).ok());
    // Room for a log past the checkpoint's length, not for the file to grow by its pages as well.
    const int pages = WalCheckpointer::kPagesToCheckpoint + 200;
    disk.setFree(std::int64_t{pages} * (4096 + 24) + 300'000);
    ASSERT_TRUE(db.exec("BEGIN").ok());
    writePages(db, pages, 1);
    ASSERT_TRUE(db.exec("COMMIT").ok());
    ASSERT_TRUE(waitUntil([&] { return disk.refused() > 0; }, kWaitLimit)) << "no checkpoint was tried";
    EXPECT_EQ(checkpoints.completed(), 0u);
    auto reader = Db::openFile(file);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(firstInteger(*reader, "SELECT count(*) FROM t"), pages) << "read through the log";

    disk.setFree(kRoom);
    writePages(db, 1, 1);
    ASSERT_TRUE(waitUntil([&] { return checkpoints.completed() >= 1; }, kWaitLimit)) << "never tried again";
    EXPECT_EQ(firstInteger(*reader, "SELECT count(*) FROM t"), pages + 1);
    checkpoints.stop();
  }
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  auto again = Db::openFile(file);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(firstInteger(*again, "SELECT count(*) FROM t"), WalCheckpointer::kPagesToCheckpoint + 201);
}

}  // namespace
}  // namespace kestrova
