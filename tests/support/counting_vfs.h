// Counts what every SQLite connection of the process asks of the file system while it is installed:
// the opens of database files (not their journals) and the syncs of any of their files, all and those
// made on the thread that installed it. It lies
// under the database layer as SQLite's default VFS and hands every call on to the one it replaced.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/forwarding_vfs.h"

namespace kestrova::testing {

class CountingVfs {
 public:
  CountingVfs() = default;
  CountingVfs(const CountingVfs&) = delete;
  CountingVfs& operator=(const CountingVfs&) = delete;

  int databaseOpens() const { return opens_; }
  int syncs() const { return syncs_; }
  int syncsOnThisThread() const { return ownSyncs_; }
  void reset() {
    opens_ = 0;
    syncs_ = 0;
    ownSyncs_ = 0;
  }

 private:
  static CountingVfs& of(sqlite3_vfs* v) { return *static_cast<CountingVfs*>(v->pAppData); }
  static ShimFile& file(sqlite3_file* f) { return *reinterpret_cast<ShimFile*>(f); }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    CountingVfs& self = of(v);
    ShimFile& mine = file(f);
    std::memset(&mine, 0, sizeof mine);
    mine.owner = &self;
    mine.real = reinterpret_cast<sqlite3_file*>(&mine + 1);
    sqlite3_vfs* base = self.install_.base();
    const int rc = base->xOpen(base, name, mine.real, flags, outFlags);
    if (mine.real->pMethods == nullptr) return rc;
    // Files are opened on several threads (the log checkpointer's too): the table is made by the first.
    std::call_once(self.methodsMade_, [&] {
      self.methods_ = forwardingMethods(*mine.real->pMethods);
      self.methods_.xSync = sync;
    });
    mine.base.pMethods = &self.methods_;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0) ++self.opens_;
    return rc;
  }
  static int sync(sqlite3_file* f, int flags) {
    auto& self = *static_cast<CountingVfs*>(file(f).owner);
    ++self.syncs_;
    if (std::this_thread::get_id() == self.installer_) ++self.ownSyncs_;
    return realOf(f)->pMethods->xSync(realOf(f), flags);
  }

  sqlite3_io_methods methods_{};  // the base's methods with ours in front (one kind of file under it)
  std::once_flag methodsMade_;
  std::thread::id installer_ = std::this_thread::get_id();
  std::atomic<int> opens_{0}, syncs_{0}, ownSyncs_{0};
  ShimVfsInstall install_{"kestrova-counting", static_cast<int>(sizeof(ShimFile)), this, open};  // last: first to go
};

}  // namespace kestrova::testing
