#include "journal_server_step.h"

#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/clock.h"
#include "server/distribution/duty_journal.h"
#include "server/runtime/server.h"
#include "server/runtime/server_db.h"

namespace kestrova {

bool runJournalStepAt(const std::string& folder, const std::string& dateFormat, int year, int month, int day,
                      int hour, std::string& errors) {
  ManualClock clock;
  RecordingEventLog log;
  Server server(clock, log, folder);
  server.settings.DateFormat = dateFormat;
  clock.setLocal(year, month, day, hour);
  ProcessJourList(server);
  closeServerDb(server);
  for (const RecordedEvent& e : log.withId(EventId::ProcError)) errors += e.text + "\n";
  return errors.empty();
}

}  // namespace kestrova
