// The values of the check cycle and the event list that the distribution reads and writes, reached
// through these accessors only, so the state can move without touching the procedures.
#pragma once

#include <cstdint>
#include <span>

#include "server/distribution/lists.h"
#include "server/runtime/server.h"

namespace kestrova {

inline std::int16_t& lastAlarmId(Server& s) { return s.distribution.cycle.LastAlarmID; }
inline int lastHour(const Server& s) { return s.distribution.cycle.LastHour; }
inline void setLogsChanged(Server& s) { s.distribution.cycle.LogsChanged = true; }
inline WallTime serviceStartTime(const Server& s) { return s.distribution.cycle.StartTime; }
inline Loop* serverLoop(Server& s) { return s.distribution.cycle.loop; }

// Events 1 .. InEventsCount of the event list.
inline std::span<const InEvent> inEvents(const Server& s) {
  const auto& c = s.distribution.cycle;
  const int n = c.InEventsCount < 0 ? 0 : (c.InEventsCount > kEventListRows ? kEventListRows : c.InEventsCount);
  return {c.InEvents.data(), static_cast<std::size_t>(n)};
}

// Lets pending control events run once (listeners only fill their own buffers).
inline void yieldToEvents(Server& s) {
  if (Loop* loop = serverLoop(s)) letEventsRun(*loop);
}

}  // namespace kestrova
