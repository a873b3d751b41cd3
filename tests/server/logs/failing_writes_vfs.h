// Writes of SQLite that fail at a chosen one, for every SQLite connection of the process while it is
// installed: from that write on with SQLITE_FULL, as a disk that fills up there, or that write alone
// with an I/O error. Writes are counted from the last arming; the other calls are handed on to the VFS
// it replaced, which comes back at its end.
#pragma once

#include <sqlite3.h>

#include <mutex>

#include "support/forwarding_vfs.h"

namespace kestrova::testing {

class FailingWritesVfs {
 public:
  enum class Fails { FromThereOn, ThatOneOnly };

  FailingWritesVfs() = default;
  FailingWritesVfs(const FailingWritesVfs&) = delete;
  FailingWritesVfs& operator=(const FailingWritesVfs&) = delete;

  // The `n`th write from now (1 the next) fails with `code`, and every later one too with FromThereOn.
  void failAt(int n, int code, Fails how) {
    std::lock_guard lock(mutex_);
    writes_ = failed_ = 0;
    failAt_ = n;
    code_ = code;
    how_ = how;
  }
  // No write fails; the count starts anew.
  void succeed() { failAt(0, SQLITE_OK, Fails::ThatOneOnly); }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  struct File {
    ShimFile shim;
  };

  static FailingWritesVfs& ownerOf(sqlite3_file* f) {
    return *static_cast<FailingWritesVfs*>(reinterpret_cast<File*>(f)->shim.owner);
  }

  // The result the next write gets from this layer: SQLITE_OK to hand it on.
  int next() {
    std::lock_guard lock(mutex_);
    ++writes_;
    const bool fails = failAt_ > 0 && (how_ == Fails::FromThereOn ? writes_ >= failAt_ : writes_ == failAt_);
    if (!fails) return SQLITE_OK;
    ++failed_;
    return code_;
  }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto& self = *static_cast<FailingWritesVfs*>(v->pAppData);
    auto& mine = *reinterpret_cast<File*>(f);
    const int rc = self.install_.openShim<File>(&self, name, f, flags, outFlags);
    sqlite3_file* real = mine.shim.real;
    if (real->pMethods == nullptr) return rc;
    // Files are opened on several threads (the log checkpointer's too): the table is made by the first.
    std::call_once(self.methodsMade_, [&] {
      self.methods_ = forwardingMethods(*real->pMethods);
      self.methods_.xWrite = [](sqlite3_file* x, const void* data, int n, sqlite3_int64 offset) {
        if (const int rc = ownerOf(x).next(); rc != SQLITE_OK) return rc;
        return realOf(x)->pMethods->xWrite(realOf(x), data, n, offset);
      };
      readThroughXRead(self.methods_);
    });
    mine.shim.base.pMethods = &self.methods_;
    return rc;
  }

  sqlite3_io_methods methods_{};
  std::once_flag methodsMade_;
  mutable std::mutex mutex_;
  int writes_{}, failed_{}, failAt_{}, code_{SQLITE_OK};
  Fails how_{Fails::ThatOneOnly};
  ShimVfsInstall install_{"kestrova-failing-writes", static_cast<int>(sizeof(File)), this, open};  // last: first to go
};

}  // namespace kestrova::testing
