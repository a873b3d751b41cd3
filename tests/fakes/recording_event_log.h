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
    entries.push_back({type, id, std::string(text)});
  }
  // Entries with the given id, in order.
  std::vector<RecordedEvent> withId(EventId id) const {
    std::vector<RecordedEvent> out;
    for (const auto& e : entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  std::vector<RecordedEvent> entries;
};

}  // namespace kestrova
