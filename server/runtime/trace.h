// Debug trace files in the program folder's Debug folder, switched on by DebugMode. Tracing never
// fails its caller: a write that fails is counted in TraceState and reported with the check's drops.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// Every trace file of the server. Each has its row in the table of trace.cpp, in this order (checked
// when compiled); Timer1 stays last.
enum class Trace {
  EventList,           // Debug/Event_List.txt              "Event Sources"
  EventSnmpTrap,       // Debug/Event_SnmpTrap.txt          "Event Sources"
  EventSyslogMess,     // Debug/Event_SyslogMess.txt        "Event Sources"
  EventCommPort,       // Debug/Event_CommPort.txt          "Event Sources"
  EventLogFile,        // Debug/Event_LogFile.txt           "Event Sources"
  EventSmtpMail,       // Debug/Event_SmtpMail.txt          "Event Sources"
  EventSmsCmd,         // Debug/Event_SmsCmd.txt            "Event Sources"
  SmtpLogFile,         // Debug/SMTP_LogFile.txt            "Event Sources"
  Task,                // Debug/Task.txt                    "Event Sources"
  Slist,               // Debug/slist.tmp                   "Event Sources"
  FilterProcess,       // Debug/Filter_Process.txt          "Filter Process"
  BuffMessList,        // Debug/BuffMess_List.txt           "Filter Process"
  ReqAck,              // Debug/ReqAck.txt                  "Filter Process"
  ModemCommunication,  // Debug/Modem_Communication.txt     "Modem Communication"
  BackupClient,        // Debug/BackupClient.txt            "Remote Backup"
  BackupServer,        // Debug/BackupServer.txt            "Remote Backup"
  FtpPut,              // Debug/FtpPut.txt                  "Ftp Communication"
  DbSnmpTraps,         // Debug/Db_SNMP_Traps.txt           "Debug All" only
  SendMailSMTP,        // Debug/SendMailSMTP.txt            "Debug All" only
  Timer1,              // Debug/Timer1.txt                  nothing writes it; cleared at the start
};

// An appended trace file is rolled over once it would pass this size: it becomes "<file>.1" (the
// previous "<file>.1" goes) and the trace goes on in a new file.
inline constexpr std::uintmax_t kTraceFileMaxBytes = 8 * 1024 * 1024;

// How a trace write treats the file that is there.
enum class TraceWrite { Append, Replace };

// The file name inside the Debug folder ("Event_List.txt").
std::string_view traceFileName(Trace kind);
// The full path: AppPath/Debug/<file>.
std::filesystem::path traceFilePath(const Server& s, Trace kind);
// Every trace kind, in table order (ClearDebugDir walks it).
std::span<const Trace> allTraces();

// True when DebugMode switches this trace on ("Debug All" switches on every one).
bool traceOn(const Server& s, Trace kind);

// Appends one line (ended by CR LF) when the trace is on. The modem trace renders control characters
// as "<NUL>" .. "<US>"; every other trace writes the text as it came. Creates Debug when missing.
void trace(Server& s, Trace kind, std::string_view line);
// Several lines in one open of the file; Replace writes the file anew.
void traceLines(Server& s, Trace kind, std::span<const std::string> lines, TraceWrite how = TraceWrite::Append);
void traceLines(Server& s, Trace kind, std::initializer_list<std::string_view> lines,
                TraceWrite how = TraceWrite::Append);

// Control characters 0..31 as "<NUL>", "<SOH>", ... "<US>"; all other bytes unchanged.
std::string renderControlChars(std::string_view data);

// Replaces every occurrence of each non-empty secret in text by "********", so a line that carries a
// password (a login command, a dialogue echo) can be traced. Passwords are never written in clear.
std::string maskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace kestrova
