// The server's publication of the HTML log pages run on a program folder, kept apart from the Qt
// headers of the console tests (the server's headers and Qt's keywords do not mix).
#pragma once

#include <string>

namespace kestrova {

// Runs the server's WebLogs once on the folder (its committed layout row and its logs); false, with
// the event-log texts, when a writer reported an error.
bool runServerWebLogs(const std::string& folder, std::string& errors);

}  // namespace kestrova
