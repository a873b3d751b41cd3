// A fresh start: the trace files of the previous run, and the test messages and group messages that
// were queued while the server was stopped or paused, are dropped.
#pragma once

#include <span>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// The 20 trace files of the Debug folder, in the order ClearDebugDir deletes them.
std::span<const std::string_view> debugDirFiles();

// Deletes each of the 20 trace files that exists as a plain file in Debug, in their order; names are
// compared without regard to letter case ("Smtp_LogFile.txt" is also "SMTP_LogFile.txt"). Other files
// stay. Stops at the first file that cannot be deleted, reported " (Module: ClearDebugDir)"; a Debug
// that is a link or no folder is reported so and not looked into.
void ClearDebugDir(Server& s);

// Deletes every row of Receiver_Test, one by one; the first failure ends it, reported
// " (Module: ClearTestMessageDb)", and the rows not yet deleted stay.
void ClearTestMessageDb(Server& s);
// The same for SuppGrp_SendMess, reported " (Module: ClearInfoMessageDb)".
void ClearInfoMessageDb(Server& s);

}  // namespace kestrova
