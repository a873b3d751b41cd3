#include "server/app/assembly.h"

#include "server/app/agent.h"
#include "server/app/keepalive.h"
#include "server/delivery/sms_read.h"
#include "server/distribution/buffer_delivery.h"
#include "server/distribution/daily_test.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/duty_journal.h"
#include "server/distribution/hold_queue.h"
#include "server/distribution/matching.h"
#include "server/distribution/req_ack.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/distribution/send_requests.h"
#include "server/distribution/sms_commands.h"
#include "server/distribution/test_message.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/node_status.h"
#include "server/intake/smtp_listener.h"
#include "server/intake/syslog_events.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/alarm_log.h"
#include "server/logs/event_log.h"
#include "server/maintenance/backup_database.h"
#include "server/maintenance/ftp_upload.h"
#include "server/maintenance/old_log_entries.h"
#include "server/maintenance/standby_backup.h"
#include "server/maintenance/standby_primary.h"
#include "server/maintenance/web_logs.h"
#include "server/runtime/reload.h"
#include "server/runtime/server.h"

namespace kestrova {

void assembleServer(Server& s) {
  s.steps = serverSteps();
  s.agent.send = [&s](const Endpoint& to, std::string_view bytes) { return agentSocket(s).sendTo(bytes, to); };
  // The result traps go out through the agent's socket too, while it is open.
  s.distribution.agentSocket = &agentSocket(s);
}

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  t.ProcessTestMessage = ProcessTestMessage;
  t.ProcessSmtpMessage = ProcessSmtpMessage;
  t.ProcessSnmpMessage = ProcessSnmpMessage;
  t.DropFileWaiting = dropFileWaiting;
  t.WriteEventLogEventsToEventList = WriteEventLogEventsToEventList;
  t.UpdateEventLog = UpdateEventLog;
  t.FinishDropFileTake = FinishDropFileTake;
  t.WritePendingLogRows = WritePendingLogRows;
  t.ServiceOpen = openInput;
  t.ServiceClose = closeInput;
  t.TrapReceiverOpen = TrapReceiverOpen;
  t.SysLogBound = SysLogBound;
  t.CommPortOpen = commPortInputOpen;
  t.WriteCommPortEventsToEventList = WriteCommPortEventsToEventList;
  t.ProcessStatusSNMPc = ProcessStatusSNMPc;
  t.SuppGroupCheck = SuppGroupCheck;
  t.MakeSendList = MakeSendList;
  t.ProcessSendList = ProcessSendList;
  t.NextSendRound = NextSendRound;
  t.SuppGroupCheck_Hq = SuppGroupCheck_Hq;
  t.MakeSendList_Hq = MakeSendList_Hq;
  t.ProcessReqAckLog = ProcessReqAckLog;
  t.WriteSnmpTrapEventsToEventList = WriteSnmpTrapEventsToEventList;
  t.ReadDb_Trap = ReadDb_Trap;
  t.CheckResultTrapTarget = CheckResultTrapTarget;
  t.WriteSysLogEventsToEventList = WriteSysLogEventsToEventList;
  t.WriteNmsPollAlarmToEventList = WriteNmsPollAlarmToEventList;
  t.ProcessJourList = ProcessJourList;
  t.ProcessBufferList = ProcessBufferList;
  t.ProcessDailyTestMessage = ProcessDailyTestMessage;
  t.SendMdbToBkSrv = SendMdbToBkSrv;
  t.BackupDatabase = BackupDatabase;
  t.ReplaceDatabase = replaceAfterCheck;
  t.DeleteOldLogEntries = DeleteOldLogEntries;
  t.WebLogs = WebLogs;
  t.ReadSms = ReadSms;
  t.ProcessSmsCmd = ProcessSmsCmd;
  t.FtpLogFiles = FtpLogFiles;
  return t;
}

}  // namespace kestrova
