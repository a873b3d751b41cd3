// The service's start sequence (database settings, clearing, inputs, initial values, timer1 on) and
// its stop sequence (inputs closed, timer1 off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <initializer_list>
#include <string_view>

#include "platform/queuefile.h"
#include "server/runtime/queue_take.h"
#include "server/runtime/server.h"

namespace kestrova {

// Runs the start sequence once per process (a second call does nothing and returns true). An error
// ends it at once, reported " (Module: dartSvc_State)"; timer1 then stays off and false is returned,
// so the process can end with a failure instead of idling.
bool StartSequence(Server& s);

// What a stop sequence follows: a run (or no start at all), or a start sequence that failed.
enum class StopAfter { Run, FailedStart };

// Turns timer1 off, closes the inputs (the agent last, 200 ms after each), keeps what waits for the next
// check (KeepInputAtStop, after a run only: the queue files in taken copies, what waits in memory in
// Stop_Queue.log, the lines kept for the state files in copies that the next start sets aside) and
// writes entry 102. It runs
// whether or not the start sequence ran, and does not end the process. After a failed start it closes
// only the inputs that start opened: the start has reported why it failed, and the others' rows would
// only repeat that (a database that cannot be opened or written fails every row alike).
void StopSequence(Server& s, StopAfter after = StopAfter::Run);

// What a start or a switch-on does with the taken copies of a queue file: keeps them for the checks (a
// start: a run of this server took them), or sets aside what of them is not read (a switch-on, which
// discards all that waited).
enum class TakenCopies { Keep, SetAside };

// Clears the queue files of the program folder that exist, in every spelling of their names: instead of
// deleting them, moves them into `aside`'s folder, so an operator can see what a start or a switch-on did
// not deliver and feed it again. Their taken copies ("<name>.taken-<n>-<bytes read>") are kept or, of
// their bytes after those read, moved there too; entries of a copy's name in another form (an earlier
// release's "<name>.taken") are moved whole, and so is a copy of the server's own that a kill kept from
// taking its name ("<name>.copying": nothing of it was answered). The appends to the copies of the
// server's own end first (what comes after goes to new copies), and a "<name>.copying" that is the second
// name of a copy (a kill ended the run that appended to it) only goes, the copy kept or set aside as the
// others; where the copies are kept, a line the kill cut short at its end is first set aside and said
// (106, platform setAsideLineLeftCutShort). The queues' watched copies are forgotten.
Result<void> setAsideQueueFiles(Server& s, std::initializer_list<std::string_view> names, TakenCopies copies,
                                SetAside& aside);

// Moves one file into `aside`'s folder Backup/discarded-YYYYMMDD-HHMMSS of the server's clock (made when
// it is the first), of a taken copy only the bytes after `bytesRead`, and notes its lines as counted in
// what was moved; a taken copy with no line after them is deleted and not noted. It is opened without
// following a link or blocking: an entry that is no regular file the server may read (a folder, a named
// pipe, a link) is moved unread (setAsideUnread). Nothing there: nothing done (moveAsideLines,
// platform/queuefile.h).
Result<void> setAsideFile(Server& s, const std::filesystem::path& file, SetAside& aside, std::uint64_t bytesRead = 0);

// Moves an entry into `aside`'s folder without reading it, as it is (a folder, a pipe or a link moves as
// itself), and notes it with `what` it is; where the folder cannot take it, renames it beside itself to
// "<name>.discarded-YYYYMMDD-HHMMSS". Where it went: "Backup/discarded-..." or that name.
Result<std::string> setAsideUnread(Server& s, const std::filesystem::path& entry, std::string_view what, SetAside& aside);

// The 107 warnings of what was set aside, when anything was: "<when>: <n> waiting lines were not
// delivered and are kept in Backup/discarded-... (<file> <n>, ...)." ("1 waiting line was not delivered
// and is kept in ..." for one), and one for each entry moved unread: "<when>: <entry> is <what>, not a
// file of waiting lines: moved unread to Backup/discarded-...".
void reportSetAside(Server& s, const SetAside& aside, std::string_view when);

}  // namespace kestrova
