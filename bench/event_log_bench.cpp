// One check's UpdateEventLog: 300 events written to an event log that already holds 90,000 rows
// (30 full days), the counter and the rows in one transaction, the connection opened per call.
#include <benchmark/benchmark.h>

#include <string>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "server/logs/event_log.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

constexpr int kExistingRows = 90000;

bool fillLog(Db& db) {
  auto tx = Transaction::begin(db);
  if (!tx) return false;
  auto stmt = db.prepare(
      "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
      "\"EventSource\") VALUES (?, ?, ?, ?, ?, ?)");
  if (!stmt) return false;
  for (int i = 0; i < kExistingRows; ++i) {
    const int day = 1 + i / 3000, n = 1 + i % 3000;
    const Value values[] = {Value{std::int64_t{403000000 + day * 10000 + n}}, Value{std::string("2024-03-01 12:00:00")},
                            Value{std::string("3 - Minor")}, Value{"node" + std::to_string(i % 500)},
                            Value{"An earlier event number " + std::to_string(i)}, Value{std::string("SNMP Trap")}};
    for (int c = 0; c < 6; ++c)
      if (!stmt->bind(c + 1, values[c])) return false;
    if (!stmt->run() || !stmt->reset()) return false;
  }
  return tx->commit().ok();
}

void BM_UpdateEventLog300(benchmark::State& state) {
  TempDir dir;
  if (!createDatabase(dir.path())) {
    state.SkipWithError("cannot create the database");
    return;
  }
  auto db = Db::open(dir.path());
  if (!db || !fillLog(*db)) {
    state.SkipWithError("cannot fill the event log");
    return;
  }
  ManualClock clock;
  clock.setLocal(2024, 3, 31, 12, 0);
  RecordingEventLog log;
  Server s{clock, log, dir.path()};
  for (int i = 1; i <= EventList::kRows; ++i)
    s.events.append(Event{"2024-03-31 12:00:00", "2 - Major", "router" + std::to_string(i),
                          "Interface GigabitEthernet0/" + std::to_string(i) + " changed state to down", "Syslog"});

  for (auto _ : state) {
    state.PauseTiming();
    // Back to 90,000 rows and a fresh day, so every iteration writes all 300 rows.
    auto del = db->prepare("DELETE FROM \"LogFiles_Event\" WHERE rowid > ?");
    if (!del || !del->bind(1, Value{std::int64_t{kExistingRows}}) || !del->run() ||
        !db->exec("UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 1")) {
      state.SkipWithError("cannot reset the log");
      break;
    }
    state.ResumeTiming();
    UpdateEventLog(s);
  }
  if (!log.entries.empty()) state.SkipWithError(log.entries.front().text.c_str());
  state.SetItemsProcessed(state.iterations() * EventList::kRows);
}
BENCHMARK(BM_UpdateEventLog300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
