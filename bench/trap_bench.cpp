// Trap intake on one core: 300 typical traps (a v1 linkDown and a v2c enterprise trap with four
// variables) decoded into the trap buffer, then converted by one check against 200 definitions with
// label and placeholder templates. Reported as traps per second. And the name list at its bound, as a
// trap that names its sender by the list looks it up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/snmp/message.h"
#include "server/intake/ip2name.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using snmp::Oid;
using snmp::VarBind;

std::string wire(const snmp::Message& m) {
  const auto bytes = snmp::encodeMessage(m);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// 198 definitions of other traps, then the two the traps match (the search walks the table).
void defineTraps(Server& s) {
  for (int i = 1; i <= 198; ++i) {
    TrapDefinition& d = s.traps.definition(i);
    d.SnmpTrapOid = "1.3.6.1.4.1.9999.0." + std::to_string(i);
    d.SnmpTrapLogEvent = true;
    d.SnmpTrapPriority = "3 - Minor";
    d.SnmpTrapNodeName = "$A";
    d.SnmpTrapMessage = "other $1";
  }
  TrapDefinition& link = s.traps.definition(199);
  link.SnmpTrapOid = "1.3.6.1.2.1.11.0.2";
  link.SnmpTrapName = "linkDown";
  link.SnmpTrapLogEvent = true;
  link.SnmpTrapPriority = "2 - Major";
  link.SnmpTrapNodeName = "$A";
  link.SnmpTrapMessage = "$O: interface $1 ($3) admin$2 on $R";
  link.var(2).varType = "up(1), down(2), testing(3)";
  TrapDefinition& ent = s.traps.definition(200);
  ent.SnmpTrapOid = "1.3.6.1.4.1.6813.99.0.1";
  ent.SnmpTrapName = "diskAlarm";
  ent.SnmpTrapLogEvent = true;
  ent.SnmpTrapPriority = "$3";
  ent.SnmpTrapNodeName = "$R";
  ent.SnmpTrapMessage = "$1 at $2: $4 ($3)";
  ent.var(2).varType = "DateAndTime";
  ent.var(3).varType = "critical(1),major(2),minor(3)";
}

void BM_TrapIntake300(benchmark::State& state) {
  TempDir dir;
  SystemClock clock;
  RecordingEventLog log;
  Server s{clock, log, dir.path()};
  s.traps.TrapServerCommunity = "public";
  s.traps.InTrapNext = 1;
  defineTraps(s);

  // 300 distinct traps, half of each kind, so the repeat pass keeps them all.
  std::vector<std::string> datagrams;
  for (int i = 0; i < 150; ++i) {
    snmp::TrapV1Header h{Oid{1, 3, 6, 1, 4, 1, 9}, {10, 1, 2, 3}, 2, 0, 123456};
    datagrams.push_back(wire(snmp::makeTrapV1(
        "public", h,
        {VarBind{Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 1, static_cast<std::uint32_t>(i)}, snmp::Value::integer(i)},
         VarBind{Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 7, static_cast<std::uint32_t>(i)}, snmp::Value::integer(2)},
         VarBind{Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, static_cast<std::uint32_t>(i)},
                 snmp::Value::octetString("GigabitEthernet0/" + std::to_string(i))}})));
    const Oid trapOid{1, 3, 6, 1, 4, 1, 6813, 99, 0, 1};
    datagrams.push_back(wire(snmp::makeTrapV2(
        "public", i, 98765, trapOid,
        {VarBind{snmp::kSnmpTrapAddress0, snmp::Value::ipAddress({192, 0, 2, 7})},
         VarBind{Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 1}, snmp::Value::octetString("/var on disk " + std::to_string(i))},
         VarBind{Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 2},
                 snmp::Value::octetString(std::string("\x07\xE8\x03\x0F\x0A\x1E\x05\x00", 8))},
         VarBind{Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 3}, snmp::Value::integer(2)},
         VarBind{Oid{1, 3, 6, 1, 4, 1, 6813, 99, 1, 4}, snmp::Value::octetString("95 percent used")}})));
  }
  const Endpoint peer{"10.1.2.99", 162};
  for (auto _ : state) {
    for (const std::string& d : datagrams) onTrapDatagram(s, peer, d);
    WriteSnmpTrapEventsToEventList(s);
    if (s.events.InEventsCount != 300) state.SkipWithError("not every trap became an event");
    s.events.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300);
}
BENCHMARK(BM_TrapIntake300)->Unit(benchmark::kMillisecond);

// The name list at its bound (1 MiB, some 40,000 lines), the address named on its last line: one call
// as a trap that names "$a" or "$r" makes it. The list is read once and kept while its file stays the
// same, so a call costs a look at the file and a search of the parsed list.
void BM_NameListOf1MiB(benchmark::State& state) {
  TempDir dir;
  SystemClock clock;
  RecordingEventLog log;
  Server s{clock, log, dir.path()};
  std::string list;
  for (int i = 0; list.size() + 64 < kIp2NameMaxBytes; ++i)
    list += "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
            "\trouter-" + std::to_string(i) + "\r\n";
  list += "192.0.2.7\tthe-last\r\n";
  std::filesystem::create_directories(dir.path() / "mibfiles" / "defaultfilter");
  dir.write("mibfiles/defaultfilter/ip2name.txt", list);
  std::string name;
  for (auto _ : state) {
    MapIp2Name(s, "192.0.2.7", name);
    if (name != "the-last") state.SkipWithError("the list did not name the address");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_NameListOf1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
