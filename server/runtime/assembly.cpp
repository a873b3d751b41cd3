#include "server/runtime/assembly.h"

#include "server/intake/comm_port_input.h"
#include "server/delivery/test_message.h"
#include "server/intake/drop_file.h"
#include "server/intake/event_log.h"
#include "server/intake/node_status.h"
#include "server/runtime/agent.h"
#include "server/runtime/keepalive.h"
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
  t.WriteNmsPollAlarmToEventList = WriteNmsPollAlarmToEventList;
  // The agent's own opening until the listener opening takes it over; the other inputs stay stubs.
  t.ServiceOpen = [stub = t.ServiceOpen](Server& s, std::string_view listener) {
    listener == "snmpAgent" ? openAgent(s) : stub(s, listener);
  };
  t.ServiceClose = [stub = t.ServiceClose](Server& s, std::string_view listener) {
    listener == "snmpAgent" ? closeAgent(s) : stub(s, listener);
  };
  return t;
}

}  // namespace kestrova
