// The server's appends to queue and state files without waiting on the loop: a lock another program
// holds is waited for a moment only (kLoopLockPatience); then the lines are kept in memory
// (server/state/pending_lines.h), in their order, and written ahead of newer lines of the same file at
// the next append, at each check and at the stop. That the lock is held is said once while it lasts
// (107 "Event.log.lock is held by another program: the lines for Event.log are kept and written once it
// is free."); what does not fit the store's bound is dropped and counted (107 at the check).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/queuefile.h"
#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// Appends whole lines (without their end; a CR or LF inside becomes a blank) after the lines kept for
// the file, or keeps them all when its lock is held. An error other than a held lock (a disk fault, no
// regular file in the file's place) is returned, and the new lines are neither written nor kept.
Result<void> appendOrKeep(Server& s, const QueueFile& file, std::vector<std::string> lines);
// The same for text given piece by piece (whole lines, each ended by CR LF), empty when there is no more.
Result<void> appendPiecesOrKeep(Server& s, const QueueFile& file, const std::function<std::string_view()>& next);

// The file's lock for the loop, taken within kLoopLockPatience; nothing when another program holds it,
// said once while it lasts (107 "<lock> is held by another program: <what then>"). `whatThen` tells what
// waits ("the mails for SmtpMess.log are refused until it is free").
Result<HeldLock> tryLoopLock(Server& s, const QueueFile& file, std::string_view whatThen);

// That the file's lock is held by another program, said once while it lasts (until the loop takes it).
void sayLockHeld(Server& s, const QueueFile& file, std::string_view whatThen);
// The lines kept for the file at `path` (none: null), oldest first.
const std::deque<std::string>* keptLines(const Server& s, const std::string& path);

// Writes the lines kept for `file` under a lock the caller holds (`locked` is file.underLock(...)).
Result<void> writeKeptLines(Server& s, const QueueFile& locked);

// Writes what is kept, each file whose lock is free now (at each check); a failure is reported.
void writePendingLines(Server& s);
// At the stop: what is kept is written, each file's lock waited for until `deadline`; what remains is
// returned (and no longer kept).
std::vector<PendingFile> writePendingLinesAtStop(Server& s, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova
