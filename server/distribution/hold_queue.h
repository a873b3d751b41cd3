// Hold-queue processing: at every check each held down event of a correlating group either expires
// (sent to the group and/or escalated into the drop file as a new event), gets its one reminder, or is
// cleared by an up event of this check. What is to be sent is gathered in the hold-queue result list,
// and Hold_Queue.log is rewritten with the lines that stay.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// Lines of Hold_Queue.log handled in one run; valid lines beyond are dropped at the rewrite (counted).
inline constexpr int kHeldLinesMax = 300;
// A hold-queue group text longer than kHqTextMaxChars characters is cut to kHqTextCutChars.
inline constexpr std::size_t kHqTextMaxChars = 2500;
inline constexpr std::size_t kHqTextCutChars = 2400;

// Where lines of Hold_Queue.log go that cannot be read (fewer than seven fields, a hold end or reminded
// flag that does not convert), as they stood.
inline constexpr std::string_view kHoldQueueUnreadableFile = "Hold_Queue_Unreadable.log";

// One run over Hold_Queue.log: clears and fills the hold-queue result list, appends escalated events
// to Event.log and acknowledgement lines to ReqAck.log, rewrites (or, with no valid line, deletes)
// Hold_Queue.log and writes the Filter_Process trace. A line of fewer than seven fields, or whose hold
// end or reminded flag does not convert, is moved to kHoldQueueUnreadableFile and reported once
// (" (Module: SuppGroupCheck_Hq)"); the other lines go on, and a blank line simply goes. Other errors go to the error tail and leave Hold_Queue.log as it was.
// The file's lock is only tried (server/runtime/pending_lines.h): while another program holds it the
// file waits for a later check, said once while it lasts.
void SuppGroupCheck_Hq(Server& s);

}  // namespace kestrova
