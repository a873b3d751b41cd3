// The standby's side of the standby link: the listener, and the connection from the primary whose
// archive is received into Kestrova.zip_bak; its close starts the replacement (standby_replace.h).
#pragma once

#include <chrono>
#include <string_view>

#include "platform/socket.h"
#include "server/runtime/server.h"

namespace kestrova {

// The warnings (event 107, counted as internal errors) of a transfer the link ends or refuses before
// its replacement (standby_replace.h has those of the replacement).
inline constexpr std::string_view kWarnSpace = "Kestrova.zip_bak: The announced length is more than the free disk space allows.";
inline constexpr std::string_view kWarnSilent = "Kestrova.zip_bak: The primary sent nothing for 60 seconds; the transfer was ended.";
inline constexpr std::string_view kWarnSlow =
    "Kestrova.zip_bak: The transfer took longer than what it had received allows; it was ended.";

// What a transfer may take beyond twice the primary's own time for the bytes it has received.
inline constexpr std::chrono::seconds kTransferMargin{60};

struct InputDescription;

// The input "backupServer" (Settings_General): with RemoteBackup, the role is decided (the settings file
// when there is one, else this machine's address against BackupAddress) and written to the event log
// ("This is the Primary System." / "This is the Backup System."); a standby listens for the primary on
// BackupAddress and the agent's port over TCP. The role is settled before the listener opens, so a
// standby whose link fails stays a standby. It has no status text; closing ends a transfer under way.
const InputDescription& standbyLinkInput();

// A connection the standby listener accepted (the BackupAccepted entry). Taken only from the
// PrimaryAddress of Settings_General and only while no transfer is open or being replaced: one from
// that address while a transfer is open is closed unanswered; the first of them is reported at once,
// and when more followed, the transfer's end reports their number. The header (whole once its CR LF
// has come; without it, malformed) is answered "OK" and a challenge for this connection, the archive
// written to Kestrova.zip_bak as it arrives (its authentication code, the bytes after the announced
// length, kept apart), and the primary's close starts the replacement, once per transfer: activity 7
// and timer1 off until it has ended, then activity 2 and timer1 on. A close that comes while a check
// runs is replaced when that check has ended. A transfer ends without a replacement when it receives
// nothing for 60 s, or when it has lasted longer than kTransferMargin and twice the time the primary
// allows itself for the bytes received so far (backupDeadlineSeconds): a sender that drips its bytes
// cannot hold the link. A transfer that is not taken leaves no Kestrova.zip_bak.
void onBackupAccepted(Server& s, TcpConnection&& connection);

}  // namespace kestrova
