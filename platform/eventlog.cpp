#include "platform/eventlog.h"

#include <syslog.h>

namespace kestrova {

std::string eventLogLine(EventId id, std::string_view text) {
  std::string line = "[";
  line += std::to_string(static_cast<int>(id));
  line += ']';
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  return line;
}

SyslogEventLog::SyslogEventLog() { openlog("KestrovaSrv", LOG_PID | LOG_NDELAY, LOG_DAEMON); }

SyslogEventLog::~SyslogEventLog() { closelog(); }

void SyslogEventLog::write(EventType type, EventId id, std::string_view text) {
  int priority = LOG_INFO;
  if (type == EventType::Error) priority = LOG_ERR;
  if (type == EventType::Warning) priority = LOG_WARNING;
  const std::string line = eventLogLine(id, text);
  // The text is data, never a format.
  syslog(LOG_DAEMON | priority, "%s", line.c_str());
}

}  // namespace kestrova
