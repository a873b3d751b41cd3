// Support-group matching at its largest: 300 events against 255 enabled, on-duty groups whose node-name
// and message filters are ten-pattern value lists, the tenth pattern being the one that matches (shared
// lists, lists and texts of their own, correlation), each as the steady check of a running server and
// as the first check of a fresh one. And the send list at its largest: 100 receiver look-ups, all on the
// server's one database connection.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "server/distribution/matching.h"
#include "server/distribution/send_list.h"
#include "server/runtime/server.h"
#include "server/runtime/server_db.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Nine patterns that match nothing (tagged, so that groups can have lists of their own), then `last`.
std::string valueList(const std::string& last, const std::string& tag = {}) {
  std::string out;
  for (int i = 1; i <= 9; ++i) out += "*pattern-" + std::to_string(i) + "-nomatch" + tag + "*<OR>";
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

// The 300 events: node names core-sw-10 .. core-sw-99 and 48 interface messages, or (distinct) a node
// name and a message of their own each.
void addEvents(Server& s, bool distinct) {
  for (int i = 0; i < EventList::kRows; ++i) {
    const int node = distinct ? 1000 + i : 10 + i % 90;
    std::string message = "Dec 14 09:30:12 %LINK-3-UPDOWN: Interface GigabitEthernet1/0/" +
                          std::to_string(distinct ? i : i % 48);
    message += ", changed state to down";
    s.events.append(Event{"2026-12-14 09:30:12", "2 - Major", "core-sw-" + std::to_string(node), message, "Syslog"});
  }
}

enum class Filters { Shared, Distinct, Correlating };
// Steady: check after check of one server, as a running server checks. First: every check the first
// of a new server (its database opened, as the start does, and nothing kept from an earlier check),
// the memory of the server before given back to the system first, as in a process just started.
enum class Checks { Steady, First };

// 255 groups whose node-name and message filters are ten-pattern value lists, the tenth matching every
// event: the same lists for every group, lists of their own (nine patterns that differ per group), or
// the shared lists on correlating groups that skip duplicate events (the column's default).
void suppGroupCheck(benchmark::State& state, Filters filters, Checks checks = Checks::Steady) {
  TempDir dir;
  const bool own = filters == Filters::Distinct;
  const bool made = makeDatabase(state, dir, "SuppGrp_Perm", kMaxSupportGroups, [&](int g) {
    const std::string tag = own ? std::to_string(g) : std::string();
    Row row{{"Name", Value{"Group " + std::to_string(g)}},
            {"Priority", Value{std::string("5 - Normal")}},
            {"NodeName", Value{valueList("core-sw-##*", tag)}},
            {"Message", Value{valueList("*LINK-3-UPDOWN*", tag)}},
            {"RecvName1", Value{std::string("Ops")}},
            {"RecvType1", Value{std::string("PhoneMO")}}};
    if (filters == Filters::Correlating) {
      row.emplace_back("Correlation", Value{std::int64_t{-1}});
      row.emplace_back("SkipDupEvent", Value{std::int64_t{-1}});
      row.emplace_back("SendMessFirstDown", Value{std::int64_t{-1}});
    }
    return row;
  });
  if (!made) return;
  ManualClock clock;
  RecordingEventLog log;
  std::unique_ptr<Server> s;
  const auto start = [&] {
    s.reset();
    malloc_trim(0);
    s = std::make_unique<Server>(clock, log, dir.path());
    if (!serverDb(*s).ok()) state.SkipWithError("no database");
    addEvents(*s, own);
  };
  start();
  const auto heldFile = dir.path() / "Hold_Queue.log";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(heldFile);
    if (checks == Checks::First) start();
    state.ResumeTiming();
    SuppGroupCheck(*s);
    benchmark::DoNotOptimize(s->distribution.SuppGrp(255).Mess.size());
  }
  if (!s->distribution.SuppGrp(255).inUse()) state.SkipWithError("the last group matched nothing");
}

void BM_SuppGroupCheck_300Events_255Groups(benchmark::State& state) { suppGroupCheck(state, Filters::Shared); }
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups)->Unit(benchmark::kMillisecond);

void BM_SuppGroupCheck_300Events_255Groups_Distinct(benchmark::State& state) { suppGroupCheck(state, Filters::Distinct); }
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups_Distinct)->Unit(benchmark::kMillisecond);

void BM_SuppGroupCheck_300Events_255Groups_Correlating(benchmark::State& state) {
  suppGroupCheck(state, Filters::Correlating);
}
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups_Correlating)->Unit(benchmark::kMillisecond);

void BM_SuppGroupCheck_300Events_255Groups_FirstCheck(benchmark::State& state) {
  suppGroupCheck(state, Filters::Shared, Checks::First);
}
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups_FirstCheck)->Unit(benchmark::kMillisecond);

void BM_SuppGroupCheck_300Events_255Groups_Distinct_FirstCheck(benchmark::State& state) {
  suppGroupCheck(state, Filters::Distinct, Checks::First);
}
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups_Distinct_FirstCheck)->Unit(benchmark::kMillisecond);

void BM_SuppGroupCheck_300Events_255Groups_Correlating_FirstCheck(benchmark::State& state) {
  suppGroupCheck(state, Filters::Correlating, Checks::First);
}
BENCHMARK(BM_SuppGroupCheck_300Events_255Groups_Correlating_FirstCheck)->Unit(benchmark::kMillisecond);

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
    benchmark::DoNotOptimize(s.distribution.Send(100).Recv.Addr.size());
  }
  if (s.distribution.Send(100).Recv.Addr.empty()) state.SkipWithError("the last receiver was not looked up");
}
BENCHMARK(BM_MakeSendList_20Groups_100Receivers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
