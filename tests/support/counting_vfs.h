// Counts what every SQLite connection of the process asks of the file system while it is installed:
// the opens of database files (not their journals) and the syncs of any of their files. It lies
// under the database layer as SQLite's default VFS and hands every call on to the one it replaced.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace kestrova::testing {

class CountingVfs {
 public:
  CountingVfs() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "kestrova-counting";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  CountingVfs(const CountingVfs&) = delete;
  CountingVfs& operator=(const CountingVfs&) = delete;

  int databaseOpens() const { return opens_; }
  int syncs() const { return syncs_; }
  void reset() {
    opens_ = 0;
    syncs_ = 0;
  }

 private:
  struct File {
    sqlite3_file base;
    CountingVfs* owner;
    sqlite3_file* real;  // the base VFS's file, right behind this one
  };

  static CountingVfs& of(sqlite3_vfs* v) { return *static_cast<CountingVfs*>(v->pAppData); }
  static File& file(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return file(f).real; }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    CountingVfs& self = of(v);
    File& mine = file(f);
    std::memset(&mine, 0, sizeof mine);
    mine.owner = &self;
    mine.real = reinterpret_cast<sqlite3_file*>(&mine + 1);
    const int rc = self.base_->xOpen(self.base_, name, mine.real, flags, outFlags);
    if (mine.real->pMethods == nullptr) return rc;
    self.methods_ = *mine.real->pMethods;
    self.methods_.xClose = close;
    self.methods_.xSync = sync;
    self.methods_.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) { return real(x)->pMethods->xRead(real(x), b, n, o); };
    self.methods_.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
      return real(x)->pMethods->xWrite(real(x), b, n, o);
    };
    self.methods_.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) { return real(x)->pMethods->xTruncate(real(x), n); };
    self.methods_.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) { return real(x)->pMethods->xFileSize(real(x), n); };
    self.methods_.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
    self.methods_.xUnlock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); };
    self.methods_.xCheckReservedLock = [](sqlite3_file* x, int* r) {
      return real(x)->pMethods->xCheckReservedLock(real(x), r);
    };
    self.methods_.xFileControl = [](sqlite3_file* x, int op, void* a) { return real(x)->pMethods->xFileControl(real(x), op, a); };
    self.methods_.xSectorSize = [](sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); };
    self.methods_.xDeviceCharacteristics = [](sqlite3_file* x) {
      return real(x)->pMethods->xDeviceCharacteristics(real(x));
    };
    self.methods_.xShmMap = [](sqlite3_file* x, int i, int n, int e, void volatile** p) {
      return real(x)->pMethods->xShmMap(real(x), i, n, e, p);
    };
    self.methods_.xShmLock = [](sqlite3_file* x, int o, int n, int fl) { return real(x)->pMethods->xShmLock(real(x), o, n, fl); };
    self.methods_.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
    self.methods_.xShmUnmap = [](sqlite3_file* x, int d) { return real(x)->pMethods->xShmUnmap(real(x), d); };
    self.methods_.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) { return real(x)->pMethods->xFetch(real(x), o, n, p); };
    self.methods_.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) { return real(x)->pMethods->xUnfetch(real(x), o, p); };
    mine.base.pMethods = &self.methods_;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0) ++self.opens_;
    return rc;
  }
  static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
  static int sync(sqlite3_file* f, int flags) {
    ++file(f).owner->syncs_;
    return real(f)->pMethods->xSync(real(f), flags);
  }

  sqlite3_vfs* base_{};
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};  // the base's methods with ours in front (one kind of file under it)
  std::atomic<int> opens_{0}, syncs_{0};
};

}  // namespace kestrova::testing
