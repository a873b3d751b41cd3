#include "db/wal_checkpointer.h"

#include <sqlite3.h>

#include <optional>
#include <system_error>
#include <utility>

#include "db/database.h"

namespace kestrova {
namespace {

// One PASSIVE checkpoint (it syncs the log, then the file): true when the whole log was copied.
bool checkpoint(Db& db) {
  int logged = -1, copied = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
  return rc == SQLITE_OK && logged >= 0 && copied == logged;
}

// Syncs the log through the connection's own handle of it: what was committed into it, by any
// connection, is then on disk. False when the connection has no log open.
bool syncLog(Db& db) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
      log->pMethods == nullptr)
    return false;
  return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

// A connection of the thread's own, with the log open (a read opens it).
std::optional<Db> openOwn(const std::filesystem::path& file) {
  auto opened = Db::openFile(file);
  if (!opened.ok()) return std::nullopt;
  if (auto read = opened->prepare("SELECT count(*) FROM sqlite_master"); read.ok()) (void)read->step();
  return std::optional<Db>(std::move(*opened));
}

}  // namespace

Result<void> WalCheckpointer::attach(Db& db) {
  TRY(db.exec("PRAGMA synchronous=NORMAL"));
  // A commit hook of our own also ends SQLite's automatic checkpoint on this connection.
  sqlite3_wal_hook(db.handle(), &WalCheckpointer::onCommit, this);
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) {
    reopen_ = true;  // the file may be another one now (a database replaced while it was missing)
    return {};
  }
  stopping_ = false;
  reopen_ = false;
  try {
    thread_ = std::thread([this, file = db.file()] { run(file); });
  } catch (const std::system_error&) {
    // Without a thread the connection checkpoints as SQLite does by itself (its own hook replaces ours).
    sqlite3_wal_autocheckpoint(db.handle(), kPagesToCheckpoint);
  }
  return {};
}

void WalCheckpointer::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  thread_ = std::thread();
}

int WalCheckpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
  auto* c = static_cast<WalCheckpointer*>(self);
  {
    const std::lock_guard lock(c->mutex_);
    c->pages_ = pages;
    c->unsynced_ = true;
  }
  if (pages >= kPagesToCheckpoint) c->wake_.notify_all();
  return SQLITE_OK;
}

void WalCheckpointer::run(std::filesystem::path file) {
  // Opened at once and kept, so that the connection that commits is never the file's last and never
  // checkpoints as it closes.
  std::optional<Db> own = openOwn(file);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kPeriod, [&] { return stopping_ || pages_ >= kPagesToCheckpoint; });
    const bool last = stopping_;
    const bool due = last || pages_ >= kPagesToCheckpoint;
    if (due || unsynced_) {
      // What is tried now covers every commit so far. A checkpoint that a reader kept short is tried
      // again at the next commit; until then the log is synced at each round.
      pages_ = 0;
      unsynced_ = false;
      const bool reopen = std::exchange(reopen_, false);
      lock.unlock();
      if (!own || reopen) own = openOwn(file);
      bool done = false;
      if (own && due) {
        done = checkpoint(*own);
        if (done) ++completed_;
      } else if (own) {
        done = syncLog(*own);
        if (done) ++logSyncs_;
      }
      lock.lock();
      if (!done) unsynced_ = true;  // the log is synced at the next round
    }
    if (last) break;
  }
  lock.unlock();
  // Closing the file's last connection checkpoints once more and removes the log.
  own.reset();
}

}  // namespace kestrova
