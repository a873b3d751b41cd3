// The server's eight inputs, in the orders the start and stop sequences walk: the agent, the trap
// receiver, the serial alarm input, the two syslog receivers, the SMTP listener, the SMS input and the
// standby link, each opened and closed as its own module describes it (server/runtime/listeners.h).
#pragma once

#include <span>
#include <string_view>

#include "server/runtime/listeners.h"
#include "server/runtime/server.h"

namespace kestrova {

// The inputs in the order the start sequence opens them, the agent first.
std::span<const InputDescription* const> inputsOpenOrder();
// The inputs in the order the stop sequence closes them: the opening order turned round, so that the
// agent, opened first, answers until the others are closed; inputs of one settings row (the two syslog
// receivers) keep their own order.
std::span<const InputDescription* const> inputsCloseOrder();

// Opens one input by name: "snmpAgent", "snmpManager", "commPort", "sysLog1", "sysLog2", "smtpServer",
// "smsServer" or "backupServer" (exact; any other name does nothing). Failures are reported (event 106)
// and written as the input's status text; it always returns normally.
void ServiceOpen(Server& s, std::string_view listener);
// Closes one input when its status text shows it started, and writes "Not Started" ("Not Opened" for
// the serial input). The standby link is closed when it listens. State flags stay as they are.
void ServiceClose(Server& s, std::string_view listener);

}  // namespace kestrova
