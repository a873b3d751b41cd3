// The drop file Event.log: any program that can append a line reports an event (the writers' side is
// shared/drop_file_line.h). The reader of each check takes the file away to a copy before reading it,
// turns its lines into "Log File" events, keeps what did not fit for the next check, and watches the copy
// for lines a writer that held the file open appends after the take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/queuefile.h"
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

// True when the drop file under any spelling, or a taken copy of it, waits to be read.
bool dropFileWaiting(const Server& s);

// A step of the check while the drop file waits. Under the writers' lock takes the drop file (every
// spelling) away to a new taken copy "<name>.taken-<n>-0" and reads the copies: of each, the whole lines
// after the bytes that earlier checks read (the number after its last "-"); once a copy has not grown
// for a whole check, also a last line without its end. A writer that holds the drop file open writes
// on into its copy, so nothing it appends after the take is lost. Appends one "Log File" event per
// line with three TABs (others are traced and counted, see kDropFileMalformedKind), skips a line whose priority, node name and message repeat a "Log File" event
// already in the list this check, and traces the lines (Event_LogFile.txt) and the events
// (Event_List.txt). Lines that do not fit because the list is full wait for FinishDropFileTake. A copy
// or spelling that cannot be read is reported and stays for the next check. Nothing waiting: returns
// at once.
void WriteEventLogEventsToEventList(Server& s);

// A step of the check after the event log is written: settles what WriteEventLogEventsToEventList read.
// A copy read to its end that did not grow for a whole check (and not since it was read) is deleted;
// any other is renamed to record how far it is read and watched at the next check. Lines that found no
// room go back to their drop file ahead of lines written since. Until this runs, a crash leaves every
// line of the check in the copies, where the start finds them.
void FinishDropFileTake(Server& s);

// At the stop of the server: the lines waiting in the drop file (every spelling) and in its taken copies
// (after the bytes already read), read under the writers' lock, which this holds until it goes: an append
// meanwhile waits, one after it starts a fresh file for the next start to set aside.
class DropFileAtStop {
 public:
  static Result<DropFileAtStop> hold(Server& s);

  // The "Log File" events of the waiting whole lines, in the order a check reads them, made as its reader
  // makes them (a line without four fields is used up and counted, see kDropFileMalformedKind; a repeat
  // of an event already made is used up), each taken only while `fits` accepts it: from the first it
  // does not, the lines stay where they are. Lines are traced as the reader traces them. Call once.
  std::vector<Event> events(Server& s, const std::function<bool(const Event&)>& fits);
  // Renames each drop file and copy whose lines were taken to a taken copy whose name records the bytes
  // taken ("<name>.taken-<n>-<bytes>"): the next start sets aside only what follows them, and a writer
  // that holds the file open writes on into that copy.
  Result<void> settle(Server& s);

 private:
  struct Source {
    std::string file;       // its name now: a spelling of the drop file, or a taken copy
    std::string spelling;   // the drop file's spelling it came from
    std::uint64_t seq{};    // its copy number (a drop file gets one when settled)
    std::uint64_t readTo{}; // bytes read before the stop
    std::uint64_t taken{};  // bytes taken at the stop, after readTo
    std::string text;
  };
  explicit DropFileAtStop(FileLock lock) : lock_(std::move(lock)) {}
  FileLock lock_;
  std::vector<Source> sources_;
  std::uint64_t nextSeq_{1};
};

}  // namespace kestrova
