// An event-log sink that keeps every entry, for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/eventlog.h"

namespace kestrova {

struct RecordedEvent {
  EventType type;
  EventId id;
  std::string text;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingEventLog final : public EventLogSink {
 public:
  void write(EventType type, EventId id, std::string_view text) override {
    (isMachineNotice(text) ? machineNotices : entries).push_back({type, id, std::string(text)});
  }
  // Whether a trap or syslog socket got a smaller receive queue than it asked for depends on the
  // machine (net.core.rmem_max, the right to raise it), not on the test: such notices are kept apart.
  static bool isMachineNotice(std::string_view text) {
    return text.find(": the system granted a receive queue of ") != std::string_view::npos ||
           text.find(": the receive queue keeps the system's size (") != std::string_view::npos;
  }
  // Entries with the given id, in order.
  std::vector<RecordedEvent> withId(EventId id) const {
    std::vector<RecordedEvent> out;
    for (const auto& e : entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  std::vector<RecordedEvent> entries;
  std::vector<RecordedEvent> machineNotices;
};

}  // namespace kestrova
