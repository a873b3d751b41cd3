// The one line writer and reader of every queue file (console and server share it): fields joined by
// TAB, lines ended by CR LF, appends and rewrites under an advisory flock on "<file>.lock", rewrites
// through a temporary file that is renamed over the file; and the setting aside of what is not delivered
// into Backup/discarded-.... Files and folders made here are the program folder's owner's
// (platform/folder_files.h). The take of a queue file is platform/queue_take.h. Nothing here waits for the disk (no sync): what a call
// wrote is safe against a crash of the process as soon as it returns, as the server's database commits
// are; a power loss of the machine may lose the last seconds of it.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/own_file.h"
#include "platform/result.h"

namespace kestrova {

using Fields = std::vector<std::string>;

// What a line break inside a field becomes.
enum class LineBreaks {
  Blank,   // every TAB, CR and LF becomes a blank
  Arrows,  // every CR LF becomes ">>", then every other TAB, CR and LF a blank
};

// One field made safe for a queue line.
std::string sanitizeField(std::string_view field, LineBreaks breaks = LineBreaks::Blank);
// The fields, each sanitised, joined by TAB (without the line end).
std::string joinFields(const Fields& fields, LineBreaks breaks = LineBreaks::Blank);
// Writes all of `data` to fd, going on after interrupted and short writes; `path` names the file in
// the error.
Result<void> writeAll(int fd, std::string_view data, const std::string& path);
// The whole file; "" with `exists` false when there is no such file.
Result<std::string> readWhole(const std::string& path, bool& exists);
// A line split at its TABs ("" gives one empty field).
Fields splitFields(std::string_view line);
// File contents split into lines; CR LF and LF both end a line, a last line without an end counts.
std::vector<std::string> splitLines(std::string_view text);

// How long a writer waits at most for another holder of a queue file's lock.
inline constexpr std::chrono::milliseconds kFileLockPatience{10000};
// How long the server's loop waits at most: a moment, enough for another writer's append to end. A lock
// held longer leaves the line for later (the server keeps it, or refuses what brought it).
inline constexpr std::chrono::milliseconds kLoopLockPatience{5};

// An exclusive (or shared) flock on a lock file, released when it goes out of scope.
// Waits at most `patience` for another holder (0: only tries), then fails with EWOULDBLOCK, "another
// program holds Event.log.lock (waited 10 s)" (lockBusy tells that failure). A lock file it makes is the
// program folder's owner's; one it may not open says whose it is and what to do. Waiters go before newcomers, so a process that takes the lock over
// and over cannot starve another one.
class FileLock {
 public:
  enum class Mode { Exclusive, Shared };
  static Result<FileLock> acquire(const std::string& lockPath, Mode mode = Mode::Exclusive,
                                  std::chrono::milliseconds patience = kFileLockPatience);

 private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // closing it releases the lock
};
// What FileLock::acquire gives a queue file's call: the lock taken for it, or nothing when the caller
// holds it already (QueueFile::underLock).
using HeldLock = std::optional<FileLock>;
// Whether an error of FileLock::acquire is another holder that kept the lock past the patience.
bool lockBusy(const Error& e);

// What rewrite and update do when no line remains: leave an empty file, or delete the file.
enum class WhenEmpty { KeepFile, RemoveFile };
// What update does when there is no file: write one, or leave it missing (`change` is not called).
enum class WhenMissing { Create, Skip };

// The bounds within which the server and the console read the two state files of the distribution,
// Hold_Queue.log and ReqAck.log, far above what their writers make: a check of 300 events against 255
// correlating groups appends up to 76,500 held lines of a few hundred bytes each (a message of 400
// characters may take 1600), of which the hold-queue processing keeps 300; an acknowledgement line
// carries an alarm text of at most 25,009 characters; a held line's node and date come from an event,
// whose line in the drop file may have 1 MiB.
inline constexpr std::size_t kStateFileMaxBytes = std::size_t{256} << 20;    // 256 MiB
inline constexpr std::size_t kStateFileMaxLineBytes = std::size_t{16} << 20;  // 16 MiB

// How a queue file is read whole (QueueFile::readLines, update, rewriteOutcomes): opened as `owner`'s
// file (platform/own_file.h), without following a link or blocking, and taken only when it is a regular
// file of at most `bytes` with no line longer than `maxLine` bytes (its end left out). Whatever else
// lies in its place is not read.
struct QueueReadBound {
  FileOwner owner = FileOwner::Anyone;
  std::size_t bytes = SIZE_MAX;
  std::size_t maxLine = SIZE_MAX;
};
// What a read within a bound found: the file's lines, or what lies in its place instead (`refused`,
// "a named pipe", ...; nothing is read then).
struct QueueLines {
  bool exists{};
  std::vector<std::string> lines;
  std::string refused;
};

class QueueFile {
 public:
  // The lock file defaults to "<path>.lock". A file found under another spelling (EVENT.LOG) passes
  // the lock path of the spelling our writers use, so all share one lock.
  explicit QueueFile(std::string path, std::string lockPath = {});

  const std::string& path() const { return path_; }
  const std::string& lockPath() const { return lockPath_; }
  // The same file whose calls wait at most `patience` for its lock (kFileLockPatience unless set);
  // a lock still held then fails the call (lockBusy).
  QueueFile withPatience(std::chrono::milliseconds patience) const;
  // The same file for a caller that holds its lock (exclusive) already: its calls take no lock. `lock`
  // must be held as long as the copy is used.
  QueueFile underLock(const FileLock& lock) const;
  // Appends one line of fields.
  Result<void> append(const Fields& fields, LineBreaks breaks = LineBreaks::Blank) const;
  // Appends whole lines (TABs kept; a CR or LF inside a line becomes a blank), in one write.
  Result<void> appendLines(const std::vector<std::string>& lines) const;
  // Appends text made of whole lines, each ended by CR LF and free of any other CR or LF, in one write.
  Result<void> appendText(std::string_view text) const;
  // The same for text given piece by piece: `next` returns the next piece (whole lines), empty when
  // there is no more; each is written as it comes, all under one lock hold.
  Result<void> appendPieces(const std::function<std::string_view()>& next) const;
  // Replaces the contents with `lines` (cleaned as appendLines): a temporary file "<path>.tmp" made
  // anew (whatever lay there is removed, never written through), then renamed over the file.
  Result<void> rewrite(const std::vector<std::string>& lines, WhenEmpty empty = WhenEmpty::KeepFile) const;
  // Reads (within `bound`), lets `change` turn the lines into the new lines and rewrites, all under one
  // lock hold, so no append made meanwhile is lost. An entry the bound does not take is an error, and
  // nothing is written.
  Result<void> update(const std::function<std::vector<std::string>(std::vector<std::string>)>& change,
                      WhenEmpty empty = WhenEmpty::KeepFile, WhenMissing missing = WhenMissing::Create,
                      const QueueReadBound& bound = {}) const;
  // The rewrite after a run that read `read` (as readLines gave them) and decided each line's outcome
  // (its new text, or nothing to drop it): under one lock hold the file is read again (within `bound`;
  // an entry it does not take is an error); each line still there that the run read takes its outcome,
  // lines appended since keep their place, and lines that another program removed since stay removed.
  Result<void> rewriteOutcomes(const std::vector<std::string>& read, const std::vector<std::optional<std::string>>& outcomes,
                               WhenEmpty empty = WhenEmpty::KeepFile, const QueueReadBound& bound = {}) const;
  // Every line (under a shared lock), read within `bound`; a missing file has no lines. Bytes as
  // stored: a file that outside programs write goes through decodeOutside (platform/text.h).
  Result<QueueLines> readLinesWithin(const QueueReadBound& bound) const;
  // The same without other bounds than a regular file: an entry that is none is an error.
  Result<std::vector<std::string>> readLines() const;

 private:
  Result<void> writeWhole(const std::string& target, const std::vector<std::string>& lines) const;
  // writeWhole of the file itself, or its deletion when no line remains and `empty` says so.
  Result<void> replace(const std::vector<std::string>& lines, WhenEmpty empty) const;

  // The lock for one call, or nothing when the caller holds it.
  Result<HeldLock> lock(FileLock::Mode mode = FileLock::Mode::Exclusive) const;

  std::string path_;
  std::string lockPath_;
  std::chrono::milliseconds patience_ = kFileLockPatience;
  bool lockHeld_ = false;
};

// ---- What is set aside ----

// What a start, a switch-on, a check or a stop moved into a folder Backup/discarded-YYYYMMDD-HHMMSS of the
// program folder instead of reading or delivering it: the folder (made when the first entry is moved),
// the files moved with the number of their lines, and the entries moved unread with what each is.
struct SetAside {
  std::filesystem::path folder;
  std::vector<std::pair<std::string, std::size_t>> lines;
  std::vector<std::pair<std::string, std::string>> unread;  // entries moved without reading, and what each is
};

// "discarded-YYYYMMDD-HHMMSS" of a local time: the name of the folder.
std::string setAsideFolderName(const LocalTime& t);

// Makes `aside`'s folder, Backup/`folderName` in `home` (a second one of the same name gets "-2", ...), as
// the program folder owner's, unless it has its folder already.
Result<void> makeSetAsideFolder(const std::filesystem::path& home, std::string_view folderName, SetAside& aside);

// Moves one file into `aside`'s folder (made in `home`/Backup, named `folderName`, when it is the first),
// of a taken copy only the bytes after `bytesRead`, and notes its non-empty lines as counted in what was
// moved; a taken copy with no line after them is deleted and not noted. It is opened without following a
// link or blocking: an entry that is no regular file the server may read (a folder, a named pipe, a link)
// is moved unread (moveAsideUnread). Nothing there: nothing done.
Result<void> moveAsideLines(const std::filesystem::path& home, std::string_view folderName,
                            const std::filesystem::path& file, SetAside& aside, std::uint64_t bytesRead = 0);

// Moves an entry into `aside`'s folder without reading it, as it is (a folder, a pipe or a link moves as
// itself), and notes it with `what` it is; where the folder cannot take it, renames it beside itself to
// "<name>.<folderName>". Where it went: "Backup/discarded-..." or that name.
Result<std::string> moveAsideUnread(const std::filesystem::path& home, std::string_view folderName,
                                    const std::filesystem::path& entry, std::string_view what, SetAside& aside);

}  // namespace kestrova
