// The event list as the server holds it: the events of the current check, 300 rows of five texts and
// the count of rows in use (what is done with it is event_list.h).
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <span>
#include <string>
#include <string_view>

#include "db/vocabulary.h"

namespace kestrova {

// One event: five texts, named as the list's columns.
struct Event {
  std::string InEventsDateAndTime;  // "YYYY-MM-DD HH:MM:SS" as the input delivered it
  std::string InEventsPriority;     // normally "1 - Critical" .. "5 - Normal"
  std::string InEventsName;         // node or sender the event is about
  std::string InEventsMessage;      // free text; ">>" stands for a line break
  std::string InEventsEventSource;  // "SNMP Trap", "Syslog", "Comm Port", "Log File", "Internal", ...
  bool operator==(const Event&) const = default;
};

// The event sources (kSourceSnmpTrap ...) are those of db/vocabulary.h.

// The five priority texts: the severity scale of db/vocabulary.h under the name the send requests use.
inline constexpr const auto& kPriorityTexts = kSeverities;

// Rows 1 to InEventsCount are the events of the current check in order of arrival. Rows above it
// may still hold texts of earlier use between checks; clear() empties them all.
struct EventList {
  static constexpr int kRows = 300;

  int InEventsCount{};  // 0 .. 300
  std::array<Event, kRows> rows;

  // Row i, counted from 1 as the procedures pass rows to each other.
  Event& row(int i) {
    assert(i >= 1 && i <= kRows);
    return rows[static_cast<std::size_t>(i - 1)];
  }
  const Event& row(int i) const {
    assert(i >= 1 && i <= kRows);
    return rows[static_cast<std::size_t>(i - 1)];
  }
  // Rows 1 to InEventsCount.
  std::span<Event> current() { return {rows.data(), static_cast<std::size_t>(InEventsCount)}; }
  std::span<const Event> current() const { return {rows.data(), static_cast<std::size_t>(InEventsCount)}; }
  int count() const { return InEventsCount; }
  bool full() const { return InEventsCount >= kRows; }

  // The appending rule: while InEventsCount is below 300, the event becomes the next row. False when
  // the list is full (the caller counts the drop; appendEvent does both).
  bool append(Event e) {
    if (full()) return false;
    rows[static_cast<std::size_t>(InEventsCount)] = std::move(e);
    ++InEventsCount;
    return true;
  }
  // Removes `n` rows from row `from` on: the rows after them move up in their order, the rows freed
  // at the end are emptied.
  void removeRows(int from, int n) {
    if (n <= 0 || from < 1 || from > InEventsCount) return;
    n = std::min(n, InEventsCount - from + 1);
    const auto first = rows.begin() + (from - 1);
    std::move(first + n, rows.begin() + InEventsCount, first);
    for (int i = InEventsCount - n; i < InEventsCount; ++i) rows[static_cast<std::size_t>(i)] = Event{};
    InEventsCount -= n;
  }
  // The check's emptying: all five texts of all 300 rows empty, InEventsCount 0.
  void clear() {
    for (auto& r : rows) r = Event{};
    InEventsCount = 0;
  }
};

}  // namespace kestrova
