// Test messages of the console: ProcessTestMessage delivers every queued Receiver_Test row through the
// delivery table, writes its result to the alarm log, forwards it as a result trap and deletes the row.
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

// Called by the check right after the settings the console changed were reloaded. A type word outside
// the six sends nothing (status 0, empty text); the result is logged and forwarded all the same.
void ProcessTestMessage(Server& s);

}  // namespace kestrova
