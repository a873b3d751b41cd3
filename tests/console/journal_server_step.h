// The server's duty-journal step run on a program folder at a chosen local hour, kept apart from the Qt
// headers of the console tests (the server's headers and Qt's keywords do not mix).
#pragma once

#include <string>

namespace kestrova {

// Runs ProcessJourList once on the folder's database with the clock at that local moment and the
// given date format; false, with the event-log texts, when the step reported an error.
bool runJournalStepAt(const std::string& folder, const std::string& dateFormat, int year, int month, int day,
                      int hour, std::string& errors);

}  // namespace kestrova
