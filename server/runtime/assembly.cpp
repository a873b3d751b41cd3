#include "server/runtime/assembly.h"

#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/event_log.h"
#include "server/intake/syslog_events.h"
#include "server/intake/syslog_receiver.h"
#include "server/runtime/reload.h"

namespace kestrova {

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  t.DropFileWaiting = dropFileWaiting;
  t.WriteEventLogEventsToEventList = WriteEventLogEventsToEventList;
  t.UpdateEventLog = UpdateEventLog;
  t.CommPortOpen = commPortInputOpen;
  t.WriteCommPortEventsToEventList = WriteCommPortEventsToEventList;
  t.WriteSysLogEventsToEventList = WriteSysLogEventsToEventList;
  t.SysLogBound = sysLogBound;
  return t;
}

}  // namespace kestrova
