// What the server's tests share: helpers on a program folder's database, the base of the server
// fixtures (a program folder, a manual clock, the event log recorded) and the simulated-time wait of a
// loop.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace kestrova {

// Runs fixed SQL on the folder's database (tests arrange rows and settings with it).
inline void sql(const TempDir& dir, const std::string& statement) {
  auto db = Db::open(dir.path());
  ASSERT_TRUE(db.ok()) << db.error().description;
  const auto r = db->exec(statement);
  ASSERT_TRUE(r.ok()) << r.error().description << " in " << statement;
}

inline std::int64_t rows(const TempDir& dir, const std::string& table) {
  auto db = Db::open(dir.path());
  if (!db.ok()) return -1;
  const auto n = countRows(*db, table);
  return n.ok() ? *n : -1;
}

// The first column of every row of a query on a database file, opened read-only (empty when it cannot
// be read).
inline std::vector<std::string> column0(const std::filesystem::path& file, const std::string& query) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // A lock that a server's connection holds a moment (a checkpoint, a commit) is waited for.
    sqlite3_busy_timeout(h, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(st, 0);
        out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

inline void makeDatabase(const TempDir& dir) {
  const auto r = createDatabase(dir.path());
  ASSERT_TRUE(r.ok()) << r.error().description;
}

// The SQL values of the seven duty-hour columns with every hour on ("16777215, 16777215, ...").
inline std::string dutyAllWeekSql() {
  std::string out;
  for (int d = 0; d < 7; ++d) out += (d ? ", " : "") + std::string("16777215");
  return out;
}

// An enabled support group for events of nodes "core-*" of priority 3 or more severe, on duty all week,
// with up to five receivers (name, type word); the other slots "None".
inline void addSupportGroup(const TempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& receivers) {
  std::string slots;
  for (std::size_t i = 0; i < 5; ++i) {
    const bool used = i < receivers.size();
    slots += "'" + (used ? receivers[i].first : "None") + "', '" + (used ? receivers[i].second : "None") + "', ";
  }
  sql(dir, "INSERT INTO \"SuppGrp_Perm\" (\"Name\", \"Enabled\", \"Priority\", \"PrioritySearch\", \"NodeName\", "
           "\"NodeNameSearch\", \"Message\", \"MessageSearch\", \"RecvName1\", \"RecvType1\", \"RecvName2\", "
           "\"RecvType2\", \"RecvName3\", \"RecvType3\", \"RecvName4\", \"RecvType4\", \"RecvName5\", \"RecvType5\", "
           "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
           "\"DutyTimeSun\") VALUES ('" + name + "', -1, '3 - Minor', '<=', 'core-*', '=', '*', '=', " + slots +
               dutyAllWeekSql() + ")");
}

// The entries a start, a check or a stop set aside under Backup/discarded-... (their names, wherever they lie
// there), and of what type.
inline std::vector<std::pair<std::string, std::filesystem::file_type>> setAsideEntries(const TempDir& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, fs::file_type>> found;
  if (!fs::exists(dir.path() / "Backup")) return found;
  for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
    for (const auto& e : fs::directory_iterator(folder.path()))
      found.emplace_back(e.path().filename().string(), fs::symlink_status(e.path()).type());
  return found;
}

// The alarm log by receiver: its send status and status text.
inline std::map<std::string, std::pair<std::int64_t, std::string>> alarmResults(const TempDir& dir) {
  std::map<std::string, std::pair<std::int64_t, std::string>> out;
  auto db = Db::open(dir.path());
  if (!db.ok()) return out;
  auto rs = Recordset::open(*db, "LogFiles_Alarm");
  if (!rs.ok()) return out;
  for (; !rs->eof(); rs->moveNext())
    out[rs->text("Receiver").valueOr("")] = {rs->integer("SendStatusInt").valueOr(-1), rs->text("SendStatus").valueOr("")};
  return out;
}

// The base of the server fixtures: a fresh program folder, a manual clock and the event log recorded.
// A fixture adds its server (on a loop of its own where its waits pass in simulated time) and makes
// the database where its tests need one.
class ServerTest : public ::testing::Test {
 protected:
  // Texts of the entries with `id` written so far, in order.
  std::vector<std::string> texts(EventId id) const {
    std::vector<std::string> out;
    for (const auto& e : log.withId(id)) out.push_back(e.text);
    return out;
  }
  // Texts of the error entries (event 106) written so far.
  std::vector<std::string> errors() const { return texts(EventId::ProcError); }

  TempDir dir;
  ManualClock clock;
  RecordingEventLog log;
};

}  // namespace kestrova
