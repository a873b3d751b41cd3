#include "db/wal_checkpointer.h"

#include <sqlite3.h>

#include <optional>
#include <system_error>
#include <utility>

#include "db/database.h"

namespace kestrova {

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
  bool due = false;
  {
    const std::lock_guard lock(c->mutex_);
    due = c->pages_ < kPagesToCheckpoint && pages >= kPagesToCheckpoint;
    c->pages_ = pages > 0 ? pages : 1;
  }
  if (due) c->wake_.notify_all();
  return SQLITE_OK;
}

bool WalCheckpointer::checkpoint(Db& db) {
  int logged = -1, copied = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
  return rc == SQLITE_OK && logged >= 0 && copied == logged;
}

void WalCheckpointer::run(std::filesystem::path file) {
  // Opened at once and kept, so that the connection that commits is never the file's last and never
  // checkpoints as it closes.
  std::optional<Db> own;
  const auto open = [&] {
    own.reset();
    if (auto opened = Db::openFile(file); opened.ok()) own.emplace(std::move(*opened));
  };
  open();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kPeriod, [&] { return stopping_ || pages_ >= kPagesToCheckpoint; });
    const bool last = stopping_;
    if (pages_ > 0) {
      pages_ = 0;
      const bool reopen = std::exchange(reopen_, false);
      lock.unlock();
      if (!own || reopen) open();
      // A checkpoint that could not copy everything (a reader still on older pages, the file gone)
      // is tried again at the next round.
      const bool whole = own && checkpoint(*own);
      lock.lock();
      if (whole) ++completed_;
      else if (pages_ == 0) pages_ = 1;
    }
    if (last) break;
  }
  lock.unlock();
  // Closing the file's last connection checkpoints once more and removes the log.
  own.reset();
}

}  // namespace kestrova
