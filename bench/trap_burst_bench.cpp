// A burst of 10,000 SNMPv2c traps sent at full speed from a second thread to the trap receiver on
// 127.0.0.1, opened as the start sequence opens it. The loop is pumped until quiet; the buffer is
// taken whenever it is full, as a late check would. Every trap must be kept or counted as a drop
// (buffer full or kernel queue full). cpu_us_per_trap is the receiving thread's CPU time per trap it took
// off the socket (the generator runs on its own thread and is not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/trap_receiver_bench.h"

namespace kestrova {
namespace {

constexpr int kBurst = 10000;

void BM_TrapBurst10000(benchmark::State& state) {
  BenchTrapReceiver receiver;
  if (const std::string why = receiver.open(); !why.empty()) return state.SkipWithError(why.c_str());
  Server& s = *receiver.server;
  Loop& loop = receiver.loop;
  const Endpoint target = receiver.target;
  const std::string& wire = receiver.wire;

  std::uint64_t sent = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<int> sendFailures{0};
    std::atomic<bool> finished{false};
    const double cpuBefore = threadCpuSeconds();
    std::thread generator([&] {
      auto sender = UdpSocket::bind(Endpoint{"127.0.0.1", 0});
      for (int i = 0; i < kBurst; ++i)
        if (!sender.ok() || !sender->sendTo(wire, target).ok()) ++sendFailures;
      finished = true;
    });
    // Pumped until the generator is done and two passes of 100 ms find nothing to read.
    for (int quietPasses = 0; !finished || quietPasses < 2;) {
      const bool wasFinished = finished;
      const int handled = loop.runOnce(wasFinished ? 100 : 10);
      if (s.traps.InTrapNext > TrapReceiver::kSlots) receiver.takeBuffer();
      quietPasses = wasFinished && handled == 0 ? quietPasses + 1 : 0;
    }
    generator.join();
    receiver.takeBuffer();
    countKernelDrops(s);
    cpu += threadCpuSeconds() - cpuBefore;
    sent += static_cast<std::uint64_t>(kBurst - sendFailures);
  }
  reportBurst(state, s, sent, receiver.kept, cpu);
}
BENCHMARK(BM_TrapBurst10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace kestrova
