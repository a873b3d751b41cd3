/*
 * Publishes the log pages once through a real server object whose event log is recorded in memory,
 * and turns each recorded event into a failure text.
 */
#include "web_server_publication.h"

#include "fakes/recording_event_log.h"
#include "platform/clock.h"
#include "server/maintenance/web_logs.h"
#include "server/runtime/server.h"
#include "server/runtime/server_db.h"

namespace kestrova {

bool runServerWebLogs(const std::string& folder, std::string& errors) {
  SystemClock clock;
  RecordingEventLog log;
  Server server(clock, log, folder);
  WebLogs(server);
  // Closed before the log is read, so an event recorded while closing also fails the run.
  closeServerDb(server);
  // Appends without clearing: text already in errors on entry makes the result false.
  for (const RecordedEvent& e : log.entries) errors += e.text + "\n";
  return errors.empty();
}

}  // namespace kestrova
