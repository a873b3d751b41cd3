// What a clean stop keeps when a large drop file waits: the time of KeepInputAtStop with a drop file of
// 1, 30 and 100 MB (the stop keeps what a check takes, 300 events, and leaves the rest in its taken copy
// for the next start to set aside), and the bytes it read of the file. The time should not grow with the
// file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/create.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "server/app/stop_queue.h"
#include "server/runtime/server.h"
#include "support/bytes_read.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

void writeDropFile(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::uint64_t written = 0;
  for (std::uint64_t n = 0; written < bytes; ++n) {
    const std::string line = "2026-12-14 09:40:00\t3 - Minor\tedge-" + std::to_string(n % 97) + "\tline " +
                             std::to_string(n) + "\r\n";
    out << line;
    written += line.size();
  }
}

void BM_StopWithADropFileOf(benchmark::State& state) {
  TempDir dir;
  if (!createDatabase(dir.path()).ok()) {
    state.SkipWithError("the program folder could not be made");
    return;
  }
  const fs::path dropFile = dir.path() / "Event.log";
  writeDropFile(dropFile, static_cast<std::uint64_t>(state.range(0)) << 20);
  ManualClock clock;
  RecordingEventLog log;
  std::uint64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy the last stop left becomes the drop file again.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("Event.log.taken")) fs::rename(e.path(), dropFile);
    fs::remove(dir.path() / "Stop_Queue.log");
    Server s(clock, log, dir.path());
    const std::uint64_t before = bytesReadSoFar();
    state.ResumeTiming();
    KeepInputAtStop(s);
    state.PauseTiming();
    read = bytesReadSoFar() - before;
    state.ResumeTiming();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
}
BENCHMARK(BM_StopWithADropFileOf)->Arg(1)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
