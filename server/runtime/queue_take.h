// The server's side of the one way its queue files are taken (platform/queue_take.h): a reading of one
// queue with what it met reported, its recording once the lines read are handled, and what still waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/queue_take.h"
#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// One queue of the server: how it is read, the run's state of it, the procedure that reports what a
// reading meets, and what its lines are ("drop file", "queue of send requests") in those reports.
struct ServerQueue {
  QueueSpec file;
  QueueTakeState& state;
  std::string_view procedure;
  std::string_view kind;
};

// Whether the queue's file (under any spelling) or a copy of it waits (an entry of such a name that is no
// file too: its reader sets it aside). Where the folder cannot be listed (no descriptor left), only the
// file under our writers' spelling is looked at; an error only when that look fails too.
Result<bool> queueWaiting(const Server& s, const QueueSpec& q);

// Reads the queue (readQueue) and reports what the reading met: an entry that is no file to take (106
// "[75] <entry> is <what>, not a file of waiting lines: moved unread to Backup/discarded-..."; for a
// queue only the server writes "not a file this server wrote"), a copy that ends in a line an append cut
// short (106 "[75] <copy> ends in a line without its end, which an append cut short (a kill, a failed
// write) and no sender was told is taken: it is moved unread to Backup/discarded-...", once the lines
// before it are handled), a copy whose name records more bytes read
// than it holds (107 "Check: <copy> records <n> bytes read and holds <m>: it is read from its start."), a
// copy or file that could not be read (106, with its error). A failure to look at the folder is returned.
// The writers' lock is only tried: one held by another program leaves the file for a later check, said
// once while it lasts (107 "Check: Event.log.lock is held by another program: the lines waiting in
// Event.log are taken at a later check, once it is free."); a reading that stops there at a copy of the
// server's own that follows the file's lines has the loop try the lock meanwhile (watchFollowedFiles),
// and one that lets such copies go first past the patience says so with their lines (107 "Check:
// Event.log.lock is held by another program longer than two checks and 10 s: 3 lines of copies of the
// server's own (Event.log.taken-...) are made ahead of lines accepted before them, which wait in
// Event.log."). The reading's patience runs on the server's clock.
Result<QueueRead> takeQueue(Server& s, const ServerQueue& q, const std::function<LineUse(std::string&&)>& use);
// The same, telling `use` where each line ends (for recordQueueProgress).
Result<QueueRead> takeQueue(Server& s, const ServerQueue& q,
                            const std::function<LineUse(std::string&&, const QueuePlace&)>& use);

// Records, before the whole reading, that its lines up to `to` are made (platform recordQueueProgress):
// a kill from then on does not make them again. Whether it is recorded: a record that fails is reported
// once while records of the queue fail (106 with the rename's error and ": nothing more of SnmpMess.log
// is made until it can be renamed, and a restart before then makes again its lines made since its last
// record"), and the reading ends at `to`, so nothing after it may be made now (a later check records `to`
// first and goes on from there).
bool recordQueueProgress(Server& s, const ServerQueue& q, QueueRead& read, const QueuePlace& to);

// Records the reading (recordQueueRead): the copies read to their end are renamed to record their end,
// then deleted beside the loop (a delete can wait on a loaded disk), the others renamed to record how far
// they are read; a copy with a
// line too long has the rest set aside (106 "[75] <copy> has a line of more than <n> bytes, which no
// <kind> holds: it and the lines after it are moved unread to Backup/discarded-..."). A copy that cannot
// be deleted stays and is read again from where its name says (returned as the error); one that cannot be
// renamed is read on from where the reading ended, once a rename records that (the error is returned
// once while records of the queue fail, with what that means as recordQueueProgress says it).
Result<void> recordQueue(Server& s, const ServerQueue& q, const QueueRead& read);

// What waits in the queue after a recorded reading, for the report of a backlog: the bytes, and the lines
// that hold a character when they are no more than `countUpTo` bytes (counting reads them).
struct QueueRest {
  std::uint64_t bytes{};
  std::optional<std::uint64_t> lines;
};
Result<QueueRest> restOfQueue(const Server& s, const QueueSpec& q, std::uint64_t countUpTo);

// While a record of the queue fails (a copy whose name cannot be made to record what is made of it:
// QueueTakeState::unrecorded), the queue is held back behind that copy to keep its order, and each check
// says so where it reports a backlog: noted (noteWaiting) as "<lines> held back behind <copy>, which cannot
// be renamed to record what is made (<file>)" (with "; a restart before then makes its lines since its last
// record again" before the ")" where lines of the copy are made past what its name records) with the lines that wait after what is made of the copy (in
// it, the copies after it and the file), or, while more than `countUpTo` bytes wait, with `bytes` in place
// of `lines` and the bytes ("Trap send requests held back behind SnmpMess.log.taken-3-840, which cannot be
// renamed to record what is made (SnmpMess.log): 53 wait for the next check."). Whether it is held back.
Result<bool> noteHeldBack(Server& s, const ServerQueue& q, std::string_view lines, std::string_view bytes,
                          std::uint64_t countUpTo);

// The folder name of a set-aside now: "discarded-YYYYMMDD-HHMMSS" of the server's clock.
std::string setAsideFolderName(const Server& s);

}  // namespace kestrova
