// The few things of the server frame that the delivery routines use: the runner of started programs
// and the wait that keeps the loop served.
#pragma once

#include "platform/process.h"
#include "server/runtime/server.h"

namespace kestrova {

ProcessRunner& deliveryRunner(Server& s);

// The delivery's wait: WaitMs on the server's loop.
void waitMs(Server& s, int ms);

}  // namespace kestrova
