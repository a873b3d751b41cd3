// A fresh program folder with a new database, a server on a loop in simulated time (each simulated
// 20 ms slice also lets 2 ms of real time pass, so started programs and peers make progress), a real
// process runner, and the mail server peer (support/smtp_sink.h).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "server/runtime/server.h"
#include "support/server_test.h"
#include "support/smtp_sink.h"

namespace kestrova {
// A failed expectation shows a send status as its number.
inline void PrintTo(SendStatus status, std::ostream* os) { *os << statusCode(status); }
}  // namespace kestrova

namespace kestrova::testing {

using namespace std::chrono_literals;

class DeliveryTest : public ServerTest {
 protected:
  DeliveryTest() {
    clock.setLocal(2026, 12, 14, 9, 30);
    s.settings.DateFormat = "YYYY-MM-DD";
    s.settings.DebugMode = "No Debug";
    s.delivery.runner = &runner;
  }
  void SetUp() override {
    auto made = createDatabase(dir.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
  }

  // Writes an executable file into ExecProg/.
  std::string writeProgram(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir.path() / "ExecProg");
    const auto path = dir.path() / "ExecProg" / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // Time passed in the simulated loop since the fixture began.
  std::chrono::milliseconds simulated() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start_);
  }

  MonoTime start_ = clock.monotonic();
  std::function<void()> duringWait;  // runs in every slice the loop waits (a test makes it throw)
  Loop loop{clock, simulatedTime(clock, 10, std::chrono::hours(1), &duringWait)};
  SystemClock realClock;
  RealProcessRunner runner{realClock, 200ms};
  Server s{clock, log, dir.path(), loop};
};

// Adds a row to a table: column -> text or number.
struct Cell {
  std::string column;
  std::variant<std::string, std::int64_t, bool> value;
};
inline Result<void> addRow(const std::filesystem::path& home, std::string_view table, const std::vector<Cell>& cells) {
  Db db = TRY(Db::open(home));
  Recordset rs = TRY(Recordset::open(db, table, LockMode::Optimistic));
  TRY(rs.addNew());
  for (const auto& c : cells) {
    if (const auto* t = std::get_if<std::string>(&c.value)) TRY(rs.setText(c.column, *t));
    else if (const auto* n = std::get_if<std::int64_t>(&c.value)) TRY(rs.setInteger(c.column, *n));
    else TRY(rs.setBoolean(c.column, std::get<bool>(c.value)));
  }
  TRY(rs.update());
  return {};
}

inline std::size_t rowCount(const std::filesystem::path& home, std::string_view table) {
  auto db = Db::open(home);
  if (!db.ok()) return 0;
  auto rs = Recordset::open(*db, table, LockMode::ReadOnly);
  return rs.ok() ? rs->recordCount() : 0;
}

}  // namespace kestrova::testing
