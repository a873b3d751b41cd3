#include "server/runtime/assembly.h"

#include "server/intake/drop_file.h"
#include "server/intake/event_log.h"
#include "server/runtime/reload.h"

namespace kestrova {

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  t.DropFileWaiting = dropFileWaiting;
  t.WriteEventLogEventsToEventList = WriteEventLogEventsToEventList;
  t.UpdateEventLog = UpdateEventLog;
  return t;
}

}  // namespace kestrova
