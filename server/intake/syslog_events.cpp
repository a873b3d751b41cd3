#include "server/intake/syslog_events.h"

#include <cmath>
#include <vector>

#include "db/database.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/intake/syslog_forward.h"
#include "server/intake/syslog_receiver.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/group_match.h"
#include "server/runtime/trace.h"
#include "server/runtime/wildcard.h"

namespace kestrova {

const std::array<std::string_view, 8> kSysLogSeverityTexts{
    "0 - Emergency", "1 - Alert", "2 - Critical", "3 - Error", "4 - Warning", "5 - Notice", "6 - Informational",
    "7 - Debug"};

const std::array<std::string_view, 24> kSysLogFacilityTexts{
    "0 - Kernel",   "1 - User",     "2 - Mail",     "3 - Daemon",   "4 - Auth",     "5 - Syslog",
    "6 - Lpr",      "7 - News",     "8 - UUCP",     "9 - Cron",     "10 - System0", "11 - System1",
    "12 - System2", "13 - System3", "14 - System4", "15 - System5", "16 - Local0",  "17 - Local1",
    "18 - Local2",  "19 - Local3",  "20 - Local4",  "21 - Local5",  "22 - Local6",  "23 - Local7"};

namespace {

constexpr std::string_view kSysLogEventsProcedure = "WriteSysLogEventsToEventList";
constexpr std::size_t npos = std::u32string::npos;

// The priority of each severity, index = severity number.
constexpr std::array<std::string_view, 8> kPriorityOfSeverity{"1 - Critical", "1 - Critical", "2 - Major",
                                                              "3 - Minor",    "4 - Warning",  "5 - Normal",
                                                              "5 - Normal",   "5 - Normal"};

std::u32string_view tail(std::u32string_view s, std::size_t from) { return from >= s.size() ? std::u32string_view() : s.substr(from); }

// The number at the start of the first n characters of a text.
double numberOfFirst(std::string_view text, std::size_t n) { return leadingNumber(leftChars(text, n)); }

// The part of a facility or severity text after its first "-" and the character following it.
std::string nameAfterDash(std::string_view text) {
  const std::u32string t = toCodePoints(text);
  const std::size_t dash = t.find(U'-');
  const std::size_t from = dash == npos ? 1 : dash + 2;
  return fromCodePoints(tail(t, from));
}

bool compareWith(Server& s, std::string_view text, std::string_view pattern, CompareMode mode) {
  return mode == CompareMode::Binary ? StringCompareBin(s, text, pattern) : StringCompareText(s, text, pattern);
}

// A value list filter: "=" passes on a match with any pattern joined by "<OR>", "!=" passes when no
// pattern joined by "<AND>" matches; another operator is "=" over a list joined by "<AND>". A list
// without a non-empty pattern lets nothing pass.
bool listFilter(Server& s, std::string_view op, std::string_view list, std::string_view text, CompareMode mode) {
  const SplitParts parts = SplitUp(s, list, op == "=" ? "<OR>" : "<AND>");
  bool anyPattern = false, matched = false;
  for (const std::string& pattern : parts) {
    if (pattern.empty()) continue;
    anyPattern = true;
    if (compareWith(s, text, pattern, mode)) {
      matched = true;
      break;
    }
  }
  if (!anyPattern) return false;
  return op == "!=" ? !matched : matched;
}

bool rangeFilter(std::string_view op, double value, double limit) {
  if (op == "<=") return value <= limit;
  if (op == "=") return value == limit;
  if (op == ">=") return value >= limit;
  return false;
}

void traceSysLogEvents(Server& s) {
  if (s.events.count() > 0) traceEventList(s, "Syslog Messages", kSourceSyslog);
}

}  // namespace

double leadingNumber(std::string_view text) {
  std::string digits;  // the number's characters without blanks, in strtod's form
  bool seenDigit = false, seenPoint = false, inExponent = false, exponentDigit = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if ((c == '+' || c == '-') && digits.empty()) {
      digits += c;
    } else if (c >= '0' && c <= '9') {
      digits += c;
      (inExponent ? exponentDigit : seenDigit) = true;
    } else if (c == '.' && !seenPoint && !inExponent) {
      digits += c;
      seenPoint = true;
    } else if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && seenDigit && !inExponent) {
      digits += 'e';
      inExponent = true;
    } else if ((c == '+' || c == '-') && inExponent && digits.back() == 'e') {
      digits += c;
    } else {
      break;
    }
  }
  if (inExponent && !exponentDigit) digits.erase(digits.find('e'));
  if (!seenDigit) return 0;
  return std::strtod(digits.c_str(), nullptr);
}

void SyslogPriToText(std::int16_t pri, std::string& facility, std::string& severity, bool& valid) {
  if (pri < 0 || pri >= 192) {
    valid = false;
    return;
  }
  severity = std::string(kSysLogSeverityTexts[static_cast<std::size_t>(pri % 8)]);
  facility = std::string(kSysLogFacilityTexts[static_cast<std::size_t>(pri / 8)]);
}

std::optional<SysLogParsed> parseSysLogMessage(const SysLogFilterSettings& f, std::string_view time,
                                               std::string_view source, std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  SysLogParsed m;
  m.time = std::string(time);
  m.source = std::string(source);
  const std::u32string r = toCodePoints(raw);
  const std::size_t maxLen = f.ModMaxLen > 0 ? static_cast<std::size_t>(f.ModMaxLen) : 0;

  // PRI: "<" and a ">" at position 2 to 5.
  bool valid = false;
  std::size_t close = npos;
  if (r[0] == U'<') {
    close = r.find(U'>', 1);
    if (close != npos && close <= 4) {
      const double pri = std::nearbyint(leadingNumber(fromCodePoints(r.substr(1, close - 1))));
      valid = true;
      if (pri < 0 || pri >= 192) {
        valid = false;
      } else {
        SyslogPriToText(static_cast<std::int16_t>(pri), m.facility, m.severity, valid);
      }
    }
  }

  if (!valid) {  // default path: the whole text, no header parsing
    m.facility = f.ModDefFacility;
    m.severity = f.ModDefPriority;
    m.message = fromCodePoints(trimBlanks(std::u32string_view(r).substr(0, maxLen)));
    return m;
  }

  std::u32string msg = trimBlanks(tail(r, close + 1).substr(0, maxLen));

  // RFC 3164 header "Mmm dd hh:mm:ss host ": the first ":" at position 10, a blank at 16.
  if (f.ModParse3164 && msg.find(U':') == 9 && msg.find(U' ', 10) == 15) {
    const std::size_t hostEnd = msg.find(U' ', 16);
    if (hostEnd != npos) {
      m.host = fromCodePoints(std::u32string_view(msg).substr(16, hostEnd - 16));
      std::u32string rest = trimBlanks(tail(msg, hostEnd + 1));
      msg = f.ModRemoveDAT ? rest : msg.substr(0, 16) + rest;
    } else if (f.ModRemoveDAT) {
      msg = trimBlanks(tail(msg, 16));
    }
  }

  // Embedded prefix of Local6/Local7 senders: "<counter>: %TOKEN: text" keeps only the text.
  const double facilityNumber = numberOfFirst(m.facility, 2);
  if (f.ModRemoveDAT && (facilityNumber == 22 || facilityNumber == 23)) {
    const std::size_t prefix = msg.find(U": %");
    if (prefix != npos && prefix <= 18) {
      const std::size_t blank = msg.find(U' ', prefix + 2);
      if (blank != npos) msg = msg.substr(blank + 1);
    }
  }
  m.message = fromCodePoints(msg);
  return m;
}

bool sysLogFilterPasses(Server& s, const SysLogFilterSettings& f, const SysLogParsed& m) {
  if (!listFilter(s, f.FilterIpAddrSearch, f.FilterIpAddress, m.source, CompareMode::Binary)) return false;
  if (!rangeFilter(f.FilterPriSearch, numberOfFirst(m.severity, 1), numberOfFirst(f.FilterPriority, 1))) return false;
  if (!rangeFilter(f.FilterFacSearch, numberOfFirst(m.facility, 2), numberOfFirst(f.FilterFacility, 2))) return false;
  return listFilter(s, f.FilterMessSearch, f.FilterMessage, m.message,
                    f.FilterCaseSensitive ? CompareMode::Binary : CompareMode::Text);
}

std::string sysLogPriority(std::string_view severity) {
  for (std::size_t i = 0; i < kSysLogSeverityTexts.size(); ++i)
    if (severity == kSysLogSeverityTexts[i]) return std::string(kPriorityOfSeverity[i]);
  // A default severity set to some other text: its leading digit decides, else "5 - Normal".
  if (!severity.empty() && severity[0] >= '0' && severity[0] <= '7')
    return std::string(kPriorityOfSeverity[static_cast<std::size_t>(severity[0] - '0')]);
  return std::string(kPriorityOfSeverity[7]);
}

Event sysLogEvent(const SysLogFilterSettings& f, const SysLogParsed& m) {
  Event e;
  e.InEventsDateAndTime = m.time;
  e.InEventsEventSource = std::string(kSourceSyslog);
  e.InEventsPriority = sysLogPriority(m.severity);
  e.InEventsName = (f.LogSourceAs == "Name (RFC 3164)" && !m.host.empty()) ? m.host : m.source;
  const std::string facilityName = nameAfterDash(m.facility);
  const std::string severityName = nameAfterDash(m.severity);
  if (f.LogMessageAs == "Fac.Pri: Message") {
    e.InEventsMessage = facilityName + "." + severityName + ": " + m.message;
  } else if (f.LogMessageAs == "Facility: Message") {
    e.InEventsMessage = facilityName + ": " + m.message;
  } else if (f.LogMessageAs == "Priority: Message") {
    e.InEventsMessage = severityName + ": " + m.message;
  } else {
    e.InEventsMessage = m.message;
  }
  for (char& c : e.InEventsMessage)
    if (c == '\t') c = ' ';
  return e;
}

void removeSysLogDuplicates(Server& s) {
  EventList& list = s.events;
  std::vector<bool> removed(static_cast<std::size_t>(list.count()), false);
  for (int i = 1; i <= list.count(); ++i) {
    if (removed[static_cast<std::size_t>(i - 1)]) continue;
    const Event& e = list.row(i);
    if (e.InEventsEventSource != kSourceSyslog) continue;
    for (int j = i + 1; j <= list.count(); ++j) {
      const Event& later = list.row(j);
      if (later.InEventsMessage == e.InEventsMessage && later.InEventsName == e.InEventsName &&
          later.InEventsPriority == e.InEventsPriority)
        removed[static_cast<std::size_t>(j - 1)] = true;
    }
    letEventsRun(s.loop);
  }
  // Close up from the end, so the rows still to be moved keep their numbers.
  for (int i = list.count(); i >= 1; --i)
    if (removed[static_cast<std::size_t>(i - 1)]) list.removeRows(i, 1);
}

void WriteSysLogEventsToEventList(Server& s) {
  guarded(s, kSysLogEventsProcedure, [&]() -> Result<void> {
    const SysLogBuffer& buffer = s.sysLog.buffer;
    std::int16_t& next = s.sysLog.InSysLogNext;
    for (SysLogListener& l : s.sysLog.listeners) takeWaitingDatagrams(l.udp);
    if (next <= 1) return {};

    SysLogFilterSettings settings;
    {
      Db& db = TRY(serverDb(s));
      settings = TRY(readSysLogFilterSettings(db));
    }

    // Parse without letting events run, then free the buffer before the first wait.
    const int n = std::min<int>(next - 1, SysLogBuffer::kSlots);
    std::vector<SysLogParsed> parsed;
    parsed.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      auto m = parseSysLogMessage(settings, buffer.InSysLogTime[slot], buffer.InSysLogSource[slot],
                                  buffer.InSysLogMess[slot]);
      if (m) parsed.push_back(std::move(*m));
    }
    next = 1;
    sweepSysLogConnections(s);
    WaitMs(s.loop, 40);

    for (const SysLogParsed& m : parsed) {
      if (m.message.empty() || !sysLogFilterPasses(s, settings, m)) continue;
      Event e = sysLogEvent(settings, m);
      const auto digit = static_cast<std::int16_t>(e.InEventsPriority[0] - '0');
      const std::string node = e.InEventsName;
      const std::string message = e.InEventsMessage;
      if (!appendEvent(s, std::move(e))) continue;  // list full: dropped, counted, not forwarded
      ForwardSysLogAsTrap(s, m.source, node, digit, message);
    }
    WaitMs(s.loop, 40);

    removeSysLogDuplicates(s);
    traceSysLogEvents(s);
    return {};
  });
}

}  // namespace kestrova
