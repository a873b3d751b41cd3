#include "platform/queue_take.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/fd.h"
#include "platform/folder_files.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTaken = ".taken";
constexpr std::string_view kCopying = ".copying";
// The server's own files in the program folder: its group may write them (as the line writer makes them).
constexpr mode_t kCopyMode = 0660;
// How many numbers a copy of the server's own tries when each name is taken meanwhile.
constexpr int kCopyNameAttempts = 100;

bool sameName(std::string_view a, std::string_view b, bool anyCase) {
  return anyCase ? equalsAsciiNoCase(a, b) : a == b;
}

// The entry's size when it is a regular file (no link followed); nothing else.
std::optional<std::uint64_t> regularSize(const fs::path& entry) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The number for a new copy: above every copy there is and every one this run made. None is left while
// a copy of the highest number waits: its file waits until that copy is read and gone. Once the run gave
// the highest number and that copy is gone, the numbering goes on from the copies there are.
Result<std::uint64_t> nextNumber(const std::vector<QueueCopy>& copies, QueueTakeState& state) {
  std::uint64_t present = 0;
  for (const QueueCopy& c : copies) present = std::max(present, c.seq);
  const bool restart = state.lastNumber >= kMaxQueueCopyNumber && present < kMaxQueueCopyNumber;
  if (restart) std::erase_if(state.sizeSeen, [present](const auto& seen) { return seen.first > present; });
  const std::uint64_t last = restart ? present : std::max(state.lastNumber, present);
  if (last >= kMaxQueueCopyNumber)
    return Error{EOVERFLOW, "no copy number is left above " + std::to_string(last) + ": the file waits until that copy is gone"};
  state.lastNumber = last + 1;
  return state.lastNumber;
}

class SystemQueueRenames final : public QueueRenames {
 public:
  Result<void> rename(const fs::path& from, const fs::path& to) override {
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // A file system without the flag: the new name is looked at first (only this server renames there).
      struct stat st{};
      if (::lstat(to.c_str(), &st) == 0) errno = EEXIST;
      else result = ::rename(from.c_str(), to.c_str());
    }
    if (result == 0) return {};
    const int number = errno;
    return Error{number, "rename " + from.filename().string() + " to " + to.filename().string() + ": " +
                             std::system_category().message(number)};
  }
};

Result<void> renameEntry(QueueTakeState& state, const fs::path& from, const fs::path& to) {
  return (state.renames != nullptr ? *state.renames : systemQueueRenames()).rename(from, to);
}

// A copy's record failed: the run remembers how far it is made.
void recordFailed(QueueTakeState& state, std::uint64_t seq, std::uint64_t made) {
  state.unrecorded[seq] = made;
  state.recordFailing = true;
}

// A copy's name records how far it is made.
void recordHolds(QueueTakeState& state, std::uint64_t seq) {
  state.unrecorded.erase(seq);
  if (state.unrecorded.empty()) state.recordFailing = false;
}

// The entry's mark when it is a regular file (no link followed); nothing else.
std::optional<QueueFileMark> markOf(const fs::path& entry) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return QueueFileMark{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::uint64_t>(st.st_size)};
}

MonoTime monotonicNow(const QueueTakeState& state) {
  return state.clock != nullptr ? state.clock->monotonic() : std::chrono::steady_clock::now();
}

// No copy waits for the file (it is taken, or the patience is spent): the patience starts anew.
void waitOver(QueueTakeState& state) {
  state.waitHeld = false;
  state.waitHeldSince.reset();
  state.waitHeldReadings = 0;
}

// The writers' lock found free: a hold past the patience is over.
void lockFree(QueueTakeState& state) {
  waitOver(state);
  state.heldPast.reset();
}

// One reading: the copies in order (each after the lines of the file it follows), then the file.
class Reading {
 public:
  Reading(const fs::path& home, const QueueSpec& q, QueueTakeState& state, std::string_view folderName,
          const std::function<LineUse(std::string&&, const QueuePlace&)>& use)
      : home_(home), q_(q), state_(state), folderName_(folderName), use_(use) {}

  QueueRead run(const QueueEntries& entries) {
    readAll(entries);
    if (overtaken_ > 0)
      out_.notes.push_back(QueueNote{QueueNote::Kind::CopiesFirst, q_.name, {}, q_.lockPath, overtaken_, 0, 0});
    return std::move(out_);
  }

 private:
  // Where a copy of the server's own waits: the copy that the file it follows became, or the file itself
  // while it is not taken yet; and up to which byte.
  struct Follow {
    std::optional<QueueCopy> copy;  // nothing: the file under the queue's own spelling
    std::uint64_t upTo{};
  };
  // How far this reading has read a copy: its name now, the name it has once the parts so far are
  // recorded, where the next part begins, and whether nothing more of it is read.
  struct Reached {
    QueueCopy now, recorded;
    std::uint64_t at{};
    bool done{};
  };

  void readAll(const QueueEntries& entries) {
    // What the run remembers of copies gone since is of no use any more.
    const auto gone = [&entries](std::uint64_t seq) {
      return std::none_of(entries.copies.begin(), entries.copies.end(), [seq](const QueueCopy& c) { return c.seq == seq; });
    };
    std::erase_if(state_.unrecorded, [&gone](const auto& kept) { return gone(kept.first); });
    std::erase_if(state_.cutShort, gone);
    std::erase_if(state_.follows, [&gone](const auto& f) { return gone(f.first); });
    std::erase_if(state_.overtaking, gone);
    for (const QueueCopy& twin : entries.twins) setAsideTwin(twin);
    const std::map<std::uint64_t, Follow> follows = followsOf(entries);
    if (follows.empty()) waitOver(state_);
    for (const QueueCopy& c : entries.copies) {
      if (const auto f = follows.find(c.seq); f != follows.end() && !readFollowed(c, f->second, entries)) return;
      read(c);
      if (out_.ended || out_.held) return;
    }
    for (const std::string& spelling : entries.files) {
      if (taken_ && spelling == q_.name) {
        // Taken for a copy that follows it: the rest of it, in its turn.
        read(*taken_);
        if (out_.ended || out_.held) break;
      }
      const fs::path file = home_ / spelling;
      if (const auto what = notARegularFile(file)) {
        setAside(file, *what);
        continue;
      }
      auto taken = takeOne(spelling, entries.copies);
      if (!taken) {
        fail(spelling, taken.error());
      } else if (*taken) {
        read(**taken);
        if (out_.ended) break;
      }
    }
  }

  // Where each copy of the server's own that follows lines of the file waits: the copy of the file, found
  // by the inode a rename keeps, or the file itself. One whose file is neither there nor among the copies
  // (set aside, restored from elsewhere) follows nothing any more.
  std::map<std::uint64_t, Follow> followsOf(const QueueEntries& entries) {
    std::map<std::uint64_t, Follow> out;
    if (state_.follows.empty()) return out;
    const auto file = markOf(home_ / q_.name);
    std::vector<std::pair<QueueCopy, QueueFileMark>> marks;
    for (const QueueCopy& c : entries.copies)
      if (const auto m = markOf(home_ / c.fileName())) marks.emplace_back(c, *m);
    for (auto it = state_.follows.begin(); it != state_.follows.end();) {
      const std::uint64_t seq = it->first;
      const QueueFileMark& mark = it->second;
      const auto same = [&mark](const QueueFileMark& m) { return m.device == mark.device && m.inode == mark.inode; };
      const auto copy = std::find_if(marks.begin(), marks.end(), [&](const auto& cm) { return same(cm.second); });
      if (copy != marks.end() && copy->first.seq > seq) {
        out[seq] = Follow{copy->first, mark.size};
        ++it;
      } else if (copy == marks.end() && file && same(*file) && !(state_.heldPast && same(*state_.heldPast))) {
        out[seq] = Follow{std::nullopt, mark.size};
        ++it;
      } else {
        // Nothing left to wait for, or a file whose lock is held past the patience: this copy goes first.
        if (copy == marks.end() && file && same(*file)) state_.overtaking.insert(seq);
        it = state_.follows.erase(it);
      }
    }
    return out;
  }

  // Makes the lines that copy `c` follows: the file taken first where it is not yet, then its copy read up
  // to where `c` follows it. False when the reading ends here: at its bound, at a record that fails, or at
  // a file whose lock another program holds while the patience lasts.
  bool readFollowed(const QueueCopy& c, const Follow& f, const QueueEntries& entries) {
    std::optional<QueueCopy> copy = f.copy;
    if (!copy) copy = taken_;
    if (!copy && state_.heldPast) {  // its lock held past the patience in this reading
      state_.follows.erase(c.seq);
      state_.overtaking.insert(c.seq);
      return true;
    }
    if (!copy) {
      auto taken = takeOne(q_.name, entries.copies);
      if (taken && *taken) {
        taken_ = **taken;
        copy = taken_;
      } else if (taken && !state_.lockBusy) {
        state_.follows.erase(c.seq);  // no file to take there any more
        return true;
      } else {
        if (!taken) fail(q_.name, taken.error());
        if (!patienceSpent()) {
          state_.waitHeld = true;
          out_.waiting = true;
          return false;
        }
        // Held past the patience: the copies that wait on the file go first, as do those that come while
        // the lock stays held.
        const auto file = markOf(home_ / q_.name);
        state_.heldPast = file;
        for (auto it = state_.follows.begin(); it != state_.follows.end();) {
          if (file && file->device == it->second.device && file->inode == it->second.inode) {
            state_.overtaking.insert(it->first);
            it = state_.follows.erase(it);
          } else {
            ++it;
          }
        }
        state_.overtaking.insert(c.seq);
        waitOver(state_);
        return true;
      }
    }
    read(*copy, f.upTo);
    return !out_.ended && !out_.held;
  }

  // The file's lock found held (or the file not taken) by this reading while a copy waits for it: whether
  // that has lasted the patience.
  bool patienceSpent() {
    const MonoTime now = monotonicNow(state_);
    if (!state_.waitHeldSince) {
      state_.waitHeldSince = now;
      state_.waitHeldReadings = 0;
      return false;
    }
    ++state_.waitHeldReadings;
    return state_.waitHeldReadings >= kQueuePatienceReadings && now - *state_.waitHeldSince >= kQueuePatienceTime;
  }

  // Renames the file of one spelling, under the writers' lock, to a new copy. The lock is only tried: a
  // writer that holds it (stopped, or stuck on a slow disk) leaves the file for a later reading.
  Result<std::optional<QueueCopy>> takeOne(const std::string& spelling, const std::vector<QueueCopy>& copies) {
    auto lock = FileLock::acquire(q_.lockPath, FileLock::Mode::Exclusive, std::chrono::milliseconds(0));
    const bool wasBusy = std::exchange(state_.lockBusy, !lock && lockBusy(lock.error()));
    if (state_.lockBusy) {  // noted once while it lasts
      if (!wasBusy) out_.notes.push_back(QueueNote{QueueNote::Kind::LockBusy, spelling, {}, q_.lockPath, 0, 0, 0});
      return std::optional<QueueCopy>{};
    }
    if (!lock) return lock.error();
    // A wait for the file ends once it is taken (or there is none): a take that fails under a free lock
    // leaves the patience running, so that the copies that follow the file go first once it is spent.
    if (!regularSize(home_ / spelling)) {
      lockFree(state_);
      return std::optional<QueueCopy>{};
    }
    const auto number = nextNumber(copies, state_);
    if (!number) return Error{number.error().number, spelling + ": " + number.error().description};
    const QueueCopy c{spelling, *number, 0};
    TRY(renameEntry(state_, home_ / spelling, home_ / c.fileName()));
    lockFree(state_);
    return std::optional<QueueCopy>(c);
  }

  // Reads one copy from where it was left (by its name, or by a part of this reading before), as far as
  // `upTo` (whole lines that end there: the part of a copy that a copy of the server's own follows), the
  // bound and the reader's room allow. A copy whose record failed is first renamed to record what is made;
  // while that fails, the reading ends before it.
  void read(QueueCopy c, std::optional<std::uint64_t> upTo = std::nullopt) {
    const auto reached = reached_.find(c.seq);
    const bool again = reached != reached_.end();
    if (again) {
      if (reached->second.done) return;
      c = reached->second.now;
    } else {
      // A reading begins on the copy its writer appends to: the appends go to a new copy from now on, and
      // this one holds whole lines only, all of them read here or later.
      if (state_.appending && state_.appending->copy.seq == c.seq) endQueueCopyAppends(home_, state_);
      if (const auto kept = state_.unrecorded.find(c.seq); kept != state_.unrecorded.end()) {
        const QueueCopy made{c.name, c.seq, kept->second};
        if (made.fileName() != c.fileName()) {
          if (auto renamed = renameEntry(state_, home_ / c.fileName(), home_ / made.fileName()); !renamed) {
            if (!std::exchange(state_.recordFailing, true))
              out_.notes.push_back(QueueNote{QueueNote::Kind::Unrecorded, c.fileName(), renamed.error().description,
                                             {}, 0, 0, renamed.error().number});
            out_.held = true;
            return;
          }
        }
        recordHolds(state_, c.seq);
        c = made;
      }
    }
    Reached& mark = reached_.try_emplace(c.seq, Reached{c, c, c.readTo, false}).first->second;
    mark.done = true;  // until this part says otherwise
    // A part made, named as the parts before leave the copy; once recorded, its name records its end.
    const auto add = [this, &mark](QueueRead::Part part) {
      part.copy = mark.recorded;
      out_.parts.push_back(part);
      mark.recorded.readTo = part.readTo;
    };
    const fs::path path = home_ / c.fileName();
    auto opened = OwnFileLines::open(path, q_.owner, q_.maxLine);
    if (!opened) return fail(c.fileName(), opened.error());
    OwnFileLines& copy = *opened;
    if (!copy.exists()) return;
    if (!copy.refused().empty()) return setAside(path, copy.refused());
    const std::uint64_t size = copy.size();
    std::uint64_t from = again ? mark.at : c.readTo;
    if (from > size) {  // its name says more than it holds: nothing of it can be told made
      if (!again) out_.notes.push_back(QueueNote{QueueNote::Kind::ReadWhole, c.fileName(), {}, {}, c.readTo, size, 0});
      from = again ? size : 0;
    }
    if (auto moved = copy.seek(from); !moved) return fail(c.fileName(), moved.error());
    const auto seen = state_.sizeSeen.find(c.seq);
    const bool quiet = !q_.watched || (seen != state_.sizeSeen.end() && seen->second == size);
    // A last line without its end: one an append cut short, where every line a writer ends is ended.
    const bool unendedCutShort = !q_.watched || state_.cutShort.contains(c.seq);
    const bool overtaking = state_.overtaking.contains(c.seq);
    // No further than the size it had (a writer may add to it meanwhile), nor than where it is followed.
    const std::uint64_t end = upTo ? std::min(*upTo, size) : size;
    QueueRead::Part part{c, from, from, size, false, false, false};
    std::optional<Error> broken;
    for (;;) {
      if (copy.offset() >= end) break;
      if (used_ >= q_.maxBytes) {
        out_.ended = true;
        break;
      }
      const std::uint64_t before = copy.offset();
      // A line that ends past where a copy follows it (its writer still wrote it) comes after that copy.
      auto line = copy.next(!upTo && quiet && !unendedCutShort);
      if (!line) {
        broken = line.error();
        break;
      }
      if (!*line) break;
      if (upTo && copy.offset() > *upTo) {
        if (auto back = copy.seek(before); !back) broken = back.error();
        break;
      }
      if (use_(std::move(**line), QueuePlace{out_.parts.size(), copy.offset()}) == LineUse::NoRoom) {
        part.readTo = before;
        out_.ended = true;
        return add(part);
      }
      if (overtaking) ++overtaken_;
      used_ += copy.offset() - before;
    }
    part.readTo = copy.offset();
    part.restAside = !copy.refused().empty();  // what follows is no line of this queue
    if (!upTo) {
      part.restCutShort = !broken && !part.restAside && !out_.ended && unendedCutShort && part.readTo < size;
      part.toEnd = !broken && !part.restAside && quiet && part.readTo == size;
    }
    // A part that read nothing of a copy read on later tells nothing.
    if (!upTo || part.readTo > part.from || part.restAside || broken) add(part);
    mark.at = part.readTo;
    mark.done = !upTo || part.restAside || broken.has_value() || out_.ended;
    if (broken) fail(c.fileName(), *broken);
  }

  // A second name of a copy's number: what it holds beyond what its name records is set aside unread.
  void setAsideTwin(const QueueCopy& twin) {
    SetAside aside;
    if (auto moved = moveAsideLines(home_, folderName_, home_ / twin.fileName(), aside, twin.readTo); !moved)
      return fail(twin.fileName(), moved.error());
    std::uint64_t lines = 0;
    for (const auto& [file, n] : aside.lines) lines += n;
    const std::string where = aside.folder.empty() ? std::string() : "Backup/" + aside.folder.filename().string();
    out_.notes.push_back(QueueNote{QueueNote::Kind::Twin, twin.fileName(), {}, where, lines, 0, 0});
  }

  void setAside(const fs::path& entry, const std::string& what) {
    SetAside aside;
    auto moved = moveAsideUnread(home_, folderName_, entry, what, aside);
    if (!moved) return fail(entry.filename().string(), moved.error());
    out_.notes.push_back(QueueNote{QueueNote::Kind::NotAFile, entry.filename().string(), what, *moved, 0, 0, 0});
  }

  void fail(const std::string& entry, const Error& e) {
    out_.notes.push_back(QueueNote{QueueNote::Kind::Failed, entry, e.description, {}, 0, 0, e.number});
  }

  const fs::path& home_;
  const QueueSpec& q_;
  QueueTakeState& state_;
  std::string_view folderName_;
  const std::function<LineUse(std::string&&, const QueuePlace&)>& use_;
  QueueRead out_;
  std::uint64_t used_{};
  std::map<std::uint64_t, Reached> reached_;  // copy number -> how far this reading has read it
  std::optional<QueueCopy> taken_;             // the file, taken for a copy that follows it
  std::uint64_t overtaken_{};                  // lines read of copies whose wait the patience ended
};

}  // namespace

QueueRenames& systemQueueRenames() {
  static SystemQueueRenames renames;
  return renames;
}

std::string QueueCopy::fileName() const {
  return name + std::string(kTaken) + "-" + std::to_string(seq) + "-" + std::to_string(readTo);
}

std::optional<QueueCopy> parseQueueCopy(std::string_view fileName, std::string_view name, bool anyCase) {
  if (fileName.size() < name.size() + kTaken.size() + 4) return std::nullopt;
  const std::string_view spelling = fileName.substr(0, name.size());
  if (!sameName(spelling, name, anyCase)) return std::nullopt;
  std::string_view rest = fileName.substr(name.size());
  if (!rest.starts_with(kTaken) || rest[kTaken.size()] != '-') return std::nullopt;
  rest.remove_prefix(kTaken.size() + 1);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto seq = decimalNumber(rest.substr(0, dash)), readTo = decimalNumber(rest.substr(dash + 1));
  if (!seq || !readTo || *seq == 0 || *seq > kMaxQueueCopyNumber) return std::nullopt;
  QueueCopy copy{std::string(spelling), *seq, *readTo};
  // Only the name the server writes: any other spelling of the numbers (leading zeros) would be a second
  // name of the same copy.
  if (copy.fileName() != fileName) return std::nullopt;
  return copy;
}

Result<QueueEntries> listQueue(const fs::path& home, const QueueSpec& q) {
  QueueEntries out;
  std::vector<std::string> spellings, allCopyNames;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < q.name.size() || !sameName(std::string_view(name).substr(0, q.name.size()), q.name, q.anyCase))
      continue;
    if (name.size() == q.name.size()) {
      spellings.push_back(name);
    } else if (auto copy = parseQueueCopy(name, q.name, q.anyCase)) {
      out.copies.push_back(std::move(*copy));
      allCopyNames.push_back(name);
    } else if (std::string_view(name).substr(q.name.size()).starts_with(kTaken)) {
      out.otherForms.push_back(name);
    }
  }
  if (ec) return Error{ec.value(), "read " + home.string() + ": " + ec.message()};
  // Ours first, the other spellings in name order.
  std::sort(spellings.begin(), spellings.end(), [&q](const std::string& a, const std::string& b) {
    return std::make_tuple(a != q.name, a) < std::make_tuple(b != q.name, b);
  });
  out.files = std::move(spellings);
  // One copy a number: of a second name of it (a restore beside the copy the run went on with), the one
  // that records the most read is the copy, and the other a name of another form, read by no reading.
  std::sort(out.copies.begin(), out.copies.end(), [](const QueueCopy& a, const QueueCopy& b) {
    return std::tie(a.seq, b.readTo, a.name) < std::tie(b.seq, a.readTo, b.name);
  });
  const auto twins = std::unique(out.copies.begin(), out.copies.end(),
                                 [](const QueueCopy& a, const QueueCopy& b) { return a.seq == b.seq; });
  // What std::unique moved past its end is in no known state: their names are found again.
  std::vector<std::string> kept;
  for (auto it = out.copies.begin(); it != twins; ++it) kept.push_back(it->fileName());
  out.copies.erase(twins, out.copies.end());
  for (const std::string& name : allCopyNames) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    out.otherForms.push_back(name);
    out.twins.push_back(*parseQueueCopy(name, q.name, q.anyCase));
  }
  std::sort(out.otherForms.begin(), out.otherForms.end());
  return out;
}

Result<std::vector<QueueCopy>> takeQueueFiles(const fs::path& home, const QueueSpec& q, QueueTakeState& state,
                                              std::chrono::steady_clock::time_point deadline) {
  const QueueEntries entries = TRY(listQueue(home, q));
  std::vector<QueueCopy> taken;
  if (entries.files.empty()) return taken;
  const auto patience = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
  auto lock = TRY(FileLock::acquire(q.lockPath, FileLock::Mode::Exclusive,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(patience)));
  for (const std::string& spelling : entries.files) {
    if (!regularSize(home / spelling)) continue;
    const QueueCopy c{spelling, TRY(nextNumber(entries.copies, state)), 0};
    TRY(renameEntry(state, home / spelling, home / c.fileName()));
    taken.push_back(c);
  }
  return taken;
}

Result<QueueRead> readQueue(const fs::path& home, const QueueSpec& q, QueueTakeState& state, std::string_view folderName,
                            const std::function<LineUse(std::string&&, const QueuePlace&)>& use) {
  const QueueEntries entries = TRY(listQueue(home, q));
  return Reading(home, q, state, folderName, use).run(entries);
}

Result<QueueRead> readQueue(const fs::path& home, const QueueSpec& q, QueueTakeState& state, std::string_view folderName,
                            const std::function<LineUse(std::string&&)>& use) {
  return readQueue(home, q, state, folderName,
                   std::function<LineUse(std::string&&, const QueuePlace&)>(
                       [&use](std::string&& line, const QueuePlace&) { return use(std::move(line)); }));
}

Result<void> recordQueueProgress(const fs::path& home, QueueTakeState& state, QueueRead& read, const QueuePlace& to) {
  std::optional<Error> failure;
  std::set<std::uint64_t> unrenamed;  // copies whose rename failed here: a later part of one is remembered
  for (std::size_t i = 0; i <= to.part && i < read.parts.size(); ++i) {
    QueueRead::Part& part = read.parts[i];
    const std::uint64_t made = i == to.part ? std::min(to.end, part.readTo) : part.readTo;
    if (unrenamed.contains(part.copy.seq)) {
      recordFailed(state, part.copy.seq, made);
      continue;
    }
    if (made == part.copy.readTo) continue;
    const fs::path copy = home / part.copy.fileName();
    if (!regularSize(copy)) continue;  // gone or replaced since
    const QueueCopy next{part.copy.name, part.copy.seq, made};
    if (auto renamed = renameEntry(state, copy, home / next.fileName()); !renamed) {
      if (!failure) failure = renamed.error();
      recordFailed(state, part.copy.seq, made);
      unrenamed.insert(part.copy.seq);
      continue;
    }
    part.copy = next;
    recordHolds(state, part.copy.seq);
  }
  if (!failure) return {};
  endQueueReadAt(state, read, to);
  return *failure;
}

void endQueueReadAt(QueueTakeState& state, QueueRead& read, const QueuePlace& at) {
  if (at.part >= read.parts.size()) return;
  read.parts.resize(at.part + 1);
  QueueRead::Part& part = read.parts[at.part];
  part.readTo = std::clamp(at.end, part.from, part.readTo);
  part.toEnd = false;
  part.restAside = false;
  part.restCutShort = false;
  // A later part of a copy names it as the parts before leave it once recorded: what the run remembers
  // of those stays.
  const bool later = std::any_of(read.parts.begin(), read.parts.begin() + static_cast<std::ptrdiff_t>(at.part),
                                 [&part](const QueueRead::Part& p) { return p.copy.seq == part.copy.seq; });
  if (part.readTo != part.copy.readTo) state.unrecorded[part.copy.seq] = part.readTo;
  else if (!later) state.unrecorded.erase(part.copy.seq);
  read.ended = false;
  read.held = true;
}

Result<QueueRecord> recordQueueRead(const fs::path& home, const QueueSpec& q, QueueTakeState& state,
                                    std::string_view folderName, const QueueRead& read) {
  QueueRecord out;
  std::optional<Error> failure;
  std::set<std::uint64_t> unrenamed;  // copies whose rename failed here: a later part of one is remembered
  for (const QueueRead::Part& part : read.parts) {
    if (unrenamed.contains(part.copy.seq)) {
      recordFailed(state, part.copy.seq, part.readTo);
      continue;
    }
    const fs::path copy = home / part.copy.fileName();
    const auto size = regularSize(copy);
    if (!size) continue;  // gone or replaced since: the next reading meets what is there
    if (part.restAside || part.restCutShort) {
      // What follows a line too long is no line of this queue, nor is a line an append cut short: it goes
      // aside, the copy with it.
      SetAside aside;
      if (auto moved = moveAsideLines(home, folderName, copy, aside, part.readTo); !moved) {
        if (!failure) failure = moved.error();
        continue;
      }
      out.notes.push_back(QueueNote{part.restAside ? QueueNote::Kind::LineTooLong : QueueNote::Kind::CutShort,
                                    part.copy.fileName(), {},
                                    aside.folder.empty() ? std::string() : "Backup/" + aside.folder.filename().string(),
                                    part.readTo, *size, 0});
      state.sizeSeen.erase(part.copy.seq);
      state.cutShort.erase(part.copy.seq);
      continue;
    }
    // Renamed to record how far it is read; one read to its end then goes, under the name that records
    // its end.
    const QueueCopy next{part.copy.name, part.copy.seq, part.readTo};
    if (next.fileName() != part.copy.fileName()) {
      if (auto renamed = renameEntry(state, copy, home / next.fileName()); !renamed) {
        if (!failure) failure = renamed.error();
        recordFailed(state, part.copy.seq, part.readTo);
        unrenamed.insert(part.copy.seq);
        continue;
      }
      recordHolds(state, part.copy.seq);
    } else {
      state.unrecorded.erase(part.copy.seq);
    }
    if (part.toEnd && *size == part.size) {
      out.done.push_back(home / next.fileName());
      state.sizeSeen.erase(part.copy.seq);
      continue;
    }
    if (q.watched) state.sizeSeen[part.copy.seq] = part.size;
  }
  if (failure) return *failure;
  return out;
}

Result<bool> takeFollowedFile(const fs::path& home, const QueueSpec& q, QueueTakeState& state) {
  if (!state.waitHeld) return true;
  auto lock = FileLock::acquire(q.lockPath, FileLock::Mode::Exclusive, std::chrono::milliseconds(0));
  if (!lock) {
    if (lockBusy(lock.error())) return false;
    return lock.error();
  }
  state.lockBusy = false;  // a holder after this one is noted anew
  // As a reading's take: the wait ends once the file is taken (or there is none), not at a take that fails.
  if (!regularSize(home / q.name)) {
    lockFree(state);
    return true;
  }
  const QueueEntries entries = TRY(listQueue(home, q));
  const QueueCopy c{q.name, TRY(nextNumber(entries.copies, state)), 0};
  TRY(renameEntry(state, home / q.name, home / c.fileName()));
  lockFree(state);
  return true;
}

std::string queueCopyTempName(std::string_view name) { return std::string(name) + std::string(kCopying); }

namespace {

// A new copy of the server's own holding `text`, written under the temporary name, synced and renamed to
// the next number; the file left open for writing at its end.
struct MadeCopy {
  QueueCopy copy;
  Fd fd;
};
Result<MadeCopy> makeQueueCopy(const fs::path& home, const QueueSpec& q, QueueTakeState& state, std::string_view text) {
  const fs::path temp = home / queueCopyTempName(q.name);
  // Made anew: what lies there (a file a kill left, a link) goes first, and no link is written through.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + temp.string());
  Fd fd = TRY(createInFolder(temp.string(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
  const auto failed = [&temp](const Error& e) -> Result<MadeCopy> {
    ::unlink(temp.c_str());
    return e;
  };
  if (auto written = writeAll(fd.get(), text, temp.string()); !written) return failed(written.error());
  if (::fdatasync(fd.get()) != 0) return failed(sysError("fdatasync " + temp.string()));
  const auto entries = listQueue(home, q);
  if (!entries) return failed(entries.error());
  for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
    const auto number = nextNumber(entries->copies, state);
    if (!number) return failed(Error{number.error().number, q.name + ": " + number.error().description});
    const QueueCopy copy{q.name, *number, 0};
    auto renamed = renameEntry(state, temp, home / copy.fileName());
    if (renamed) return MadeCopy{copy, std::move(fd)};
    if (renamed.error().number != EEXIST) return failed(renamed.error());
  }
  return failed(Error{EEXIST, q.name + ": no free copy name after " + std::to_string(kCopyNameAttempts) + " numbers"});
}

// Whether `path` is the file `a` appends to (a regular file, not a link to it).
bool isAppendedFile(const fs::path& path, const AppendingCopy& a) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == a.device &&
         static_cast<std::uint64_t>(st.st_ino) == a.inode;
}

}  // namespace

Result<QueueCopy> writeQueueCopy(const fs::path& home, const QueueSpec& q, QueueTakeState& state,
                                 std::string_view text) {
  return TRY(makeQueueCopy(home, q, state, text)).copy;
}

Result<QueueCopy> appendQueueCopy(const fs::path& home, const QueueSpec& q, QueueTakeState& state,
                                  std::string_view text) {
  // The queue file now: lines that reached it since the copy began (or its take) were accepted before
  // this text, which therefore goes to a new copy that follows them.
  const std::optional<QueueFileMark> file = markOf(home / q.name);
  if (state.appending && (!isAppendedFile(home / state.appending->copy.fileName(), *state.appending) ||
                          state.appending->fileThen != file))
    endQueueCopyAppends(home, state);
  if (state.appending) {
    AppendingCopy& a = *state.appending;
    const std::string path = (home / a.copy.fileName()).string();
    Result<void> appended = writeAll(a.fd.get(), text, path);
    if (appended && ::fdatasync(a.fd.get()) != 0) appended = sysError("fdatasync " + path);
    if (appended) {
      a.size += text.size();
      return a.copy;
    }
    // Nothing of it may stay: a part would be a line cut short, whole lines not synced lines that no
    // sender was told are taken. Where it cannot be cut off, a last line without its end is no line.
    if (::ftruncate(a.fd.get(), static_cast<off_t>(a.size)) != 0 || ::fdatasync(a.fd.get()) != 0)
      state.cutShort.insert(a.copy.seq);
    endQueueCopyAppends(home, state);
    return appended.error();
  }
  MadeCopy made = TRY(makeQueueCopy(home, q, state, text));
  if (file && file->size > 0) state.follows[made.copy.seq] = *file;
  // Its second name tells a start after a kill that the copy was appended to. Without it (a file system
  // without hard links, a name taken meanwhile) the copy stays as it is, and the next append makes one.
  const fs::path copyPath = home / made.copy.fileName();
  const fs::path second = home / queueCopyTempName(q.name);
  struct stat st{};
  if (::fstat(made.fd.get(), &st) != 0 || ::link(copyPath.c_str(), second.c_str()) != 0) return made.copy;
  state.appending = AppendingCopy{made.copy, std::move(made.fd), text.size(), static_cast<std::uint64_t>(st.st_dev),
                                  static_cast<std::uint64_t>(st.st_ino), file};
  return state.appending->copy;
}

void endQueueCopyAppends(const fs::path& home, QueueTakeState& state) {
  if (!state.appending) return;
  const fs::path second = home / queueCopyTempName(state.appending->copy.name);
  if (isAppendedFile(second, *state.appending)) ::unlink(second.c_str());
  state.appending.reset();
}

namespace {

// The copy that "<name>.copying" is a second name of (a kill ended the run that appended to it), and the
// file both name. Nothing when that name is missing, no regular file, or the only name of its file.
struct LeftAppending {
  QueueCopy copy;
  std::uint64_t device{}, inode{};
};
Result<std::optional<LeftAppending>> copyLeftAppending(const fs::path& home, const QueueSpec& q) {
  const fs::path second = home / queueCopyTempName(q.name);
  struct stat st{};
  if (::lstat(second.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<LeftAppending>{};
    return sysError("lstat " + second.string());
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return std::optional<LeftAppending>{};
  const QueueEntries entries = TRY(listQueue(home, q));
  for (const QueueCopy& c : entries.copies) {
    struct stat copy{};
    if (::lstat((home / c.fileName()).c_str(), &copy) == 0 && copy.st_dev == st.st_dev && copy.st_ino == st.st_ino)
      return std::optional<LeftAppending>(
          LeftAppending{c, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  }
  return std::optional<LeftAppending>{};
}

// How much a look at a copy's end reads at a time.
constexpr std::size_t kCopyBlock = 64 * 1024;

// Reads `size` bytes at `offset`, all of them.
Result<void> readAt(int fd, char* to, std::size_t size, std::uint64_t offset, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + path);
    }
    if (n == 0) return Error{EIO, "read " + path + ": it ends before " + std::to_string(offset + size) + " bytes"};
    to += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Where the last whole line of the first `size` bytes of the file ends (after its LF); 0 where none
// does. Read backwards from `size`, a block at a time.
Result<std::uint64_t> endOfWholeLines(int fd, std::uint64_t size, const std::string& path) {
  std::string block(kCopyBlock, '\0');
  for (std::uint64_t end = size; end > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end, kCopyBlock));
    TRY(readAt(fd, block.data(), n, end - n, path));
    if (const auto lf = std::string_view(block.data(), n).rfind('\n'); lf != std::string_view::npos)
      return end - n + lf + 1;
    end -= n;
  }
  return std::uint64_t{0};
}

}  // namespace

Result<bool> settleQueueCopyLeftAppending(const fs::path& home, const QueueSpec& q, QueueTakeState& state) {
  const auto left = TRY(copyLeftAppending(home, q));
  if (!left) return false;
  const fs::path second = home / queueCopyTempName(q.name);
  if (::unlink(second.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + second.string());
  state.cutShort.insert(left->copy.seq);
  state.lastNumber = std::max(state.lastNumber, left->copy.seq);  // its number is given to no other copy in this run
  return true;
}

Result<std::optional<QueueNote>> setAsideLineLeftCutShort(const fs::path& home, const QueueSpec& q,
                                                          std::string_view folderName, SetAside& aside,
                                                          const std::function<void(CutLineStep)>& at) {
  const auto left = TRY(copyLeftAppending(home, q));
  if (!left) return std::optional<QueueNote>{};
  const std::string name = left->copy.fileName();
  const fs::path path = home / name;
  Fd copy(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!copy) return sysError("open " + path.string());
  struct stat st{};
  if (::fstat(copy.get(), &st) != 0) return sysError("fstat " + path.string());
  // Another file under the copy's name since it was looked at: not the one the second name marks.
  if (static_cast<std::uint64_t>(st.st_dev) != left->device || static_cast<std::uint64_t>(st.st_ino) != left->inode)
    return std::optional<QueueNote>{};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t whole = TRY(endOfWholeLines(copy.get(), size, path.string()));
  if (whole == size || whole < left->copy.readTo) return std::optional<QueueNote>{};

  // The part goes to its file under Backup, on the disk, before anything of the copy changes.
  TRY(makeSetAsideFolder(home, folderName, aside));
  const std::string where = "Backup/" + aside.folder.filename().string();
  const auto folder = TRY(existingFolderIn(home, where));
  if (!folder) return Error{ENOENT, "open " + aside.folder.string() + ": " + where + " is gone"};
  const std::string target = (aside.folder / name).string();
  Fd out = TRY(createInFolder(*folder, name, O_WRONLY | O_CLOEXEC, kCopyMode));
  const auto failed = [&](const Error& e) -> Result<std::optional<QueueNote>> {
    out.reset();
    ::unlinkat(folder->fd.get(), name.c_str(), 0);
    return e;
  };
  std::string block(kCopyBlock, '\0');
  for (std::uint64_t from = whole; from < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - from, kCopyBlock));
    if (auto read = readAt(copy.get(), block.data(), n, from, path.string()); !read) return failed(read.error());
    if (auto written = writeAll(out.get(), std::string_view(block.data(), n), target); !written)
      return failed(written.error());
    from += n;
  }
  if (::fsync(out.get()) != 0) return failed(sysError("fsync " + target));
  // Its name too (the folder is held for names only: opened anew to be synced).
  const Fd names(::openat(folder->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!names || ::fsync(names.get()) != 0) return failed(sysError("fsync " + aside.folder.string()));
  if (at) at(CutLineStep::SetAside);

  // Then the copy holds its whole lines only. A cut that fails leaves the copy as it was, marked: the part
  // under Backup is a second one of the line, read by none.
  if (::ftruncate(copy.get(), static_cast<off_t>(whole)) != 0) return sysError("truncate " + path.string());
  if (::fdatasync(copy.get()) != 0) return sysError("fdatasync " + path.string());
  if (at) at(CutLineStep::CutOff);
  return std::optional<QueueNote>(QueueNote{QueueNote::Kind::CutShort, name, {}, where, whole, size, 0});
}

Result<void> setAsideLinesAs(const fs::path& home, std::string_view folderName, std::string_view fileName,
                             const std::vector<std::string>& lines, SetAside& aside) {
  if (lines.empty()) return {};
  TRY(makeSetAsideFolder(home, folderName, aside));
  const fs::path target = aside.folder / std::string(fileName);
  Fd fd = TRY(openOrCreateInFolder(target.string(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
  std::string text;
  for (const std::string& line : lines) {
    const std::size_t from = text.size();
    text += line;
    std::replace_if(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                    [](char c) { return c == '\r' || c == '\n'; }, ' ');
    text += "\r\n";
  }
  TRY(writeAll(fd.get(), text, target.string()));
  const auto counted = std::find_if(aside.lines.begin(), aside.lines.end(),
                                    [&fileName](const auto& entry) { return entry.first == fileName; });
  if (counted != aside.lines.end()) counted->second += lines.size();
  else aside.lines.emplace_back(std::string(fileName), lines.size());
  return {};
}

}  // namespace kestrova
