#include "server/runtime/assembly.h"

#include "server/intake/drop_file.h"
#include "server/intake/event_log.h"
#include "server/runtime/listeners.h"
#include "server/runtime/reload.h"

namespace kestrova {

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  t.DropFileWaiting = dropFileWaiting;
  t.WriteEventLogEventsToEventList = WriteEventLogEventsToEventList;
  t.UpdateEventLog = UpdateEventLog;
  t.ServiceOpen = ServiceOpen;
  t.ServiceClose = ServiceClose;
  t.TrapReceiverOpen = TrapReceiverOpen;
  t.CommPortOpen = CommPortOpen;
  t.SysLogBound = SysLogBound;
  return t;
}

}  // namespace kestrova
