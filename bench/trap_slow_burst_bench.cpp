// A burst of 10,000 SNMPv2c traps at about 150,000 a second from a second thread to the trap receiver
// on 127.0.0.1, opened as the start sequence opens it: slower than the receiver, which then finds only a
// few traps at a wake-up and rests while the socket's queue overflows (a sender at full speed, as in
// trap_burst_bench, keeps it reading and cannot show this). The loop runs as the server runs it, the
// buffer taken whenever it is full, as a late check would; after the burst comes a check's intake:
// what waits on the socket is taken and the kernel's drops are read from the socket's own counter.
// Every trap sent must then be kept or counted once. send_k_per_s is the rate the sender reached;
// cpu_us_per_trap the receiving thread's CPU time per trap it took off the socket. The case queue_kib
// is the receive queue asked for: 4096 as the server asks, 208 what Linux gives by default (a server
// not allowed to raise the limit on a machine whose net.core.rmem_max is the default).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/trap_receiver_bench.h"

namespace kestrova {
namespace {

constexpr int kBurst = 10000;
constexpr double kPerSecond = 150000;

void BM_TrapSlowBurst10000(benchmark::State& state) {
  BenchTrapReceiver r;
  if (const std::string why = r.open(); !why.empty()) return state.SkipWithError(why.c_str());
  UdpSocket& socket = r.server->traps.snmpManager;
  const auto granted = socket.enlargeReceiveQueue(static_cast<int>(state.range(0)) * 1024);
  if (!granted.ok()) return state.SkipWithError(granted.error().description.c_str());

  std::uint64_t sent = 0;
  double cpu = 0, sendSeconds = 0;
  for (auto _ : state) {
    std::atomic<int> sentNow{0};
    std::atomic<bool> finished{false};
    const double cpuBefore = threadCpuSeconds();
    std::thread generator([&] {
      auto sender = UdpSocket::bind(Endpoint{"127.0.0.1", 0});
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBurst; ++i) {
        const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * i / kPerSecond));
        while (std::chrono::steady_clock::now() < due) {
        }
        if (sender.ok() && sender->sendTo(r.wire, r.target).ok()) ++sentNow;
      }
      sendSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      finished = true;
    });
    while (!finished) {
      r.loop.runOnce(10);
      if (r.server->traps.InTrapNext > TrapReceiver::kSlots) r.takeBuffer();
    }
    generator.join();
    // The next check's intake, whether or not the socket rests now.
    takeWaitingDatagrams(socket);
    r.takeBuffer();
    countKernelDrops(*r.server);
    cpu += threadCpuSeconds() - cpuBefore;
    sent += static_cast<std::uint64_t>(sentNow);
  }
  reportBurst(state, *r.server, sent, r.kept, cpu);
  state.counters["send_k_per_s"] = sendSeconds > 0 ? static_cast<double>(sent) / sendSeconds / 1000 : 0;
  state.counters["queue_kib_granted"] = *granted / 1024;
}
BENCHMARK(BM_TrapSlowBurst10000)
    ->ArgName("queue_kib")
    ->Arg(4096)
    ->Arg(208)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
}  // namespace kestrova
