#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/syserror.h"

namespace kestrova {
namespace {

constexpr std::size_t kPiece = 65536;

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether `uid` is the server's own user: its own, or the owner of the folder of `file`, whose the files
// are that a program run by root makes there (platform/folder_files.h).
bool ownUser(uid_t uid, const std::filesystem::path& file) {
  if (uid == ::geteuid()) return true;
  struct stat folder{};
  const std::filesystem::path parent = file.parent_path();
  return ::stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && folder.st_uid == uid;
}

// What refuses the regular file `file` of the owner and mode in `st`, or nothing.
std::string ownerRefusal(const std::filesystem::path& file, const struct stat& st, FileOwner owner) {
  if (owner == FileOwner::Anyone) return {};
  if (!ownUser(st.st_uid, file)) return "a file of another user (uid " + std::to_string(st.st_uid) + ")";
  const mode_t others = owner == FileOwner::Server ? (S_IWGRP | S_IWOTH) : S_IWOTH;
  if ((st.st_mode & others) != 0)
    return std::string(owner == FileOwner::Server ? "a file that its group or others may write"
                                                  : "a file that others may write") +
           " (mode " + octal(st.st_mode) + ")";
  return {};
}

std::string longLine(std::size_t maxLine) { return "a file with a line of more than " + std::to_string(maxLine) + " bytes"; }

}  // namespace

std::string entryKind(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::optional<std::string> notARegularFile(const std::filesystem::path& entry) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return entryKind(st.st_mode);
}

// Looks at the entry without following a link first, so that nothing else is ever opened (a device
// opened may act, a pipe would block); then opens it without following a link or blocking, and looks
// again at what was opened.
Result<OwnFileOpen> openOwnFile(const std::filesystem::path& file, FileOwner owner) {
  OwnFileOpen out;
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return sysError("lstat " + file.string());
  }
  out.exists = true;
  if (!S_ISREG(st.st_mode)) {
    out.refused = entryKind(st.st_mode);
    return out;
  }
  out.fd.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.fd) {
    const int err = errno;
    if (err == ENOENT) return OwnFileOpen{};
    struct stat now{};
    const bool found = ::lstat(file.c_str(), &now) == 0;
    if (found && !S_ISREG(now.st_mode)) {
      out.refused = entryKind(now.st_mode);
      return out;
    }
    if (err == ELOOP) {
      out.refused = "a symbolic link";
      return out;
    }
    if (found && err == EACCES) {
      out.refused = now.st_uid != ::geteuid() ? "a file of another user (uid " + std::to_string(now.st_uid) + ")"
                                              : "a file the server may not read (mode " + octal(now.st_mode) + ")";
      return out;
    }
    return sysError("open " + file.string(), err);
  }
  if (::fstat(out.fd.get(), &st) != 0) return sysError("fstat " + file.string());
  if (!S_ISREG(st.st_mode)) {
    out.refused = entryKind(st.st_mode);
    out.fd.reset();
    return out;
  }
  out.refused = ownerRefusal(file, st, owner);
  if (!out.refused.empty()) out.fd.reset();
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

Result<OwnFileText> readOwnFile(const std::filesystem::path& file, std::size_t maxBytes, std::size_t maxLine,
                                FileOwner owner) {
  OwnFileOpen opened = TRY(openOwnFile(file, owner));
  OwnFileText out;
  out.exists = opened.exists;
  out.refused = std::move(opened.refused);
  if (!opened.fd) return out;
  const auto tooLarge = [&out, maxBytes](std::uint64_t size) {
    out.text.clear();
    out.refused = "a file of more than " + std::to_string(maxBytes) + " bytes (" + std::to_string(size) + ")";
    return out;
  };
  if (opened.size > maxBytes) return tooLarge(opened.size);
  // A regular file opened without blocking reads as any other; only its bounds are watched while it is
  // read, as it may grow meanwhile. The bytes since the last LF may be one more than maxLine only while
  // the last of them is a CR, which a LF after it (or the end of the file) makes the line's end.
  std::size_t lineLength = 0;
  bool lastCr = false;
  char buf[kPiece];
  for (;;) {
    const ssize_t n = ::read(opened.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + file.string());
    }
    if (n == 0) break;
    const std::size_t size = out.text.size() + static_cast<std::size_t>(n);
    if (size > maxBytes) return tooLarge(size);
    for (const char *p = buf, *end = buf + n; p < end;) {
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      if (stop > p) {
        lineLength += static_cast<std::size_t>(stop - p);
        lastCr = stop[-1] == '\r';
      }
      if (lineLength > maxLine && (lineLength - maxLine > 1 || !lastCr)) {
        out.text.clear();
        out.refused = longLine(maxLine);
        return out;
      }
      if (lf == nullptr) break;
      lineLength = 0;
      lastCr = false;
      p = lf + 1;
    }
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<OwnFileLines> OwnFileLines::open(const std::filesystem::path& file, FileOwner owner, std::size_t maxLine) {
  OwnFileOpen opened = TRY(openOwnFile(file, owner));
  OwnFileLines lines;
  lines.path_ = file;
  lines.exists_ = opened.exists;
  lines.refused_ = std::move(opened.refused);
  lines.fd_ = std::move(opened.fd);
  lines.size_ = opened.size;
  lines.maxLine_ = maxLine;
  lines.atEnd_ = !lines.fd_;
  return lines;
}

Result<void> OwnFileLines::seek(std::uint64_t offset) {
  if (!fd_) return {};
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return sysError("lseek " + path_.string());
  offset_ = offset;
  buffer_.clear();
  start_ = 0;
  atEnd_ = false;
  return {};
}

Result<bool> OwnFileLines::fill() {
  if (atEnd_) return false;
  char buf[kPiece];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + path_.string());
    }
    if (n == 0) {
      atEnd_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

Result<std::optional<std::string>> OwnFileLines::next(bool lastWithoutEnd) {
  if (!refused_.empty() || !fd_) return std::optional<std::string>{};
  std::size_t scanned = start_;
  for (;;) {
    const void* lf = std::memchr(buffer_.data() + scanned, '\n', buffer_.size() - scanned);
    if (lf != nullptr) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data());
      const std::size_t length = end - start_;
      if (length - (length > 0 && buffer_[end - 1] == '\r' ? 1 : 0) > maxLine_) break;
      std::string line = buffer_.substr(start_, length);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = end + 1;  // the bytes given stay until the next fill: no copy of the rest for every line
      offset_ += length + 1;
      return std::optional<std::string>(std::move(line));
    }
    // What was given goes before more is read, so the buffer holds at most a line and a piece.
    buffer_.erase(0, start_);
    start_ = 0;
    scanned = buffer_.size();
    // A line longer than maxLine_ whatever follows; one byte more may still be the CR of its end.
    if (scanned > maxLine_ && (scanned - maxLine_ > 1 || buffer_.back() != '\r')) break;
    if (!TRY(fill())) {
      if (buffer_.empty() || !lastWithoutEnd) return std::optional<std::string>{};
      std::string line = std::move(buffer_);
      buffer_.clear();
      offset_ += line.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
  }
  refused_ = longLine(maxLine_);
  return std::optional<std::string>{};
}

Result<std::uint64_t> OwnFileLines::countRest(bool nonEmpty) {
  if (!fd_) return std::uint64_t{0};
  LineCounter counter(nonEmpty);
  for (;;) {
    counter.feed(std::string_view(buffer_).substr(start_));
    offset_ += buffer_.size() - start_;
    buffer_.clear();
    start_ = 0;
    if (!TRY(fill())) break;
  }
  return counter.lines();
}

void LineCounter::feed(std::string_view piece) {
  if (!nonEmpty_) {
    // Only the line ends matter.
    for (std::size_t at = 0; at < piece.size();) {
      const void* lf = std::memchr(piece.data() + at, '\n', piece.size() - at);
      if (lf == nullptr) {
        inLine_ = true;
        break;
      }
      ++lines_;
      inLine_ = false;
      at = static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data()) + 1;
    }
    return;
  }
  for (const char c : piece) {
    if (c == '\n') {
      if (held_) ++lines_;
      inLine_ = held_ = cr_ = false;
      continue;
    }
    inLine_ = true;
    if (cr_) held_ = true;
    cr_ = c == '\r';
    if (!cr_) held_ = true;
  }
}

}  // namespace kestrova
