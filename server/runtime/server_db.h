// The server's one connection to its database (Kestrova.mdb in the program folder): opened by the start
// sequence, or by the first procedure that needs it, kept from check to check, and opened again at the
// first use after an error was reported. Its commits do not wait for the disk: they are safe against a
// crash of the process at once, and a thread of their own syncs and checkpoints them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "db/wal_checkpointer.h"
#include "platform/result.h"

namespace kestrova {

class Db;
struct Server;

struct ServerDatabase {
  ServerDatabase();
  ~ServerDatabase();
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;

  WalCheckpointer checkpoints;     // declared first: it outlives the connection, whose commits it hears of
  std::unique_ptr<Db> connection;  // always there, closed until first used; never moves
  bool reopen{};                   // an error was reported since the last use: the next use opens the file again
  std::uint64_t opens{};           // times the file was opened since the process started, failed attempts included
  bool syncsMissingReported{};     // the report that nothing syncs the log was written, its end not yet
};

// How long the server's writes wait for a database another program holds once a stop is requested
// (before, the connection's own busy time-out): a stop does not wait out 2 s for each of its writes (the
// inputs' status texts, the alarm-log rows of deliveries it cut short), and what is not written is
// reported or kept for the next start as at any other time.
inline constexpr int kStopBusyTimeoutMs = 150;

// The server's connection, opened when it is closed or after a reported database error (the error
// convention marks it; while a transaction is open the connection is kept, and opened again at the
// first use after it ended), with the busy time-out of a stop once one is requested. Procedures take it as `Db& db = TRY(serverDb(s));`. The connection keeps its place when it
// is opened again, so a record set or reference taken from it by an outer procedure stays usable. When
// the file cannot be opened, the error is returned and a connection still open stays as it was.
Result<std::reference_wrapper<Db>> serverDb(Server& s);

// Marks the connection so that its next use opens the file again.
void reopenServerDb(Server& s);

// Once a check (reportDrops): when the thread of the syncs and checkpoints has no connection of its own,
// one error entry (106, " (Module: WalCheckpointer)") saying that the log is not synced and how many
// opens failed; once it has one again, one information entry (107). Written on the caller's thread.
void reportDatabaseSyncs(Server& s);

// Closes the connection now and ends its syncs and checkpoints after a last checkpoint (its changes go
// from the write-ahead log into the file, on that thread). Only where nothing holds a record set or
// reference of it: the end of the stop sequence.
void closeServerDb(Server& s);

}  // namespace kestrova
