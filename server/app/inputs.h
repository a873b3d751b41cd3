// The server's eight inputs by name, for the start and stop sequences: the agent, the trap receiver,
// the serial alarm input, the two syslog receivers, the SMTP listener, the SMS input and the standby
// link, each opened and closed as its own module describes it (server/runtime/listeners.h).
#pragma once

#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// Opens one input by name: "snmpAgent", "snmpManager", "commPort", "sysLog1", "sysLog2", "smtpServer",
// "smsServer" or "backupServer" (exact; any other name does nothing). Failures are reported (event 106)
// and written as the input's status text; it always returns normally.
void ServiceOpen(Server& s, std::string_view listener);
// Closes one input when its status text shows it started, and writes "Not Started" ("Not Opened" for
// the serial input). The standby link is closed when it listens. State flags stay as they are.
void ServiceClose(Server& s, std::string_view listener);

}  // namespace kestrova
