// Syslog messages to events: the check drains the syslog buffer, reads each message's PRI and RFC 3164
// header, applies the address, severity, facility and message filters, formats node name and message
// as configured, forwards every accepted event as a trap and removes duplicates of the same check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/intake/event_list.h"
#include "server/intake/syslog_settings.h"
#include "server/runtime/server.h"

namespace kestrova {

// Severity texts, index = PRI mod 8, and facility texts, index = PRI div 8.
extern const std::array<std::string_view, 8> kSysLogSeverityTexts;
extern const std::array<std::string_view, 24> kSysLogFacilityTexts;

// A step of the check while a syslog listener is bound: takes the datagrams waiting on the UDP sockets
// into the syslog buffer, then drains the buffer into the event list. Reports its own failures.
void WriteSysLogEventsToEventList(Server& s);

// Facility and severity texts of a PRI. Below 0 or from 192 on, valid becomes false and both texts
// stay as they are; otherwise valid keeps the value the caller gave it.
void SyslogPriToText(std::int16_t pri, std::string& facility, std::string& severity, bool& valid);

// ---- The steps, for tests and the console's preview ----

// One buffered message after parsing.
struct SysLogParsed {
  std::string time, source;  // arrival time and sender address, from the buffer
  std::string host;          // from the RFC 3164 header; empty when none was parsed
  std::string facility, severity, message;
};

// Parses one buffered message; nothing for an empty text.
std::optional<SysLogParsed> parseSysLogMessage(const SysLogFilterSettings& f, std::string_view time,
                                               std::string_view source, std::string_view raw);
// The four filters (address, severity, facility, message text).
bool sysLogFilterPasses(Server& s, const SysLogFilterSettings& f, const SysLogParsed& m);
// Event priority of a severity text ("2 - Critical" -> "2 - Major").
std::string sysLogPriority(std::string_view severity);
// The event of an accepted message: time, priority, node name and message as configured, source "Syslog".
Event sysLogEvent(const SysLogFilterSettings& f, const SysLogParsed& m);
// Removes every later event equal in message, node name and priority to a syslog event before it.
void removeSysLogDuplicates(Server& s);

// The number at the start of a text, blanks anywhere in it ignored: sign, digits, decimal point and
// exponent, as far as they read as a number; a text without leading digits reads as 0.
double leadingNumber(std::string_view text);

}  // namespace kestrova
