#include "node_status_step.h"

#include <algorithm>
#include <thread>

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
  // Each wait moves the server's clock by the time asked for and lets 1 ms of real time go by, so the
  // export program gets to run while a long limit costs no more than it needs.
  Loop loop{clock, [&clock](std::chrono::milliseconds d) {
              clock.advance(d);
              std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(1)));
            }};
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
