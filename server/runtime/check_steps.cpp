#include "server/runtime/check_steps.h"

#include <string>

#include "server/runtime/listeners.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

CheckSteps::Step stub(std::string_view name) {
  return [name](Server& s) { noteNotAvailable(s, name); };
}

}  // namespace

void noteNotAvailable(Server& s, std::string_view name) {
  if (!traceOn(s, Trace::Timer1)) return;
  std::string line = formatDateTime(localNow(s.clock));
  line += ' ';
  line += name;
  line += " is not available yet.";
  trace(s, Trace::Timer1, line);
}

CheckSteps notAvailableSteps() {
  CheckSteps t;
  t.WritePendingLogRows = stub("WritePendingLogRows");
  t.SendMdbToBkSrv = stub("SendMdbToBkSrv");
  t.ReadDb_Updates = stub("ReadDb_Updates");
  t.CheckResultTrapTarget = stub("CheckResultTrapTarget");
  t.ProcessTestMessage = stub("ProcessTestMessage");
  t.ProcessSmtpMessage = stub("ProcessSmtpMessage");
  t.ProcessSnmpMessage = stub("ProcessSnmpMessage");
  t.ReadSms = [](Server& s, bool) { noteNotAvailable(s, "ReadSms"); };
  t.ProcessSmsCmd = stub("ProcessSmsCmd");
  t.ProcessReqAckLog = stub("ProcessReqAckLog");
  t.WriteNmsPollAlarmToEventList = stub("WriteNmsPollAlarmToEventList");
  t.WriteSnmpTrapEventsToEventList = stub("WriteSnmpTrapEventsToEventList");
  t.WriteCommPortEventsToEventList = stub("WriteCommPortEventsToEventList");
  t.WriteEventLogEventsToEventList = stub("WriteEventLogEventsToEventList");
  t.WriteSysLogEventsToEventList = stub("WriteSysLogEventsToEventList");
  t.ProcessJourList = stub("ProcessJourList");
  t.ProcessBufferList = stub("ProcessBufferList");
  t.BackupDatabase = stub("BackupDatabase");
  t.ProcessDailyTestMessage = stub("ProcessDailyTestMessage");
  t.ProcessStatusSNMPc = stub("ProcessStatusSNMPc");
  t.DeleteOldLogEntries = stub("DeleteOldLogEntries");
  t.UpdateEventLog = stub("UpdateEventLog");
  t.FinishDropFileTake = stub("FinishDropFileTake");
  t.SuppGroupCheck = stub("SuppGroupCheck");
  t.MakeSendList = stub("MakeSendList");
  t.ProcessSendList = stub("ProcessSendList");
  t.NextSendRound = [](Server&) { return false; };
  t.SuppGroupCheck_Hq = stub("SuppGroupCheck_Hq");
  t.MakeSendList_Hq = stub("MakeSendList_Hq");
  t.WebLogs = stub("WebLogs");
  t.FtpLogFiles = stub("FtpLogFiles");
  t.ReplaceDatabase = stub("ReplaceDatabase");
  t.TrapReceiverOpen = [](const Server&) { return false; };
  t.CommPortOpen = [](const Server&) { return false; };
  t.SysLogBound = [](const Server&) { return false; };
  t.DropFileWaiting = [](const Server&) { return false; };
  t.ServiceOpen = [](Server& s, const InputDescription& input) {
    noteNotAvailable(s, "ServiceOpen " + std::string(input.name));
  };
  t.ServiceClose = [](Server& s, const InputDescription& input) {
    noteNotAvailable(s, "ServiceClose " + std::string(input.name));
  };
  t.ReadDb_Trap = stub("ReadDb_Trap");
  return t;
}

}  // namespace kestrova
