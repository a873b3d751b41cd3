// The wildcard compare as support-group matching uses it: a combined filter of ten patterns tried
// against 100-character event texts, first match ending the search.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "server/runtime/wildcard.h"

namespace kestrova {
namespace {

const std::array<std::string, 10> kPatterns{
    "*link down*",        "*LINK-3-UPDOWN*Interface GigabitEthernet#/#/##*", "core-sw-##*",
    "*power supply*fail*", "10.1.?.*",  "*[Tt]emperature*[!0-9]critical*", "*BGP*neighbor*Down*",
    "*fan tray # *",      "edge-rt-[a-f]##.net*", "*authentication failure for user*"};

std::vector<std::string> texts() {
  std::vector<std::string> out{
      "Dec 14 09:30:12 core-sw-07 %LINK-3-UPDOWN: Interface GigabitEthernet1/0/12, changed state to down  ",
      "Dec 14 09:30:15 edge-rt-c42.net %BGP-5-ADJCHANGE: neighbor 192.0.2.17 Up, session established ok  ",
      "Dec 14 09:31:02 ups-room-2 Power Supply 2 reports input voltage out of range, battery on line ....",
      "Dec 14 09:32:40 dist-sw-11 environment monitor: temperature sensor 3 reading 41C, threshold 55C ..",
  };
  for (auto& t : out) t.resize(100, ' ');
  return out;
}

void BM_StringCompareText_TenPatterns(benchmark::State& state) {
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, "/nonexistent");
  const auto events = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = events[i++ % events.size()];
    bool matched = false;
    for (const auto& p : kPatterns)
      if ((matched = StringCompareText(s, text, p))) break;
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StringCompareText_TenPatterns);

void BM_StringCompareBin_TenPatterns(benchmark::State& state) {
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, "/nonexistent");
  const auto events = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = events[i++ % events.size()];
    bool matched = false;
    for (const auto& p : kPatterns)
      if ((matched = StringCompareBin(s, text, p))) break;
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StringCompareBin_TenPatterns);

}  // namespace
}  // namespace kestrova
