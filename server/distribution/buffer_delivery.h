// Delivery of the off-duty buffer list: once an hour, messages that waited more than three days are
// dropped and every message whose receiver is on duty now (by the masks copied when it was buffered)
// is delivered, logged and forwarded.
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

// First frees every row buffered more than three midnights ago (not logged; counted as a drop), then
// delivers each row in use whose copied mask of today covers the current hour through the routine of
// its type, logs it (UpdateAlarmLog, "BufferList"), forwards it (ForwardSendStatus) and frees it,
// whatever the result. Errors go to the error tail (" (Module: ProcessBufferList)").
void ProcessBufferList(Server& s);

}  // namespace kestrova
