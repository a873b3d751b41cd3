// A burst of 10,000 SNMPv2c traps sent at full speed from a second thread to the trap receiver on
// 127.0.0.1, opened as the start sequence opens it. The loop is pumped until quiet; the buffer is
// taken whenever it is full, as a late check would. Every trap must be kept or counted as a drop
// (buffer full or kernel queue full). cpu_us_per_trap is the receiving thread's CPU time per trap it took
// off the socket (the generator runs on its own thread and is not counted).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/snmp/message.h"
#include "bench/trap_receiver_bench.h"

namespace kestrova {
namespace {

constexpr int kBurst = 10000;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint64_t droppedTraps(const Server& s) {
  std::uint64_t n = 0;
  for (const auto& [kind, count] : s.drops.counts) n += count;  // only the trap receiver is open here
  return n;
}

void BM_TrapBurst10000(benchmark::State& state) {
  BenchTrapReceiver receiver;
  if (const std::string why = receiver.open(); !why.empty()) return state.SkipWithError(why.c_str());
  Server& s = *receiver.server;
  Loop& loop = receiver.loop;
  const Endpoint target = receiver.target;

  const snmp::Oid trapOid{1, 3, 6, 1, 4, 1, 6813, 99, 0, 1};
  const auto bytes = snmp::encodeMessage(snmp::makeTrapV2(
      "public", 1, 98765, trapOid,
      {snmp::VarBind{snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 1}, snmp::Value::octetString("/var on disk 7")},
       snmp::VarBind{snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 3}, snmp::Value::integer(2)}}));
  if (!bytes.ok()) return state.SkipWithError("no trap to send");
  const std::string wire(bytes->begin(), bytes->end());

  auto dropsOf = [&s](std::string_view kind) {
    const auto it = s.drops.counts.find(kind);
    return it == s.drops.counts.end() ? std::uint64_t{0} : it->second;
  };
  constexpr std::string_view kKernelKind = "Trap receiver socket (receive queue full)";
  std::uint64_t sent = 0, kept = 0, dropped = 0;
  double cpu = 0;
  for (auto _ : state) {
    const std::uint64_t droppedBefore = droppedTraps(s);
    std::atomic<int> sendFailures{0};
    std::atomic<bool> finished{false};
    const double cpuBefore = threadCpuSeconds();
    std::thread generator([&] {
      auto sender = UdpSocket::bind(Endpoint{"127.0.0.1", 0});
      for (int i = 0; i < kBurst; ++i)
        if (!sender.ok() || !sender->sendTo(wire, target).ok()) ++sendFailures;
      finished = true;
    });
    auto takeBuffer = [&] {
      kept += static_cast<std::uint64_t>(s.traps.InTrapNext - 1);
      s.traps.InTrapNext = 1;
    };
    // Pumped until the generator is done and two passes of 100 ms find nothing to read.
    for (int quietPasses = 0; !finished || quietPasses < 2;) {
      const bool wasFinished = finished;
      const int handled = loop.runOnce(wasFinished ? 100 : 10);
      if (s.traps.InTrapNext > TrapReceiver::kSlots) takeBuffer();
      quietPasses = wasFinished && handled == 0 ? quietPasses + 1 : 0;
    }
    generator.join();
    takeBuffer();
    countKernelDrops(s);
    cpu += threadCpuSeconds() - cpuBefore;
    sent += static_cast<std::uint64_t>(kBurst - sendFailures);
    dropped += droppedTraps(s) - droppedBefore;
  }
  const std::uint64_t kernelDrops = dropsOf(kKernelKind);
  const std::uint64_t received = kept + dropsOf(kTrapBufferDropKind);  // taken off the socket
  using C = benchmark::Counter;
  state.counters["sent"] = C(static_cast<double>(sent), C::kAvgIterations);
  state.counters["kept"] = C(static_cast<double>(kept), C::kAvgIterations);
  state.counters["buffer_full"] = C(static_cast<double>(dropsOf(kTrapBufferDropKind)), C::kAvgIterations);
  state.counters["kernel_drops"] = C(static_cast<double>(kernelDrops), C::kAvgIterations);
  state.counters["kept_plus_counted_eq_sent"] = kept + dropped == sent ? 1 : 0;
  state.counters["cpu_us_per_trap"] = received > 0 ? cpu * 1e6 / static_cast<double>(received) : 0;
  if (kept + dropped != sent) state.SkipWithError("a trap was neither kept nor counted as a drop");
}
BENCHMARK(BM_TrapBurst10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace kestrova
