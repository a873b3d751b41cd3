#include "platform/eventlog.h"

#include <syslog.h>

#include "platform/text.h"

namespace kestrova {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void appendEscaped(std::string& out, std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
  }
}

}  // namespace

std::string eventLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decodeUtf8At(text, pos);
    const std::string_view bytes = text.substr(pos, c.len);
    pos += c.len;
    if (c.cp == U'\r' || c.cp == U'\n') out += ' ';
    else if (c.cp >= kStrayByte || isControl(c.cp)) appendEscaped(out, bytes);
    else out += bytes;
  }
  return out;
}

std::string eventLogLine(EventId id, std::string_view text) {
  std::string line = "[";
  line += std::to_string(static_cast<int>(id));
  line += ']';
  if (!text.empty()) {
    line += ' ';
    line += eventLogText(text);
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
