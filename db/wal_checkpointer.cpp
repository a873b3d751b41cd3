#include "db/wal_checkpointer.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "db/database.h"

namespace kestrova {
namespace {

// One PASSIVE checkpoint (it syncs the log, then the file): true when the whole log was copied.
bool checkpoint(sqlite3* db, const char* name) {
  int logged = -1, copied = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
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
Result<Db> openOwn(const std::filesystem::path& file) {
  Db own = TRY(Db::openFile(file));
  Stmt read = TRY(own.prepare("SELECT count(*) FROM sqlite_master"));
  TRY(read.step());
  return own;
}

}  // namespace

Result<void> WalCheckpointer::attach(Db& db) {
  TRY(db.exec("PRAGMA synchronous=NORMAL"));
  // A commit hook of our own also ends SQLite's automatic checkpoint on this connection.
  sqlite3_wal_hook(db.handle(), &WalCheckpointer::onCommit, this);
  const std::lock_guard lock(mutex_);
  file_ = db.file();
  if (thread_.joinable()) {
    reopen_ = true;  // the file may be another one now (a database replaced while it was missing)
    return {};
  }
  stopping_ = false;
  reopen_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    noteMissing(makeError(e.code().value(), std::string("No thread for the syncs of the database log: ") + e.what()));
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

WalCheckpointer::Health WalCheckpointer::health() const {
  const std::lock_guard lock(mutex_);
  return Health{missing_, failedOpens_, failure_};
}

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* name, int pages) {
  auto* c = static_cast<WalCheckpointer*>(self);
  // Without the thread's connection a long log is checkpointed here, as SQLite's own automatic
  // checkpoint does it, so that it does not grow without end.
  if (c->checkpointOnCommit_ && pages >= kPagesToCheckpoint && checkpoint(db, name)) {
    ++c->completed_;
    const std::lock_guard lock(c->mutex_);
    c->pages_ = 0;
    c->unsynced_ = false;
    return SQLITE_OK;
  }
  {
    const std::lock_guard lock(c->mutex_);
    c->pages_ = pages;
    c->unsynced_ = true;
  }
  if (pages >= kPagesToCheckpoint) c->wake_.notify_all();
  return SQLITE_OK;
}

// Under mutex_.
void WalCheckpointer::noteMissing(Error why) {
  if (!missing_) failedOpens_ = 0;  // a new stretch without a connection
  missing_ = true;
  ++failedOpens_;
  failure_ = std::move(why);
  checkpointOnCommit_ = true;
}

void WalCheckpointer::connect(std::unique_lock<std::mutex>& lock, std::optional<Db>& own) {
  const std::filesystem::path file = file_;
  lock.unlock();
  own.reset();
  Result<Db> opened = openOwn(file);
  lock.lock();
  if (!opened.ok()) {
    noteMissing(opened.error());
    return;
  }
  own.emplace(std::move(*opened));
  missing_ = false;
  checkpointOnCommit_ = false;
}

void WalCheckpointer::run() {
  // Opened at once and kept, so that the connection that commits is never the file's last and never
  // checkpoints as it closes.
  std::optional<Db> own;
  std::unique_lock lock(mutex_);
  connect(lock, own);
  for (;;) {
    wake_.wait_for(lock, kPeriod, [&] { return stopping_ || pages_ >= kPagesToCheckpoint; });
    const bool last = stopping_;
    // A connection opened anew on the other side, or one still missing, is opened (again) now.
    if (std::exchange(reopen_, false) || !own) connect(lock, own);
    const bool due = last || pages_ >= kPagesToCheckpoint;
    if (own && (due || unsynced_)) {
      // What is tried now covers every commit so far. A checkpoint that a reader kept short is tried
      // again at the next commit; until then the log is synced at each round.
      pages_ = 0;
      unsynced_ = false;
      lock.unlock();
      bool done = false;
      if (due) {
        done = checkpoint(own->handle(), "main");
        if (done) ++completed_;
      } else {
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
