// The runner of started programs that the delivery routines use.
#pragma once

#include "platform/process.h"
#include "server/runtime/server.h"

namespace kestrova {

ProcessRunner& deliveryRunner(Server& s);

}  // namespace kestrova
