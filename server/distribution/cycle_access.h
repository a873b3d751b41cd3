// The values of the check cycle that the distribution reads and writes, in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"
#include "server/distribution/lists.h"
#include "server/runtime/server.h"

namespace kestrova {

inline std::int16_t& lastAlarmId(Server& s) { return s.cycle.LastAlarmID; }
inline int lastHour(const Server& s) { return s.cycle.LastHour; }
inline void setLogsChanged(Server& s) { s.cycle.LogsChanged = true; }
inline WallTime serviceStartTime(const Server& s) { return s.cycle.StartTime; }

// Events 1 .. InEventsCount of the event list.
inline std::span<const Event> inEvents(const Server& s) { return s.events.current(); }

// The row of Event_CheckInterval: read once per check (every reader of the check shares the first
// one's snapshot), afresh at every call outside a check.
Result<std::shared_ptr<Recordset>> checkIntervalRow(Server& s);

// Lets pending control events run once (listeners only fill their own buffers).
inline void yieldToEvents(Server& s) { letEventsRun(s.loop); }

}  // namespace kestrova
