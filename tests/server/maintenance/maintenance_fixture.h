// A program folder with a fresh database and a server on a manual clock whose loop runs in simulated
// time (Tuesday 15 December 2026, 09:00), with the helpers the daily copy and standby link tests share.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "server/runtime/server.h"
#include "support/server_test.h"

namespace kestrova::testing {

inline std::vector<std::string> integrityCheck(const std::filesystem::path& file) {
  return column0(file, "PRAGMA integrity_check");
}

// The messages of LogFiles_Event, where the tests leave their marker rows.
inline std::vector<std::string> markers(const std::filesystem::path& file) {
  return column0(file, "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid");
}

inline void addMarker(const TempDir& dir, const std::string& text) {
  sql(dir, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
           "\"EventSource\") VALUES (1, '2026-12-15 09:00:00', '5 - Normal', 'node', '" + text + "', 'Internal')");
}

// Leaves beside the database `file` the write-ahead log of a connection that ended before it was
// checkpointed, holding a row with `marker` that the file itself lacks (as a stop during the VACUUM of
// an earlier copy leaves it).
inline void leaveStaleLog(const std::filesystem::path& file, const std::string& marker);

// An earlier copy of the folder's database at `copy`, with a stale log beside it (leaveStaleLog).
inline void leaveEarlierCopy(const TempDir& dir, const std::filesystem::path& copy, const std::string& marker) {
  std::filesystem::create_directories(copy.parent_path());
  {
    auto live = Db::open(dir.path());
    ASSERT_TRUE(live.ok());
    ASSERT_TRUE(copyDatabaseTo(*live, copy).ok());
  }
  leaveStaleLog(copy, marker);
  ASSERT_TRUE(std::filesystem::exists(copy.string() + "-wal"));
}

inline void leaveStaleLog(const std::filesystem::path& file, const std::string& marker) {
  const std::string log = file.string() + "-wal";
  std::string bytes;
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string statements =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO \"LogFiles_Event\" (\"Index\", "
      "\"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", \"EventSource\") VALUES (2, "
      "'2026-12-08 09:00:00', '5 - Normal', 'node', '" + marker + "', 'Internal')";
  EXPECT_EQ(sqlite3_exec(h, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  bytes = TempDir::readFile(log);
  sqlite3_close(h);  // checkpoints the log into the file and deletes it
  ASSERT_FALSE(bytes.empty());
  // The file as it was before the row, and the log beside it.
  sqlite3* undo = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &undo, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(undo, "DELETE FROM \"LogFiles_Event\" WHERE \"Index\" = 2; PRAGMA wal_checkpoint(TRUNCATE)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(undo);
  std::filesystem::remove(log);
  std::ofstream(log, std::ios::binary) << bytes;
}

class MaintenanceTest : public ServerTest {
 protected:
  void SetUp() override {
    makeDatabase(dir);
    clock.setLocal(2026, 12, 15, 9, 0, 0);  // a Tuesday
    s.settings.DateFormat = "YYYY-MM-DD";
    s.settings.DebugMode = "Remote Backup";
  }

  std::chrono::milliseconds simulatedSince(MonoTime start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start);
  }
  std::filesystem::path live() const { return dir.path() / "Kestrova.mdb"; }

  // Simulated time, with a little real time per slice so that loopback TCP (delayed acknowledgements)
  // keeps pace with it.
  Loop loop{clock, simulatedTime(clock, 40)};
  Server s{clock, log, dir.path(), loop};
};

}  // namespace kestrova::testing
