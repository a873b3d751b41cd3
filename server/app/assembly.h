// The server put together: the step table with every procedure that has been built. A subsystem that
// builds one of the table's procedures puts it in here with one line.
#pragma once

#include "server/runtime/check_steps.h"

namespace kestrova {

struct Server;

// notAvailableSteps() with the built procedures filled in.
CheckSteps serverSteps();

// Puts the server together for a run: the step table and the agent's socket, which the result traps
// send from while it is open.
void assembleServer(Server& s);

}  // namespace kestrova
