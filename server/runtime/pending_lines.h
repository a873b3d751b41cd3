// The server's appends to queue and state files without waiting on the loop: a lock another program holds is
// waited for a moment only (kLoopLockPatience). Then the lines for a queue file that the checks take
// (Event.log, SmtpMess.log, SnmpMess.log, SmsCmd.log) are appended to a copy of the server's own and synced,
// which needs no lock and which the checks read as they read any copy (platform appendQueueCopy), after the
// lines the file held when the copy began; a new copy is begun only once a reading has begun on the last or
// lines reached the file since, so the copies count the holds and the checks, not the lines: nothing the
// server answered for waits only in memory. Said once a check with the count (107 "SnmpMess.log.lock was
// held by another program: 12 lines for SnmpMess.log went to 3 copies of the server's own
// (SnmpMess.log.taken-...) since the last check; the checks make them in the order the lines came."). While a
// reading waits for the file such a copy follows, the loop tries its lock and takes it once it is free
// (watchFollowedFiles). The lines for a state file (Hold_Queue.log,
// ReqAck.log) are kept in memory (server/state/pending_lines.h), in their order, and written ahead of newer
// lines of the same file at the next append and at each check; a stop or a switch-on, which set the state
// files aside, sets them aside with their file. That the lock is held is said once while it lasts (107
// "Hold_Queue.log.lock is held by another program: the lines for Hold_Queue.log are kept and written once it
// is free."); what does not fit the store's bound is dropped and counted (107 at the check).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/queue_take.h"
#include "platform/queuefile.h"
#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// Appends whole lines (without their end; a CR or LF inside becomes a blank) after the lines kept for
// the file; when its lock is held, writes them to a copy of the server's own (a queue file) or keeps
// them all (a state file). An error other than a held lock (a disk fault, no regular file in the file's
// place, a copy that cannot be written) is returned, and the new lines are neither written nor kept:
// whoever brought them is not told they are taken.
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

// Writes what is kept, each file whose lock is free now (at each check); a failure is reported. A lock
// said held that is free now is no longer: the next holder is said anew. Says what went to copies of the
// server's own since the last check.
void writePendingLines(Server& s);

// How often the loop tries the lock of a queue file that a reading waits for.
inline constexpr int kFollowedFileTryMs = 100;
// After a reading that stopped at a copy of the server's own waiting for its queue file, whose lock
// another program holds (QueueRead::waiting): the loop tries that lock every kFollowedFileTryMs and takes
// the file once it is free (platform takeFollowedFile), so the next check makes the lines in their order
// without needing the lock; until no reading waits.
void watchFollowedFiles(Server& s);

// Ends the appends to the copies of the server's own (platform endQueueCopyAppends) and the tries of the
// locks the readings wait for, and says what went to copies since the last check: at a stop, and at a
// switch-on before it sets the queues aside (the lines that come after it go to new copies).
void endOwnCopyAppends(Server& s);

// At a stop and a switch-on, which set the state files aside (the stop for the next start): the lines
// kept in memory for each are written, whatever its lock, to a copy of the server's own
// ("Hold_Queue.log.taken-<n>-0"), which is set aside with the file and counted as its lines are; nothing
// waits in memory after it, and the alarms noted as acknowledged are forgotten with ReqAck.log. Said
// (107 "<when>: 3 lines for Hold_Queue.log that waited in memory while its lock was held are kept in
// Hold_Queue.log.taken-1-0, to be set aside with the file."); a copy that cannot be written is reported
// (106 `procedure`) with the lines it loses.
void keptLinesToCopies(Server& s, std::string_view when, std::string_view procedure);

}  // namespace kestrova
