// The server's event log: entries 101/102/106/107 with their type and text, written to syslog(3)
// in production and to a recording sink in tests.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Entry types of the event log, with the numbers they are stored and published as.
enum class EventType { Error = 1, Warning = 2, Information = 4 };

// Entry ids of the event log.
enum class EventId {
  ServiceStarted = 101,  // end of the start sequence, no text
  ServiceStopped = 102,  // end of the stop sequence, no text
  ProcError = 106,       // error convention: "[" number "] " description " (Module: " name ")"
  Notice = 107,          // information and warnings
};

// Where event-log entries go. Writing never fails its caller.
class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  virtual void write(EventType type, EventId id, std::string_view text) = 0;
};

// The text an entry carries in syslog and in its copies: the id in brackets, then the text ("[106] [5]
// ... (Module: X)") as eventLogText shows it.
std::string eventLogLine(EventId id, std::string_view text);

// An entry's text as every sink shows it, one line that cannot drive a terminal: a text may hold what a
// peer sent (an FTP server's reply, a device's answer), so each byte of a control character (C0, DEL,
// C1) and each byte that is no part of a UTF-8 character is written as "\x" and two hex digits ("\x1b");
// a line break (CR, LF) becomes a blank. Every other character stays as it is.
std::string eventLogText(std::string_view text);

// syslog(3) with ident "KestrovaSrv" and facility daemon; Error -> LOG_ERR, Warning -> LOG_WARNING,
// Information -> LOG_INFO. Opens the log on construction and closes it on destruction.
class SyslogEventLog final : public EventLogSink {
 public:
  SyslogEventLog();
  ~SyslogEventLog() override;
  SyslogEventLog(const SyslogEventLog&) = delete;
  SyslogEventLog& operator=(const SyslogEventLog&) = delete;
  void write(EventType type, EventId id, std::string_view text) override;
};

}  // namespace kestrova
