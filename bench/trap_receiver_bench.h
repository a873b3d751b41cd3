// The trap receiver of the trap benchmarks: a fresh program folder whose receiver listens on 127.0.0.1
// (any free port, community "public", undefined traps kept), opened as the start sequence opens it.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/create.h"
#include "db/database.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "server/intake/trap_receiver.h"
#include "server/runtime/errors.h"
#include "server/app/inputs.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"

namespace kestrova {

// The trap of the bursts: an SNMPv2c trap with two bindings, as sent; empty when it cannot be encoded.
inline std::string burstTrapWire() {
  const auto bytes = snmp::encodeMessage(snmp::makeTrapV2(
      "public", 1, 98765, snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 0, 1},
      {snmp::VarBind{snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 1}, snmp::Value::octetString("/var on disk 7")},
       snmp::VarBind{snmp::Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 3}, snmp::Value::integer(2)}}));
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

struct BenchTrapReceiver {
  TempDir dir;
  SystemClock clock;
  RecordingEventLog log;
  Loop loop;
  std::unique_ptr<Server> server;
  Endpoint target;
  std::string wire = burstTrapWire();  // the trap the bursts send
  std::uint64_t kept{};                // traps taken from the buffer by takeBuffer

  BenchTrapReceiver() { loop.setPendingGap(Loop::kPendingGap); }  // as the server's loop

  // Opens the receiver; the reason when it cannot, else empty.
  std::string open() {
    if (!createDatabase(dir.path()).ok()) return "no database";
    {
      auto db = Db::open(dir.path());
      if (!db.ok() || !db->exec("UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', "
                                "\"UdpPort\"=0, \"Community\"='public', \"SkipTrapsNotDef\"=0")
                           .ok())
        return "no trap receiver settings";
    }
    server = std::make_unique<Server>(clock, log, dir.path(), loop);
    Server& s = *server;
    ServiceOpen(s, "snmpManager");
    if (!TrapReceiverOpen(s)) return "the trap receiver did not open";
    s.traps.InTrapNext = 1;
    target = Endpoint{"127.0.0.1", s.traps.snmpManager.localEndpoint()->port};
    return wire.empty() ? "no trap to send" : "";
  }
  // Takes the trap buffer, as a check would: its traps count as kept.
  void takeBuffer() {
    kept += static_cast<std::uint64_t>(server->traps.InTrapNext - 1);
    server->traps.InTrapNext = 1;
  }
};

// ---- What the burst benchmarks share ----

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline constexpr std::string_view kTrapQueueDropKind = "Trap receiver socket (receive queue full)";

// What the server counted under `kind` since its counts were last reported.
inline std::uint64_t dropsOf(const Server& s, std::string_view kind) {
  const auto it = s.drops.counts.find(kind);
  return it == s.drops.counts.end() ? std::uint64_t{0} : it->second;
}

// The counters of a burst benchmark (averaged over its iterations); an error when a trap sent was
// neither kept nor counted, or counted twice. `cpu` is the receiving thread's CPU time in seconds.
inline void reportBurst(benchmark::State& state, const Server& s, std::uint64_t sent, std::uint64_t kept, double cpu) {
  std::uint64_t dropped = 0;
  for (const auto& [kind, count] : s.drops.counts) dropped += count;  // only the trap receiver is open
  const std::uint64_t received = kept + dropsOf(s, kTrapBufferDropKind);  // taken off the socket
  using C = benchmark::Counter;
  state.counters["sent"] = C(static_cast<double>(sent), C::kAvgIterations);
  state.counters["kept"] = C(static_cast<double>(kept), C::kAvgIterations);
  state.counters["buffer_full"] = C(static_cast<double>(dropsOf(s, kTrapBufferDropKind)), C::kAvgIterations);
  state.counters["kernel_drops"] = C(static_cast<double>(dropsOf(s, kTrapQueueDropKind)), C::kAvgIterations);
  state.counters["kept_plus_counted_eq_sent"] = kept + dropped == sent ? 1 : 0;
  state.counters["cpu_us_per_trap"] = received > 0 ? cpu * 1e6 / static_cast<double>(received) : 0;
  if (kept + dropped != sent) state.SkipWithError("a trap was neither kept nor counted as a drop, or counted twice");
}

}  // namespace kestrova
