// A whole check at its largest, through the real check cycle: 300 drop-file lines against 255 support
// groups with a receiver each (255 receivers of types whose delivery logs its result at once), from
// taking the drop file to the last alarm row.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/encodings.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "server/delivery/delivery.h"
#include "server/intake/drop_file.h"
#include "server/runtime/assembly.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/server.h"
#include "server/runtime/server_db.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using Row = std::vector<std::pair<std::string_view, Value>>;

void sent(Server&, Delivery& d) {
  d.status = SendStatus::Sent;
  d.statusText = "MO-SMS: Message sent.";
}

std::string_view typeOf(int r) { return r <= 100 ? kRecvTypePhoneMO : r <= 200 ? kRecvTypePagerNum : kRecvTypePhoneDA; }

bool fill(Db& db) {
  const auto add = [&db](std::string_view table, Row row) {
    for (const auto day : kDutyColumns) row.emplace_back(day, Value{std::int64_t{kDutyAllDay}});
    return appendRow(db, table, std::span<const std::pair<std::string_view, Value>>(row)).ok();
  };
  for (int g = 1; g <= kMaxSupportGroups; ++g) {
    const std::string name = "R" + std::to_string(g);
    const std::string type(typeOf(g));
    if (!add("SuppGrp_Perm", {{"Name", Value{"Group " + std::to_string(g)}},
                              {"Priority", Value{std::string("5 - Normal")}},
                              {"NodeName", Value{"core-sw-" + std::to_string(g % 90 + 10)}},
                              {"RecvName1", Value{name}},
                              {"RecvType1", Value{type}}}))
      return false;
    Row receiver{{"Name", Value{name}}, {"Enabled", Value{std::int64_t{-1}}}};
    if (type == kRecvTypePagerNum) {
      receiver.emplace_back("PagerNumber", Value{"07" + name});
    } else {
      receiver.emplace_back("PhoneNumber", Value{"+4179000" + name});
      receiver.emplace_back("Operator", Value{std::string("GSM")});
    }
    if (!add(receiverTable(type), std::move(receiver))) return false;
  }
  return true;
}

void BM_Check_300DropFileLines_255Groups_255Receivers(benchmark::State& state) {
  TempDir dir;
  {
    auto db = createDatabase(dir.path()).ok() ? Db::open(dir.path()) : Result<Db>(Error{});
    if (!db.ok() || !fill(*db)) {
      state.SkipWithError("no database");
      return;
    }
  }
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, dir.path());
  s.steps = serverSteps();
  s.steps.SendMdbToBkSrv = [](Server&) {};
  s.delivery.overrides.PhoneMO = sent;
  s.delivery.overrides.PagerNum = sent;
  s.delivery.overrides.PhoneDA = sent;
  s.settings.DebugMode = "No Debug";
  s.settings.CheckInterval = 5;
  clock.setLocal(2026, 12, 14, 10, 0, 0);
  resetCycle(s);
  std::vector<std::string> lines;
  for (int i = 0; i < EventList::kRows; ++i)
    lines.push_back(dropFileText({"2026-12-14 09:59:58", "2 - Major", "core-sw-" + std::to_string(i % 90 + 10),
                                  "%LINK-3-UPDOWN: Interface Gi1/0/" + std::to_string(i % 48) + ", changed state to down"}));
  std::int64_t alarms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh day's logs, so that no check meets the 3000 rows of a day.
    Db& db = serverDb(s)->get();
    (void)db.exec("DELETE FROM \"LogFiles_Event\"");
    (void)db.exec("DELETE FROM \"LogFiles_Alarm\"");
    (void)db.exec("UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 1, \"LogIndexAlarm\" = 1");
    (void)dropFile(dir.path()).appendLines(lines);
    s.cycle.Countdown = 5;
    state.ResumeTiming();
    timer1(s);
    state.PauseTiming();
    alarms = countRows(db, "LogFiles_Alarm").ok() ? *countRows(db, "LogFiles_Alarm") : 0;
    state.ResumeTiming();
  }
  state.counters["alarms"] = static_cast<double>(alarms);
  if (alarms != kMaxSupportGroups) state.SkipWithError("not every receiver got its alarm");
  closeServerDb(s);
}
BENCHMARK(BM_Check_300DropFileLines_255Groups_255Receivers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
