// The few things of the server frame that the delivery routines use: the runner of started programs,
// the activity they publish, and the wait that keeps the loop served.
#pragma once

#include <string>

#include "platform/process.h"
#include "server/runtime/server.h"

namespace kestrova {

ProcessRunner& deliveryRunner(Server& s);
void setActivity(Server& s, Activity code, std::string text);

// The delivery's wait: WaitMs on the server's loop.
void waitMs(Server& s, int ms);

}  // namespace kestrova
