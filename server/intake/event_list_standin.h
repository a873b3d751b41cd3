// Interim event list for the serial panel input, shaped as the server's event list: 300 rows of five
// texts and InEventsCount. Replaced by the event list module when both meet.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

struct Server;

struct Event {
  std::string InEventsDateAndTime;
  std::string InEventsPriority;
  std::string InEventsName;
  std::string InEventsMessage;
  std::string InEventsEventSource;
  bool operator==(const Event&) const = default;
};

inline constexpr std::string_view kSourceCommPort = "Comm Port";

struct EventList {
  static constexpr int kRows = 300;
  int InEventsCount{};
  std::array<Event, kRows> rows;

  std::span<const Event> current() const { return {rows.data(), static_cast<std::size_t>(InEventsCount)}; }
  int count() const { return InEventsCount; }
  bool full() const { return InEventsCount >= kRows; }
  bool append(Event e) {
    if (full()) return false;
    rows[static_cast<std::size_t>(InEventsCount)] = std::move(e);
    ++InEventsCount;
    return true;
  }
  void clear() {
    for (auto& r : rows) r = Event{};
    InEventsCount = 0;
  }
};

inline constexpr std::string_view kEventListDropKind = "Event list (300 events a check)";

// Appends to s.events; with the list full the event is dropped and counted for the check's report.
bool appendEvent(Server& s, Event e);

}  // namespace kestrova
