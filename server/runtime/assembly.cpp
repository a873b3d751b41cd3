#include "server/runtime/assembly.h"

#include "server/intake/comm_port_input.h"
#include "server/delivery/test_message.h"
#include "server/intake/drop_file.h"
#include "server/intake/event_log.h"
#include "server/intake/node_status.h"
#include "server/runtime/reload.h"

namespace kestrova {

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  t.ProcessTestMessage = ProcessTestMessage;
  t.DropFileWaiting = dropFileWaiting;
  t.WriteEventLogEventsToEventList = WriteEventLogEventsToEventList;
  t.UpdateEventLog = UpdateEventLog;
  t.CommPortOpen = commPortInputOpen;
  t.WriteCommPortEventsToEventList = WriteCommPortEventsToEventList;
  t.ProcessStatusSNMPc = ProcessStatusSNMPc;
  return t;
}

}  // namespace kestrova
