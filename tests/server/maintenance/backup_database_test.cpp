// The daily copy: due only in BackupHour with the copy on, one file per weekday replaced whole, a
// consistent copy while another process writes, and the hand-over to the standby transfer.
#include "server/maintenance/backup_database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "maintenance_fixture.h"
#include "platform/background.h"
#include "platform/process.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/server_db.h"
#include "support/forwarding_vfs.h"
#include "support/wait.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Holds the syncs of the daily copy's file in progress (a name with ".tmp-") until the test lets them go,
// as a loaded disk would, for every SQLite connection of the process while it is installed; it lies
// under the database layer as SQLite's default VFS and hands every call on to the one it replaced.
class HeldCopySyncVfs {
 public:
  HeldCopySyncVfs() = default;
  ~HeldCopySyncVfs() { letGo(); }
  HeldCopySyncVfs(const HeldCopySyncVfs&) = delete;
  HeldCopySyncVfs& operator=(const HeldCopySyncVfs&) = delete;

  // Whether a sync of the copy waits now.
  bool holding() const { return holding_; }
  void letGo() {
    const std::lock_guard lock(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }

 private:
  struct File {
    ShimFile shim;
    bool copy;
  };
  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto& self = *static_cast<HeldCopySyncVfs*>(v->pAppData);
    auto& mine = *reinterpret_cast<File*>(f);
    std::memset(&mine, 0, sizeof mine);
    mine.shim.owner = &self;
    mine.shim.real = reinterpret_cast<sqlite3_file*>(&mine + 1);
    mine.copy = name != nullptr && std::string_view(name).find(".tmp-") != std::string_view::npos;
    sqlite3_vfs* base = self.install_.base();
    const int rc = base->xOpen(base, name, mine.shim.real, flags, outFlags);
    if (mine.shim.real->pMethods == nullptr) return rc;
    // The copy's thread and the log checkpointer's open files at once: the table is made by the first.
    std::call_once(self.methodsMade_, [&] {
      self.methods_ = forwardingMethods(*mine.shim.real->pMethods);
      self.methods_.xSync = sync;
    });
    mine.shim.base.pMethods = &self.methods_;
    return rc;
  }
  static int sync(sqlite3_file* f, int flags) {
    auto& mine = *reinterpret_cast<File*>(f);
    auto& self = *static_cast<HeldCopySyncVfs*>(mine.shim.owner);
    if (mine.copy) {
      std::unique_lock lock(self.mutex_);
      self.holding_ = true;
      self.changed_.wait_for(lock, kWaitLimit, [&] { return self.letGo_; });
      self.holding_ = false;
    }
    return realOf(f)->pMethods->xSync(realOf(f), flags);
  }

  sqlite3_io_methods methods_{};
  std::once_flag methodsMade_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> holding_{false};
  bool letGo_ = false;
  ShimVfsInstall install_{"kestrova-held-copy-sync", static_cast<int>(sizeof(File)), this, open};  // last: first to go
};

class BackupDatabaseTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    setActivity(s, Activity::Countdown, kTextCountdown);
  }
  // The standby transfer has run since the last call: with the pair switched off, its one trace is the
  // archive an earlier process left behind, which it removes (once a process). Leaves such an archive.
  bool standbyTransferRan() {
    const bool ran = !fs::exists(dir.path() / "Kestrova.zip");
    dir.write("Kestrova.zip", "left by an earlier process");
    s.standby.leftoverArchiveChecked = false;
    return ran;
  }
};

TEST_F(BackupDatabaseTest, CopyIsMadeOnlyInItsHourWithTheCopySwitchedOn) {
  struct Case {
    const char* name;
    const char* backupKestrova;
    const char* backupHour;
    bool copied;
  };
  const Case cases[] = {
      {"switched on, in its hour (9): copied, the missing Backup folder made", "-1", "9", true},
      {"switched off in its hour: no copy, activity as it was", "0", "9", false},
      {"switched on, another hour", "-1", "10", false},
      {"a Null hour is never due", "-1", "NULL", false},
      {"a Null switch is never due", "NULL", "9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "Backup");
    (void)standbyTransferRan();
    setActivity(s, Activity::Countdown, kTextCountdown);
    sql(dir, std::string("UPDATE \"Settings_General\" SET \"BackupKestrova\" = ") + c.backupKestrova +
                 ", \"BackupHour\" = " + c.backupHour);
    const MonoTime start = clock.monotonic();
    BackupDatabase(s);

    EXPECT_EQ(fs::exists(dir.path() / "Backup/Kestrova_Tue.mdb"), c.copied);
    EXPECT_EQ(standbyTransferRan(), c.copied) << "the standby transfer follows a copy";
    EXPECT_EQ(s.cycle.ActivityCode, c.copied ? Activity::Maintenance : Activity::Countdown);
    EXPECT_EQ(s.cycle.ActivityText, c.copied ? "Backup Database ..." : "Countdown for next check ...");
    EXPECT_GE(simulatedSince(start), c.copied ? 3000ms : 1000ms) << "the waits of the copy";
    EXPECT_TRUE(log.entries.empty());
  }
}

// A stop request while the copy waits for the disk: the check does not wait for the copy, says so, and
// hands nothing over to the standby; the copy's thread, once the disk answers, still makes the copy.
TEST_F(BackupDatabaseTest, AStopDuringTheCopyDoesNotWaitForIt) {
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupKestrova\" = -1, \"BackupHour\" = 9");
  (void)standbyTransferRan();
  const int detachedBefore = detachedRunning();
  {
    HeldCopySyncVfs disk;
    std::thread stopper([&] {
      if (waitUntil([&] { return disk.holding(); }, kWaitLimit)) loop.requestStop();
    });
    BackupDatabase(s);
    stopper.join();
    ASSERT_TRUE(loop.stopRequested()) << "the copy never waited for the disk";
    EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{std::string(kBackupStoppedText)});
    EXPECT_TRUE(errors().empty()) << errors()[0];
    EXPECT_FALSE(standbyTransferRan()) << "no transfer follows a copy not waited for";
    disk.letGo();
    // The held disk goes only once the copy's thread and the server's connections have closed their files.
    EXPECT_TRUE(waitUntil([&] { return detachedRunning() <= detachedBefore; }, kWaitLimit));
    closeServerDb(s);
  }
  EXPECT_EQ(markers(dir.path() / "Backup/Kestrova_Tue.mdb"), markers(live())) << "the copy was made all the same";
}

// A stop during the daily copy (or the standby's) leaves its temporary file, a whole database; each
// such stop would leave another. The next copy removes them first and says which, with their sizes;
// nothing else in Backup/ is touched, and a link is removed as a link.
TEST_F(BackupDatabaseTest, WhatUnfinishedCopiesLeftIsRemovedBeforeTheCopyAndReported) {
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupKestrova\" = -1, \"BackupHour\" = 9");
  const fs::path backup = dir.path() / "Backup";
  fs::create_directories(backup);
  // The name a copy to Wednesday's file gets, made as the copy makes it.
  std::string cut = (backup / "Kestrova_Wed.mdb").string() + std::string(kCopyInProgress) + "XXXXXX";
  const int fd = ::mkstemp(cut.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, std::string(5000, 'x').data(), 5000), 5000);
  ::close(fd);
  const std::string cutName = fs::path(cut).filename().string();
  dir.write("Backup/" + cutName + "-journal", "0123456789");
  dir.write("Backup/Kestrova.mdb.tmp-Zz9Zz9", "abc");  // the standby's copy
  dir.write("elsewhere.txt", "the target of a link");
  fs::create_symlink(dir.path() / "elsewhere.txt", backup / "Kestrova_Thu.mdb.tmp-Link01");
  const std::vector<std::string> stay = {"Kestrova_Wed.mdb", "Kestrova_Wed.mdb.tmp-abc", "Kestrova_Xyz.mdb.tmp-Ab12Cd",
                                         "Kestrova_Wed.mdb.tmp-Ab12Cd.old", "Kestrova_Wed.mdbx.tmp-Ab12Cd",
                                         "Event_old.txt", "Kestrova.zip_bak"};
  for (const std::string& name : stay) dir.write("Backup/" + name, name);
  fs::create_directories(backup / "Kestrova_Mon.mdb.tmp-Folder");
  fs::create_directories(backup / "discarded-20261214-094107");

  BackupDatabase(s);
  EXPECT_EQ(texts(EventId::Notice),
            std::vector<std::string>{"BackupDatabase: removed what unfinished copies of the database left in Backup: "
                                     "Kestrova.mdb.tmp-Zz9Zz9 (3 bytes), Kestrova_Thu.mdb.tmp-Link01 (0 bytes), " +
                                     cutName + " (5000 bytes), " + cutName + "-journal (10 bytes)."});
  for (const std::string& name : {cutName, cutName + "-journal", std::string("Kestrova.mdb.tmp-Zz9Zz9"),
                                  std::string("Kestrova_Thu.mdb.tmp-Link01")})
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup / name))) << name;
  EXPECT_EQ(dir.read("elsewhere.txt"), "the target of a link");
  for (const std::string& name : stay) EXPECT_EQ(dir.read("Backup/" + name), name) << "stays";
  EXPECT_TRUE(fs::is_directory(backup / "Kestrova_Mon.mdb.tmp-Folder"));
  EXPECT_TRUE(fs::is_directory(backup / "discarded-20261214-094107"));
  EXPECT_EQ(markers(backup / "Kestrova_Tue.mdb"), markers(live())) << "then the copy is made";
  EXPECT_TRUE(errors().empty()) << errors()[0];

  // Nothing left: nothing said.
  log.entries.clear();
  clock.setLocal(2026, 12, 16, 9, 0, 0);
  BackupDatabase(s);
  EXPECT_TRUE(texts(EventId::Notice).empty()) << texts(EventId::Notice)[0];
}

TEST_F(BackupDatabaseTest, TuesdayCopyReplacesOnlyTuesdaysFile) {
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupKestrova\" = -1, \"BackupHour\" = 9");
  addMarker(dir, "row of Tuesday");
  fs::create_directories(dir.path() / "Backup");
  for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
    dir.write(std::string("Backup/Kestrova_") + day + ".mdb", std::string("last week's ") + day);
  ASSERT_TRUE(serverDb(s).ok());
  const std::uint64_t opened = s.database.opens;

  BackupDatabase(s);
  EXPECT_EQ(s.database.opens, opened) << "the copy is taken from the server's connection";

  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "Backup")) ++files;
  EXPECT_EQ(files, 7u) << "no temporary file is left";
  const fs::path tuesday = dir.path() / "Backup/Kestrova_Tue.mdb";
  EXPECT_EQ(integrityCheck(tuesday), std::vector<std::string>{"ok"});
  EXPECT_EQ(markers(tuesday), std::vector<std::string>{"row of Tuesday"});
  for (const char* day : {"Sun", "Mon", "Wed", "Thu", "Fri", "Sat"})
    EXPECT_EQ(dir.read(std::string("Backup/Kestrova_") + day + ".mdb"), std::string("last week's ") + day);
}

// Last week's copy was opened in WAL mode and left with a log of its own (a program that looked into it
// and was killed): the new copy takes its place without that log, and holds only the live rows.
TEST_F(BackupDatabaseTest, ALogLeftBesideLastWeeksCopyIsNotReadIntoTheNewOne) {
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupKestrova\" = -1, \"BackupHour\" = 9");
  addMarker(dir, "row of this week");
  const fs::path tuesday = dir.path() / "Backup/Kestrova_Tue.mdb";
  leaveEarlierCopy(dir, tuesday, "row of last week");

  BackupDatabase(s);
  EXPECT_FALSE(fs::exists(tuesday.string() + "-wal"));
  EXPECT_EQ(markers(tuesday), std::vector<std::string>{"row of this week"});
  EXPECT_EQ(integrityCheck(tuesday), std::vector<std::string>{"ok"});
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// The copy is taken through the backup API: whatever another process writes meanwhile, the copy is
// one consistent state of the database.
TEST_F(BackupDatabaseTest, CopyMadeWhileAnotherProcessWritesPassesTheIntegrityCheck) {
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupKestrova\" = -1, \"BackupHour\" = 9");
  {
    std::ofstream script(dir.file("writer.sql"));
    script << "PRAGMA busy_timeout = 10000;\n";
    for (int i = 0; i < 20000; ++i)
      script << "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (" << i
             << ", printf('%.*c', 2000, 'x'));\n";
  }
  SystemClock realClock;
  RealProcessRunner runner{realClock, 200ms};
  const auto writer = runner.start({"/usr/bin/sqlite3", {dir.file("Kestrova.mdb"), ".read " + dir.file("writer.sql")},
                                    "", dir.file("writer.out"), dir.file("writer.err")});
  ASSERT_TRUE(writer.ok());
  const bool writing = waitUntil([&] { return rows(dir, "LogFiles_Event") > 50; }, kWaitLimit);
  ASSERT_TRUE(writing) << dir.read("writer.err");

  BackupDatabase(s);
  const bool stillWriting = !runner.poll(*writer).valueOr(std::nullopt).has_value();
  runner.kill(*writer);

  const fs::path copy = dir.path() / "Backup/Kestrova_Tue.mdb";
  EXPECT_EQ(integrityCheck(copy), std::vector<std::string>{"ok"});
  const auto copied = column0(copy, "SELECT count(*) FROM \"LogFiles_Event\"");
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_GT(std::stoi(copied[0]), 50);
  EXPECT_TRUE(stillWriting) << "the writer ran during the whole copy";
  EXPECT_TRUE(texts(EventId::ProcError).empty());
}

}  // namespace
}  // namespace kestrova::testing
