// One check's reading of a queue of send requests (readQueue) whose 4 MiB are short lines that make no
// request (blank lines, as a runaway writer may leave): the reading goes through about two million lines
// within its byte bound, each given from the reader's buffer without copying the rest of it.
// The lines the server makes for a queue file while another program holds its lock, two ways in one
// run: a copy of its own for each line, as the server made them before, and appended to one copy of the
// server's own; the time and CPU time a line, and their ratios.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/queue_take.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

constexpr std::uint64_t kBytes = std::uint64_t{4} << 20;

void BM_ReadingOfFourMebibytesOfBlankLines(benchmark::State& state) {
  TempDir dir;
  QueueSpec q;
  q.name = "SnmpMess.log";
  q.lockPath = dir.file("SnmpMess.log.lock");
  q.owner = FileOwner::ServerAndGroup;
  q.maxLine = std::size_t{16} << 20;
  q.maxBytes = kBytes;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(dir.file("SnmpMess.log.taken-1-0"), std::ios::binary | std::ios::trunc);
      const std::string blank(kBytes, '\n');
      out << blank;
    }
    QueueTakeState taken;
    state.ResumeTiming();
    lines = 0;
    auto read = readQueue(dir.path(), q, taken, "discarded-bench", [&lines](std::string&&) {
      ++lines;
      return LineUse::Used;
    });
    benchmark::DoNotOptimize(read);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReadingOfFourMebibytesOfBlankLines)->Unit(benchmark::kMillisecond)->Iterations(5);

// The process's CPU time so far.
std::chrono::nanoseconds cpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// `lines` send requests while another program holds SnmpMess.log's lock (its lock file is not even
// looked at), each on the disk (synced) before the next: first each as a copy of its own (written under
// the temporary name, synced, the folder listed for the next number, renamed; the folder holds the copies
// made so far, as no check keeps up with a flood), then each appended to the one copy of the server's own
// and synced, in a folder of its own. A line's time and CPU time each way, and the ratios (a copy each
// over appended).
void BM_SendRequestLinesWhileTheLockIsHeld(benchmark::State& state) {
  const auto lines = static_cast<int>(state.range(0));
  const std::string line = "2026-12-14 09:41:07\tPhoneMO\tNobody\tRx\t+46700000002\t\t3\tflood-1234\r\n";
  const auto queueIn = [](const TempDir& dir) {
    QueueSpec q;
    q.name = "SnmpMess.log";
    q.lockPath = dir.file("SnmpMess.log.lock");
    q.owner = FileOwner::ServerAndGroup;
    return q;
  };
  using Clock = std::chrono::steady_clock;
  std::chrono::nanoseconds eachWall{}, eachCpu{}, appendedWall{}, appendedCpu{};
  for (auto _ : state) {
    TempDir each, appended;
    const QueueSpec eachQueue = queueIn(each), appendedQueue = queueIn(appended);
    QueueTakeState eachState, appendedState;
    auto wall = Clock::now();
    auto cpu = cpuNow();
    for (int i = 0; i < lines; ++i)
      if (!writeQueueCopy(each.path(), eachQueue, eachState, line).ok()) state.SkipWithError("a copy each: failed");
    eachWall += Clock::now() - wall;
    eachCpu += cpuNow() - cpu;
    wall = Clock::now();
    cpu = cpuNow();
    for (int i = 0; i < lines; ++i)
      if (!appendQueueCopy(appended.path(), appendedQueue, appendedState, line).ok())
        state.SkipWithError("appended: failed");
    appendedWall += Clock::now() - wall;
    appendedCpu += cpuNow() - cpu;
    endQueueCopyAppends(appended.path(), appendedState);
  }
  const double n = static_cast<double>(state.iterations()) * lines;
  const auto us = [n](std::chrono::nanoseconds t) { return static_cast<double>(t.count()) / 1000.0 / n; };
  state.counters["us_a_line_copy_each"] = us(eachWall);
  state.counters["us_a_line_appended"] = us(appendedWall);
  state.counters["wall_ratio"] = us(eachWall) / us(appendedWall);
  state.counters["cpu_us_a_line_copy_each"] = us(eachCpu);
  state.counters["cpu_us_a_line_appended"] = us(appendedCpu);
  state.counters["cpu_ratio"] = us(eachCpu) / us(appendedCpu);
}
BENCHMARK(BM_SendRequestLinesWhileTheLockIsHeld)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestrova
