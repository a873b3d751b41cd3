// Copies of the event log beside syslog: in a plain file ($KESTROVA_EVENTLOG_FILE), so tests and
// operators without a syslog daemon can read it, and on standard error when that is a terminal. One
// line per entry, "<date> <time> <type> [<id>] <text>", dated as syslog dates its entries.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/result.h"

namespace kestrova {

// The line of an entry in a copy, with its line feed: the local date and time of the entry
// ("YYYY-MM-DD HH:MM:SS", as in every file of the system), the type's letter and the entry's line as
// syslog carries it ("2026-12-14 12:00:05 I [101] Kestrova Service started\n", "2026-12-14 12:00:10 E
// [106] [5] ... (Module: X)\n"). The text as eventLogText shows it: line breaks inside it become blanks,
// control characters escaped.
std::string eventLogCopyLine(const LocalTime& at, EventType type, EventId id, std::string_view text);

// The machine's clock, which the copies read unless a test gives them another.
const Clock& machineClock();

// Appends each entry to a file, dated by `clock`; a write that fails is lost without failing the
// caller, like a syslog message.
class FileEventLog final : public EventLogSink {
 public:
  explicit FileEventLog(std::string path, const Clock& clock = machineClock()) : path_(std::move(path)), clock_(&clock) {}
  void write(EventType type, EventId id, std::string_view text) override;

  const std::string& path() const { return path_; }
  // Whether entries can reach the file: opens it for appending (making it, as the first entry would)
  // and closes it again; else why not.
  Result<void> check() const;

 private:
  std::string path_;
  const Clock* clock_;
};

// Writes each entry to an open descriptor that stays open (standard error, on a terminal), in the lines
// of the file copy.
class DescriptorEventLog final : public EventLogSink {
 public:
  explicit DescriptorEventLog(int fd, const Clock& clock = machineClock()) : fd_(fd), clock_(&clock) {}
  void write(EventType type, EventId id, std::string_view text) override;

 private:
  int fd_;
  const Clock* clock_;
};

}  // namespace kestrova
