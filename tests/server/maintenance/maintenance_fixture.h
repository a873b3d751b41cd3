// A program folder with a fresh database and a server on a manual clock whose loop runs in simulated
// time (Tuesday 15 December 2026, 09:00), with the helpers the daily copy and standby link tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
