// The drop file Event.log: any program that can append a line reports an event (the writers' side is
// shared/drop_file_line.h). The reader of each check takes the file away to a copy before reading it,
// turns its lines into "Log File" events, keeps what did not fit for the next check, and watches the copy
// for lines a writer that held the file open appends after the take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The bounds of what one check (and the stop) reads of the drop file: no line longer than
// kDropFileMaxLineBytes (a file with one is set aside, unread from that line on), and, while more than
// kDropFileCheckBytes wait, no more than about that many bytes.
inline constexpr std::size_t kDropFileMaxLineBytes = std::size_t{1} << 20;  // 1 MiB
inline constexpr std::uint64_t kDropFileCheckBytes = std::uint64_t{4} << 20;  // 4 MiB

// True when the drop file under any spelling, or a taken copy of it, waits to be read (an entry of such a
// name that is no file too: the reader sets it aside).
bool dropFileWaiting(const Server& s);

// A step of the check while the drop file waits. Under the writers' lock takes the drop file (every
// spelling) away to a new taken copy "<name>.taken-<n>-0" and reads the copies: of each, the whole lines
// after the bytes that earlier checks read (the number after its last "-"); once a copy has not grown
// for a whole check, also a last line without its end. A writer that holds the drop file open writes
// on into its copy, so nothing it appends after the take is lost. Appends one "Log File" event per
// line with three TABs (others are traced and counted, see kDropFileMalformedKind), skips a line whose
// priority, node name and message repeat a "Log File" event already in the list this check, and traces
// the lines (Event_LogFile.txt) and the events (Event_List.txt). While no more than kDropFileCheckBytes
// wait, every line is read: lines that do not fit because the list is full wait for FinishDropFileTake.
// While more wait, the reading stops at the first line that finds no room, or after about
// kDropFileCheckBytes: the rest stays where it is (in its copy, or in the drop file not yet taken) for
// the next check. Every entry is opened without following a link or blocking (platform/own_file.h):
// one of those names that is no regular file the server may read (a folder, a named pipe, a link) is
// moved unread to Backup/discarded-..., and a copy with a line longer than kDropFileMaxLineBytes is
// moved there from that line on, each reported once (106). A copy that cannot be read is reported and
// stays for the next check. Nothing waiting: returns at once.
void WriteEventLogEventsToEventList(Server& s);

// A step of the check after the event log is written: settles what WriteEventLogEventsToEventList read.
// A copy read to its end that did not grow for a whole check (and not since it was read) is deleted;
// any other is renamed to record how far it is read and watched at the next check. Lines that found no
// room go back to their drop file ahead of lines written since. Until this runs, a crash leaves every
// line of the check in the copies, where the start finds them.
void FinishDropFileTake(Server& s);

// At the stop of the server: under the writers' lock every spelling of the drop file is renamed to a new
// taken copy (an append after it starts a fresh file, which the next start sets aside); then the copies'
// lines waiting after the bytes already read are taken as a check takes them, and each copy is renamed,
// once the stop has kept them, to record the bytes taken, so the next start sets aside only what follows.
class DropFileAtStop {
 public:
  // The copies made get numbers above `numberAbove` too (above those an earlier record names).
  static Result<DropFileAtStop> take(Server& s, std::uint64_t numberAbove = 0);

  // The entries of the drop file's names that are no regular file the server may read, not touched:
  // their paths and what each is, for the stop to set aside.
  const std::vector<std::pair<std::string, std::string>>& refused() const { return refused_; }
  // The "Log File" events of the waiting whole lines, in the order a check reads them, made as its reader
  // makes them (a line without four fields is used up and counted, see kDropFileMalformedKind; a repeat
  // of an event already made is used up): as many as a check takes into an empty list, reading no more
  // than a check reads (a line longer than kDropFileMaxLineBytes ends the reading there), each taken only
  // while `fits` accepts it: from the first it does not, the lines stay where they are. Lines are traced
  // as the reader traces them. Call once.
  Result<std::vector<Event>> events(Server& s, const std::function<bool(const Event&)>& fits);
  // Each copy whose lines were taken, by its name now, and the bytes of it taken.
  std::vector<std::pair<std::string, std::uint64_t>> takenParts() const;
  // The bytes that wait after what was taken, and the copies that hold them (their names once settled).
  std::uint64_t restBytes() const;
  std::vector<std::string> restCopies() const;
  // Renames each copy whose lines were taken to record the bytes taken ("<name>.taken-<n>-<bytes>").
  Result<void> settle(Server& s);

 private:
  struct Source {
    std::string file;       // its name now: a taken copy
    std::string spelling;   // the drop file's spelling it came from
    std::uint64_t seq{};    // its copy number
    std::uint64_t readTo{}; // bytes read before the stop
    std::uint64_t taken{};  // bytes taken at the stop, after readTo
    std::uint64_t size{};   // its size when read
  };
  DropFileAtStop() = default;
  std::vector<Source> sources_;
  std::vector<std::pair<std::string, std::string>> refused_;
};

}  // namespace kestrova
