#include "server/runtime/cycle_state.h"

#include <cstdio>

#include "server/runtime/errors.h"

namespace kestrova {

void disableTimer1(Server& s) {
  if (!s.cycle.Timer1Enabled) return;
  (void)s.loop.pauseTimer(s.cycle.timer1);
  s.cycle.Timer1Enabled = false;
}

void enableTimer1(Server& s) {
  if (s.cycle.Timer1Enabled || s.cycle.timer1 == 0) return;
  (void)s.loop.resumeTimer(s.cycle.timer1);
  s.cycle.Timer1Enabled = true;
}

bool timer1On(const Server& s) { return s.cycle.Timer1Enabled; }

void resetCycle(Server& s) {
  auto& c = s.cycle;
  const LocalTime now = localNow(s.clock);
  c.RunState = kRunStateRunning;
  c.Countdown = s.settings.CheckInterval;
  setActivity(s, Activity::Countdown, kTextCountdown);
  c.DbUpdated = kDbReloaded;
  resetInternalErrors(s);
  c.LastHour = now.hour;
  c.LastCheckDate = calendarDate(now);
  c.LastMinute = currentMinute(s);
  c.PollCountdown = s.agent.PollMeTimeOut;
}

void setActivity(Server& s, Activity code, std::string_view text) {
  s.cycle.ActivityCode = code;
  s.cycle.ActivityText = std::string(text);
}

std::string currentMinute(const Server& s) {
  const LocalTime t = localNow(s.clock);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
  return text;
}

CalendarDate calendarDate(const LocalTime& t) { return {t.year, t.month, t.day}; }

}  // namespace kestrova
