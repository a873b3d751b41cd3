#include "server/runtime/pending_lines.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "server/runtime/errors.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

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

// The pieces' lines (each ended by CR LF or LF), without their ends.
std::vector<std::string> linesOf(const std::function<std::string_view()>& next) {
  std::string text;
  for (std::string_view piece = next(); !piece.empty(); piece = next()) text += piece;
  return splitLines(text);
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
    keep(s, file, linesOf(next));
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
}

std::vector<PendingFile> writePendingLinesAtStop(Server& s, std::chrono::steady_clock::time_point deadline) {
  std::vector<PendingFile> left;
  while (!s.pendingLines.files.empty()) {
    PendingFile f = std::move(s.pendingLines.files.front());
    s.pendingLines.files.erase(s.pendingLines.files.begin());
    s.pendingLines.lines -= f.lines.size();
    s.pendingLines.bytes -= f.bytes;
    using Steady = std::chrono::steady_clock;
    const auto remaining = std::max(deadline - Steady::now(), Steady::duration::zero());
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(remaining);
    const QueueFile file = QueueFile(f.path, f.lockPath).withPatience(patience);
    if (auto written = file.appendLines(std::vector<std::string>(f.lines.begin(), f.lines.end())); !written) {
      if (!lockBusy(written.error())) LogProcError(s, written.error(), "KeepInputAtStop");
      left.push_back(std::move(f));
    }
  }
  return left;
}

}  // namespace kestrova
