// The procedures the check cycle and the start and stop sequences call from other subsystems, held in
// one table by the server. Each entry starts as a stub that does nothing and notes in Debug/Timer1.txt
// ("Debug All") that it is not available yet; the subsystem that builds a procedure puts it in with one
// line in server/app/assembly.cpp, and tests put recorders in.
#pragma once

#include <functional>
#include <string_view>

namespace kestrova {

struct Server;
struct InputDescription;

struct CheckSteps {
  using Step = std::function<void(Server&)>;
  using Query = std::function<bool(const Server&)>;

  // ---- Check steps, in the order the check calls them ----
  Step WritePendingLogRows;                          // log rows that found the database locked
  Step SendMdbToBkSrv;                               // primary, until the standby has the database
  Step ReadDb_Updates;                               // after the console's change notice
  Step ProcessTestMessage;                           // right after ReadDb_Updates
  Step ProcessSmtpMessage;                           // SmtpMess.log exists
  Step ProcessSnmpMessage;                           // SnmpMess.log exists
  std::function<void(Server&, bool discard)> ReadSms;  // new minute with the SMS input open
  Step ProcessSmsCmd;                                // new minute, after ReadSms or alone (ReadSmsCmd)
  Step ProcessReqAckLog;                             // ReqAck.log exists
  Step WriteNmsPollAlarmToEventList;                 // keep-alive alarm on a primary
  Step WriteSnmpTrapEventsToEventList;               // trap receiver open
  Step WriteCommPortEventsToEventList;               // serial input open
  Step WriteEventLogEventsToEventList;               // Event.log exists
  Step WriteSysLogEventsToEventList;                 // a syslog listener bound
  Step ProcessJourList;                              // new hour
  Step ProcessBufferList;                            // new hour
  Step BackupDatabase;                               // new hour
  Step ProcessDailyTestMessage;                      // new hour
  Step ProcessStatusSNMPc;                           // new hour
  Step DeleteOldLogEntries;                          // new hour of a new day
  Step UpdateEventLog;                               // the event list holds events
  Step FinishDropFileTake;                           // always: the read drop-file lines are set done
  Step SuppGroupCheck;                               // the event list holds events
  Step MakeSendList;                                 // the event list holds events
  Step ProcessSendList;                              // the event list holds events; again after MakeSendList_Hq
  // After each ProcessSendList: puts the next 100 rows of the list into the send list; false when none wait.
  std::function<bool(Server&)> NextSendRound;
  Step SuppGroupCheck_Hq;                            // always
  Step MakeSendList_Hq;                              // always
  Step WebLogs;                                      // LogsChanged
  Step FtpLogFiles;                                  // LogsChanged
  Step ReplaceDatabase;  // after the check: a standby transfer that was closed while the check ran

  // ---- Listener tests of the check and the start sequence ----
  Query TrapReceiverOpen;  // the trap receiver's local port is not 0
  Query CommPortOpen;      // the serial input's port is open
  Query SysLogBound;       // the local port of sysLog1 or sysLog2 is not 0
  Query DropFileWaiting;   // lines of an unfinished take of the drop file wait besides Event.log

  // ---- Start and stop sequence ----
  // Opens or closes one input as its module describes it (openInput, closeInput). Reports its own
  // failures and returns.
  std::function<void(Server&, const InputDescription& input)> ServiceOpen;
  std::function<void(Server&, const InputDescription& input)> ServiceClose;
  Step ReadDb_Trap;  // loads the trap definitions when the trap receiver is open
  // Reports (107) result traps aimed at the server's own trap receiver, which are not sent; at the start
  // and after ReadDb_Updates.
  Step CheckResultTrapTarget;
};

// Every entry a stub: steps trace "<time> <Name> is not available yet." to Debug/Timer1.txt and do
// nothing else; the listener and drop-file tests answer "not open" and "nothing waiting". The
// frame's own procedures (ReadDb_Updates, the drop file, the event log) are filled in by serverSteps() (server/app/assembly.h).
CheckSteps notAvailableSteps();

// The note of an entry that is not built yet: "<time> <name> is not available yet." in
// Debug/Timer1.txt ("Debug All" only).
void noteNotAvailable(Server& s, std::string_view name);

}  // namespace kestrova
