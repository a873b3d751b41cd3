// The daily copy: due only in BackupHour with the copy on, one file per weekday replaced whole, a
// consistent copy while another process writes, and the hand-over to the standby transfer.
#include "server/maintenance/backup_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "maintenance_fixture.h"
#include "platform/process.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/server_db.h"
#include "support/wait.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
