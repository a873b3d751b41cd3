// The frame of the test VFSs that lie under the database layer as SQLite's default VFS: a file of theirs
// is a ShimFile header followed by the file of the VFS they replaced, and every method hands its call
// on to that file, unless the test VFS puts its own method in.
#pragma once

#include <sqlite3.h>

#include <cstring>

namespace kestrova::testing {

struct ShimFile {
  sqlite3_file base;
  void* owner;         // the test VFS
  sqlite3_file* real;  // the replaced VFS's file, right behind the test VFS's own file struct
};

inline sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

// The methods of the real file, each handing its call on.
inline sqlite3_io_methods forwardingMethods(const sqlite3_io_methods& real) {
  sqlite3_io_methods m = real;
  m.xClose = [](sqlite3_file* x) { return realOf(x)->pMethods->xClose(realOf(x)); };
  m.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) { return realOf(x)->pMethods->xRead(realOf(x), b, n, o); };
  m.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
    return realOf(x)->pMethods->xWrite(realOf(x), b, n, o);
  };
  m.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) { return realOf(x)->pMethods->xTruncate(realOf(x), n); };
  m.xSync = [](sqlite3_file* x, int fl) { return realOf(x)->pMethods->xSync(realOf(x), fl); };
  m.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) { return realOf(x)->pMethods->xFileSize(realOf(x), n); };
  m.xLock = [](sqlite3_file* x, int l) { return realOf(x)->pMethods->xLock(realOf(x), l); };
  m.xUnlock = [](sqlite3_file* x, int l) { return realOf(x)->pMethods->xUnlock(realOf(x), l); };
  m.xCheckReservedLock = [](sqlite3_file* x, int* r) { return realOf(x)->pMethods->xCheckReservedLock(realOf(x), r); };
  m.xFileControl = [](sqlite3_file* x, int op, void* a) { return realOf(x)->pMethods->xFileControl(realOf(x), op, a); };
  m.xSectorSize = [](sqlite3_file* x) { return realOf(x)->pMethods->xSectorSize(realOf(x)); };
  m.xDeviceCharacteristics = [](sqlite3_file* x) { return realOf(x)->pMethods->xDeviceCharacteristics(realOf(x)); };
  m.xShmMap = [](sqlite3_file* x, int i, int n, int e, void volatile** p) {
    return realOf(x)->pMethods->xShmMap(realOf(x), i, n, e, p);
  };
  m.xShmLock = [](sqlite3_file* x, int o, int n, int fl) { return realOf(x)->pMethods->xShmLock(realOf(x), o, n, fl); };
  m.xShmBarrier = [](sqlite3_file* x) { realOf(x)->pMethods->xShmBarrier(realOf(x)); };
  m.xShmUnmap = [](sqlite3_file* x, int d) { return realOf(x)->pMethods->xShmUnmap(realOf(x), d); };
  m.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) { return realOf(x)->pMethods->xFetch(realOf(x), o, n, p); };
  m.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) { return realOf(x)->pMethods->xUnfetch(realOf(x), o, p); };
  return m;
}

// Reads only through xRead: a memory-mapped page would pass a test VFS that counts or refuses writes by.
inline void readThroughXRead(sqlite3_io_methods& m) {
  m.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
    *p = nullptr;
    return SQLITE_OK;
  };
  m.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
}

// A test VFS made SQLite's default while it lives, over the default it replaces (which comes back at its
// end): a copy of that VFS under `name` whose files are `fileSize` bytes of the test VFS's own (a struct
// that begins with a ShimFile) followed by the replaced VFS's file, opened by `open` (and deleted by
// `remove`, when given), with `owner` as its application data.
class ShimVfsInstall {
 public:
  using Open = int (*)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*);
  using Delete = int (*)(sqlite3_vfs*, const char*, int);
  ShimVfsInstall(const char* name, int fileSize, void* owner, Open open, Delete remove = nullptr)
      : base_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *base_;
    vfs_.zName = name;
    vfs_.szOsFile = fileSize + base_->szOsFile;
    vfs_.pAppData = owner;
    vfs_.xOpen = open;
    if (remove != nullptr) vfs_.xDelete = remove;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~ShimVfsInstall() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  ShimVfsInstall(const ShimVfsInstall&) = delete;
  ShimVfsInstall& operator=(const ShimVfsInstall&) = delete;

  sqlite3_vfs* base() const { return base_; }

  // Opens the file `f` of the test VFS `owner`, whose files are `File` structs that begin with a ShimFile:
  // the struct zeroed, its ShimFile set, and the replaced VFS's file behind it opened. The replaced VFS's
  // result; the real file has no methods where that failed.
  template <class File>
  int openShim(void* owner, const char* name, sqlite3_file* f, int flags, int* outFlags) const {
    File& mine = *reinterpret_cast<File*>(f);
    std::memset(&mine, 0, sizeof mine);
    mine.shim.owner = owner;
    mine.shim.real = reinterpret_cast<sqlite3_file*>(&mine + 1);
    return base_->xOpen(base_, name, mine.shim.real, flags, outFlags);
  }

 private:
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
};

}  // namespace kestrova::testing
