// Checkpoints of a database in WAL mode on a thread of their own, for a connection whose commits must
// never wait on the disk (the server's loop): that connection commits without a sync and never
// checkpoints; this thread copies the write-ahead log into the database file through a connection of
// its own.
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
  // The log's length that asks for a checkpoint at once (SQLite's own automatic checkpoint uses it).
  static constexpr int kPagesToCheckpoint = 1000;
  // How long pages written stay in the log at most when the log stays shorter.
  static constexpr std::chrono::milliseconds kPeriod{5000};

  WalCheckpointer() = default;
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  ~WalCheckpointer() { stop(); }

  // Makes `db` commit without syncing (synchronous=NORMAL: a commit is safe against a crash of the
  // process, not against a power loss of the machine) and leave its checkpoints to this thread, which
  // starts on the first call and checkpoints `db`'s file. Call again for each connection opened anew.
  Result<void> attach(Db& db);
  // Ends the thread after a last checkpoint of what was written since the one before (its connection,
  // when it is the file's last, also checkpoints as it closes), and waits for it. attach starts it again.
  void stop();

  // Checkpoints that copied the whole log into the file, since the start.
  std::uint64_t completed() const { return completed_; }

 private:
  static int onCommit(void* self, sqlite3* db, const char* name, int pages);
  void run(std::filesystem::path file);
  // One PASSIVE checkpoint through `db`: true when the whole log was copied.
  static bool checkpoint(Db& db);

  std::mutex mutex_;
  std::condition_variable wake_;
  int pages_{};        // pages in the log after the last commit; 0 when nothing was written since the last checkpoint
  bool stopping_{};
  bool reopen_{};      // the committing connection was opened anew: so is this thread's
  std::atomic<std::uint64_t> completed_{0};
  std::thread thread_;
};

}  // namespace kestrova
