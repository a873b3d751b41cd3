// The primary's side of the standby link: a backup-API copy of the live database, zipped into
// Kestrova.zip beside the loop and sent to the standby over one TCP connection served by the loop.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

inline constexpr std::string_view kTextRemoteBackup = "Remote Backup Database ...";

// Reads RemoteBackup and BackupAddress afresh and waits 100 ms; on a primary with remote backup on,
// sends the database: copy, archive (both on a thread of their own), connect to BackupAddress (a name
// looked up beside the loop within the attempt's deadline) on the agent's port number, the header, the reply "OK" and the standby's challenge, the archive and its
// authentication code (under Kestrova.key, covering the challenge), until every byte was handed to the
// connection, the deadline passed or a stop was requested (which ends the attempt at once). A complete
// transfer sets DatabaseSentToBackup; Kestrova.zip (mode 0640) is deleted after every attempt. Blocks
// its caller (the check) while the loop goes on. Reports its errors " (Module: SendMdbToBkSrv)" and
// returns.
void SendMdbToBkSrv(Server& s);

// Seconds an archive of `length` bytes may take: 10, plus 4 for each whole million bytes when the
// archive is larger than 1,000,000 bytes.
std::int64_t backupDeadlineSeconds(std::int64_t length);

}  // namespace kestrova
