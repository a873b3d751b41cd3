// Support-group matching at its largest: 300 events against 255 enabled, on-duty groups whose node-name
// and message filters are ten-pattern value lists, the tenth pattern being the one that matches. And the
// send list at its largest: 100 receiver look-ups, all on the server's one database connection.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/encodings.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "server/distribution/matching.h"
#include "server/distribution/send_list.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

std::string valueList(const std::string& last) {
  std::string out;
  for (int i = 1; i <= 9; ++i) out += "*pattern-" + std::to_string(i) + "-nomatch*<OR>";
  return out + last;
}

using Row = std::vector<std::pair<std::string_view, Value>>;

// A new database in `dir` with rows 1 to n of `table`, each on duty all week. False (the benchmark
// skipped) when that fails.
template <class RowOf>
bool makeDatabase(benchmark::State& state, const TempDir& dir, std::string_view table, int n, RowOf rowOf) {
  auto db = createDatabase(dir.path()).ok() ? Db::open(dir.path()) : Result<Db>(Error{});
  if (!db.ok()) {
    state.SkipWithError("no database");
    return false;
  }
  for (int i = 1; i <= n; ++i) {
    Row row = rowOf(i);
    for (const auto day : kDutyColumns) row.emplace_back(day, Value{std::int64_t{kDutyAllDay}});
    if (!appendRow(*db, table, std::span<const std::pair<std::string_view, Value>>(row)).ok()) {
      state.SkipWithError("no row");
      return false;
    }
  }
  return true;
}

void BM_SuppGroupCheck_300Events_255Groups(benchmark::State& state) {
  TempDir dir;
  const bool made = makeDatabase(state, dir, "SuppGrp_Perm", kMaxSupportGroups, [](int g) {
    return Row{{"Name", Value{"Group " + std::to_string(g)}},
               {"Priority", Value{std::string("5 - Normal")}},
               {"NodeName", Value{valueList("core-sw-##*")}},
               {"Message", Value{valueList("*LINK-3-UPDOWN*")}},
               {"RecvName1", Value{std::string("Ops")}},
               {"RecvType1", Value{std::string("PhoneMO")}}};
  });
  if (!made) return;
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, dir.path());
  for (int i = 0; i < EventList::kRows; ++i) {
    std::string message = "Dec 14 09:30:12 %LINK-3-UPDOWN: Interface GigabitEthernet1/0/" + std::to_string(i % 48);
    message += ", changed state to down";
    s.events.append(Event{"2026-12-14 09:30:12", "2 - Major", "core-sw-" + std::to_string(10 + i % 90), message,
                          "Syslog"});
  }
  for (auto _ : state) {
    SuppGroupCheck(s);
    benchmark::DoNotOptimize(s.distribution.SuppGrp(255).Mess.size());
  }
  if (!s.distribution.SuppGrp(255).inUse()) state.SkipWithError("the last group matched nothing");
}
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups)->Unit(benchmark::kMillisecond);

void BM_MakeSendList_20Groups_100Receivers(benchmark::State& state) {
  TempDir dir;
  const bool made = makeDatabase(state, dir, "Recv_Phone_MO", kMaxReceiversPerTable, [](int r) {
    return Row{{"Name", Value{"R" + std::to_string(r)}},
               {"Enabled", Value{std::int64_t{-1}}},
               {"PhoneNumber", Value{"+4179000" + std::to_string(r)}},
               {"Operator", Value{std::string("GSM")}}};
  });
  if (!made) return;
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, dir.path());
  for (int g = 1; g <= 20; ++g) {
    SuppGroupRow& row = s.distribution.SuppGrp(g);
    row.Name = "Group " + std::to_string(g);
    row.Mess = "link down on core-sw-" + std::to_string(g);
    for (int slot = 0; slot < kReceiverSlots; ++slot) {
      row.RecvName[static_cast<std::size_t>(slot)] = "R" + std::to_string((g - 1) * kReceiverSlots + slot + 1);
      row.RecvType[static_cast<std::size_t>(slot)] = std::string(kRecvTypePhoneMO);
    }
  }
  for (auto _ : state) {
    MakeSendList(s);
    benchmark::DoNotOptimize(s.distribution.Send(100).RecvAddr.size());
  }
  if (s.distribution.Send(100).RecvAddr.empty()) state.SkipWithError("the last receiver was not looked up");
}
BENCHMARK(BM_MakeSendList_20Groups_100Receivers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
