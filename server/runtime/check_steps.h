// The procedures the check cycle and the start and stop sequences call from other subsystems, held in
// one table by the server. Each entry starts as a stub that does nothing and notes in Debug/Timer1.txt
// ("Debug All") that it is not available yet; the subsystem that builds a procedure puts it in with one
// line in server/runtime/assembly.cpp, and tests put recorders in.
#pragma once

#include <functional>
#include <string_view>

namespace kestrova {

struct Server;

struct CheckSteps {
  using Step = std::function<void(Server&)>;
  using Query = std::function<bool(const Server&)>;

  // ---- Check steps, in the order the check calls them ----
  Step SendMdbToBkSrv;                               // 2: primary, until the standby has the database
  Step ReadDb_Updates;                               // 3: after the console's change notice
  Step ProcessTestMessage;                           // 3
  Step ProcessSmtpMessage;                           // 4: SmtpMess.log exists
  Step ProcessSnmpMessage;                           // 5: SnmpMess.log exists
  std::function<void(Server&, bool discard)> ReadSms;  // 6: new minute with the SMS input open
  Step ProcessSmsCmd;                                // 6, 7
  Step ProcessReqAckLog;                             // 8: ReqAck.log exists
  Step WriteNmsPollAlarmToEventList;                 // 10: keep-alive alarm on a primary
  Step WriteSnmpTrapEventsToEventList;               // 11: trap receiver open
  Step WriteCommPortEventsToEventList;               // 12: serial input open
  Step WriteEventLogEventsToEventList;               // 13: Event.log exists
  Step WriteSysLogEventsToEventList;                 // 14: a syslog listener bound
  Step ProcessJourList;                              // 15: new hour
  Step ProcessBufferList;                            // 15
  Step BackupDatabase;                               // 15
  Step ProcessDailyTestMessage;                      // 15
  Step ProcessStatusSNMPc;                           // 15
  Step DeleteOldLogEntries;                          // 15: new day
  Step UpdateEventLog;                               // 16: the event list holds events
  Step SuppGroupCheck;                               // 16
  Step MakeSendList;                                 // 16
  Step ProcessSendList;                              // 16, 17
  Step SuppGroupCheck_Hq;                            // 17: always
  Step MakeSendList_Hq;                              // 17
  Step WebLogs;                                      // 18: LogsChanged
  Step FtpLogFiles;                                  // 18
  Step ReplaceDatabase;  // after the check: a standby transfer that was closed while the check ran

  // ---- Listener tests of the check and the start sequence ----
  Query TrapReceiverOpen;  // the trap receiver's local port is not 0
  Query CommPortOpen;      // the serial input's port is open
  Query SysLogBound;       // the local port of sysLog1 or sysLog2 is not 0
  Query DropFileWaiting;   // lines of an unfinished take of the drop file wait besides Event.log

  // ---- Start and stop sequence ----
  // Opens or closes one input: "snmpAgent", "snmpManager", "commPort", "sysLog1", "sysLog2",
  // "smtpServer", "smsServer", "backupServer". Reports its own failures and returns.
  std::function<void(Server&, std::string_view listener)> ServiceOpen;
  std::function<void(Server&, std::string_view listener)> ServiceClose;
  Step ReadDb_Trap;  // loads the trap definitions when the trap receiver is open
};

// Every entry a stub: steps trace "<time> <Name> is not available yet." to Debug/Timer1.txt and do
// nothing else; the listener and drop-file tests answer "not open" and "nothing waiting". The
// frame's own procedures (ReadDb_Updates, the drop file, the event log) are filled in by serverSteps() (server/runtime/assembly.h).
CheckSteps notAvailableSteps();

// The note of an entry that is not built yet: "<time> <name> is not available yet." in
// Debug/Timer1.txt ("Debug All" only).
void noteNotAvailable(Server& s, std::string_view name);

}  // namespace kestrova
