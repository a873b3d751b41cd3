// The few things of the server frame that the delivery routines use: the loop their waits pump, the
// runner of started programs, the activity they publish, and the folder of started programs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/loop.h"
#include "platform/process.h"
#include "server/runtime/server.h"

namespace kestrova {

// Activity codes the delivery routines publish.
inline constexpr std::int16_t kActivityDeviceWork = 4;
inline constexpr std::int16_t kActivitySending = 5;

Loop& deliveryLoop(Server& s);
ProcessRunner& deliveryRunner(Server& s);
void setActivity(Server& s, std::int16_t code, std::string text);
void setActivityText(Server& s, std::string text);

// The delivery's wait: WaitMs on the server's loop.
void waitMs(Server& s, int ms);

}  // namespace kestrova
