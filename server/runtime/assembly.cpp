#include "server/runtime/assembly.h"

#include "server/intake/comm_port_input.h"
#include "server/delivery/test_message.h"
#include "server/intake/drop_file.h"
#include "server/intake/event_log.h"
#include "server/runtime/listeners.h"
#include "server/runtime/reload.h"

namespace kestrova {

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  t.ProcessTestMessage = ProcessTestMessage;
  t.DropFileWaiting = dropFileWaiting;
  t.WriteEventLogEventsToEventList = WriteEventLogEventsToEventList;
  t.UpdateEventLog = UpdateEventLog;
  t.ServiceOpen = ServiceOpen;
  t.ServiceClose = ServiceClose;
  t.TrapReceiverOpen = TrapReceiverOpen;
  t.SysLogBound = SysLogBound;
  t.CommPortOpen = commPortInputOpen;
  t.WriteCommPortEventsToEventList = WriteCommPortEventsToEventList;
  return t;
}

ListenerHandlers serverInputs() {
  ListenerHandlers h = notAvailableInputs();
  h.CommPortConfigure = setCommPortFormat;
  return h;
}

}  // namespace kestrova
