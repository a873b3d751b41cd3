#include "server/runtime/pending_lines.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "server/runtime/errors.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

// The queue files the checks take, whose lines go to a copy of the server's own while another program
// holds their lock: how the take reads their names, and the run's state of their copies.
struct CopiedQueue {
  std::string_view name;
  bool anyCase;
  QueueTakeState QueueStates::*state;
};
constexpr CopiedQueue kCopiedQueues[] = {
    {"Event.log", true, &QueueStates::dropFile},
    {"SmtpMess.log", false, &QueueStates::mailRequests},
    {"SnmpMess.log", false, &QueueStates::trapRequests},
    {"SmsCmd.log", false, &QueueStates::smsCommands},
};

const CopiedQueue* copiedQueueOf(const Server& s, const QueueFile& file) {
  for (const CopiedQueue& q : kCopiedQueues)
    if (fs::path(file.path()) == s.AppPath / std::string(q.name)) return &q;
  return nullptr;
}

std::vector<PendingFile>::iterator findKept(Server& s, const std::string& path) {
  auto& files = s.pendingLines.files;
  return std::find_if(files.begin(), files.end(), [&](const PendingFile& f) { return f.path == path; });
}

void sayBusy(Server& s, const std::string& lockPath, std::string_view whatThen) {
  if (!s.pendingLines.busySaid.insert(lockPath).second) return;
  logWarning(s, nameOf(lockPath) + " is held by another program: " + std::string(whatThen));
}

void sayFree(Server& s, const std::string& lockPath) { s.pendingLines.busySaid.erase(lockPath); }

// One line as the file stores it: CR and LF inside become blanks.
std::string cleanLine(std::string line) {
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// The text of whole lines as the line writer appends them.
std::string textOf(std::vector<std::string> lines) {
  std::string text;
  for (std::string& line : lines) {
    text += cleanLine(std::move(line));
    text += "\r\n";
  }
  return text;
}

// How a copied queue is taken, as far as its own copies and its file need.
QueueSpec copiedQueueSpec(const CopiedQueue& queue, std::string lockPath) {
  QueueSpec q;
  q.name = std::string(queue.name);
  q.anyCase = queue.anyCase;
  q.lockPath = std::move(lockPath);
  return q;
}

// Appends the lines for a queue file whose lock another program holds to the copy of the server's own
// (a new one once a reading has begun on the last, or once lines reached the file since it began),
// synced before it returns; counted for the check's report.
Result<void> writeOwnCopy(Server& s, const CopiedQueue& queue, const QueueFile& file, const std::string& text) {
  if (text.empty()) return {};
  const QueueCopy copy =
      TRY(appendQueueCopy(s.AppPath, copiedQueueSpec(queue, file.lockPath()), s.queues.*queue.state, text));
  PendingLines::Copied& copied = s.pendingLines.copied[std::string(queue.name)];
  copied.lock = nameOf(file.lockPath());
  copied.lines += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  copied.copies.insert(copy.seq);
  return {};
}

// Says, once, what went to copies of the server's own since it was last said (107 "SnmpMess.log.lock was
// held by another program: 12 lines for SnmpMess.log went to 3 copies of the server's own
// (SnmpMess.log.taken-...) since the last check; the checks make them in the order the lines came.").
void sayCopiedLines(Server& s) {
  for (const auto& [name, copied] : std::exchange(s.pendingLines.copied, {})) {
    const std::size_t copies = copied.copies.size();
    logWarning(s, copied.lock + " was held by another program: " + std::to_string(copied.lines) +
                      (copied.lines == 1 ? " line for " : " lines for ") + name + " went to " +
                      std::to_string(copies) + (copies == 1 ? " copy" : " copies") + " of the server's own (" + name +
                      ".taken-...) since the last check; the checks make them in the order the lines came.");
  }
}

// Tries the lock of each queue file that a reading waits for and takes the file once it is free; ends
// when none waits. A take that fails leaves the wait to the next reading, which reports it.
void tryFollowedFiles(Server& s) {
  bool waiting = false;
  for (const CopiedQueue& queue : kCopiedQueues) {
    QueueTakeState& state = s.queues.*queue.state;
    if (!state.waitHeld) continue;
    const std::string lockPath = QueueFile((s.AppPath / std::string(queue.name)).string()).lockPath();
    const auto taken = takeFollowedFile(s.AppPath, copiedQueueSpec(queue, lockPath), state);
    if (!taken) state.waitHeld = false;
    else if (!*taken) waiting = true;
  }
  if (!waiting) s.pendingLines.followedFiles.stop();
}

// Keeps the lines for the file, behind those kept already; what the bound does not take is counted.
void keep(Server& s, const QueueFile& file, std::vector<std::string> lines) {
  if (lines.empty()) return;
  sayBusy(s, file.lockPath(), "the lines for " + nameOf(file.path()) + " are kept and written once it is free.");
  auto& store = s.pendingLines;
  auto it = findKept(s, file.path());
  if (it == store.files.end()) {
    store.files.push_back(PendingFile{file.path(), file.lockPath(), {}, 0});
    it = std::prev(store.files.end());
  }
  std::uint64_t dropped = 0;
  for (auto& line : lines) {
    if (store.lines >= kPendingLinesMax || store.bytes + line.size() > kPendingBytesMax) {
      ++dropped;
      continue;
    }
    ++store.lines;
    store.bytes += line.size();
    it->bytes += line.size();
    it->lines.push_back(cleanLine(std::move(line)));
  }
  countDrop(s, "Lines for " + nameOf(file.path()) + " while its lock was held", dropped);
}

// The pieces' text, whole.
std::string textOf(const std::function<std::string_view()>& next) {
  std::string text;
  for (std::string_view piece = next(); !piece.empty(); piece = next()) text += piece;
  return text;
}

void forget(Server& s, std::vector<PendingFile>::iterator it) {
  s.pendingLines.lines -= it->lines.size();
  s.pendingLines.bytes -= it->bytes;
  s.pendingLines.files.erase(it);
}

}  // namespace

void sayLockHeld(Server& s, const QueueFile& file, std::string_view whatThen) { sayBusy(s, file.lockPath(), whatThen); }

const std::deque<std::string>* keptLines(const Server& s, const std::string& path) {
  for (const auto& f : s.pendingLines.files)
    if (f.path == path) return &f.lines;
  return nullptr;
}

Result<HeldLock> tryLoopLock(Server& s, const QueueFile& file, std::string_view whatThen) {
  auto lock = FileLock::acquire(file.lockPath(), FileLock::Mode::Exclusive, kLoopLockPatience);
  if (!lock) {
    if (!lockBusy(lock.error())) return lock.error();
    sayBusy(s, file.lockPath(), whatThen);
    return HeldLock();
  }
  sayFree(s, file.lockPath());
  return HeldLock(std::move(*lock));
}

Result<void> writeKeptLines(Server& s, const QueueFile& locked) {
  const auto it = findKept(s, locked.path());
  if (it == s.pendingLines.files.end()) return {};
  TRY(locked.appendLines(std::vector<std::string>(it->lines.begin(), it->lines.end())));
  forget(s, it);
  return {};
}

Result<void> appendPiecesOrKeep(Server& s, const QueueFile& file, const std::function<std::string_view()>& next) {
  auto lock = FileLock::acquire(file.lockPath(), FileLock::Mode::Exclusive, kLoopLockPatience);
  if (!lock) {
    if (!lockBusy(lock.error())) return lock.error();
    std::string text = textOf(next);
    if (const CopiedQueue* queue = copiedQueueOf(s, file)) return writeOwnCopy(s, *queue, file, text);
    keep(s, file, splitLines(text));
    return {};
  }
  sayFree(s, file.lockPath());
  const QueueFile locked = file.underLock(*lock);
  TRY(writeKeptLines(s, locked));
  return locked.appendPieces(next);
}

Result<void> appendOrKeep(Server& s, const QueueFile& file, std::vector<std::string> lines) {
  auto lock = FileLock::acquire(file.lockPath(), FileLock::Mode::Exclusive, kLoopLockPatience);
  if (!lock) {
    if (!lockBusy(lock.error())) return lock.error();
    if (const CopiedQueue* queue = copiedQueueOf(s, file)) return writeOwnCopy(s, *queue, file, textOf(std::move(lines)));
    keep(s, file, std::move(lines));
    return {};
  }
  sayFree(s, file.lockPath());
  const QueueFile locked = file.underLock(*lock);
  TRY(writeKeptLines(s, locked));
  return locked.appendLines(lines);
}

void writePendingLines(Server& s) {
  // Each file in turn; a copy of the names, as a written file leaves the store.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : s.pendingLines.files) files.emplace_back(f.path, f.lockPath);
  for (const auto& [path, lockPath] : files) {
    const QueueFile file(path, lockPath);
    auto lock = FileLock::acquire(lockPath, FileLock::Mode::Exclusive, kLoopLockPatience);
    if (!lock) {
      if (!lockBusy(lock.error())) LogProcError(s, lock.error(), "WritePendingLines");
      continue;
    }
    sayFree(s, lockPath);
    if (auto written = writeKeptLines(s, file.underLock(*lock)); !written)
      LogProcError(s, written.error(), "WritePendingLines");
  }
  // A lock said held that no kept line waits for (a queue file's, whose lines went to copies): once it is
  // free at a check, a holder after it is said anew.
  std::erase_if(s.pendingLines.busySaid, [](const std::string& lockPath) {
    return FileLock::acquire(lockPath, FileLock::Mode::Exclusive, std::chrono::milliseconds(0)).ok();
  });
  sayCopiedLines(s);
}

void watchFollowedFiles(Server& s) {
  if (!s.pendingLines.followedFiles.running())
    s.pendingLines.followedFiles.start(s.loop, kFollowedFileTryMs, [&s] { tryFollowedFiles(s); });
}

void endOwnCopyAppends(Server& s) {
  for (const CopiedQueue& q : kCopiedQueues) {
    QueueTakeState& state = s.queues.*q.state;
    endQueueCopyAppends(s.AppPath, state);
    state.waitHeld = false;
  }
  s.pendingLines.followedFiles.stop();
  sayCopiedLines(s);
}

void keptLinesToCopies(Server& s, std::string_view when, std::string_view procedure) {
  auto& store = s.pendingLines;
  while (!store.files.empty()) {
    PendingFile f = std::move(store.files.front());
    store.files.erase(store.files.begin());
    store.lines -= f.lines.size();
    store.bytes -= f.bytes;
    const std::string name = nameOf(f.path);
    const std::size_t count = f.lines.size();
    const std::string lines = std::to_string(count) + (count == 1 ? " line" : " lines") + " for " + name;
    QueueSpec q;
    q.name = name;
    q.anyCase = true;
    q.lockPath = f.lockPath;
    QueueTakeState numbering;  // above every copy there is
    auto copy = writeQueueCopy(s.AppPath, q, numbering,
                               textOf(std::vector<std::string>(std::make_move_iterator(f.lines.begin()),
                                                               std::make_move_iterator(f.lines.end()))));
    if (!copy) {
      LogProcError(s, copy.error().number,
                   copy.error().description + ": " + lines + " that waited in memory while its lock was held " +
                       (count == 1 ? "is" : "are") + " lost",
                   procedure);
      continue;
    }
    logWarning(s, std::string(when) + ": " + lines + " that waited in memory while its lock was held " +
                      (count == 1 ? "is" : "are") + " kept in " + copy->fileName() + ", to be set aside with the file.");
  }
  store.acknowledgedAlarms.clear();
}

}  // namespace kestrova
