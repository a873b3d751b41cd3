// A disk that fills up, for every SQLite connection of the process while it is installed: the files
// that SQLite writes (databases, their write-ahead logs, the copies made through the backup API) may
// grow by `free` bytes in all; a write beyond that fails with SQLITE_FULL, as on a full file system,
// and what shrinks or is deleted gives its room back. It lies under the database layer as SQLite's
// default VFS and hands every call on to the one it replaced. Files written without SQLite are not
// counted; SQLite's temporary files (sort files, statement journals) only with TempFiles::Counted, for a
// program that has SQLite write them onto the same disk.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "support/forwarding_vfs.h"

namespace kestrova::testing {

class FullDiskVfs {
 public:
  enum class TempFiles { NotCounted, Counted };

  explicit FullDiskVfs(std::int64_t freeBytes, TempFiles temp = TempFiles::NotCounted)
      : free_(freeBytes), countTemp_(temp == TempFiles::Counted) {}
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  std::int64_t freeBytes() const {
    std::lock_guard lock(mutex_);
    return free_;
  }
  void setFree(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    free_ = bytes;
  }
  // How many writes were refused for want of room.
  int refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  struct File {
    ShimFile shim;
    std::string* name;  // the path as SQLite opened it; empty for its temporary files
  };

  static FullDiskVfs& of(sqlite3_vfs* v) { return *static_cast<FullDiskVfs*>(v->pAppData); }
  static File& file(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }
  static FullDiskVfs& ownerOf(sqlite3_file* f) { return *static_cast<FullDiskVfs*>(file(f).shim.owner); }

  // Room for a file to reach `end` bytes; false when the disk is full.
  bool grow(const std::string& name, std::int64_t end) {
    std::lock_guard lock(mutex_);
    std::int64_t& size = sizes_[name];
    if (end <= size) return true;
    if (end - size > free_) {
      ++refused_;
      return false;
    }
    free_ -= end - size;
    size = end;
    return true;
  }
  void shrink(const std::string& name, std::int64_t end) {
    std::lock_guard lock(mutex_);
    std::int64_t& size = sizes_[name];
    if (end < size) {
      free_ += size - end;
      size = end;
    }
  }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    FullDiskVfs& self = of(v);
    File& mine = file(f);
    const int rc = self.install_.openShim<File>(&self, name, f, flags, outFlags);
    sqlite3_file* real = mine.shim.real;
    if (real->pMethods == nullptr) return rc;
    mine.name = new std::string(name != nullptr     ? name
                                : self.countTemp_ ? "<temporary " + std::to_string(++self.temporaries_) + ">"
                                                  : "");
    sqlite3_int64 size = 0;
    if (rc == SQLITE_OK && real->pMethods->xFileSize(real, &size) == SQLITE_OK) {
      std::lock_guard lock(self.mutex_);
      self.sizes_.try_emplace(*mine.name, size);  // what lies there already was paid for
    }
    // Files are opened on several threads (the log checkpointer's too): the table is made by the first.
    std::call_once(self.methodsMade_, [&] {
      self.methods_ = forwardingMethods(*real->pMethods);
      self.methods_.xClose = close;
      self.methods_.xWrite = write;
      self.methods_.xTruncate = truncate;
      readThroughXRead(self.methods_);
    });
    mine.shim.base.pMethods = &self.methods_;
    return rc;
  }
  static int close(sqlite3_file* f) {
    const int rc = realOf(f)->pMethods->xClose(realOf(f));
    if (file(f).name->starts_with("<temporary ")) ownerOf(f).shrink(*file(f).name, 0);  // gone with its close
    delete file(f).name;
    return rc;
  }
  static int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
    const std::string& name = *file(f).name;
    if (!name.empty() && !ownerOf(f).grow(name, offset + n)) return SQLITE_FULL;
    return realOf(f)->pMethods->xWrite(realOf(f), data, n, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    const std::string& name = *file(f).name;
    if (!name.empty()) ownerOf(f).shrink(name, size);
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
  }
  static int remove(sqlite3_vfs* v, const char* name, int syncDir) {
    FullDiskVfs& self = of(v);
    sqlite3_vfs* base = self.install_.base();
    const int rc = base->xDelete(base, name, syncDir);
    if (rc == SQLITE_OK) self.shrink(name, 0);
    return rc;
  }

  sqlite3_io_methods methods_{};  // the base's methods with ours in front (one kind of file under it)
  std::once_flag methodsMade_;
  mutable std::mutex mutex_;
  std::int64_t free_;
  bool countTemp_{};
  int temporaries_{};
  int refused_{};
  std::map<std::string, std::int64_t> sizes_;
  ShimVfsInstall install_{"kestrova-full-disk", static_cast<int>(sizeof(File)), this, open, remove};  // last: first to go
};

}  // namespace kestrova::testing
