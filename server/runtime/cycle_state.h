// The check cycle's state as every subsystem sees it: the activity the agent publishes, the start
// values, the minute and date the cycle counts by, and timer1 switched off and on. The tick and the
// check themselves are the assembled server's (server/app/check_cycle.h).
#pragma once

#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// The tick interval of timer1.
inline constexpr int kTimer1IntervalMs = 5000;

// Switches timer1 off: no tick runs, the countdown stands still and no check starts (the stop
// sequence, and the standby while it replaces its database). A check under way goes on.
void disableTimer1(Server& s);
// Switches timer1 on again: its next tick comes 5000 ms later. Nothing before the start sequence has
// made it (startTimer1).
void enableTimer1(Server& s);
// Whether timer1 is on.
bool timer1On(const Server& s);

// The cycle's start values (start sequence): running, Countdown = CheckInterval, activity 2, DbUpdated 2,
// errors reset, LastHour, LastCheckDate and LastMinute from the clock, PollCountdown = PollMeTimeOut.
void resetCycle(Server& s);

// Sets ActivityCode and ActivityText together.
void setActivity(Server& s, Activity code, std::string_view text);

// The texts of the cycle's own activities.
inline constexpr std::string_view kTextPaused = "Kestrova is Paused";
inline constexpr std::string_view kTextCountdown = "Countdown for next check ...";
inline constexpr std::string_view kTextChecking = "Checking for new events ...";

// The current minute as "HH:MM" (LastMinute) and the current calendar date (LastCheckDate).
std::string currentMinute(const Server& s);
CalendarDate calendarDate(const LocalTime& t);

}  // namespace kestrova
