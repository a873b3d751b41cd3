#include "server/app/assembly.h"

#include "server/app/agent.h"
#include "server/runtime/server.h"

namespace kestrova {

void assembleServer(Server& s) {
  s.agent.send = [&s](const Endpoint& to, std::string_view bytes) { return agentSocket(s).sendTo(bytes, to); };
  // The result traps go out through the agent's socket too, while it is open.
  s.distribution.agentSocket = &agentSocket(s);
}

}  // namespace kestrova
