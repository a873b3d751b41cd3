// The check cycle: the 5-second tick timer1, the countdown and the pause, and the check that runs the
// server's work in its fixed order.
#pragma once

#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// The tick interval of timer1.
inline constexpr int kTimer1IntervalMs = 5000;

// One tick. Paused: Countdown back to CheckInterval, activity "Kestrova is Paused", nothing else.
// Running: PollCountdown and Countdown go down by 5; when Countdown is below 1 the check runs, unless
// a stop was requested or a check is already under way (its waits let the loop run). An error
// in the cycle's own code ends the tick at once (reported " (Module: timer1)"), leaves Countdown below 1
// and the activity as it was, so the next tick runs the whole check again. A standby transfer that was
// closed while the check ran is replaced when the check has ended (steps.ReplaceDatabase).
void timer1(Server& s);

// timer1 on the server's loop every 5000 ms (start sequence), and off again (stop sequence).
void enableTimer1(Server& s);
void disableTimer1(Server& s);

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
