// The syncs and checkpoints of a database in WAL mode on a thread of their own, for a connection whose
// commits must not wait on the disk (the server's loop): that connection commits without a sync and
// never checkpoints; this thread, through a connection of its own, syncs the write-ahead log a few
// seconds after a commit and copies the log into the database file once it has grown long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/result.h"

struct sqlite3;

namespace kestrova {

class Db;

class WalCheckpointer {
 public:
  // The log's length that asks for a checkpoint (SQLite's own automatic checkpoint uses it). Only
  // then: every checkpoint lets the next commit start the log anew, and that commit syncs the log's
  // new header where it runs, as SQLite requires.
  static constexpr int kPagesToCheckpoint = 1000;
  // How long a commit stays in the log unsynced at most.
  static constexpr std::chrono::milliseconds kPeriod{5000};

  WalCheckpointer() = default;
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  ~WalCheckpointer() { stop(); }

  // Makes `db` commit without syncing (synchronous=NORMAL: a commit is safe against a crash of the
  // process at once, against a power loss of the machine once this thread has synced the log) and
  // leave its checkpoints to this thread, which starts on the first call and works on `db`'s file.
  // Call again for each connection opened anew.
  Result<void> attach(Db& db);
  // Ends the thread after a last checkpoint (its connection, when it is the file's last, also
  // checkpoints as it closes, and removes the log), and waits for it. attach starts it again.
  void stop();

  // Syncs of the log and checkpoints that copied the whole log into the file, since the start.
  std::uint64_t logSyncs() const { return logSyncs_; }
  std::uint64_t completed() const { return completed_; }

 private:
  static int onCommit(void* self, sqlite3* db, const char* name, int pages);
  void run(std::filesystem::path file);

  std::mutex mutex_;
  std::condition_variable wake_;
  int pages_{};        // pages in the log after the last commit, until a checkpoint was tried
  bool unsynced_{};    // a commit came since the last sync or checkpoint
  bool stopping_{};
  bool reopen_{};      // the committing connection was opened anew: so is this thread's
  std::atomic<std::uint64_t> logSyncs_{0}, completed_{0};
  std::thread thread_;
};

}  // namespace kestrova
