// One check's reading of a queue of send requests (readQueue) whose 4 MiB are short lines that make no
// request (blank lines, as a runaway writer may leave): the reading goes through about two million lines
// within its byte bound, each given from the reader's buffer without copying the rest of it.
#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace kestrova
