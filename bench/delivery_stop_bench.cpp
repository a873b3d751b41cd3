// A stop requested while a dial-up delivery waits for its service centre, in real time on the machine's
// clocks, against the scripted modem and centre of tools/sim on a pseudo-terminal: the time from the
// request to the end of the call on the line (DTR dropped where the port has modem lines; ATH after the
// escape where it has none) and to the return of the delivery. TAP and UCP-01, each with and without
// modem lines, the stop at once after the block and 3 s into the centre's silence. Run it beside a load
// (busy loops on every core) to see the bounds a loaded machine keeps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "db/create.h"
#include "db/database.h"
#include "fakes/recording_event_log.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "server/delivery/delivery.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"
#include "tools/sim/pty_peer.h"
#include "tools/sim/script.h"

namespace kestrova {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kModemPort = 3;
const std::string kConnect =
    "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\nexpect \\r\nreply \\r\\nCONNECT 9600\\r\\n\necho off\n";
const std::string kHangUp = "expect +++\nreply \\r\\nOK\\r\\n\necho on\nexpect ATH\\r\nreply \\r\\nOK\\r\\n\n";
// The centre takes the logon and then never answers the block.
const std::string kTapCentre =
    "expect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\nreply \\x06\\x1b[p\\r\nexpect \\x03\nexpect \\r\n";
// The centre never answers the frame.
const std::string kUcpCentre = "expect \\x03\n";

struct Kind {
  const char* protocol;  // of the operator profile
  const char* type;      // of the receiver
  const std::string* centre;
};
const Kind kTap{"TAP", "PagerAlfa", &kTapCentre};
const Kind kUcp{"UCP-01", "PhoneDA", &kUcpCentre};

bool exec(Db& db, const std::string& statement) { return db.exec(statement).ok(); }

bool prepareFolder(const TempDir& dir, const Kind& kind) {
  if (!createDatabase(dir.path()).ok()) return false;
  auto db = Db::open(dir.path());
  if (!db.ok()) return false;
  const std::string columns = "(\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", \"ModemSpeed\", "
                              "\"ModemSettings\", \"LogonID\", \"LogonPassword\", \"MaxChar\", \"CharSet\", "
                              "\"WaitAfterConnect\")";
  const std::string profile = " VALUES ('Centre', '" + std::string(kind.protocol) +
                              "', '0800123', 'ATZ', '19200', 'N,8,1', 'NOC', 'Secret42', '160', 'IA5 International', '0')";
  return exec(*db, "UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"DialPrefix\" = 'ATDT', \"TimeOut\" = 30, "
                   "\"Retries\" = 1, \"ModemCommDelays\" = 'Normal', \"ModemInitString\" = 'ATZ'") &&
         exec(*db, "INSERT INTO \"Settings_Oper_Pager_Alfa\" " + columns + profile) &&
         exec(*db, "INSERT INTO \"Settings_Oper_Phone_Dialup\" " + columns + profile) &&
         exec(*db, "UPDATE \"Settings_Oper_Phone_Dialup\" SET \"ConfirmedDelivery\" = 0");
}

// One delivery stopped `stopAfterMs` after its block or frame reached the centre: the milliseconds from
// the request to the call's end on the line and to the delivery's return; nothing when it went wrong.
struct Times {
  double toLineEnd{}, toReturn{};
};
std::optional<Times> stoppedDelivery(const Kind& kind, bool withLines, int stopAfterMs, std::string& error) {
  TempDir dir;
  if (!prepareFolder(dir, kind)) {
    error = "the program folder could not be made";
    return std::nullopt;
  }
  auto opened = sim::PtyPeer::open();
  auto script = sim::parseScript(kConnect + *kind.centre + (withLines ? "" : kHangUp));
  if (!opened.ok() || !script.ok()) {
    error = "the peer could not be made";
    return std::nullopt;
  }
  sim::PtyPeer peer = opened.take();
  peer.play(*script);

  SystemClock clock;
  RecordingEventLog log;
  Loop loop(clock);
  Server s{clock, log, dir.path(), loop};
  s.settings.DateFormat = "YYYY-MM-DD";
  s.ini.CommDevices[kModemPort] = peer.slavePath();
  s.modem.ttyLines = peer.lines().opener();
  if (!withLines) s.ini.CommPortsWithoutLines.insert(kModemPort);

  // The peer is served from the server's own loop, every 5 ms of its waits.
  std::optional<Steady::time_point> arrived, requested, lineEnded;
  const std::string end = withLines ? std::string() : std::string("ATH\r");
  const auto serve = [&] {
    (void)peer.pump();
    const std::string& got = peer.received();
    if (withLines && got.find("ATDT0800123\r") != std::string::npos) peer.lines().setCarrier(true);
    if (!arrived && got.find('\x03') != std::string::npos) arrived = Steady::now();
    if (arrived && !requested && Steady::now() - *arrived >= std::chrono::milliseconds(stopAfterMs)) {
      requested = Steady::now();
      loop.requestStop();
    }
    if (requested && !lineEnded && (withLines ? !peer.lines().dtr() : got.find(end) != std::string::npos))
      lineEnded = Steady::now();
  };
  loop.addTimer(5, serve, Loop::Repeat::Every);

  Recipient r{.Name = "Night Duty", .Type = kind.type, .Addr = "5550001", .Oper = "Centre", .Mess = "Disk full"};
  (void)deliver(s, r);
  const auto returned = Steady::now();
  // What the delivery wrote last reaches the peer now.
  for (int i = 0; i < 20 && !lineEnded; ++i) serve();
  if (!requested || !lineEnded || r.SendStatusInt != SendStatus::NotSent) {
    error = "the stop did not come during the wait, or the line was not ended";
    return std::nullopt;
  }
  const auto ms = [&](Steady::time_point t) { return std::chrono::duration<double, std::milli>(t - *requested).count(); };
  return Times{ms(*lineEnded), ms(returned)};
}

void BM_StopDuringADialUpDelivery(benchmark::State& state, const Kind& kind, bool withLines, int stopAfterMs) {
  double lineEnd = 0, toReturn = 0;
  for (auto _ : state) {
    std::string error;
    const auto times = stoppedDelivery(kind, withLines, stopAfterMs, error);
    if (!times) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(times->toReturn / 1000.0);
    lineEnd = std::max(lineEnd, times->toLineEnd);
    toReturn = std::max(toReturn, times->toReturn);
  }
  state.counters["line_ended_ms_max"] = lineEnd;
  state.counters["returned_ms_max"] = toReturn;
}

BENCHMARK_CAPTURE(BM_StopDuringADialUpDelivery, tap_lines_at_once, kTap, true, 0)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_StopDuringADialUpDelivery, tap_no_lines_at_once, kTap, false, 0)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_StopDuringADialUpDelivery, tap_no_lines_after_3s, kTap, false, 3000)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_StopDuringADialUpDelivery, ucp_lines_at_once, kUcp, true, 0)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_StopDuringADialUpDelivery, ucp_no_lines_at_once, kUcp, false, 0)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_StopDuringADialUpDelivery, ucp_no_lines_after_3s, kUcp, false, 3000)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace kestrova
