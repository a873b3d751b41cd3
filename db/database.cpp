#include "db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

Result<Db> Db::openPath(const std::filesystem::path& file, bool create, JournalMode mode) {
  if (!create) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return makeError(kErrFileNotFound, "Could not find file '" + file.string() + "'.");
  }
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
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

Result<Db> createDatabaseFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST)
      return makeError(kErrDatabaseExists,
                       "Database already exists: " + file.string() + " (refusing to overwrite it).");
    return makeError(kErrDatabase, "Cannot create " + file.string() + ": " + std::strerror(err));
  }
  ::fchmod(fd, 0640);  // independent of the umask; SQLite gives its -wal and -shm files the same mode
  ::close(fd);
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
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    return makeError(kErrDatabase, "Cannot create a copy beside " + target.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0640);
  ::close(fd);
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

Result<void> restoreDatabaseFrom(Db& target, const std::filesystem::path& sourceFile) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sourceFile, ec))
    return makeError(kErrFileNotFound, "Could not find file '" + sourceFile.string() + "'.");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(unchangingFileUri(sourceFile).c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> source(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return sqliteError(rc, "Cannot open " + sourceFile.string(), sqlite3_errstr(rc));
  return backupWhole(target.handle(), source.get(),
                     "Cannot replace the database " + target.file().string() + " by " + sourceFile.string());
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
