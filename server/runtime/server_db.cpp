#include "server/runtime/server_db.h"

#include <utility>

#include "db/database.h"
#include "server/runtime/server.h"

namespace kestrova {

ServerDatabase::ServerDatabase() : connection(std::make_unique<Db>()) {}
ServerDatabase::~ServerDatabase() = default;

Result<std::reference_wrapper<Db>> serverDb(Server& s) {
  ServerDatabase& d = s.database;
  // Never under an open transaction: its statements and its COMMIT belong to the handle that began it.
  if (d.connection->isOpen() && (!d.reopen || d.connection->inTransaction())) return std::ref(*d.connection);
  ++d.opens;
  Db fresh = TRY(Db::open(s.AppPath));
  TRY(d.checkpoints.attach(fresh));
  *d.connection = std::move(fresh);
  d.reopen = false;
  return std::ref(*d.connection);
}

void reopenServerDb(Server& s) { s.database.reopen = true; }

void closeServerDb(Server& s) {
  *s.database.connection = Db{};
  s.database.checkpoints.stop();
  s.database.reopen = false;
}

}  // namespace kestrova
