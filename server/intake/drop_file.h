// The drop file Event.log: any program that can append a line reports an event (the writers' side is
// shared/drop_file_line.h). The reader of each check takes it as every queue file is taken
// (platform/queue_take.h), turns its lines into "Log File" events and leaves what did not fit in its copy
// for the next check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/queue_take.h"
#include "server/intake/event_list.h"
#include "shared/drop_file_line.h"

namespace kestrova {

struct Server;

// The "Log File" event of a line (decoded text): nothing when the line lacks its three TABs. Fields
// are taken as they stand, the priority too (another program's own text such as "Critical" or an empty
// one), except that TABs after the third become blanks in the message and a NUL anywhere a blank.
std::optional<Event> parseDropFileLine(std::string_view line);

// The kind under which lines that are no event (fewer than three TABs) are counted and reported once
// a check; blank lines are not counted.
inline constexpr std::string_view kDropFileMalformedKind = "Event.log lines without four fields";

// The bounds of what one check reads of the drop file: no line longer than kDropFileMaxLineBytes (a
// copy with one is set aside from that line on), and no more than about kDropFileCheckBytes.
inline constexpr std::size_t kDropFileMaxLineBytes = std::size_t{1} << 20;  // 1 MiB
inline constexpr std::uint64_t kDropFileCheckBytes = std::uint64_t{4} << 20;  // 4 MiB

// The drop file as a queue of the program folder (platform/queue_take.h): every spelling, the writers'
// lock, anyone's file (other users' programs write it), lines of at most kDropFileMaxLineBytes, about
// kDropFileCheckBytes read a check, copies watched for a writer that holds the file open.
QueueSpec dropFileQueue(const Server& s);

// A step of the check while the drop file waits. Reads the drop file as its queue is read: its taken
// copies ("<name>.taken-<n>-<bytes read>") oldest first from the bytes their names record, then, while
// the list has room, the drop file of every spelling, taken away under the writers' lock to a new copy
// first (a writer that holds the file open writes on into the copy, which is watched: a last line
// without its end is read once the copy has not grown for a whole check). Appends one "Log File" event
// per line with three TABs (others are traced and counted, see kDropFileMalformedKind), skips a line
// whose priority, node name and message repeat a "Log File" event already in the list this check, and
// traces the lines (Event_LogFile.txt) and the events (Event_List.txt). The reading ends at the first
// line that finds no room in the list, or after about kDropFileCheckBytes: the rest waits where it is,
// in its copy or in the drop file, for the next check, ahead of newer lines. An entry that is no regular
// file the server may read (a folder, a named pipe, a link) is moved unread to Backup/discarded-...,
// reported once (106). Nothing waiting: returns at once.
void WriteEventLogEventsToEventList(Server& s);

// A step of the check after the event log is written: records what WriteEventLogEventsToEventList read.
// A copy read to its end that did not grow for a whole check (and not since it was read) is deleted; any
// other is renamed to record how far it is read. A copy with a line longer than kDropFileMaxLineBytes has
// that line and the rest moved to Backup/discarded-... (106). Until this runs, a crash leaves every line
// of the check in the copies, where the next start finds them and the checks read them again.
void FinishDropFileTake(Server& s);

}  // namespace kestrova
