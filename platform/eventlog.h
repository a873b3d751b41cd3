// The server's event log: entries 101/102/106/107 with their type and text, written to syslog (the
// local socket, /dev/log unless $KESTROVA_SYSLOG_SOCKET names another) in production and to a
// recording sink in tests.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace kestrova {

// Entry types of the event log, with the numbers they are stored and published as.
enum class EventType { Error = 1, Warning = 2, Information = 4 };

// Entry ids of the event log.
enum class EventId {
  ServiceStarted = 101,  // end of the start sequence, no text of its own
  ServiceStopped = 102,  // end of the stop sequence, no text of its own
  ProcError = 106,       // error convention: "[" number "] " description " (Module: " name ")"
  Notice = 107,          // information and warnings
};

// Where event-log entries go. Writing never fails its caller.
class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  virtual void write(EventType type, EventId id, std::string_view text) = 0;
};

// What an entry without a text of its own means, for a reader of syslog or of a copy: "Kestrova Service
// started" for 101, "Kestrova Service stopped" for 102; empty for the others.
std::string_view eventLogMeaning(EventId id);

// The text an entry carries in syslog and in its copies: the id in brackets, then the text ("[106] [5]
// ... (Module: X)") as eventLogText shows it, or, for an entry without one, what it means ("[101]
// Kestrova Service started").
std::string eventLogLine(EventId id, std::string_view text);

// An entry's text as every sink shows it, one line that cannot drive a terminal: a text may hold what a
// peer sent (an FTP server's reply, a device's answer), so each byte of a control character (C0, DEL,
// C1) and each byte that is no part of a UTF-8 character is written as "\x" and two hex digits ("\x1b");
// a line break (CR, LF) becomes a blank. Every other character stays as it is.
std::string eventLogText(std::string_view text);

// The local syslog socket: $KESTROVA_SYSLOG_SOCKET when set and not empty (tests point it at a socket
// of their own, or at none), else /dev/log.
inline constexpr std::string_view kDefaultSyslogSocket = "/dev/log";
std::string syslogSocketPath();

// The message a syslog daemon takes for an entry, as syslog(3) sends it: "<PRI>Mmm dd hh:mm:ss
// KestrovaSrv[pid]: " and the entry's line; facility daemon, Error -> err, Warning -> warning,
// Information -> info; `local` is the time as broken down in local time.
std::string syslogMessage(EventType type, EventId id, std::string_view text, const struct tm& local, long pid);

// The event log in syslog, as syslog(3) writes it (ident "KestrovaSrv", facility daemon) but through a
// socket path of its own choosing: connects on construction (a datagram socket, else a stream one),
// and when the socket was not there or the daemon has since restarted, connects again at the next entry.
// An entry the daemon cannot take within a moment is dropped: the loop never waits on it.
class SyslogEventLog final : public EventLogSink {
 public:
  explicit SyslogEventLog(std::string socketPath = syslogSocketPath());
  SyslogEventLog(const SyslogEventLog&) = delete;
  SyslogEventLog& operator=(const SyslogEventLog&) = delete;
  void write(EventType type, EventId id, std::string_view text) override;

  const std::string& socketPath() const { return path_; }
  // Whether the socket took the connection when the log was made; else why not ("No such file or
  // directory").
  bool reachedAtStart() const { return reachedAtStart_; }
  const std::string& startFailure() const { return startFailure_; }

 private:
  // Connects when not connected; false (and the reason in `failure`) when the socket cannot be reached.
  bool connect(std::string& failure);
  enum class Sent { Yes, Busy, Broken };
  Sent send(const std::string& message);

  std::string path_;
  std::mutex lock_;  // entries may come from more than one thread
  Fd fd_;
  bool stream_{};
  bool reachedAtStart_{};
  std::string startFailure_;
};

}  // namespace kestrova
