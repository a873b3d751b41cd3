#include "server/runtime/assembly.h"

#include "server/distribution/dispatch.h"
#include "server/distribution/matching.h"
#include "server/distribution/send_list.h"
#include "server/intake/comm_port_input.h"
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
  t.CommPortOpen = commPortInputOpen;
  t.WriteCommPortEventsToEventList = WriteCommPortEventsToEventList;
  t.SuppGroupCheck = SuppGroupCheck;
  t.MakeSendList = MakeSendList;
  t.ProcessSendList = ProcessSendList;
  t.MakeSendList_Hq = MakeSendList_Hq;  // SuppGroupCheck_Hq comes with the hold-queue processing
  return t;
}

}  // namespace kestrova
