// How the console shows its server link and does its part of the link's commands: status panel 1 (the
// server's activity, or the failure of the link), panel 2 (a confirmed Start or Pause until the server
// reports it), panel 3 (the countdown), Start and Pause as the server's run state allows, the three link
// images, whether the modem tools may run (Console::serverPaused), the commit and the hourglass around
// Start and Pause and the box of one left unanswered, the error report of a request that could not be
// sent, the idle limit at every tick of the poll timer, and the end while the server replaces its
// database. Every decision reads the link's state (server_link.h), never a text a panel shows.
#pragma once

#include <QString>

namespace kestrova {

class Console;

// Panel 1 while contact is lost.
inline constexpr const char* kServerLinkFailedText = "Communication with Kestrova Service Failed";
// Panel 2 from a confirmed Start or Pause until the server reports the activity it asked for.
inline constexpr const char* kStartingText = ">> Starting in Progress <<";
inline constexpr const char* kPausingText = ">> Pause in Progress <<";
// Above this many seconds without navigation the console commits, unloads and ends.
inline constexpr int kIdleLimitSeconds = 3600;

// The countdown as minutes without a leading zero and two-digit seconds; whole hours are dropped
// (65 gives "1:05", 3725 gives "2:05").
QString countdownText(int seconds);

// Connects c.serverLink to the console; the console's constructor calls it once.
void connectServerLink(Console& c);

}  // namespace kestrova
