// The one server object: plain structs of server state, owned here, passed as Server& to every
// procedure. A test builds a fresh Server; two servers (primary and standby) can live side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/resolver.h"
#include "platform/serial.h"
#include "platform/settings_file.h"
#include "platform/socket.h"
#include "server/runtime/server_db.h"
#include "server/state/agent_state.h"
#include "server/state/comm_port_state.h"
#include "server/state/delivery_state.h"
#include "server/state/distribution_lists.h"
#include "server/state/event_list_state.h"
#include "server/state/ftp_upload_state.h"
#include "server/state/log_rows.h"
#include "server/state/modem_state.h"
#include "server/state/node_status_state.h"
#include "server/state/pending_lines.h"
#include "server/state/queue_state.h"
#include "server/state/sms_state.h"
#include "server/state/smtp_state.h"
#include "server/state/standby_link_state.h"
#include "server/state/stop_queue_state.h"
#include "server/state/syslog_state.h"
#include "server/state/trap_state.h"

namespace kestrova {

class EventLogSink;
struct InputDescription;

// Error convention state, published by the agent.
struct ErrorState {
  std::int16_t InternalErrorCount{};  // stops at 32767; reporting goes on
  std::string LastInternalError;      // "No internal execution error." after the start sequence
};

// Settings_General and Event_CheckInterval values the server holds. CheckInterval, DebugMode,
// BufferAllMessOffDuty and NotifyDutyListOnOff are reloaded after the console's change notice;
// DateFormat (Settings_General.UseDateFormat) only at start.
struct GeneralSettings {
  std::int16_t CheckInterval{};  // seconds
  std::string DebugMode;         // "No Debug", "Event Sources", ..., "Debug All"
  bool BufferAllMessOffDuty{};
  bool NotifyDutyListOnOff{};
  std::string DateFormat;        // "YYYY-MM-DD", "MM/DD/YYYY" or "DD/MM/YYYY"
};

// Trace writer state: writes that failed are counted here, never reported to the tracing caller.
struct TraceState {
  std::uint64_t WriteFailures{};
  std::string LastFailure;  // errno text and path of the last failed write
};

// Input dropped by a fixed bound since the last report, per kind ("Trap buffer", ...), with the part of
// them of one sort worth naming (the send requests among the traps); input that a bound or a locked
// database held back for the next check, per kind (the latest count of each); and errors reported once
// a check, per procedure: the first since the last report and how many came.
struct DropPart {
  std::string one, many;  // the sort, said of one and of many ("a send request", "send requests")
  std::uint64_t count{};
};
struct DropReport {
  std::map<std::string, std::uint64_t, std::less<>> counts;
  std::map<std::string, DropPart, std::less<>> parts;
  std::map<std::string, std::uint64_t, std::less<>> waiting;
  std::map<std::string, std::pair<Error, std::uint64_t>, std::less<>> errors;
};

// What the server is doing, as the agent publishes it (ActivityCode with ActivityText).
enum class Activity : std::int16_t {
  None = 0,            // loaded, before the start sequence
  Paused = 1,          // "Kestrova is Paused"
  Countdown = 2,       // "Countdown for next check ..."
  CheckingEvents = 3,  // "Checking for new events ..."
  DeviceWork = 4,      // device dialogue of the delivery routines and the SMS reader
  HandOver = 5,        // handing a message to one receiver
  Maintenance = 6,     // backup, remote backup, old log entries
  StandbyReplace = 7,  // standby replacing its database
};

// Values of RunState.
inline constexpr std::int16_t kRunStateRunning = 1;
inline constexpr std::int16_t kRunStatePaused = 2;
// Values of DbUpdated.
inline constexpr std::int16_t kDbChanged = 1;
inline constexpr std::int16_t kDbReloaded = 2;

// The calendar date of the last hourly step: a new day is a new date, whatever the hour.
struct CalendarDate {
  int year{}, month{}, day{};
  bool operator==(const CalendarDate&) const = default;
};

// State of the start sequence and the check cycle. Zero, False or empty when the process starts; the
// start sequence sets the values the comments give.
struct CycleState {
  std::string ConnectionString;     // the database file; non-empty once the start sequence has run
  std::int16_t RunState{};          // 1 running, 2 paused (0 before the start)
  std::int16_t Countdown{};         // seconds to the next check; CheckInterval at start
  Activity ActivityCode{};          // Countdown at start
  std::string ActivityText;         // "Countdown for next check ..." at start
  std::int16_t DbUpdated{};         // 2 at start; 1 when the console changed the configuration
  int LastHour{};                   // hour (0..23) of the last hourly step; the current hour at start
  CalendarDate LastCheckDate;       // date of the last hourly step; today at start
  std::string LastMinute;           // "HH:MM" of the last SMS step; the current minute at start
  std::int32_t PollCountdown{};     // keep-alive watchdog, seconds; PollMeTimeOut at start
  std::int16_t LastAlarmID{};       // last request-acknowledge alarm id; 900 at start
  WallTime StartTime{};             // taken before the inputs are opened (sysUpTime)
  std::string ProgramVersion;       // Settings_General.Version (sysDescr)
  bool LogsChanged{};               // cleared at each check; set by the alarm and ReqAck log writers
  bool DatabaseSentToBackup{};      // set by the transfer to the standby once it has completed
  std::string LastFtpReply;         // last reply text of the FTP client
  Loop::TimerId timer1{};           // the 5000 ms tick on the loop, 0 until the start sequence makes it
  bool Timer1Enabled{};             // timer1 is switched on
  bool CheckRunning{};              // a check is under way (its waits let events run)
  std::uint64_t CheckNumber{};      // checks started since the process started (the current one while CheckRunning)
  bool ReplaceAfterCheck{};         // a standby transfer closed during the check: replace at its end
  bool LogCountersResetDue{};       // the daily reset of the log counters failed in a way that may pass: each
                                    // check tries it again before it writes a log row, until it succeeds
};

// The agent's listener state flags: 0 before the opening, then 1 started or 2 not started (LogFileState
// is 1 from the start sequence on: the drop file needs no opening). Closing leaves them as they are.
// Each input's socket, kept settings and counters are in its own state struct (AgentState, TrapReceiver,
// CommPortInput, SysLogState, SmtpListener, SmsInputState, StandbyLinkState).
struct ListenerState {
  std::int16_t TrapReceiverState{}, CommPortState{}, LogFileState{}, SysLog1State{}, SysLog2State{},
      SmtpServerState{}, SmsServerState{};
  // The inputs opened so far, in the order of their first opening: the check reports their failed receives.
  std::vector<const InputDescription*> opened;
};

struct Server {
  // The server on its own loop (tests that do not drive timers).
  Server(Clock& clockRef, EventLogSink& eventLogRef, std::filesystem::path appPath)
      : clock(clockRef), eventLog(eventLogRef), AppPath(std::move(appPath)), ownLoop_(std::make_unique<Loop>(clockRef)),
        loop(*ownLoop_) {}
  // The server on the program's loop (the real run, and tests in simulated time).
  Server(Clock& clockRef, EventLogSink& eventLogRef, std::filesystem::path appPath, Loop& loopRef)
      : clock(clockRef), eventLog(eventLogRef), AppPath(std::move(appPath)), loop(loopRef) {}

  Clock& clock;            // wall and monotonic clock
  EventLogSink& eventLog;  // entries 101, 102, 106, 107
  std::filesystem::path AppPath;  // program folder; every server file lies in it

 private:
  std::unique_ptr<Loop> ownLoop_;

 public:
  Loop& loop;              // sockets, serial ports and timer1

  ServerDatabase database;  // the one connection to Kestrova.mdb (serverDb)
  ErrorState errors;
  IniSettings ini;
  GeneralSettings settings;
  TraceState traces;
  DropReport drops;
  // Rows of the event, alarm and action logs whose write failed in a way that may pass (a full disk, a
  // database locked by another program), by table: written first by the next write of their log.
  WaitingLogs waitingLogRows;
  EventList events;
  QueueStates queues;  // the queue files' taken copies, and the drop file's reading waiting to be recorded
  PendingLines pendingLines;  // lines for files whose lock another program held, written once it is free
  StopQueueTakeState stopQueueTake;  // the take of Stop_Queue.log in this run
  CycleState cycle;
  ListenerState listeners;  // the inputs' state flags the agent publishes
  CommPortInput commInput;  // serial alarm-panel input (its port is opened by ServiceOpen "commPort")
  AgentState agent;         // the SNMP agent: socket, kept settings, answer path, counts
  DeliveryState delivery;
  ModemState modem;  // the delivery's serial port commPortOut and its delays
  SmtpListener smtp;  // the SMTP listener: socket, kept settings, connection table, open connections
  SmsInputState sms;  // the SMS input's kept settings
  NodeStatusState nodeStatus;  // the hourly node-status run: export program runner and time limit
  DistributionState distribution;  // lists of the alarm distribution, buffered messages
  TrapReceiver traps;  // the SNMP trap receiver: socket, kept settings, trap buffer and definitions
  SysLogState sysLog;  // syslog buffer, the two listeners with their connections, forwarding
  StandbyLinkState standby;  // the standby link: the primary's transfer, the standby's listener and receiving side
  FtpUploadState ftpUpload;  // the upload of the log pages under way, beside the checks
  // Look-ups of the names of the peers the server connects to (mail servers, the FTP server, the
  // receivers of result traps and forwarded syslog messages, the standby), on threads of their own.
  NameLookups lookups;
};

}  // namespace kestrova
