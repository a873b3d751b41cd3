// SNMPv2c traps at an ordinary rate (50 a second for 20 s) to the trap receiver on 127.0.0.1, opened as
// the start sequence opens it, with the loop run as the server runs it (one pass after another, each
// waiting until something happens). cpu_us_per_trap is the loop thread's CPU time (read from /proc)
// per trap kept; the generator runs on its own thread and is not counted. The case "wake_each" turns the
// receiver's rest after a wake-up off, so each trap costs a wake-up of its own, as a comparison.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/snmp/message.h"
#include "bench/trap_receiver_bench.h"

namespace kestrova {
namespace {

constexpr int kRate = 50;
constexpr int kSeconds = 20;

// User plus system time of the calling thread, from /proc, in seconds.
double procThreadCpuSeconds() {
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {  // field 3 is the state; 14 and 15 are utime and stime
    if (i == 14) utime = std::stod(f);
    if (i == 15) stime = std::stod(f);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_TrapPaced(benchmark::State& state) {
  const bool wakeEach = state.range(0) != 0;
  BenchTrapReceiver receiver;
  if (const std::string why = receiver.open(); !why.empty()) return state.SkipWithError(why.c_str());
  Server& s = *receiver.server;
  Loop& loop = receiver.loop;
  if (wakeEach) s.traps.snmpManager.setReadPause(0);
  const Endpoint target = receiver.target;

  const auto bytes = snmp::encodeMessage(snmp::makeTrapV2(
      "public", 1, 98765, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 0, 1},
      {snmp::VarBind{snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 1}, snmp::Value::octetString("/var on disk 7")}}));
  if (!bytes.ok()) return state.SkipWithError("no trap to send");
  const std::string wire(bytes->begin(), bytes->end());

  std::uint64_t sent = 0, kept = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<bool> finished{false};
    std::atomic<int> sentNow{0};
    // The generator ends with a wake-up of its own, so the loop's last wait ends.
    std::thread generator([&] {
      auto sender = UdpSocket::bind(Endpoint{"127.0.0.1", 0});
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRate * kSeconds; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * i / kRate));
        if (sender.ok() && sender->sendTo(wire, target).ok()) ++sentNow;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      finished = true;
    });
    const double cpuBefore = procThreadCpuSeconds();
    while (!finished) {
      loop.runOnce(500);
      // The buffer taken after every pass, as a check would take it, so none is dropped for a full one.
      kept += static_cast<std::uint64_t>(s.traps.InTrapNext - 1);
      s.traps.InTrapNext = 1;
    }
    loop.runOnce(0);
    cpu += procThreadCpuSeconds() - cpuBefore;
    generator.join();
    kept += static_cast<std::uint64_t>(s.traps.InTrapNext - 1);
    s.traps.InTrapNext = 1;
    sent += static_cast<std::uint64_t>(sentNow);
  }
  using C = benchmark::Counter;
  state.counters["sent"] = C(static_cast<double>(sent), C::kAvgIterations);
  state.counters["kept"] = C(static_cast<double>(kept), C::kAvgIterations);
  state.counters["cpu_us_per_trap"] = kept > 0 ? cpu * 1e6 / static_cast<double>(kept) : 0;
  if (kept != sent) state.SkipWithError("a trap sent was not kept");
}
BENCHMARK(BM_TrapPaced)->ArgName("wake_each")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kestrova
