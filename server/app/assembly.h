// The server put together for a run: the agent's socket, which the agent answers from and the result
// traps are sent from while it is open.
#pragma once

namespace kestrova {

struct Server;

void assembleServer(Server& s);

}  // namespace kestrova
