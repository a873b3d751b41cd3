// The row of Event_CheckInterval as the distribution reads it: once per check.
#pragma once

#include <memory>

#include "platform/result.h"
#include "server/runtime/server.h"
#include "server/state/distribution_lists.h"

namespace kestrova {

// The row of Event_CheckInterval: read once per check (every reader of the check shares the first
// one's snapshot), afresh at every call outside a check.
Result<std::shared_ptr<Recordset>> checkIntervalRow(Server& s);

}  // namespace kestrova
