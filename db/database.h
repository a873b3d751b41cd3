// The SQLite layer under the record sets: the connection to <folder>/Kestrova.mdb (WAL, busy timeout),
// prepared statements with bound parameters only, and BEGIN IMMEDIATE transactions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/errors.h"
#include "db/protect.h"
#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova {

inline constexpr std::string_view kDatabaseFileName = "Kestrova.mdb";

// A stored value: Null, an integer or a text.
using Value = std::variant<std::monostate, std::int64_t, std::string>;
inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

class Db;

// A prepared statement. Parameters are bound by position from 1; never built into the SQL text.
class Stmt {
 public:
  Stmt() = default;

  Result<void> bind(int index, const Value& value);
  // One step: true while a row is available, false when done.
  Result<bool> step();
  // Steps until done (statements without rows).
  Result<void> run();
  Result<void> reset();

  int columnCount() const;
  std::string columnName(int index) const;
  Value column(int index) const;

 private:
  friend class Db;
  struct Finalize { void operator()(sqlite3_stmt* s) const; };
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  sqlite3* db_{};
  std::unique_ptr<sqlite3_stmt, Finalize> s_;
};

// One connection to the database of a program folder. Move-only.
class Db {
 public:
  // Opens <folder>/Kestrova.mdb, which must exist.
  static Result<Db> open(const std::filesystem::path& folder);
  // Opens a database file by its full path (a copy in Backup/, a transferred file), which must exist.
  static Result<Db> openFile(const std::filesystem::path& file);
  // Opens <folder>/Kestrova.mdb in the journal mode the file has, without switching it to WAL: for
  // looking at a file that must stay as it is (checks that may refuse it). Reading changes no byte.
  static Result<Db> openAsIs(const std::filesystem::path& folder);
  // Opens <folder>/Kestrova.mdb as open() does, through the VFS named `vfs` (a WriteProgressVfs's; null:
  // the default one).
  static Result<Db> openThrough(const std::filesystem::path& folder, const char* vfs);

  Db() = default;
  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;
  ~Db() = default;

  bool isOpen() const { return handle_ != nullptr; }
  // A transaction (BEGIN) is open on this connection.
  bool inTransaction() const;
  // The file could only be opened for reading (its permissions, an immutable file, a read-only mount):
  // every write would fail. Reading works.
  bool readOnly() const;
  sqlite3* handle() const { return handle_.get(); }
  const std::filesystem::path& file() const { return file_; }
  // The program folder: the folder of the database file.
  std::filesystem::path folder() const { return file_.parent_path(); }

  // Prepares a statement. The text is fixed or built from quoted schema identifiers only.
  Result<Stmt> prepare(std::string_view sql);
  // Runs fixed statements without parameters (PRAGMA, CREATE TABLE of the schema).
  Result<void> exec(std::string_view sql);
  // A statement kept prepared on the connection (statements run again and again: the record sets'
  // SELECT, UPDATE and DELETE, the log writers' INSERTs, BEGIN and COMMIT), reset and without
  // bindings. Good until the next call: run it to its end and reset it before asking for another one
  // (beyond kMaxKeptStatements texts the connection starts its collection afresh).
  Result<Stmt*> cachedStatement(std::string_view sql);
  static constexpr std::size_t kMaxKeptStatements = 256;
  // The column names of a table as the file has them (`quotedTable` as quoteIdentifier gives it), read
  // again only when the schema of the file has changed.
  Result<const std::vector<std::string>*> fileColumns(std::string_view quotedTable);
  std::int64_t lastInsertRowid() const;
  // How long a write waits for another writer before it fails as "record is locked" (default
  // kBusyTimeoutMs), as last set on this connection.
  static constexpr int kBusyTimeoutMs = 2000;
  void setBusyTimeout(int milliseconds);
  int busyTimeout() const { return busyTimeoutMs_; }
  int changes() const;

  // The installation's key, read from Kestrova.key beside the database when first needed.
  Result<const SecretKey*> key();
  // Uses this key instead of the key file (creation, tests).
  void setKey(const SecretKey& key) { key_ = key; }

  // The error of the last failed call, mapped to our error numbers (SQLITE_BUSY is "record is locked").
  Error lastError(std::string_view what) const;

 private:
  struct Close { void operator()(sqlite3* db) const; };
  enum class JournalMode { Wal, AsIs };
  static Result<Db> openPath(const std::filesystem::path& file, bool create, JournalMode mode = JournalMode::Wal,
                             const char* vfs = nullptr);
  friend Result<Db> createDatabaseFile(const std::filesystem::path& file);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  std::unique_ptr<sqlite3, Close> handle_;
  std::filesystem::path file_;
  std::optional<SecretKey> key_;
  int busyTimeoutMs_{kBusyTimeoutMs};
  // Declared after the handle, so that they are finalized before it closes.
  TextMap<Stmt> statements_;
  TextMap<std::vector<std::string>> columns_;
  std::int64_t columnsSchema_{-1};  // the schema version the columns were read at
};

// Makes a new, empty database file (mode 0640) and opens it; refuses an existing file.
Result<Db> createDatabaseFile(const std::filesystem::path& file);

// Copies the whole database with the SQLite backup API into a temporary file beside `target` (mode 0640),
// then renames it to `target`, so nobody ever sees half a copy. Replaces an existing `target`, whose
// journals (-wal, -shm, -journal) are removed before the copy takes its place. A copy that fails leaves
// nothing behind.
Result<void> copyDatabaseTo(Db& db, const std::filesystem::path& target);
// The temporary file of a copy to <target> is named <target>.tmp-XXXXXX.
inline constexpr std::string_view kCopyInProgress = ".tmp-";
// Removes what killed copies left in `folder`: the temporary files (and their journals) of the copies
// to targets whose names begin with `namePrefix`.
void removeUnfinishedCopies(const std::filesystem::path& folder, std::string_view namePrefix);

// SQLite's quick check of the whole file: an error naming the file and the first problem found when
// the file is damaged (or cannot even be read as a database).
Result<void> quickCheck(Db& db);

// Overwrites the whole content of `target` with `source` through the SQLite backup API, in one write
// transaction of `target` under SQLite's locks: other connections to `target` see the old content or
// the new, never a mix; a failure leaves `target` as it was. `target` must have no transaction open.
Result<void> restoreDatabaseFrom(Db& target, Db& source);
// How far a read of a whole file has come: the bytes read of all its bytes.
using ReadProgress = std::function<void(std::uintmax_t done, std::uintmax_t total)>;
// The same from a database file (a copy made before a migration), read as a file that does not change
// (unchangingFileUri): its own bytes, never a -wal or journal that lies beside it, and nothing is left
// beside it. `progress` follows the read.
Result<void> restoreDatabaseFrom(Db& target, const std::filesystem::path& sourceFile,
                                 const ReadProgress& progress = {});
// The error of a restore whose source's bytes, as it read them, are not those it expected.
inline constexpr long kErrOtherBytes = -74;
// The same, identifying the file's bytes as the restore reads them: every byte of the file (the ones
// SQLite reads, as it reads them, and the few it never reads: the page of the lock byte, a partial last
// page) goes into a SHA-256 once, in order. The restore commits only when the file held `expectedBytes`
// bytes of that SHA-256 (64 lower-case hexadecimal digits); otherwise it fails with kErrOtherBytes before
// anything of it is committed, and `target` stays as it was. The file is read once; `progress` follows
// the read.
Result<void> restoreDatabaseFrom(Db& target, const std::filesystem::path& sourceFile, std::uintmax_t expectedBytes,
                                 std::string_view expectedSha256, const ReadProgress& progress = {});
// A VFS over the default one that tells `progress`, after each read of a main database file opened
// through it, how many of the file's bytes have been read (a page read again counts again, up to the
// file's size): the share of a check that reads a whole file. Registered while it lives under name(), the
// VFS to open such a connection with (null when it could not be registered: open with the default).
class ReadProgressVfs {
 public:
  explicit ReadProgressVfs(ReadProgress progress);
  ~ReadProgressVfs();
  ReadProgressVfs(const ReadProgressVfs&) = delete;
  ReadProgressVfs& operator=(const ReadProgressVfs&) = delete;
  const char* name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How far the writing of a whole database has come: the bytes written into the database file, of the
// bytes the database holds.
using WriteProgress = std::function<void(std::uintmax_t written, std::uintmax_t total)>;
// A VFS over the default one for the connection that writes a whole database of `databaseBytes`: a
// restore, whose commit puts every page into the -wal, and the checkpoint after it (writeLogIntoFile),
// which writes them into the file. Each of the two files is synced once syncStep() bytes have been
// written into it since its last sync, so that the sync that ends the commit or the checkpoint never
// has the whole database left to write (seconds on end without a word on a large one). `progress` is
// told after each write and each sync of either. Registered while it lives under name(), the VFS to open
// that connection with (Db::openThrough; null when it could not be registered: open with the default).
class WriteProgressVfs {
 public:
  // 1 % of the database, but no less than 64 KiB (a small one is not synced page by page) and no more
  // than 16 MiB (a sync of one step takes a second or two even on a slow, busy disk).
  static constexpr std::uintmax_t kLeastSyncStep = std::uintmax_t{64} << 10;
  static constexpr std::uintmax_t kMostSyncStep = std::uintmax_t{16} << 20;
  static std::uintmax_t syncStep(std::uintmax_t databaseBytes);

  WriteProgressVfs(std::uintmax_t databaseBytes, WriteProgress progress);
  ~WriteProgressVfs();
  WriteProgressVfs(const WriteProgressVfs&) = delete;
  WriteProgressVfs& operator=(const WriteProgressVfs&) = delete;
  const char* name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// Writes the pages the -wal holds into the database file, syncs it and empties the -wal (a checkpoint
// that waits, up to the busy timeout, for the file's other connections). A restore commits into the
// -wal and leaves this long write to the checkpoint; done here, right after it, through the restore's
// connection, it can be said as a step of its own, rather than left to the close. A checkpoint that
// fails changes nothing of what the file holds: the pages stay in the -wal, which SQLite reads.
Result<void> writeLogIntoFile(Db& db);

// The URI that opens `file` as a file that does not change (file:/path?immutable=1; every byte of the path
// but the letters, the digits, "/" and "-._~" percent-encoded, so that no "?", "#" or "%" of a name is read
// as a part of the URI). Opened so (SQLITE_OPEN_URI), SQLite reads the file's own bytes only: it takes no
// lock and neither reads nor makes a -wal, -shm or -journal beside it, whatever journal mode its header
// names.
std::string unchangingFileUri(const std::filesystem::path& file);

// BEGIN IMMEDIATE on construction by begin(); rolls back on destruction unless commit() ran.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_{};
};

// Our error for an SQLite result code (SQLITE_BUSY and SQLITE_LOCKED: "record is locked").
Error sqliteError(int code, std::string_view what, std::string_view detail);

}  // namespace kestrova
