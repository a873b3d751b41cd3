// The one server object: plain structs of server state, owned here, passed as Server& to every
// procedure. A test builds a fresh Server; two servers (primary and standby) can live side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "server/intake/event_list.h"
#include "server/intake/syslog_state.h"

namespace kestrova {

// Error convention state, published by the agent.
struct ErrorState {
  std::int16_t InternalErrorCount{};  // stops at 32767; reporting goes on
  std::string LastInternalError;      // "No internal execution error." after the start sequence
};

// Variables of the settings file Kestrova.ini, read once at start (defaults before the file is read).
struct IniSettings {
  bool ReadSmsCmd{false};
  bool SmtpServerMultiHomed{false};
  bool PrimarySystem{true};
  std::string DbConnStringSql;
  std::map<int, std::string> CommDevices;  // COMn=device lines: n -> device path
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

// Input dropped by a fixed bound since the last report, per kind ("Trap buffer", ...).
struct DropReport {
  std::map<std::string, std::uint64_t, std::less<>> counts;
};

struct Server {
  Server(Clock& clockRef, EventLogSink& eventLogRef, std::filesystem::path appPath)
      : clock(clockRef), eventLog(eventLogRef), AppPath(std::move(appPath)) {}

  Clock& clock;            // wall and monotonic clock
  EventLogSink& eventLog;  // entries 101, 102, 106, 107
  std::filesystem::path AppPath;  // program folder; every server file lies in it

  ErrorState errors;
  IniSettings ini;
  GeneralSettings settings;
  TraceState traces;
  DropReport drops;
  EventList events;
  SysLogState sysLog;  // syslog buffer, listeners, forwarding
  // Later parts of the server add their state structs here (cycle, event list, listeners, ...).
};

}  // namespace kestrova
