// The syncs and checkpoints of a database in WAL mode on a thread of their own, for a connection whose
// commits must not wait on the disk (the server's loop): that connection commits without a sync and
// never checkpoints; this thread, through a connection of its own, syncs the write-ahead log a few
// seconds after a commit and copies the log into the database file once it has grown long. While the
// thread has no connection (it could not open one: no descriptor left, say), the committing connection
// checkpoints a long log itself, as SQLite does by itself, so that the log stays short; the thread
// tries again every period and says how it fares (health()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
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
  // How long a commit stays in the log unsynced at most; also how often a missing connection is tried.
  static constexpr std::chrono::milliseconds kPeriod{5000};

  WalCheckpointer() = default;
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  ~WalCheckpointer() { stop(); }

  // Makes `db` commit without syncing (synchronous=NORMAL: a commit is safe against a crash of the
  // process at once, against a power loss of the machine once this thread has synced the log) and
  // leave its checkpoints to this thread, which starts on the first call and works on `db`'s file.
  // Call again for each connection opened anew: the thread opens its own anew too, on that
  // connection's file.
  Result<void> attach(Db& db);
  // Ends the thread after a last checkpoint (its connection, when it is the file's last, also
  // checkpoints as it closes, and removes the log), and waits for it. attach starts it again.
  void stop();

  // Syncs of the log and checkpoints that copied the whole log into the file, since the start.
  std::uint64_t logSyncs() const { return logSyncs_; }
  std::uint64_t completed() const { return completed_; }

  // How the thread fares with its connection, for its owner's report (read on the owner's thread).
  struct Health {
    bool missing{};                // the thread runs without a connection: nothing syncs the log
    std::uint64_t failedOpens{};   // opens that failed in the last stretch without a connection
    std::optional<Error> failure;  // the last of them
  };
  Health health() const;

 private:
  static int onCommit(void* self, sqlite3* db, const char* name, int pages);
  void run();
  // Opens the thread's connection on file_ (the lock held on entry and on return, not meanwhile).
  void connect(std::unique_lock<std::mutex>& lock, std::optional<Db>& own);
  void noteMissing(Error why);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::filesystem::path file_;  // the file of the connection attached last
  int pages_{};        // pages in the log after the last commit, until a checkpoint was tried
  bool unsynced_{};    // a commit came since the last sync or checkpoint
  bool stopping_{};
  bool reopen_{};      // the committing connection was opened anew: so is this thread's
  bool missing_{};
  std::uint64_t failedOpens_{};
  std::optional<Error> failure_;
  std::atomic<bool> checkpointOnCommit_{false};  // the thread has no connection: the committer checkpoints
  std::atomic<std::uint64_t> logSyncs_{0}, completed_{0};
  std::thread thread_;
};

}  // namespace kestrova
