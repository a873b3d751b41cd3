// The check cycle: the 5-second tick timer1, the countdown and the pause, and the check that runs the
// server's work in its fixed order, each step the procedure of its subsystem called by name.
#pragma once

#include "server/runtime/cycle_state.h"
#include "server/runtime/server.h"

namespace kestrova {

// One tick. Paused: Countdown back to CheckInterval, activity "Kestrova is Paused", nothing else.
// Running: PollCountdown and Countdown go down by 5; when Countdown is below 1 the check runs, unless
// a stop was requested or a check is already under way (its waits let the loop run). An error
// in the cycle's own code ends the tick at once (reported " (Module: timer1)"), leaves Countdown below 1
// and the activity as it was, so the next tick runs the whole check again. A standby transfer that was
// closed while the check ran is replaced when the check has ended (replaceAfterCheck).
void timer1(Server& s);

// Makes timer1 on the server's loop, every 5000 ms, and switches it on (the start sequence); once it
// is made, switches it on again. disableTimer1 switches it off (server/runtime/cycle_state.h).
void startTimer1(Server& s);

}  // namespace kestrova
