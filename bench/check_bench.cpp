// A whole check at its largest, through the real check cycle: 300 drop-file lines against 255 support
// groups with a receiver each (255 receivers of types whose delivery logs its result at once), from
// taking the drop file to the last alarm row. The same with every group taking every event (texts
// of 25,000 characters) for 600 receivers, with the resident memory before and after. And 255 groups
// with all five receiver slots filled from 600 receivers of all six types: 1,275 send-list rows,
// delivered in rounds of 100.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "server/app/check_cycle.h"
#include "server/delivery/delivery.h"
#include "server/intake/drop_file.h"
#include "server/runtime/server.h"
#include "server/runtime/server_db.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using Row = std::vector<std::pair<std::string_view, Value>>;

void sent(Server&, Recipient& d) {
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS: Message sent.";
}

constexpr std::array<std::string_view, kReceiverSlots> kRecvNameColumns{"RecvName1", "RecvName2", "RecvName3",
                                                                       "RecvName4", "RecvName5"};
constexpr std::array<std::string_view, kReceiverSlots> kRecvTypeColumns{"RecvType1", "RecvType2", "RecvType3",
                                                                       "RecvType4", "RecvType5"};

std::string_view typeOf(int r) { return r <= 100 ? kRecvTypePhoneMO : r <= 200 ? kRecvTypePagerNum : kRecvTypePhoneDA; }

bool addRow(Db& db, std::string_view table, Row row) {
  for (const auto day : kDutyColumns) row.emplace_back(day, Value{std::int64_t{kDutyAllDay}});
  return appendRow(db, table, std::span<const std::pair<std::string_view, Value>>(row)).ok();
}

bool addReceiver(Db& db, const std::string& name, std::string_view type) {
  Row receiver{{"Name", Value{name}}, {"Enabled", Value{std::int64_t{-1}}}};
  if (type == kRecvTypePagerNum || type == kRecvTypePagerAlfa) {
    receiver.emplace_back("PagerNumber", Value{"07" + name});
    if (type == kRecvTypePagerAlfa) receiver.emplace_back("Operator", Value{std::string("Paging")});
  } else if (type == kRecvTypeMailSMTP) {
    receiver.emplace_back("MailAddress", Value{name + "@noc.example"});
    receiver.emplace_back("MailServer1", Value{std::string("Mail")});
  } else if (type == kRecvTypePopupNetSend) {
    receiver.emplace_back("WinAddress", Value{name});
  } else {
    receiver.emplace_back("PhoneNumber", Value{"+4179000" + name});
    receiver.emplace_back("Operator", Value{std::string("GSM")});
  }
  return addRow(db, receiverTable(type), std::move(receiver));
}

bool fill(Db& db) {
  const auto add = [&db](std::string_view table, Row row) { return addRow(db, table, std::move(row)); };
  for (int g = 1; g <= kMaxSupportGroups; ++g) {
    const std::string name = "R" + std::to_string(g);
    const std::string type(typeOf(g));
    if (!add("SuppGrp_Perm", {{"Name", Value{"Group " + std::to_string(g)}},
                              {"Priority", Value{std::string("5 - Normal")}},
                              {"NodeName", Value{"core-sw-" + std::to_string(g % 90 + 10)}},
                              {"RecvName1", Value{name}},
                              {"RecvType1", Value{type}}}))
      return false;
    if (!addReceiver(db, name, type)) return false;
  }
  return true;
}

// 255 groups that take every event, with 600 receivers in their slots (groups 1 to 90 three, the
// others two): receivers 1-200 "PhoneMO", 201-400 "PagerNum", 401-600 "PhoneDA".
constexpr int kWideReceivers = 600;
std::string_view wideTypeOf(int r) { return r <= 200 ? kRecvTypePhoneMO : r <= 400 ? kRecvTypePagerNum : kRecvTypePhoneDA; }

bool fillWide(Db& db) {
  int r = 0;
  for (int g = 1; g <= kMaxSupportGroups; ++g) {
    Row group{{"Name", Value{"Group " + std::to_string(g)}},
              {"Priority", Value{std::string("5 - Normal")}},
              {"NodeName", Value{std::string("core-sw-*")}}};
    for (int slot = 1; slot <= (g <= 90 ? 3 : 2); ++slot) {
      ++r;
      group.emplace_back(kRecvNameColumns[static_cast<std::size_t>(slot - 1)], Value{"R" + std::to_string(r)});
      group.emplace_back(kRecvTypeColumns[static_cast<std::size_t>(slot - 1)], Value{std::string(wideTypeOf(r))});
    }
    if (!addRow(db, "SuppGrp_Perm", std::move(group))) return false;
  }
  for (r = 1; r <= kWideReceivers; ++r)
    if (!addReceiver(db, "R" + std::to_string(r), std::string(wideTypeOf(r)))) return false;
  return true;
}

// 255 groups, each taking the events of one node (three or four), with all five slots filled in turn
// from 600 receivers of all six types (100 of each): 1,275 send-list rows, no two with the same
// receiver and text.
constexpr int kFiveSlotRows = kMaxSupportGroups * kReceiverSlots;
constexpr int kAllTypesReceivers = 600;
std::string_view allTypesOf(int r) { return kReceiverTypes[static_cast<std::size_t>((r - 1) / 100)].word; }

bool fillFiveSlots(Db& db) {
  for (int g = 1; g <= kMaxSupportGroups; ++g) {
    Row group{{"Name", Value{"Group " + std::to_string(g)}},
              {"Priority", Value{std::string("5 - Normal")}},
              {"NodeName", Value{"core-sw-" + std::to_string(g % 90 + 10)}}};
    for (int slot = 0; slot < kReceiverSlots; ++slot) {
      const int r = ((g - 1) * kReceiverSlots + slot) % kAllTypesReceivers + 1;
      group.emplace_back(kRecvNameColumns[static_cast<std::size_t>(slot)], Value{"R" + std::to_string(r)});
      group.emplace_back(kRecvTypeColumns[static_cast<std::size_t>(slot)], Value{std::string(allTypesOf(r))});
    }
    if (!addRow(db, "SuppGrp_Perm", std::move(group))) return false;
  }
  for (int r = 1; r <= kAllTypesReceivers; ++r)
    if (!addReceiver(db, "R" + std::to_string(r), allTypesOf(r))) return false;
  return true;
}

// Resident memory of this process in MB.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void check(benchmark::State& state, bool (*fillDb)(Db&), std::int64_t wantAlarms) {
  TempDir dir;
  {
    auto db = createDatabase(dir.path()).ok() ? Db::open(dir.path()) : Result<Db>(Error{});
    if (!db.ok() || !fillDb(*db)) {
      state.SkipWithError("no database");
      return;
    }
  }
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, dir.path());
  for (const ReceiverType& t : kReceiverTypes) s.delivery.overrides[t.word] = sent;
  s.settings.DebugMode = "No Debug";
  s.settings.CheckInterval = 5;
  clock.setLocal(2026, 12, 14, 10, 0, 0);
  resetCycle(s);
  std::vector<std::string> lines;
  for (int i = 0; i < EventList::kRows; ++i)
    lines.push_back(dropFileText({"2026-12-14 09:59:58", "2 - Major", "core-sw-" + std::to_string(i % 90 + 10),
                                  "%LINK-3-UPDOWN: Interface Gi1/0/" + std::to_string(i % 48) + ", changed state to down"}));
  std::int64_t alarms = 0;
  const double before = residentMb();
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
  state.counters["rss_before_MB"] = before;
  state.counters["rss_after_MB"] = residentMb();
  if (alarms != wantAlarms) state.SkipWithError("not every receiver got its alarm");
  closeServerDb(s);
}

void BM_Check_300DropFileLines_255Groups_255Receivers(benchmark::State& state) { check(state, fill, kMaxSupportGroups); }
BENCHMARK(BM_Check_300DropFileLines_255Groups_255Receivers)->Unit(benchmark::kMillisecond);

void BM_Check_300DropFileLines_255GroupsTakingAll_600Receivers(benchmark::State& state) {
  check(state, fillWide, kWideReceivers);
}
BENCHMARK(BM_Check_300DropFileLines_255GroupsTakingAll_600Receivers)->Unit(benchmark::kMillisecond);

void BM_Check_300DropFileLines_255GroupsFiveSlots_600ReceiversAllTypes(benchmark::State& state) {
  check(state, fillFiveSlots, kFiveSlotRows);
}
BENCHMARK(BM_Check_300DropFileLines_255GroupsFiveSlots_600ReceiversAllTypes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
