#include "platform/queuefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/folder_files.h"
#include "platform/own_file.h"
#include "platform/syserror.h"

namespace kestrova {

namespace {

constexpr mode_t kFileMode = 0660;
constexpr off_t kWaitMarkByte = 0;

// A whole line for the file: CR and LF inside become blanks, CR LF ends it.
void appendFileLine(std::string& out, std::string_view line) {
  const std::size_t from = out.size();
  out += line;
  for (std::size_t i = out.find_first_of("\r\n", from); i != std::string::npos; i = out.find_first_of("\r\n", i + 1))
    out[i] = ' ';
  out += "\r\n";
}

// Whether another open of the lock file has marked itself as waiting for the lock.
bool othersWait(int fd) {
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kWaitMarkByte;
  probe.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Sets or clears this open's waiting mark (a shared record lock, so any number may wait).
bool markWaiting(int fd, bool on) {
  struct flock mark{};
  mark.l_type = on ? F_RDLCK : F_UNLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = kWaitMarkByte;
  mark.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &mark) == 0;  // best effort: without it the wait is only less fair
}

// The failure of a lock that another holder kept past the patience: which lock, and how long it was
// waited for.
Error heldByAnother(const std::string& lockPath, std::chrono::milliseconds patience) {
  std::string text = "another program holds " + std::filesystem::path(lockPath).filename().string();
  if (patience.count() > 0)
    text += patience.count() % 1000 == 0 ? " (waited " + std::to_string(patience.count() / 1000) + " s)"
                                         : " (waited " + std::to_string(patience.count()) + " ms)";
  return Error{EWOULDBLOCK, std::move(text)};
}

// Copies what follows the read position of `in` to `out` (none: only counted), counting its lines (with
// `nonEmpty` those that hold a character).
Result<LineCounter> copyRest(int in, int out, const std::string& inPath, const std::string& outPath,
                             bool nonEmpty = false) {
  LineCounter counter(nonEmpty);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + inPath);
    }
    if (n == 0) return counter;
    const std::string_view piece(buf, static_cast<std::size_t>(n));
    counter.feed(piece);
    if (out >= 0) TRY(writeAll(out, piece, outPath));
  }
}

}  // namespace

Result<std::string> readWhole(const std::string& path, bool& exists) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  exists = fd.valid();
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return sysError("open " + path);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write " + path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string sanitizeField(std::string_view field, LineBreaks breaks) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (breaks == LineBreaks::Arrows && c == '\r' && i + 1 < field.size() && field[i + 1] == '\n') {
      out += ">>";
      ++i;
    } else if (c == '\t' || c == '\r' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string joinFields(const Fields& fields, LineBreaks breaks) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back('\t');
    line += sanitizeField(fields[i], breaks);
  }
  return line;
}

Fields splitFields(std::string_view line) {
  Fields fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool lockBusy(const Error& e) { return e.number == EWOULDBLOCK; }

Result<FileLock> FileLock::acquire(const std::string& lockPath, Mode mode, std::chrono::milliseconds patience) {
  // A regular file only, never one that a link names (platform/folder_files.h); made as the program
  // folder's owner's, so that the service can take it after a writer run by root.
  Fd fd = TRY(openLockFile(lockPath, kFileMode));
  const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // flock keeps no queue: a process that takes the lock again right after releasing it wins every
  // race against one that polls, and the poller would give up (and its line be lost). So a waiter
  // marks itself with a shared record lock on one byte of the lock file (apart from the flock; it
  // goes with the descriptor, also when the process dies), and a newcomer lets the marked waiters
  // go first.
  while (othersWait(fd.get())) {
    if (std::chrono::steady_clock::now() >= deadline) return heldByAnother(lockPath, patience);
    pause();
  }
  bool marked = false;
  while (::flock(fd.get(), op) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return sysError("flock " + lockPath);
    if (std::chrono::steady_clock::now() >= deadline) return heldByAnother(lockPath, patience);
    if (!marked) marked = markWaiting(fd.get(), true);
    pause();
  }
  if (marked) markWaiting(fd.get(), false);
  return FileLock(std::move(fd));
}

QueueFile::QueueFile(std::string path, std::string lockPath)
    : path_(std::move(path)), lockPath_(lockPath.empty() ? path_ + ".lock" : std::move(lockPath)) {}

QueueFile QueueFile::withPatience(std::chrono::milliseconds patience) const {
  QueueFile file(*this);
  file.patience_ = patience;
  return file;
}

QueueFile QueueFile::underLock(const FileLock&) const {
  QueueFile file(*this);
  file.lockHeld_ = true;
  return file;
}

Result<HeldLock> QueueFile::lock(FileLock::Mode mode) const {
  if (lockHeld_) return HeldLock();
  return HeldLock(TRY(FileLock::acquire(lockPath_, mode, patience_)));
}

Result<void> QueueFile::append(const Fields& fields, LineBreaks breaks) const { return appendLines({joinFields(fields, breaks)}); }

Result<void> QueueFile::appendLines(const std::vector<std::string>& lines) const {
  std::string data;
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  data.reserve(size);
  for (const auto& line : lines) appendFileLine(data, line);
  return appendText(data);
}

Result<void> QueueFile::appendText(std::string_view text) const {
  bool given = false;
  return appendPieces([&] { return std::exchange(given, true) ? std::string_view() : text; });
}

Result<void> QueueFile::appendPieces(const std::function<std::string_view()>& next) const {
  const auto held = TRY(this->lock());
  // Only into a regular file: no link is followed, and a named pipe (or a device) is never waited on. A
  // file made here is the program folder's owner's.
  auto opened = openOrCreateInFolder(path_, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (!opened) {
    if (const auto what = notARegularFile(path_))
      return Error{opened.error().number, "open " + path_ + ": " + *what + ", not a queue file"};
    return opened.error();
  }
  const Fd fd = std::move(*opened);
  for (std::string_view piece = next(); !piece.empty(); piece = next()) TRY(writeAll(fd.get(), piece, path_));
  return {};
}

Result<void> QueueFile::writeWhole(const std::string& target, const std::vector<std::string>& lines) const {
  std::string data;
  for (const auto& line : lines) appendFileLine(data, line);
  const std::string temp = target + ".tmp";
  // Made anew under the lock: what lies in its place (a link, a named pipe, a file a crash left) is
  // removed first, never written through or waited on.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + temp);
  // Made as the program folder's owner's: it becomes the file, which the service reads as its own.
  Fd fd = TRY(createInFolder(temp, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (auto r = writeAll(fd.get(), data, temp); !r) {
    ::unlink(temp.c_str());
    return r;
  }
  fd.reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const Error e = sysError("rename " + temp);
    ::unlink(temp.c_str());
    return e;
  }
  return {};
}

Result<void> QueueFile::replace(const std::vector<std::string>& lines, WhenEmpty empty) const {
  if (!lines.empty() || empty == WhenEmpty::KeepFile) return writeWhole(path_, lines);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + path_);
  return {};
}

Result<void> QueueFile::rewrite(const std::vector<std::string>& lines, WhenEmpty empty) const {
  const auto held = TRY(this->lock());
  return replace(lines, empty);
}

namespace {

// The lines of `path` read within `bound`, or what lies there instead.
Result<QueueLines> readWithin(const std::string& path, const QueueReadBound& bound) {
  OwnFileText read = TRY(readOwnFile(path, bound.bytes, bound.maxLine, bound.owner));
  QueueLines out;
  out.exists = read.exists;
  if (!read.refused.empty()) {
    out.refused = std::move(read.refused);
    return out;
  }
  out.lines = splitLines(read.text);
  return out;
}

Error notAQueueFile(const std::string& path, const std::string& what) {
  return Error{EINVAL, path + " is " + what + ", not a queue file"};
}

}  // namespace

Result<void> QueueFile::update(const std::function<std::vector<std::string>(std::vector<std::string>)>& change,
                               WhenEmpty empty, WhenMissing missing, const QueueReadBound& bound) const {
  const auto held = TRY(this->lock());
  QueueLines read = TRY(readWithin(path_, bound));
  if (!read.refused.empty()) return notAQueueFile(path_, read.refused);
  if (!read.exists && missing == WhenMissing::Skip) return {};
  return replace(change(std::move(read.lines)), empty);
}

Result<void> QueueFile::rewriteOutcomes(const std::vector<std::string>& read,
                                       const std::vector<std::optional<std::string>>& outcomes, WhenEmpty empty,
                                       const QueueReadBound& bound) const {
  return update(
      [&](std::vector<std::string> current) {
        std::map<std::string_view, std::vector<std::size_t>> unmatched;  // line text -> its indexes, last first
        for (std::size_t i = read.size(); i-- > 0;) unmatched[read[i]].push_back(i);
        std::vector<std::string> out;
        for (auto& line : current) {
          const auto it = unmatched.find(line);
          if (it == unmatched.end() || it->second.empty()) {
            out.push_back(std::move(line));
            continue;
          }
          const std::size_t i = it->second.back();
          it->second.pop_back();
          if (i < outcomes.size() && outcomes[i]) out.push_back(*outcomes[i]);
        }
        return out;
      },
      empty, WhenMissing::Create, bound);
}

Result<QueueLines> QueueFile::readLinesWithin(const QueueReadBound& bound) const {
  const auto held = TRY(this->lock(FileLock::Mode::Shared));
  return readWithin(path_, bound);
}

Result<std::vector<std::string>> QueueFile::readLines() const {
  QueueLines read = TRY(readLinesWithin(QueueReadBound{}));
  if (!read.refused.empty()) return notAQueueFile(path_, read.refused);
  return std::move(read.lines);
}

// ---- What is set aside ----

std::string setAsideFolderName(const LocalTime& t) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "discarded-%04d%02d%02d-%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return stamp;
}

Result<void> makeSetAsideFolder(const std::filesystem::path& home, std::string_view folderName, SetAside& aside) {
  if (!aside.folder.empty()) return {};
  // Made as the program folder owner's, as the files moved into them; never through a link.
  const HeldFolder backup = TRY(openFolderIn(home, "Backup"));
  const std::string stem(folderName);
  for (int n = 1; n < 100; ++n) {
    const HeldFolder folder = TRY(openFolderIn(backup, stem + (n == 1 ? std::string() : "-" + std::to_string(n))));
    if (folder.made) {
      aside.folder = folder.path;
      return {};
    }
  }
  return Error{EEXIST, "create Backup/" + stem + ": too many folders of this name"};
}

namespace {

// `aside`'s folder (made when it has none), held: what is moved or made in it goes relative to it.
Result<HeldFolder> holdSetAsideFolder(const std::filesystem::path& home, std::string_view folderName, SetAside& aside) {
  TRY(makeSetAsideFolder(home, folderName, aside));
  const std::string name = "Backup/" + aside.folder.filename().string();
  auto held = TRY(existingFolderIn(home, name));
  if (!held) return Error{ENOENT, "open " + aside.folder.string() + ": " + name + " is gone"};
  return std::move(*held);
}

// Moves `entry` into the held folder under its own name.
Result<void> moveInto(const std::filesystem::path& entry, const HeldFolder& folder) {
  if (::renameat(AT_FDCWD, entry.c_str(), folder.fd.get(), entry.filename().c_str()) != 0)
    return sysError("move " + entry.string() + " to " + folder.name);
  return {};
}

}  // namespace

Result<std::string> moveAsideUnread(const std::filesystem::path& home, std::string_view folderName,
                                    const std::filesystem::path& entry, std::string_view what, SetAside& aside) {
  if (auto folder = holdSetAsideFolder(home, folderName, aside); folder && moveInto(entry, *folder)) {
    aside.unread.emplace_back(entry.filename().string(), std::string(what));
    return "Backup/" + aside.folder.filename().string();
  }
  // Where the folder cannot take it (none could be made, another file system): a name of its own here.
  std::error_code ec;
  const std::filesystem::path renamed = entry.parent_path() / (entry.filename().string() + "." + std::string(folderName));
  std::filesystem::rename(entry, renamed, ec);
  if (ec) return Error{ec.value(), "move " + entry.string() + " aside: " + ec.message()};
  aside.unread.emplace_back(entry.filename().string() + " (now " + renamed.filename().string() + ")", std::string(what));
  return renamed.filename().string();
}

Result<void> moveAsideLines(const std::filesystem::path& home, std::string_view folderName,
                            const std::filesystem::path& file, SetAside& aside, std::uint64_t bytesRead) {
  OwnFileOpen opened = TRY(openOwnFile(file, FileOwner::Anyone));
  if (!opened.exists) return {};
  if (!opened.refused.empty()) {
    TRY(moveAsideUnread(home, folderName, file, opened.refused, aside));
    return {};
  }
  std::error_code ec;
  if (bytesRead == 0) {
    // Moved whole, then counted through the descriptor that still holds it: what is appended meanwhile
    // is counted too.
    const HeldFolder folder = TRY(holdSetAsideFolder(home, folderName, aside));
    TRY(moveInto(file, folder));
    const LineCounter moved = TRY(copyRest(opened.fd.get(), -1, (aside.folder / file.filename()).string(), {}, true));
    aside.lines.emplace_back(file.filename().string(), static_cast<std::size_t>(moved.lines()));
    return {};
  }
  // A taken copy: only the bytes after those read, copied and counted as they are copied. A copy with
  // no line after them waits for nothing and goes.
  if (::lseek(opened.fd.get(), static_cast<off_t>(bytesRead), SEEK_SET) < 0) return sysError("lseek " + file.string());
  const LineCounter waiting = TRY(copyRest(opened.fd.get(), -1, file.string(), {}, true));
  if (waiting.lines() == 0) {
    if (!std::filesystem::remove(file, ec) && ec) return Error{ec.value(), "delete " + file.string() + ": " + ec.message()};
    return {};
  }
  const HeldFolder folder = TRY(holdSetAsideFolder(home, folderName, aside));
  const std::string target = (aside.folder / file.filename()).string();
  const Fd out = TRY(createInFolder(folder, file.filename().string(), O_WRONLY | O_CLOEXEC, kFileMode));
  if (::lseek(opened.fd.get(), static_cast<off_t>(bytesRead), SEEK_SET) < 0) return sysError("lseek " + file.string());
  const LineCounter moved = TRY(copyRest(opened.fd.get(), out.get(), file.string(), target, true));
  if (!std::filesystem::remove(file, ec) && ec) return Error{ec.value(), "delete " + file.string() + ": " + ec.message()};
  aside.lines.emplace_back(file.filename().string(), static_cast<std::size_t>(moved.lines()));
  return {};
}

}  // namespace kestrova
