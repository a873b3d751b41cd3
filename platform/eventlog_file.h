// Copies of the event log beside syslog: in a plain file ($KESTROVA_EVENTLOG_FILE), so tests and
// operators without a syslog daemon can read it, and on standard error when that is a terminal. One
// line per entry, "<type> [<id>] <text>".
#pragma once

#include <string>
#include <string_view>

#include "platform/eventlog.h"
#include "platform/result.h"

namespace kestrova {

// The line of an entry in a copy, with its line feed: the type's letter and the entry's line as syslog
// carries it ("I [101] Kestrova Service started\n", "E [106] [5] ... (Module: X)\n"). The text as
// eventLogText shows it: line breaks inside it become blanks, control characters escaped.
std::string eventLogCopyLine(EventType type, EventId id, std::string_view text);

// Appends each entry to a file; a write that fails is lost without failing the caller, like a syslog
// message.
class FileEventLog final : public EventLogSink {
 public:
  explicit FileEventLog(std::string path) : path_(std::move(path)) {}
  void write(EventType type, EventId id, std::string_view text) override;

  const std::string& path() const { return path_; }
  // Whether entries can reach the file: opens it for appending (making it, as the first entry would)
  // and closes it again; else why not.
  Result<void> check() const;

 private:
  std::string path_;
};

// Writes each entry to an open descriptor that stays open (standard error, on a terminal), in the lines
// of the file copy.
class DescriptorEventLog final : public EventLogSink {
 public:
  explicit DescriptorEventLog(int fd) : fd_(fd) {}
  void write(EventType type, EventId id, std::string_view text) override;

 private:
  int fd_;
};

}  // namespace kestrova
