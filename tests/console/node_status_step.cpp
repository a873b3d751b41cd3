#include "node_status_step.h"

#include <chrono>

#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "server/intake/node_status.h"
#include "server/runtime/server.h"
#include "server/runtime/server_db.h"

namespace kestrova {

bool runNodeStatusStepAt(const std::string& folder, const std::string& exportCommand, int year, int month, int day,
                         int hour, std::string& errors) {
  ManualClock clock;
  RecordingEventLog log;
  SystemClock realTime;
  RealProcessRunner runner{realTime, std::chrono::milliseconds(200)};
  // Each wait moves the server's clock by the time asked for and lets at most 1 ms of real time go by,
  // so the export program gets to run while a long limit costs no more than it needs.
  Loop loop{clock, simulatedTime(clock, 1, std::chrono::milliseconds(1))};
  Server server(clock, log, folder, loop);
  server.settings.DateFormat = "YYYY-MM-DD";
  server.ini.SnmpcExport = exportCommand;
  server.nodeStatus.processes = &runner;
  clock.setLocal(year, month, day, hour, 5, 0);
  ProcessStatusSNMPc(server);
  closeServerDb(server);
  for (const RecordedEvent& e : log.withId(EventId::ProcError)) errors += e.text + "\n";
  return errors.empty();
}

}  // namespace kestrova
