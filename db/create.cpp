/*
 * Builds a new database in two layers: the outer step makes the folder, the file and the key, the
 * inner one fills the tables in a single transaction. A failure after the file is made takes away
 * what this run created and returns the first error.
 */
#include "db/create.h"

#include <system_error>

#include "db/database.h"
#include "db/vocabulary.h"
#include "db/log_indexes.h"
#include "db/protect.h"
#include "db/recordset.h"
#include "db/schema.h"

namespace kestrova {
namespace {

// The mail-server row of a new database; the console refuses to remove the last one.
constexpr std::string_view kFirstMailServer = "Default";

// An early return from any TRY destroys `tx` uncommitted, which rolls back all tables and rows.
Result<void> fillTables(Db& db) {
  auto tx = TRY(Transaction::begin(db));
  for (const TableDef& table : schemaTables()) TRY(db.exec(sqlCreateTable(table)));
  for (const LogIndexDef& index : logIndexes()) TRY(db.exec(sqlCreateLogIndex(index)));
  for (const TableDef& table : schemaTables()) {
    if (table.kind != TableKind::OneRow) continue;
    auto rs = TRY(Recordset::open(db, table.name, LockMode::Optimistic));
    TRY(rs.addNew());
    TRY(rs.update());
  }
  {
    // Needs the row the loop above has just added.
    auto rs = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
    TRY(rs.setText("Version", kSchemaVersion));
    TRY(rs.update());
  }
  {
    auto rs = TRY(Recordset::open(db, "Settings_Mail_SMTP", LockMode::Optimistic));
    TRY(rs.addNew());
    TRY(rs.setText("Name", kFirstMailServer));
    TRY(rs.update());
  }
  return tx.commit();
}

void removeQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace

Result<void> createDatabase(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return makeError(kErrDatabase, "Cannot create the folder " + folder.string() + ": " + ec.message());

  const auto file = folder / kDatabaseFileName;
  const auto keyFile = folder / kKeyFileName;
  // Returns before the cleanup below, so a database that already exists is not deleted, and no key
  // is made beside it.
  auto db = TRY(createDatabaseFile(file));

  bool keyCreated = false;
  // Inside the lambda a failing TRY ends only the lambda, so the cleanup still runs.
  Result<void> done = [&]() -> Result<void> {
    SecretKey key;
    if (std::filesystem::exists(keyFile, ec)) {
      key = TRY(SecretKey::load(keyFile));
    } else {
      key = TRY(SecretKey::create(keyFile));
      keyCreated = true;
    }
    db.setKey(key);
    return fillTables(db);
  }();
  if (done.ok()) return done;

  // Closes the connection before its files are removed.
  db = Db{};
  for (const char* suffix : {"", "-wal", "-shm"}) removeQuietly(file.string() + suffix);
  // A key found in the folder stays.
  if (keyCreated) removeQuietly(keyFile);
  return done;
}

}  // namespace kestrova
