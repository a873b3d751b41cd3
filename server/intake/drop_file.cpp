#include "server/intake/drop_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/errors.h"
#include "platform/background.h"
#include "platform/clock.h"
#include "platform/own_file.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReader = "WriteEventLogEventsToEventList";

std::optional<QueueCopy> parseCopyName(const std::string& name) { return parseQueueCopy(name, kDropFileName, true); }

// The names under which the drop file (or its taken copies) lies in the folder: every spelling of
// "Event.log", ours first, the others in name order.
std::vector<std::string> dropFileSpellings(const std::filesystem::path& home) {
  const std::string canonical(kDropFileName);
  const std::string folded = toLower(canonical);
  std::set<std::string> others;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string stem;
    if (toLower(name) == folded) stem = name;
    else if (auto copy = parseCopyName(name)) stem = copy->name;
    if (!stem.empty() && stem != canonical) others.insert(stem);
  }
  std::vector<std::string> names{canonical};
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// The taken copies of every spelling, in the order their lines came: by spelling, then the copy left by
// an unfinished take, then by number.
std::vector<QueueCopy> takenCopies(const std::filesystem::path& home) {
  std::vector<QueueCopy> copies;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
    if (auto copy = parseCopyName(it->path().filename().string())) copies.push_back(std::move(*copy));
  std::sort(copies.begin(), copies.end(),
            [](const QueueCopy& a, const QueueCopy& b) { return std::tie(a.name, a.seq) < std::tie(b.name, b.seq); });
  return copies;
}

// The number after those of every copy there is.
std::uint64_t nextCopyNumber(const std::vector<QueueCopy>& copies) {
  std::uint64_t next = 1;
  for (const auto& c : copies) next = std::max(next, c.seq + 1);
  return next;
}

// Gives the copy of a take that never finished ("<name>.taken") its number, so it is read and watched
// like the others.
Result<void> numberUnfinished(const Server& s, std::vector<QueueCopy>& copies) {
  std::uint64_t next = nextCopyNumber(copies);
  for (auto& c : copies) {
    if (c.seq != 0) continue;
    const QueueCopy numbered{c.name, next, 0};
    std::error_code ec;
    fs::rename(s.AppPath / c.fileName(), s.AppPath / numbered.fileName(), ec);
    if (ec) return Error{ec.value(), "rename " + c.fileName() + ": " + ec.message()};
    c = numbered;
    ++next;
  }
  return {};
}

// The key by which repeated drop-file events are recognised: priority, node name and message.
std::string repeatKey(const Event& e) {
  std::string key;
  key.reserve(e.InEventsPriority.size() + e.InEventsName.size() + e.InEventsMessage.size() + 2);
  key += e.InEventsPriority;
  key += '\0';
  key += e.InEventsName;
  key += '\0';
  key += e.InEventsMessage;
  return key;
}

void traceDropFileEvents(Server& s) { traceEventList(s, "Event.log", kSourceLogFile); }

// The entry's size when it is a regular file (no link followed); nothing else.
std::optional<std::uint64_t> regularSize(const fs::path& entry) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<Event> parseDropFileLine(std::string_view line) {
  const auto tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const auto tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  const auto tab3 = line.find('\t', tab2 + 1);
  if (tab3 == std::string_view::npos) return std::nullopt;
  const auto field = [](std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
  };
  Event e;
  e.InEventsPriority = field(line.substr(tab1 + 1, tab2 - tab1 - 1));
  e.InEventsDateAndTime = field(line.substr(0, tab1));
  e.InEventsName = field(line.substr(tab2 + 1, tab3 - tab2 - 1));
  e.InEventsMessage = field(line.substr(tab3 + 1));
  std::replace(e.InEventsMessage.begin(), e.InEventsMessage.end(), '\t', ' ');
  e.InEventsEventSource = std::string(kSourceLogFile);
  return e;
}

bool dropFileWaiting(const Server& s) {
  std::error_code ec;
  for (const auto& name : dropFileSpellings(s.AppPath))
    if (fs::exists(fs::symlink_status(s.AppPath / name, ec))) return true;
  return !takenCopies(s.AppPath).empty();
}

namespace {

// One check's reading of the drop file, under the writers' lock.
class CheckReading {
 public:
  CheckReading(Server& s, bool whole) : s_(s), whole_(whole), folderName_(setAsideFolderName(localNow(s.clock))) {
    for (const Event& e : s.events.current())
      if (e.InEventsEventSource == kSourceLogFile) seen_.insert(repeatKey(e));
  }

  bool stopped() const { return stopped_; }

  // Reads one copy from where earlier checks left it. What cannot be read stays and is reported.
  void read(const QueueCopy& c) {
    if (stopped_) return;
    const fs::path path = s_.AppPath / c.fileName();
    auto opened = OwnFileLines::open(path, FileOwner::Anyone, kDropFileMaxLineBytes);
    if (!opened) return fail(opened.error());
    OwnFileLines& copy = *opened;
    if (!copy.exists()) return;
    if (!copy.refused().empty()) return setAside(path, copy.refused());
    const std::uint64_t size = copy.size();
    const std::uint64_t from = c.readTo <= size ? c.readTo : 0;  // a copy rewritten by hand: read it again
    if (auto moved = copy.seek(from); !moved) return fail(moved.error());
    const auto seen = s_.dropTakes.sizeSeen.find(c.seq);
    const bool quiet = seen != s_.dropTakes.sizeSeen.end() && seen->second == size;
    DropFileRead read{c.name, c.fileName(), c.seq, from, size, false};
    std::optional<Error> broken;  // a read that failed: what was taken before it is settled, the rest waits
    for (;;) {
      // Read as a check reads: no further than the size it had (a writer may add to it meanwhile), and
      // while much waits, no further than the bytes of one check.
      if (copy.offset() >= size || (!whole_ && used_ >= kDropFileCheckBytes)) {
        stopped_ = !whole_ && copy.offset() < size;
        break;
      }
      const std::uint64_t before = copy.offset();
      auto line = copy.next(quiet);
      if (!line) {
        broken = line.error();
        break;
      }
      if (!*line) break;
      if (!take(c.name, std::move(**line))) {  // no room, and the rest waits where it is
        copy.seek(before).take();
        stopped_ = true;
        break;
      }
      used_ += copy.offset() - before;
    }
    if (!copy.refused().empty()) {
      // A line too long: what follows the lines read is no drop file's, and goes aside.
      read.readTo = copy.offset();
      SetAside aside;
      if (auto moved = moveAsideLines(s_.AppPath, folderName_, path, aside, read.readTo); !moved) return fail(moved.error());
      LogProcError(s_, kErrFileAccess,
                   c.fileName() + " has a line of more than " + std::to_string(kDropFileMaxLineBytes) +
                       " bytes, which no drop file holds: it and the lines after it are moved unread to Backup/" +
                       aside.folder.filename().string(),
                   kReader);
      return;
    }
    read.readTo = copy.offset();
    read.remove = !broken && quiet && read.readTo == size;
    s_.dropTakes.reads.push_back(std::move(read));
    if (broken) fail(*broken);
  }

  // Sets aside an entry of the drop file's names that is no regular file the server may read.
  void setAside(const fs::path& entry, const std::string& what) {
    SetAside aside;
    auto moved = moveAsideUnread(s_.AppPath, folderName_, entry, what, aside);
    if (!moved) return fail(moved.error());
    LogProcError(s_, kErrFileAccess,
                 entry.filename().string() + " is " + what + ", not a file of waiting lines: moved unread to " + *moved,
                 kReader);
  }

  void fail(const Error& e) {
    if (!failure_) failure_ = e;
  }

  // Ends the reading: the count of lines that are no event, the traces, and the first failure.
  Result<void> end() {
    if (malformed_ > 0) countDrop(s_, kDropFileMalformedKind, malformed_);
    traceLines(s_, Trace::EventLogFile, handled_);
    traceDropFileEvents(s_);
    if (failure_) return *failure_;
    return {};
  }

 private:
  // One line: an event, or used up; false when it finds no room and does not wait in memory.
  bool take(const std::string& spelling, std::string raw) {
    std::string decoded = decodeOutside(raw);
    auto event = parseDropFileLine(decoded);
    if (!event) {  // fewer than three TABs
      if (!trim(decoded).empty()) ++malformed_;
      handled_.push_back(std::move(decoded));
      return true;
    }
    std::string key = repeatKey(*event);
    if (seen_.contains(key)) {  // a repeat of this check's events, used up even with the list full
      handled_.push_back(std::move(decoded));
      return true;
    }
    if (s_.events.full()) {
      if (!whole_) return false;
      s_.dropTakes.unread[spelling].push_back(std::move(raw));  // back in the drop file for the next check
      return true;
    }
    handled_.push_back(std::move(decoded));
    seen_.insert(std::move(key));
    s_.events.append(std::move(*event));
    return true;
  }

  Server& s_;
  bool whole_;  // few bytes wait: all are read, and what finds no room goes back to the drop file
  std::string folderName_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> handled_;
  std::uint64_t malformed_{};
  std::uint64_t used_{};
  bool stopped_{};
  std::optional<Error> failure_;
};

// Renames the drop file of one spelling to a new taken copy, numbered after every copy there is.
Result<std::optional<QueueCopy>> takeDropFile(const Server& s, const std::string& spelling, std::uint64_t seq) {
  const QueueCopy c{spelling, seq, 0};
  std::error_code ec;
  fs::rename(s.AppPath / spelling, s.AppPath / c.fileName(), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<QueueCopy>{};
  if (ec) return Error{ec.value(), "rename " + (s.AppPath / spelling).string() + ": " + ec.message()};
  return std::optional<QueueCopy>(c);
}

}  // namespace

void WriteEventLogEventsToEventList(Server& s) {
  guarded(s, kReader, [&]() -> Result<void> {
    if (!dropFileWaiting(s)) return {};
    DropFileTakes& takes = s.dropTakes;
    // Reads that were never settled (the check stopped before) are read again from where they were.
    takes.reads.clear();
    takes.unread.clear();

    // Under the writers' lock: every spelling taken away to a new copy (our writers start a fresh file,
    // an outside writer that holds the old one open writes on into the copy), and the copies read.
    auto lock = TRY(FileLock::acquire(dropFileLockPath(s.AppPath)));
    std::vector<QueueCopy> copies = takenCopies(s.AppPath);
    TRY(numberUnfinished(s, copies));
    const std::vector<std::string> spellings = dropFileSpellings(s.AppPath);
    // How much waits decides how the check reads.
    std::uint64_t waiting = 0;
    for (const auto& c : copies)
      if (const auto size = regularSize(s.AppPath / c.fileName())) waiting += *size - std::min(*size, c.readTo);
    for (const auto& spelling : spellings)
      if (const auto size = regularSize(s.AppPath / spelling)) waiting += *size;
    CheckReading reading(s, waiting <= kDropFileCheckBytes);
    std::uint64_t nextSeq = nextCopyNumber(copies);
    for (const auto& spelling : spellings) {
      for (const auto& c : copies)
        if (c.name == spelling) reading.read(c);
      if (reading.stopped()) break;
      if (const auto what = notARegularFile(s.AppPath / spelling)) {
        reading.setAside(s.AppPath / spelling, *what);
        continue;
      }
      auto taken = takeDropFile(s, spelling, nextSeq);
      if (!taken) {
        reading.fail(taken.error());  // this spelling stays for the next check
      } else if (*taken) {
        ++nextSeq;
        reading.read(**taken);
      }
    }
    return reading.end();
  });
}

void FinishDropFileTake(Server& s) {
  guarded(s, "FinishDropFileTake", [&]() -> Result<void> {
    DropFileTakes& takes = s.dropTakes;
    std::vector<DropFileRead> reads = std::move(takes.reads);
    std::map<std::string, std::vector<std::string>> unread = std::move(takes.unread);
    takes.reads.clear();
    takes.unread.clear();
    if (reads.empty() && unread.empty()) return {};
    std::optional<Error> failure;
    std::vector<std::pair<fs::path, std::uint64_t>> done;  // copies read to their end, and their numbers
    {
      auto lock = TRY(FileLock::acquire(dropFileLockPath(s.AppPath)));
      for (const auto& r : reads) {
        const fs::path copy = s.AppPath / r.copy;
        std::error_code ec;
        const auto size = fs::file_size(copy, ec);
        if (ec) {
          if (!failure) failure = Error{ec.value(), "size of " + copy.string() + ": " + ec.message()};
          continue;
        }
        if (r.remove && size == r.size) {  // read to its end, and still no writer: done with it
          done.emplace_back(copy, r.seq);
          continue;
        }
        // Watched for one more check: its name records how far it is read.
        const QueueCopy next{r.spelling, r.seq, r.readTo};
        const fs::path renamed = s.AppPath / next.fileName();
        if (renamed != copy) {
          fs::rename(copy, renamed, ec);
          if (ec) {
            if (!failure) failure = Error{ec.value(), "rename " + copy.string() + ": " + ec.message()};
            continue;
          }
        }
        takes.sizeSeen[next.seq] = r.size;
      }
    }
    // Deleted once the lock is free, beside the loop (a delete can wait on a loaded disk for most of a
    // second); one that fails stays, and is read again and deleted at the next check.
    const auto remove = [done] {
      std::vector<std::optional<Error>> out;
      for (const auto& item : done) {
        const fs::path& copy = item.first;
        std::error_code ec;
        if (!fs::remove(copy, ec) && ec) out.emplace_back(Error{ec.value(), "delete " + copy.string() + ": " + ec.message()});
        else out.emplace_back();
      }
      return out;
    };
    const std::vector<std::optional<Error>> removed =
        done.empty() ? std::vector<std::optional<Error>>{} : computeBesideLoop(s.loop, remove);
    for (std::size_t i = 0; i < done.size(); ++i) {
      if (!removed[i]) takes.sizeSeen.erase(done[i].second);
      else if (!failure) failure = removed[i];
    }
    // Lines that found no room go back ahead of the lines written since (under the file's own lock).
    // Where something that is no file took the drop file's place meanwhile (the next check sets it
    // aside), they wait in a copy of their own, after the copies there are.
    for (const auto& [spelling, lines] : unread) {
      if (notARegularFile(s.AppPath / spelling)) {
        const QueueCopy copy{spelling, nextCopyNumber(takenCopies(s.AppPath)), 0};
        auto kept = QueueFile((s.AppPath / copy.fileName()).string(), dropFileLockPath(s.AppPath)).appendLines(lines);
        if (!kept && !failure) failure = kept.error();
        continue;
      }
      QueueFile file((s.AppPath / spelling).string(), dropFileLockPath(s.AppPath));
      auto back = file.update([&waiting = lines](std::vector<std::string> newer) {
        std::vector<std::string> all = waiting;
        all.insert(all.end(), std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()));
        return all;
      });
      if (!back && !failure) failure = back.error();
    }
    if (failure) return *failure;
    return {};
  });
}

Result<DropFileAtStop> DropFileAtStop::take(Server& s, std::uint64_t numberAbove) {
  DropFileAtStop held;
  auto lock = TRY(FileLock::acquire(dropFileLockPath(s.AppPath)));
  std::vector<QueueCopy> copies = takenCopies(s.AppPath);
  TRY(numberUnfinished(s, copies));
  std::uint64_t nextSeq = std::max(nextCopyNumber(copies), numberAbove + 1);
  // The order of a check: by spelling, its copies (the oldest first), then the drop file itself, renamed
  // to a copy of its own first. What is no regular file is left alone for the stop to set aside.
  for (const auto& spelling : dropFileSpellings(s.AppPath)) {
    for (const auto& c : copies)
      if (c.name == spelling)
        held.sources_.push_back(
            Source{c.fileName(), c.name, c.seq, c.readTo, 0, regularSize(s.AppPath / c.fileName()).value_or(0)});
    if (const auto what = notARegularFile(s.AppPath / spelling)) {
      held.refused_.emplace_back((s.AppPath / spelling).string(), *what);
      continue;
    }
    if (auto taken = TRY(takeDropFile(s, spelling, nextSeq))) {
      ++nextSeq;
      held.sources_.push_back(
          Source{taken->fileName(), spelling, taken->seq, 0, 0, regularSize(s.AppPath / taken->fileName()).value_or(0)});
    }
  }
  return held;
}

Result<std::vector<Event>> DropFileAtStop::events(Server& s, const std::function<bool(const Event&)>& fits) {
  std::vector<Event> out;
  std::unordered_set<std::string> seen;
  std::vector<std::string> handled;
  std::uint64_t malformed = 0;
  std::uint64_t used = 0;
  bool full = false;
  for (Source& source : sources_) {
    const fs::path path = s.AppPath / source.file;
    OwnFileLines copy = TRY(OwnFileLines::open(path, FileOwner::Anyone, kDropFileMaxLineBytes));
    if (!copy.exists()) continue;
    if (!copy.refused().empty()) {
      refused_.emplace_back(path.string(), copy.refused());
      continue;
    }
    source.size = copy.size();
    if (source.readTo > source.size) source.readTo = 0;  // rewritten by hand: read again
    TRY(copy.seek(source.readTo));
    // Whole lines only: a line without its end may still be written, and stays with the rest.
    while (!full) {
      const std::uint64_t before = copy.offset();
      auto line = TRY(copy.next(false));
      if (!line) {
        full = !copy.refused().empty();  // a line too long: the reading ends there
        break;
      }
      std::string decoded = decodeOutside(*line);
      auto event = parseDropFileLine(decoded);
      if (event) {
        std::string key = repeatKey(*event);
        if (!seen.contains(key)) {
          if (out.size() >= static_cast<std::size_t>(EventList::kRows) || !fits(*event)) {
            full = true;
            break;
          }
          seen.insert(std::move(key));
          out.push_back(std::move(*event));
        }
      } else if (!trim(decoded).empty()) {
        ++malformed;
      }
      handled.push_back(std::move(decoded));
      source.taken = copy.offset() - source.readTo;
      used += copy.offset() - before;
      full = used >= kDropFileCheckBytes;
    }
  }
  if (malformed > 0) countDrop(s, kDropFileMalformedKind, malformed);
  traceLines(s, Trace::EventLogFile, handled);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> DropFileAtStop::takenParts() const {
  std::vector<std::pair<std::string, std::uint64_t>> parts;
  for (const Source& source : sources_)
    if (source.taken > 0) parts.emplace_back(source.file, source.readTo + source.taken);
  return parts;
}

std::uint64_t DropFileAtStop::restBytes() const {
  std::uint64_t rest = 0;
  for (const Source& source : sources_) rest += source.size - std::min(source.size, source.readTo + source.taken);
  return rest;
}

std::vector<std::string> DropFileAtStop::restCopies() const {
  std::vector<std::string> names;
  for (const Source& source : sources_)
    if (source.size > source.readTo + source.taken)
      names.push_back(QueueCopy{source.spelling, source.seq, source.readTo + source.taken}.fileName());
  return names;
}

Result<void> DropFileAtStop::settle(Server& s) {
  for (Source& source : sources_) {
    if (source.taken == 0) continue;
    const std::string copy = QueueCopy{source.spelling, source.seq, source.readTo + source.taken}.fileName();
    std::error_code ec;
    fs::rename(s.AppPath / source.file, s.AppPath / copy, ec);
    if (ec) return Error{ec.value(), "rename " + source.file + ": " + ec.message()};
    source.file = copy;
  }
  return {};
}

}  // namespace kestrova
