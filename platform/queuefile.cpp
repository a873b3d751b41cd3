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

#include "platform/own_file.h"
#include "platform/syserror.h"

namespace kestrova {

namespace {

constexpr mode_t kFileMode = 0660;
constexpr auto kLockPatience = std::chrono::milliseconds(10000);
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

Result<FileLock> FileLock::acquire(const std::string& lockPath, Mode mode) {
  Fd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
  if (!fd) return sysError("open " + lockPath);
  const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // flock keeps no queue: a process that takes the lock again right after releasing it wins every
  // race against one that polls, and the poller would give up (and its line be lost). So a waiter
  // marks itself with a shared record lock on one byte of the lock file (apart from the flock; it
  // goes with the descriptor, also when the process dies), and a newcomer lets the marked waiters
  // go first.
  while (othersWait(fd.get())) {
    if (std::chrono::steady_clock::now() >= deadline) return sysError("flock " + lockPath, EWOULDBLOCK);
    pause();
  }
  bool marked = false;
  while (::flock(fd.get(), op) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return sysError("flock " + lockPath);
    if (std::chrono::steady_clock::now() >= deadline) return sysError("flock " + lockPath, EWOULDBLOCK);
    if (!marked) marked = markWaiting(fd.get(), true);
    pause();
  }
  if (marked) markWaiting(fd.get(), false);
  return FileLock(std::move(fd));
}

QueueFile::QueueFile(std::string path, std::string lockPath)
    : path_(std::move(path)), lockPath_(lockPath.empty() ? path_ + ".lock" : std::move(lockPath)) {}

Result<void> QueueFile::append(const Fields& fields, LineBreaks breaks) { return appendLines({joinFields(fields, breaks)}); }

Result<void> QueueFile::appendLines(const std::vector<std::string>& lines) {
  std::string data;
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  data.reserve(size);
  for (const auto& line : lines) appendFileLine(data, line);
  return appendText(data);
}

Result<void> QueueFile::appendText(std::string_view text) {
  bool given = false;
  return appendPieces([&] { return std::exchange(given, true) ? std::string_view() : text; });
}

Result<void> QueueFile::appendPieces(const std::function<std::string_view()>& next) {
  auto lock = TRY(FileLock::acquire(lockPath_));
  // Only into a regular file: no link is followed, and a named pipe (or a device) is never waited on.
  Fd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode));
  const auto refused = [this](int err) {
    return Error{err, "open " + path_ + ": " + notARegularFile(path_).value_or("no regular file") + ", not a queue file"};
  };
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || err == ENXIO || err == EISDIR) return refused(err);
    return sysError("open " + path_, err);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return sysError("fstat " + path_);
  if (!S_ISREG(st.st_mode)) return refused(EINVAL);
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
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd) return sysError("open " + temp);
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

Result<void> QueueFile::rewrite(const std::vector<std::string>& lines, WhenEmpty empty) {
  auto lock = TRY(FileLock::acquire(lockPath_));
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
                               WhenEmpty empty, WhenMissing missing, const QueueReadBound& bound) {
  auto lock = TRY(FileLock::acquire(lockPath_));
  QueueLines read = TRY(readWithin(path_, bound));
  if (!read.refused.empty()) return notAQueueFile(path_, read.refused);
  if (!read.exists && missing == WhenMissing::Skip) return {};
  return replace(change(std::move(read.lines)), empty);
}

Result<void> QueueFile::rewriteOutcomes(const std::vector<std::string>& read,
                                       const std::vector<std::optional<std::string>>& outcomes, WhenEmpty empty,
                                       const QueueReadBound& bound) {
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
  auto lock = TRY(FileLock::acquire(lockPath_, FileLock::Mode::Shared));
  return readWithin(path_, bound);
}

Result<std::vector<std::string>> QueueFile::readLines() const {
  QueueLines read = TRY(readLinesWithin(QueueReadBound{}));
  if (!read.refused.empty()) return notAQueueFile(path_, read.refused);
  return std::move(read.lines);
}

namespace {

// The file's bytes appended to `copy` (a line end first when its last line has none), and the file
// removed. Nothing done when there is no file, or when either is not a regular file (what the file is
// then is returned, for the caller to set aside; a copy that is none is refused when it is read).
Result<std::string> addFileTo(const std::string& file, const std::string& copy, FileOwner owner) {
  OwnFileOpen from = TRY(openOwnFile(file, owner));
  if (!from.exists) return std::string();
  if (!from.refused.empty()) return from.refused;
  Fd to(::open(copy.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!to) {
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == ENOENT) return std::string();
    return sysError("open " + copy);
  }
  struct stat st{};
  if (::fstat(to.get(), &st) != 0) return sysError("fstat " + copy);
  if (!S_ISREG(st.st_mode)) return std::string();
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(to.get(), &last, 1, st.st_size - 1) < 0) return sysError("read " + copy);
    if (last != '\n') TRY(writeAll(to.get(), "\r\n", copy));
  }
  TRY(copyRest(from.fd.get(), to.get(), file, copy));
  if (::unlink(file.c_str()) != 0) return sysError("unlink " + file);
  return std::string();
}

}  // namespace

Result<QueueFile::TakenLines> QueueFile::takeLines(const TakeBound& bound) {
  TakenLines out;
  const std::string taken = takenPath();
  {
    auto lock = TRY(FileLock::acquire(lockPath_));
    struct stat st{};
    if (::lstat(taken.c_str(), &st) != 0) {
      if (errno != ENOENT) return sysError("lstat " + taken);
      // Whatever the entry is, it is looked at as the copy.
      if (::rename(path_.c_str(), taken.c_str()) != 0) {
        if (errno == ENOENT) return out;
        return sysError("rename " + path_);
      }
    } else {
      // An earlier take never finished: its lines first, then what came since.
      const std::string refused = TRY(addFileTo(path_, taken, bound.owner));
      if (!refused.empty()) out.refused.emplace_back(path_, refused);
    }
  }
  OwnFileLines copy = TRY(OwnFileLines::open(taken, bound.owner, bound.maxLine));
  if (!copy.exists()) return out;
  while (copy.refused().empty() && copy.offset() < bound.bytes) {
    auto line = TRY(copy.next());
    if (!line) break;
    out.lines.push_back(std::move(*line));
  }
  if (!copy.refused().empty()) {
    // Not read at all: a copy with a line too long is no queue this program wrote.
    out.lines.clear();
    out.refused.emplace_back(taken, copy.refused());
    return out;
  }
  out.readTo = copy.offset();
  return out;
}

Result<std::vector<std::string>> QueueFile::takeForReading() {
  TakenLines taken = TRY(takeLines(TakeBound{}));
  if (!taken.refused.empty())
    return Error{EINVAL, taken.refused.front().first + " is " + taken.refused.front().second + ", not a queue file"};
  return std::move(taken.lines);
}

Result<std::size_t> QueueFile::finishTaking(const std::vector<std::string>& unread, std::uint64_t readTo) {
  auto lock = TRY(FileLock::acquire(lockPath_));
  const std::string taken = takenPath();
  // The copy's lines after those read.
  OwnFileOpen rest;
  if (readTo != UINT64_MAX) {
    rest = TRY(openOwnFile(taken, FileOwner::Anyone));
    if (rest.fd && rest.size > readTo) {
      if (::lseek(rest.fd.get(), static_cast<off_t>(readTo), SEEK_SET) < 0) return sysError("lseek " + taken);
    } else {
      rest.fd.reset();
    }
  }
  std::size_t back = unread.size();
  if (!unread.empty() || rest.fd) {
    OwnFileOpen newer = TRY(openOwnFile(path_, FileOwner::Anyone));
    // What lies in the file's place meanwhile and is no queue file (the next take sets it aside) gets
    // nothing: the lines wait in the copy alone.
    const bool intoCopy = !newer.refused.empty();
    const std::string target = intoCopy ? taken : path_;
    std::string data;
    for (const auto& line : unread) appendFileLine(data, line);
    const std::string temp = target + ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd) return sysError("open " + temp);
    Result<void> written = writeAll(fd.get(), data, temp);
    if (written && rest.fd) {
      auto copied = copyRest(rest.fd.get(), fd.get(), taken, temp);
      if (!copied) written = copied.error();
      else back += static_cast<std::size_t>(copied->lines());
      if (written && !copied->atLineStart()) written = writeAll(fd.get(), "\r\n", temp);
    }
    if (written && newer.fd) {
      auto copied = copyRest(newer.fd.get(), fd.get(), path_, temp);
      if (!copied) written = copied.error();
    }
    fd.reset();
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = sysError("rename " + temp);
    if (!written) {
      ::unlink(temp.c_str());
      return written.error();
    }
    if (intoCopy) return back;
  }
  if (::unlink(taken.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + taken);
  return back;
}

// ---- Taken copies ----

std::string QueueCopy::fileName() const {
  if (seq == 0) return name + ".taken";
  return name + ".taken-" + std::to_string(seq) + "-" + std::to_string(readTo);
}

std::optional<QueueCopy> parseQueueCopy(std::string_view fileName, std::string_view name, bool anyCase) {
  constexpr std::string_view kTaken = ".taken";
  if (fileName.size() < name.size() + kTaken.size()) return std::nullopt;
  const std::string_view spelling = fileName.substr(0, name.size());
  const auto same = [anyCase](char a, char b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return anyCase ? fold(a) == fold(b) : a == b;
  };
  if (!std::equal(spelling.begin(), spelling.end(), name.begin(), same)) return std::nullopt;
  std::string_view rest = fileName.substr(name.size());
  if (!rest.starts_with(kTaken)) return std::nullopt;
  rest.remove_prefix(kTaken.size());
  if (rest.empty()) return QueueCopy{std::string(spelling), 0, 0};
  if (rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  const auto seq = number(rest.substr(0, dash)), readTo = number(rest.substr(dash + 1));
  if (!seq || !readTo || *seq == 0) return std::nullopt;
  return QueueCopy{std::string(spelling), *seq, *readTo};
}

// ---- What is set aside ----

std::string setAsideFolderName(const LocalTime& t) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "discarded-%04d%02d%02d-%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return stamp;
}

namespace {

// Backup/<folderName> in `home`, made new (a second one of the same name gets "-2", ...), unless `aside`
// has its folder already.
Result<void> makeSetAsideFolder(const std::filesystem::path& home, std::string_view folderName, SetAside& aside) {
  if (!aside.folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(home / "Backup", ec);
  if (ec) return Error{ec.value(), "create " + (home / "Backup").string() + ": " + ec.message()};
  const std::string stem(folderName);
  for (int n = 1; n < 100; ++n) {
    std::filesystem::path folder = home / "Backup" / (stem + (n == 1 ? std::string() : "-" + std::to_string(n)));
    if (std::filesystem::create_directory(folder, ec)) {
      aside.folder = std::move(folder);
      return {};
    }
    if (ec) return Error{ec.value(), "create " + folder.string() + ": " + ec.message()};
  }
  return Error{EEXIST, "create Backup/" + stem + ": too many folders of this name"};
}

}  // namespace

Result<std::string> moveAsideUnread(const std::filesystem::path& home, std::string_view folderName,
                                    const std::filesystem::path& entry, std::string_view what, SetAside& aside) {
  std::error_code ec;
  if (makeSetAsideFolder(home, folderName, aside)) {
    std::filesystem::rename(entry, aside.folder / entry.filename(), ec);
    if (!ec) {
      aside.unread.emplace_back(entry.filename().string(), std::string(what));
      return "Backup/" + aside.folder.filename().string();
    }
  }
  // Where the folder cannot take it (none could be made, another file system): a name of its own here.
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
    // Moved whole, then counted from where it lies now: what is appended meanwhile is counted too.
    opened.fd.reset();
    TRY(makeSetAsideFolder(home, folderName, aside));
    const std::filesystem::path target = aside.folder / file.filename();
    std::filesystem::rename(file, target, ec);
    if (ec) return Error{ec.value(), "move " + file.string() + ": " + ec.message()};
    OwnFileLines moved = TRY(OwnFileLines::open(target, FileOwner::Anyone, SIZE_MAX));
    aside.lines.emplace_back(file.filename().string(), static_cast<std::size_t>(TRY(moved.countRest(true))));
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
  TRY(makeSetAsideFolder(home, folderName, aside));
  const std::filesystem::path target = aside.folder / file.filename();
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (!out) return sysError("open " + target.string());
  if (::lseek(opened.fd.get(), static_cast<off_t>(bytesRead), SEEK_SET) < 0) return sysError("lseek " + file.string());
  const LineCounter moved = TRY(copyRest(opened.fd.get(), out.get(), file.string(), target.string(), true));
  if (!std::filesystem::remove(file, ec) && ec) return Error{ec.value(), "delete " + file.string() + ": " + ec.message()};
  aside.lines.emplace_back(file.filename().string(), static_cast<std::size_t>(moved.lines()));
  return {};
}

}  // namespace kestrova
