#include "db/database.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/fd.h"
#include "platform/folder_files.h"

namespace kestrova {
namespace {

std::string joinWhat(std::string_view what, std::string_view detail) {
  std::string out(what);
  if (!detail.empty()) {
    if (!out.empty()) out += ": ";
    out += detail;
  }
  return out;
}

}  // namespace

Error sqliteError(int code, std::string_view what, std::string_view detail) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return makeError(kErrRecordLocked,
                       joinWhat("Could not update; currently locked by another program", what));
    case SQLITE_CONSTRAINT:
      if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)
        return makeError(kErrDuplicateKey,
                         joinWhat("The changes were not made because they would create duplicate values in the "
                                  "primary key",
                                  what));
      if (code == SQLITE_CONSTRAINT_NOTNULL)
        return makeError(kErrNullKey, joinWhat("Index or primary key cannot contain a Null value", what));
      break;
    case SQLITE_CANTOPEN:
      return makeError(kErrFileNotFound, joinWhat(what, detail));
    default:
      break;
  }
  return makeError(kErrDatabase, joinWhat(what, detail));
}

namespace {

// The error of preparing a statement, also when a statement kept prepared is prepared again at its
// step because the schema changed: a table or column that is missing has our numbers for it.
Error statementError(int code, const std::string& msg) {
  if (msg.starts_with("no such table")) return makeError(kErrTableNotFound, msg);
  if (msg.starts_with("no such column")) return makeError(kErrItemNotFound, msg);
  return sqliteError(code, "", msg);
}

// Runs a fixed statement without rows (BEGIN, COMMIT, ROLLBACK) kept prepared on the connection.
Result<void> runKept(Db& db, std::string_view sql) {
  Stmt* stmt = TRY(db.cachedStatement(sql));
  Result<void> ran = stmt->run();
  (void)stmt->reset();
  return ran;
}

}  // namespace

// ---- Stmt ---------------------------------------------------------------------------------------------

void Stmt::Finalize::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Result<void> Stmt::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (const auto* i = std::get_if<std::int64_t>(&value))
    rc = sqlite3_bind_int64(s_.get(), index, *i);
  else if (const auto* t = std::get_if<std::string>(&value))
    rc = sqlite3_bind_text(s_.get(), index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
  else
    rc = sqlite3_bind_null(s_.get(), index);
  if (rc != SQLITE_OK) return sqliteError(rc, "bind", sqlite3_errmsg(db_));
  return {};
}

Result<bool> Stmt::step() {
  const int rc = sqlite3_step(s_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const int ext = sqlite3_extended_errcode(db_);
  Error e = statementError(ext, sqlite3_errmsg(db_));
  sqlite3_reset(s_.get());
  return e;
}

Result<void> Stmt::run() {
  while (TRY(step())) {
  }
  return {};
}

Result<void> Stmt::reset() {
  sqlite3_reset(s_.get());
  sqlite3_clear_bindings(s_.get());
  return {};
}

int Stmt::columnCount() const { return sqlite3_column_count(s_.get()); }

std::string Stmt::columnName(int index) const {
  const char* n = sqlite3_column_name(s_.get(), index);
  return n ? n : "";
}

Value Stmt::column(int index) const {
  switch (sqlite3_column_type(s_.get(), index)) {
    case SQLITE_NULL:
      return Value{};
    case SQLITE_INTEGER:
      return Value{static_cast<std::int64_t>(sqlite3_column_int64(s_.get(), index))};
    case SQLITE_FLOAT: {
      // Not written by this system; read as the whole number it rounds to.
      return Value{static_cast<std::int64_t>(sqlite3_column_double(s_.get(), index))};
    }
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_.get(), index));
      const int n = sqlite3_column_bytes(s_.get(), index);
      return Value{std::string(p ? p : "", static_cast<std::size_t>(n))};
    }
  }
}

// ---- Db -----------------------------------------------------------------------------------------------

void Db::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Db> Db::openPath(const std::filesystem::path& file, bool create, JournalMode mode, const char* vfs) {
  if (!create) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return makeError(kErrFileNotFound, "Could not find file '" + file.string() + "'.");
  }
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, vfs);
  Db db;
  db.handle_.reset(raw);
  db.file_ = file;
  if (rc != SQLITE_OK)
    return sqliteError(rc, "Cannot open " + file.string(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(raw, 1);
  db.setBusyTimeout(kBusyTimeoutMs);
  // Also reads the file header, so a file that is no database fails here rather than at the first table.
  TRY(db.exec(mode == JournalMode::Wal ? "PRAGMA journal_mode=WAL" : "PRAGMA schema_version"));
  return db;
}

bool Db::readOnly() const { return handle_ != nullptr && sqlite3_db_readonly(handle_.get(), "main") == 1; }

Result<Db> Db::open(const std::filesystem::path& folder) { return openPath(folder / kDatabaseFileName, false); }

Result<Db> Db::openFile(const std::filesystem::path& file) { return openPath(file, false); }

Result<Db> Db::openAsIs(const std::filesystem::path& folder) {
  return openPath(folder / kDatabaseFileName, false, JournalMode::AsIs);
}

Result<Db> Db::openThrough(const std::filesystem::path& folder, const char* vfs) {
  return openPath(folder / kDatabaseFileName, false, JournalMode::Wal, vfs);
}

Result<Db> createDatabaseFile(const std::filesystem::path& file) {
  // The program folder's owner's, made by root too: SQLite gives its -wal and -shm files the same owner.
  auto made = createInFolder(file.string(), O_WRONLY | O_CLOEXEC, 0640);
  if (!made) {
    if (made.error().number == EEXIST)
      return makeError(kErrDatabaseExists,
                       "Database already exists: " + file.string() + " (refusing to overwrite it).");
    return makeError(kErrDatabase, "Cannot create " + file.string() + ": " + made.error().description);
  }
  ::fchmod(made->get(), 0640);  // independent of the umask; SQLite gives its -wal and -shm files the same mode
  made->reset();
  return Db::openPath(file, false);
}

namespace {

// A copy that did not come about, with the journal SQLite may have kept beside it.
void removeCopyFiles(const std::filesystem::path& tmp) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp.string() + suffix).c_str());
}

// Every page of src into dst in one backup step (one read transaction of src, one write transaction of dst).
Result<void> backupWhole(sqlite3* dst, sqlite3* src, const std::string& what) {
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  if (!backup) return sqliteError(sqlite3_extended_errcode(dst), what, sqlite3_errmsg(dst));
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return sqliteError(stepped, what, sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return sqliteError(finished, what, sqlite3_errmsg(dst));
  return {};
}

}  // namespace

Result<void> copyDatabaseTo(Db& db, const std::filesystem::path& target) {
  std::string tmpl = target.string() + std::string(kCopyInProgress) + "XXXXXX";
  Fd fd(::mkstemp(tmpl.data()));
  if (!fd)
    return makeError(kErrDatabase, "Cannot create a copy beside " + target.string() + ": " + std::strerror(errno));
  ::fchmod(fd.get(), 0640);
  // The program folder's owner's, as the file it copies.
  if (auto given = giveMadeFileToFolderOwner(fd.get(), tmpl); !given)
    return makeError(kErrDatabase, "Cannot create a copy beside " + target.string() + ": " + given.error().description);
  fd.reset();
  const std::filesystem::path tmp = tmpl;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> dst(nullptr, sqlite3_close_v2);
  auto fail = [&](Error e) -> Result<void> {
    dst.reset();
    removeCopyFiles(tmp);
    return e;
  };
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(tmp.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  dst.reset(raw);
  if (rc != SQLITE_OK) return fail(sqliteError(rc, "Cannot open the copy " + tmp.string(), sqlite3_errstr(rc)));
  // The copy is thrown away when it fails, so it needs no journal of its own to undo itself.
  if (sqlite3_exec(dst.get(), "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(sqliteError(sqlite3_extended_errcode(dst.get()), "Cannot prepare the copy " + tmp.string(),
                            sqlite3_errmsg(dst.get())));
  if (auto copied = backupWhole(dst.get(), db.handle(), "Cannot copy the database to " + target.string()); !copied.ok())
    return fail(copied.error());
  dst.reset();
  // The journals beside the file the copy replaces belong to that file: left there, SQLite would read
  // them into the copy when it is next opened (the log of an earlier copy's VACUUM that a stop cut short).
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string journal = target.string() + suffix;
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
      return fail(makeError(kErrDatabase, "Cannot remove " + journal + " before the copy takes its place: " +
                                              std::strerror(errno)));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return fail(makeError(kErrDatabase, "Cannot rename the copy to " + target.string() + ": " + ec.message()));
  return {};
}

void removeUnfinishedCopies(const std::filesystem::path& folder, std::string_view namePrefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(namePrefix) && name.find(kCopyInProgress) != std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

Result<void> quickCheck(Db& db) {
  std::string found;
  auto stmt = db.prepare("PRAGMA quick_check(1)");
  if (stmt.ok()) {
    auto row = stmt->step();
    if (row.ok() && *row) {
      const Value v = stmt->column(0);
      found = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "?";
      if (found == "ok") return {};
    } else {
      found = row.ok() ? "no answer" : row.error().description;
    }
  } else {
    found = stmt.error().description;
  }
  return makeError(kErrDatabase,
                   "The database " + db.file().string() + " is damaged: SQLite's quick check reports \"" + found + "\".");
}

Result<void> restoreDatabaseFrom(Db& target, Db& source) {
  return backupWhole(target.handle(), source.handle(), "Cannot replace the database " + target.file().string());
}

// The VFS of reads and writes watched, in this file only.
namespace watching {

// A VFS over the default one that shows each read of the main database file it opens, and each write and
// sync of that file and of its -wal, to the class that derives from it, and lets it fail the read or the
// write. Registered under a name of its own while it lives.
class WatchingVfs {
 public:
  WatchingVfs() {
    static std::atomic<unsigned> made{0};
    name_ = "kestrova-watching-" + std::to_string(made.fetch_add(1));
    under_ = sqlite3_vfs_find(nullptr);
    vfs_.iVersion = 1;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + under_->szOsFile;
    vfs_.mxPathname = under_->mxPathname;
    vfs_.zName = name_.c_str();
    vfs_.pAppData = this;
    vfs_.xOpen = &WatchingVfs::open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* n, int d) { return under(v)->xDelete(under(v), n, d); };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* o) { return under(v)->xAccess(under(v), n, f, o); };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* n, int k, char* o) {
      return under(v)->xFullPathname(under(v), n, k, o);
    };
    vfs_.xDlOpen = [](sqlite3_vfs* v, const char* n) { return under(v)->xDlOpen(under(v), n); };
    vfs_.xDlError = [](sqlite3_vfs* v, int k, char* o) { under(v)->xDlError(under(v), k, o); };
    vfs_.xDlSym = [](sqlite3_vfs* v, void* h, const char* n) { return under(v)->xDlSym(under(v), h, n); };
    vfs_.xDlClose = [](sqlite3_vfs* v, void* h) { under(v)->xDlClose(under(v), h); };
    vfs_.xRandomness = [](sqlite3_vfs* v, int k, char* o) { return under(v)->xRandomness(under(v), k, o); };
    vfs_.xSleep = [](sqlite3_vfs* v, int us) { return under(v)->xSleep(under(v), us); };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* o) { return under(v)->xCurrentTime(under(v), o); };
    vfs_.xGetLastError = [](sqlite3_vfs* v, int k, char* o) { return under(v)->xGetLastError(under(v), k, o); };
    registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
  }
  virtual ~WatchingVfs() {
    if (registered_) sqlite3_vfs_unregister(&vfs_);
  }
  WatchingVfs(const WatchingVfs&) = delete;
  WatchingVfs& operator=(const WatchingVfs&) = delete;

  bool registered() const { return registered_; }
  const char* name() const { return name_.c_str(); }

 protected:
  // Which file of a database a write or a sync was of.
  enum class Kind { Main, Log };
  // A read of the main file that returned `amount` bytes at `offset` (read from `file`, which may be
  // read further); what it returns is the read's result.
  virtual int taken(sqlite3_file*, const unsigned char*, int, sqlite3_int64) { return SQLITE_OK; }
  // A write of `amount` bytes into the main file or its -wal that succeeded (into `file`, which may be
  // synced); what it returns is the write's result.
  virtual int written(sqlite3_file*, Kind, int) { return SQLITE_OK; }
  // A sync of the main file or its -wal that succeeded.
  virtual void synced(Kind) {}

 private:
  struct File {
    sqlite3_file base;
    WatchingVfs* vfs;
    bool main;
    bool log;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static sqlite3_vfs* under(sqlite3_vfs* v) { return static_cast<WatchingVfs*>(v->pAppData)->under_; }
  static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return file(f)->real(); }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* own = file(f);
    own->vfs = static_cast<WatchingVfs*>(v->pAppData);
    own->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    own->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = under(v)->xOpen(under(v), name, own->real(), flags, outFlags);
    const sqlite3_io_methods* methods = own->real()->pMethods;
    // The shared memory of a database in the write-ahead log's mode is the file's below: passed on
    // where it has one.
    own->base.pMethods = methods == nullptr                                       ? nullptr
                         : methods->iVersion >= 2 && methods->xShmMap != nullptr ? &kMethodsWithShm
                                                                                  : &kMethods;
    return rc;
  }

  static int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    const int rc = real(f)->pMethods->xRead(real(f), buffer, amount, offset);
    if (rc != SQLITE_OK || !file(f)->main) return rc;
    return file(f)->vfs->taken(real(f), static_cast<const unsigned char*>(buffer), amount, offset);
  }

  static int write(sqlite3_file* f, const void* bytes, int amount, sqlite3_int64 offset) {
    const int rc = real(f)->pMethods->xWrite(real(f), bytes, amount, offset);
    if (rc != SQLITE_OK || (!file(f)->main && !file(f)->log)) return rc;
    return file(f)->vfs->written(real(f), file(f)->main ? Kind::Main : Kind::Log, amount);
  }

  static int sync(sqlite3_file* f, int flags) {
    const int rc = real(f)->pMethods->xSync(real(f), flags);
    if (rc == SQLITE_OK && (file(f)->main || file(f)->log)) file(f)->vfs->synced(file(f)->main ? Kind::Main : Kind::Log);
    return rc;
  }

  static constexpr sqlite3_io_methods kMethods{
      1,
      [](sqlite3_file* f) {
        const int rc = real(f)->pMethods->xClose(real(f));
        f->pMethods = nullptr;
        return rc;
      },
      &WatchingVfs::read,
      &WatchingVfs::write,
      [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
      &WatchingVfs::sync,
      [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
      [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
      [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The same with the shared memory (no memory-mapped reads: those would pass by the reads watched).
  static constexpr sqlite3_io_methods kMethodsWithShm{
      2,
      kMethods.xClose, kMethods.xRead, kMethods.xWrite, kMethods.xTruncate, kMethods.xSync, kMethods.xFileSize,
      kMethods.xLock, kMethods.xUnlock, kMethods.xCheckReservedLock, kMethods.xFileControl, kMethods.xSectorSize,
      kMethods.xDeviceCharacteristics,
      [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); },
      nullptr, nullptr};

  std::string name_;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* under_{};
  bool registered_{};
};

// Takes the bytes of the main database file, as SQLite reads them, into a SHA-256: each byte once, in
// the file's order. A read past the bytes taken so far first takes those in between from the file
// (SQLite skips the page of the lock byte); a read again of bytes taken adds nothing. The read of the
// last page SQLite reads takes the rest of the file too and ends the digest: when it is not the one
// expected, that read fails, so that nothing read is committed.
class DigestingVfs final : public WatchingVfs {
 public:
  DigestingVfs(std::uintmax_t expectedBytes, std::string_view expectedSha256, const ReadProgress& progress)
      : expectedBytes_(expectedBytes), expectedSha256_(expectedSha256), progress_(progress) {
    crypto_hash_sha256_init(&sha_);
  }

  // The read of the page at `offset` is the last SQLite makes of the file.
  void lastPageAt(sqlite3_int64 offset) { lastPage_ = offset; }
  // The digest is complete, and the bytes are those expected.
  bool identified() const { return done_ && !other_; }
  bool otherBytes() const { return other_; }

 private:
  int taken(sqlite3_file* f, const unsigned char* bytes, int amount, sqlite3_int64 offset) override {
    if (done_) return other_ ? SQLITE_IOERR_READ : SQLITE_OK;
    if (size_ < 0 && f->pMethods->xFileSize(f, &size_) != SQLITE_OK) return SQLITE_IOERR_READ;
    if (offset > taken_ && !takeFromFile(f, offset)) return SQLITE_IOERR_READ;
    const sqlite3_int64 end = offset + amount;
    if (end > taken_) {
      crypto_hash_sha256_update(&sha_, bytes + (taken_ - offset), static_cast<unsigned long long>(end - taken_));
      taken_ = end;
    }
    if (offset == lastPage_) {
      if (!takeFromFile(f, size_)) return SQLITE_IOERR_READ;
      finish();
    }
    if (progress_) progress_(static_cast<std::uintmax_t>(taken_), static_cast<std::uintmax_t>(size_));
    return other_ ? SQLITE_IOERR_READ : SQLITE_OK;
  }

  // Takes the bytes from what is taken up to `until` straight from the file.
  bool takeFromFile(sqlite3_file* f, sqlite3_int64 until) {
    std::array<unsigned char, 1 << 16> chunk{};
    while (taken_ < until) {
      const int n = static_cast<int>(std::min<sqlite3_int64>(until - taken_, chunk.size()));
      if (f->pMethods->xRead(f, chunk.data(), n, taken_) != SQLITE_OK) return false;
      crypto_hash_sha256_update(&sha_, chunk.data(), static_cast<unsigned long long>(n));
      taken_ += n;
    }
    return true;
  }

  void finish() {
    done_ = true;
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&sha_, digest.data());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    other_ = static_cast<std::uintmax_t>(taken_) != expectedBytes_ || expectedSha256_ != hex.data();
  }

  std::uintmax_t expectedBytes_;
  std::string expectedSha256_;
  const ReadProgress& progress_;
  crypto_hash_sha256_state sha_{};
  sqlite3_int64 size_{-1}, taken_{0}, lastPage_{-1};
  bool done_{}, other_{};
};

// Tells `progress` after each read of the main database file how many of its bytes have been read (a
// read again counts again, up to the file's size).
class ProgressVfs final : public WatchingVfs {
 public:
  explicit ProgressVfs(ReadProgress progress) : progress_(std::move(progress)) {}

 private:
  int taken(sqlite3_file* f, const unsigned char*, int amount, sqlite3_int64) override {
    if (size_ < 0 && f->pMethods->xFileSize(f, &size_) != SQLITE_OK) size_ = 0;
    read_ = std::min(size_, read_ + amount);
    if (progress_) progress_(static_cast<std::uintmax_t>(read_), static_cast<std::uintmax_t>(size_));
    return SQLITE_OK;
  }

  ReadProgress progress_;
  sqlite3_int64 size_{-1}, read_{0};
};

// Syncs the main file and its -wal each once `step` bytes have been written into it since its last
// sync, and tells `progress` after each write and sync how many bytes have been written into the main
// file. A sync that fails fails the write that asked for it.
class SteppedSyncVfs final : public WatchingVfs {
 public:
  SteppedSyncVfs(std::uintmax_t databaseBytes, WriteProgress progress)
      : total_(databaseBytes), step_(WriteProgressVfs::syncStep(databaseBytes)), progress_(std::move(progress)) {}

 private:
  int written(sqlite3_file* f, Kind kind, int amount) override {
    const auto bytes = static_cast<std::uintmax_t>(amount);
    if (kind == Kind::Main) intoMain_ += bytes;
    int rc = SQLITE_OK;
    if ((unsynced(kind) += bytes) >= step_) {
      rc = f->pMethods->xSync(f, SQLITE_SYNC_NORMAL);
      if (rc == SQLITE_OK) unsynced(kind) = 0;
    }
    if (progress_) progress_(intoMain_, total_);
    return rc;
  }

  void synced(Kind kind) override {
    unsynced(kind) = 0;
    if (progress_) progress_(intoMain_, total_);
  }

  std::uintmax_t& unsynced(Kind kind) { return kind == Kind::Main ? mainUnsynced_ : logUnsynced_; }

  std::uintmax_t total_, step_;
  WriteProgress progress_;
  std::uintmax_t intoMain_{}, mainUnsynced_{}, logUnsynced_{};
};

}  // namespace watching

struct ReadProgressVfs::Impl {
  explicit Impl(ReadProgress progress) : vfs(std::move(progress)) {}
  watching::ProgressVfs vfs;
};

ReadProgressVfs::ReadProgressVfs(ReadProgress progress) : impl_(std::make_unique<Impl>(std::move(progress))) {}
ReadProgressVfs::~ReadProgressVfs() = default;
const char* ReadProgressVfs::name() const { return impl_->vfs.registered() ? impl_->vfs.name() : nullptr; }

std::uintmax_t WriteProgressVfs::syncStep(std::uintmax_t databaseBytes) {
  return std::clamp(databaseBytes / 100, kLeastSyncStep, kMostSyncStep);
}

struct WriteProgressVfs::Impl {
  Impl(std::uintmax_t databaseBytes, WriteProgress progress) : vfs(databaseBytes, std::move(progress)) {}
  watching::SteppedSyncVfs vfs;
};

WriteProgressVfs::WriteProgressVfs(std::uintmax_t databaseBytes, WriteProgress progress)
    : impl_(std::make_unique<Impl>(databaseBytes, std::move(progress))) {}
WriteProgressVfs::~WriteProgressVfs() = default;
const char* WriteProgressVfs::name() const { return impl_->vfs.registered() ? impl_->vfs.name() : nullptr; }

Result<void> writeLogIntoFile(Db& db) {
  int inLog = 0, written = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &inLog, &written);
  if (rc != SQLITE_OK) return db.lastError("Cannot write the -wal of " + db.file().string() + " into the file");
  return {};
}

Result<void> restoreDatabaseFrom(Db& target, const std::filesystem::path& sourceFile, const ReadProgress& progress) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sourceFile, ec))
    return makeError(kErrFileNotFound, "Could not find file '" + sourceFile.string() + "'.");
  std::optional<watching::ProgressVfs> reading;
  if (progress) reading.emplace(progress);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(unchangingFileUri(sourceFile).c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 reading && reading->registered() ? reading->name() : nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> source(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return sqliteError(rc, "Cannot open " + sourceFile.string(), sqlite3_errstr(rc));
  return backupWhole(target.handle(), source.get(),
                     "Cannot replace the database " + target.file().string() + " by " + sourceFile.string());
}

Result<void> restoreDatabaseFrom(Db& target, const std::filesystem::path& sourceFile, std::uintmax_t expectedBytes,
                                 std::string_view expectedSha256, const ReadProgress& progress) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sourceFile, ec))
    return makeError(kErrFileNotFound, "Could not find file '" + sourceFile.string() + "'.");
  if (sodium_init() < 0) return makeError(kErrDatabase, "libsodium cannot be initialised");
  const std::string what = "Cannot replace the database " + target.file().string() + " by " + sourceFile.string();
  watching::DigestingVfs vfs(expectedBytes, expectedSha256, progress);
  if (!vfs.registered()) return makeError(kErrDatabase, what + ": the reading of its bytes cannot be set up");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(unchangingFileUri(sourceFile).c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, vfs.name());
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> source(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return sqliteError(rc, "Cannot open " + sourceFile.string(), sqlite3_errstr(rc));
  const auto otherBytes = [&] {
    return Error{kErrOtherBytes, "the bytes of " + sourceFile.string() + " are not those expected"};
  };
  std::unique_ptr<sqlite3_backup, int (*)(sqlite3_backup*)> backup(
      sqlite3_backup_init(target.handle(), "main", source.get(), "main"), sqlite3_backup_finish);
  if (!backup) return sqliteError(sqlite3_extended_errcode(target.handle()), what, sqlite3_errmsg(target.handle()));
  // A step of no page opens both files and tells how many pages the copy has: the read of the last of
  // them ends the digest, before the step that copies it commits.
  int stepped = sqlite3_backup_step(backup.get(), 0);
  if (stepped == SQLITE_OK) {
    int pageSize = 0;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(source.get(), "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      pageSize = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    const int pages = sqlite3_backup_pagecount(backup.get());
    if (pageSize <= 0 || pages <= 0) return makeError(kErrDatabase, what + ": its pages cannot be counted");
    vfs.lastPageAt(static_cast<sqlite3_int64>(pages - 1) * pageSize);
    stepped = sqlite3_backup_step(backup.get(), -1);
  }
  const int finished = sqlite3_backup_finish(backup.release());
  if (vfs.otherBytes()) return otherBytes();
  if (stepped != SQLITE_DONE) return sqliteError(stepped, what, sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return sqliteError(finished, what, sqlite3_errmsg(target.handle()));
  if (!vfs.identified()) return otherBytes();
  return {};
}

std::string unchangingFileUri(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : file.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::string_view("/-._~").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri + "?immutable=1";
}

Result<Stmt*> Db::cachedStatement(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    Stmt stmt = TRY(prepare(sql));
    if (statements_.size() >= kMaxKeptStatements) statements_.clear();
    it = statements_.emplace(std::string(sql), std::move(stmt)).first;
  } else {
    TRY(it->second.reset());
  }
  return &it->second;
}

Result<const std::vector<std::string>*> Db::fileColumns(std::string_view quotedTable) {
  Stmt* version = TRY(cachedStatement("PRAGMA schema_version"));
  if (!TRY(version->step())) return lastError("PRAGMA schema_version");
  const Value v = version->column(0);
  const std::int64_t schema = std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
  TRY(version->reset());
  if (schema != columnsSchema_ || schema < 0) {
    columns_.clear();
    columnsSchema_ = schema;
  }
  auto it = columns_.find(quotedTable);
  if (it == columns_.end()) {
    std::string sql = "SELECT * FROM ";
    sql += quotedTable;
    sql += " LIMIT 0";
    auto stmt = TRY(prepare(sql));
    // A step brings the connection's idea of the schema up to the file's, should another program have
    // changed it since; the names are those of that schema.
    TRY(stmt.step());
    std::vector<std::string> names;
    for (int i = 0; i < stmt.columnCount(); ++i) names.push_back(stmt.columnName(i));
    it = columns_.emplace(std::string(quotedTable), std::move(names)).first;
  }
  return &it->second;
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return statementError(sqlite3_extended_errcode(handle_.get()), sqlite3_errmsg(handle_.get()));
  return Stmt(handle_.get(), s);
}

Result<void> Db::exec(std::string_view sql) {
  auto stmt = TRY(prepare(sql));
  return stmt.run();
}

std::int64_t Db::lastInsertRowid() const { return sqlite3_last_insert_rowid(handle_.get()); }

void Db::setBusyTimeout(int milliseconds) {
  sqlite3_busy_timeout(handle_.get(), milliseconds);
  busyTimeoutMs_ = milliseconds;
}

int Db::changes() const { return sqlite3_changes(handle_.get()); }

Result<const SecretKey*> Db::key() {
  if (!key_) key_ = TRY(SecretKey::load(folder() / kKeyFileName));
  return &*key_;
}

Error Db::lastError(std::string_view what) const {
  return sqliteError(sqlite3_extended_errcode(handle_.get()), what, sqlite3_errmsg(handle_.get()));
}

bool Db::inTransaction() const { return handle_ != nullptr && sqlite3_get_autocommit(handle_.get()) == 0; }

// ---- Transaction --------------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Db& db) {
  TRY(runKept(db, "BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)runKept(*db_, "ROLLBACK");
}

Result<void> Transaction::commit() {
  if (!db_) return makeError(kErrDatabase, "The transaction has ended.");
  TRY(runKept(*db_, "COMMIT"));
  db_ = nullptr;
  return {};
}

}  // namespace kestrova
