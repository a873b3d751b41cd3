// A file read as the server's own: opened without following a link and without blocking, taken only when
// it is a regular file within bounds (and, for the server's own files, of its own user and written by no
// one else); anything else is left unread and named. Read whole, or line by line from a byte offset by a
// reader that takes a bounded part of a long file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace kestrova {

// A file read as the server's own, or what it is instead.
struct OwnFileText {
  bool exists{};        // false: nothing of that name
  std::string text;     // the whole file, when taken
  std::string refused;  // what it is when it is not taken ("a named pipe", ...); empty when taken
};

// Whose files are taken: the server's own only, writable by neither group nor others (the files it writes
// alone, such as Stop_Queue.log); the server's own that its group may write too, others not (queue files
// of the line writer, mode 0660: SmtpMess.log, SnmpMess.log); or those of any user (the drop file, which
// other programs write). The server's own are those of its user, or of the owner of the file's folder (a
// server run by root finds the files it made there given to that owner, platform/folder_files.h).
enum class FileOwner { Server, ServerAndGroup, Anyone };

// Opens `file` without following a link and without blocking (O_NOFOLLOW | O_NONBLOCK) and takes it only
// when it is a regular file of at most `maxBytes` with no line longer than `maxLine` bytes (a line's
// length leaves out its end, LF or CR LF), of the owner `owner` asks for: then its whole text. Anything
// else is not read (a folder, a named pipe, a link, a device, a socket, a file of another user or that
// others may write, one the server may not read, one too large) and `refused` says what it is. An error only when a file that is taken cannot be read. Waits for the disk: run it beside
// the server's loop.
Result<OwnFileText> readOwnFile(const std::filesystem::path& file, std::size_t maxBytes, std::size_t maxLine,
                                FileOwner owner = FileOwner::Server);

// Counts the lines of text given piece by piece, as splitLines (platform/queuefile.h) splits them: CR LF
// and LF end a line, a last line without its end counts; with `nonEmpty` only the lines that hold a
// character besides their end.
class LineCounter {
 public:
  explicit LineCounter(bool nonEmpty) : nonEmpty_(nonEmpty) {}
  void feed(std::string_view piece);
  // The lines of all pieces fed.
  std::uint64_t lines() const { return lines_ + (inLine_ && (!nonEmpty_ || held_) ? 1 : 0); }
  // Whether the last piece ended a line (or nothing was fed).
  bool atLineStart() const { return !inLine_; }

 private:
  bool nonEmpty_;
  std::uint64_t lines_{};
  bool inLine_{};  // bytes since the last line end
  bool held_{};    // a character besides a CR just before the end
  bool cr_{};      // the last byte was a CR
};

// What the entry at `entry` is when it is no regular file (looked at without following a link: "a folder",
// "a named pipe", "a symbolic link", "a device", "a socket"); nothing for a regular file or no entry.
std::optional<std::string> notARegularFile(const std::filesystem::path& entry);
// What an entry of the type bits in `mode` is, in those words ("a file" for a regular file).
std::string entryKind(mode_t mode);

// The entry opened as readOwnFile opens it, for a caller that reads it itself: the descriptor of a regular
// file that is taken, or what the entry is instead (`refused`; also "a file the server may not read").
struct OwnFileOpen {
  bool exists{};
  std::string refused;
  Fd fd;               // open when taken
  std::uint64_t size{};  // its size when opened
};
Result<OwnFileOpen> openOwnFile(const std::filesystem::path& file, FileOwner owner);

// The same file opened as readOwnFile opens it, read line by line from a byte offset: the reader holds one
// line at a time, so a long file is read only as far as its caller takes it.
class OwnFileLines {
 public:
  // Opens `file`; nothing there: !exists(); not taken (as readOwnFile refuses it, size aside): refused()
  // says what it is and nothing is read.
  static Result<OwnFileLines> open(const std::filesystem::path& file, FileOwner owner, std::size_t maxLine);

  bool exists() const { return exists_; }
  // What the entry is when it is not taken, or "a file with a line of more than <maxLine> bytes" once
  // next() met such a line.
  const std::string& refused() const { return refused_; }
  // Its size when it was opened.
  std::uint64_t size() const { return size_; }
  // The byte after the last line given (where the next line starts).
  std::uint64_t offset() const { return offset_; }
  // Reads on from `offset` (beyond the end: at the end).
  Result<void> seek(std::uint64_t offset);

  // The next line without its end (CR LF or LF); nothing at the end of the file, for a last line without
  // its end unless `lastWithoutEnd` (a writer may still be writing it), and for a line longer than
  // maxLine without its end (refused() then says so, and the offset stays at its start).
  Result<std::optional<std::string>> next(bool lastWithoutEnd = true);
  // How many lines follow the offset to the end of the file, read in pieces (a last line without its end
  // counts); with `nonEmpty` only those that hold a character besides their end. The offset moves to the
  // end.
  Result<std::uint64_t> countRest(bool nonEmpty);

 private:
  OwnFileLines() = default;
  Result<bool> fill();  // reads the next piece; false at the end of the file

  std::filesystem::path path_;
  Fd fd_;
  bool exists_{};
  std::string refused_;
  std::size_t maxLine_{};
  std::uint64_t size_{};
  std::uint64_t offset_{};      // where the next line starts
  std::string buffer_;          // bytes read; those from start_ on follow offset_
  std::size_t start_{};         // bytes of buffer_ already given as lines
  bool atEnd_{};                // the file has no more bytes after buffer_
};

}  // namespace kestrova
