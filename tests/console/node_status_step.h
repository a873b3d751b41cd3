// The server's hourly node-status step run on a program folder at a chosen local hour, with the export
// program given, kept apart from the Qt headers of the console tests (the server's headers and Qt's
// keywords do not mix).
#pragma once

#include <string>

namespace kestrova {

// Runs ProcessStatusSNMPc once on the folder's database with the clock at that local moment (waits pass
// in simulated time) and `exportCommand` as the manager's export program; false, with the event-log
// texts, when the step reported an error.
bool runNodeStatusStepAt(const std::string& folder, const std::string& exportCommand, int year, int month, int day,
                         int hour, std::string& errors);

}  // namespace kestrova
