// A copy of the event log in a plain file ($KESTROVA_EVENTLOG_FILE), beside syslog: one line per entry,
// "<type> [<id>] <text>", so tests and operators without a syslog daemon can read it.
#pragma once

#include <string>
#include <string_view>

#include "platform/eventlog.h"

namespace kestrova {

// Appends each entry as one line ("I [101]", "E [106] [5] ... (Module: X)"); a write that fails is lost
// without failing the caller, like a syslog message.
class FileEventLog final : public EventLogSink {
 public:
  explicit FileEventLog(std::string path) : path_(std::move(path)) {}
  void write(EventType type, EventId id, std::string_view text) override;

 private:
  std::string path_;
};

// Writes every entry to two sinks.
class TeeEventLog final : public EventLogSink {
 public:
  TeeEventLog(EventLogSink& first, EventLogSink& second) : first_(first), second_(second) {}
  void write(EventType type, EventId id, std::string_view text) override {
    first_.write(type, id, text);
    second_.write(type, id, text);
  }

 private:
  EventLogSink& first_;
  EventLogSink& second_;
};

}  // namespace kestrova
