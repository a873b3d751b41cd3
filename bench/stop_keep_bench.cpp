// What a clean stop and the start after it do with large queue files: the time of KeepInputAtStop with a
// drop file and a SmtpMess.log of 1, 30 and 100 MB each waiting (the stop renames them to taken copies
// and reads none), and of the start's steps over them (it keeps the copies for the checks), with the bytes
// each read and the peak of resident memory while it ran. Neither should grow with the files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "db/create.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "server/app/lifecycle.h"
#include "server/app/stop_queue.h"
#include "server/runtime/server.h"
#include "support/bytes_read.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

void writeLines(const fs::path& file, std::uint64_t bytes, const std::function<std::string(std::uint64_t)>& line) {
  std::ofstream out(file, std::ios::binary);
  std::uint64_t written = 0;
  for (std::uint64_t n = 0; written < bytes; ++n) {
    const std::string text = line(n) + "\r\n";
    out << text;
    written += text.size();
  }
}

// The peak of resident memory since the last reset, in MiB, and its reset (Linux: 5 to clear_refs).
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    std::uint64_t kb = 0;
    if (key == "VmHWM:" && status >> kb) return static_cast<double>(kb) / 1024.0;
  }
  return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A program folder with both queue files of `mb` MB; `restore` puts the copies a stop left back in place.
struct Folder {
  explicit Folder(std::int64_t mb) {
    ok = createDatabase(dir.path()).ok();
    const std::uint64_t bytes = static_cast<std::uint64_t>(mb) << 20;
    writeLines(dir.path() / "Event.log", bytes, [](std::uint64_t n) {
      return "2026-12-14 09:40:00\t3 - Minor\tedge-" + std::to_string(n % 97) + "\tline " + std::to_string(n);
    });
    writeLines(dir.path() / "SmtpMess.log", bytes, [](std::uint64_t n) {
      return "2026-12-14 09:40:01\tPhoneMO\tNobody\t46700" + std::to_string(n) + "\tgw@noc.example\tmail " +
             std::to_string(n);
    });
    fs::permissions(dir.path() / "SmtpMess.log", fs::perms(0660));
  }
  void restore() const {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      for (const std::string queue : {"Event.log", "SmtpMess.log"})
        if (name.starts_with(queue + ".taken")) fs::rename(e.path(), dir.path() / queue);
    }
  }
  TempDir dir;
  bool ok{};
};

void measure(benchmark::State& state, const std::function<void(Server&)>& work, bool restoreFirst) {
  Folder folder(state.range(0));
  if (!folder.ok) {
    state.SkipWithError("the program folder could not be made");
    return;
  }
  ManualClock clock;
  RecordingEventLog log;
  std::uint64_t read = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (restoreFirst) folder.restore();
    Server s(clock, log, folder.dir.path());
    if (!restoreFirst) KeepInputAtStop(s);  // the copies a stop leaves
    resetPeakResident();
    const std::uint64_t before = bytesReadSoFar();
    state.ResumeTiming();
    work(s);
    state.PauseTiming();
    read = bytesReadSoFar() - before;
    peak = peakResidentMiB();
    if (!restoreFirst) folder.restore();
    state.ResumeTiming();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["peak_rss_MiB"] = peak;
}

void BM_StopWithQueueFilesOf(benchmark::State& state) {
  measure(state, [](Server& s) { KeepInputAtStop(s); }, true);
}
BENCHMARK(BM_StopWithQueueFilesOf)->Arg(1)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

// The start's steps over what the stop left: the stop queue's settling, and the queue files set aside
// with their copies kept.
void BM_StartAfterAStopWithQueueFilesOf(benchmark::State& state) {
  measure(
      state,
      [](Server& s) {
        SettleStopQueueKeep(s);
        SetAside aside;
        (void)setAsideQueueFiles(s, {"Event.log", "SmtpMess.log", "SnmpMess.log"}, TakenCopies::Keep, aside);
      },
      false);
}
BENCHMARK(BM_StartAfterAStopWithQueueFilesOf)->Arg(1)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
