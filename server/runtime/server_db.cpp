#include "server/runtime/server_db.h"

#include <string>
#include <utility>

#include "db/database.h"
#include "db/errors.h"
#include "platform/loop.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {

ServerDatabase::ServerDatabase() : connection(std::make_unique<Db>()) {}
ServerDatabase::~ServerDatabase() = default;

namespace {

Db& withStopBusyTimeout(Server& s, Db& db) {
  if (s.loop.stopRequested() && db.busyTimeout() != kStopBusyTimeoutMs) db.setBusyTimeout(kStopBusyTimeoutMs);
  return db;
}

}  // namespace

Result<std::reference_wrapper<Db>> serverDb(Server& s) {
  ServerDatabase& d = s.database;
  // Never under an open transaction: its statements and its COMMIT belong to the handle that began it.
  if (d.connection->isOpen() && (!d.reopen || d.connection->inTransaction()))
    return std::ref(withStopBusyTimeout(s, *d.connection));
  ++d.opens;
  Db fresh = TRY(Db::open(s.AppPath));
  TRY(d.checkpoints.attach(fresh));
  *d.connection = std::move(fresh);
  d.reopen = false;
  return std::ref(withStopBusyTimeout(s, *d.connection));
}

void reopenServerDb(Server& s) { s.database.reopen = true; }

void reportDatabaseSyncs(Server& s) {
  ServerDatabase& d = s.database;
  const WalCheckpointer::Health h = d.checkpoints.health();
  const std::string tries = std::to_string(h.failedOpens) + (h.failedOpens == 1 ? " try" : " tries");
  if (h.missing && !d.syncsMissingReported) {
    d.syncsMissingReported = true;
    // Not the database's own error number: the server's connection works, and is not opened anew.
    LogProcError(s, kErrFileAccess,
                 "The database log is not synced: its thread could not open the database (" + tries + ", one every " +
                     std::to_string(WalCheckpointer::kPeriod.count() / 1000) + " s; the last: " +
                     (h.failure ? h.failure->description : std::string("no reason given")) +
                     "). Until it can, the server checkpoints the log itself.",
                 "WalCheckpointer");
  } else if (!h.missing && d.syncsMissingReported) {
    d.syncsMissingReported = false;
    logInformation(s, "The database log is synced again: its thread opened the database after " + tries + " that failed.");
  }
}

void closeServerDb(Server& s) {
  *s.database.connection = Db{};
  s.database.checkpoints.stop();
  s.database.reopen = false;
}

}  // namespace kestrova
