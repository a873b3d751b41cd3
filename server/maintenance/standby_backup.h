// The standby's side of the standby link: the connection from the primary, the received archive
// Kestrova.zip_bak, and the replacement of the live database with the database inside it.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/socket.h"
#include "server/runtime/server.h"

namespace kestrova {

inline constexpr std::string_view kTextStandbyReplace = "Remote Backup Service. Exit Console ...";
inline constexpr std::string_view kReceivedFileName = "Kestrova.zip_bak";

// The warnings (event 107, counted as internal errors) of a transfer that does not replace the database.
inline constexpr std::string_view kWarnNoFile = "Kestrova.zip_bak: File does not exist.";
inline constexpr std::string_view kWarnSize = "Kestrova.zip_bak: Size differ from Primary System.";
inline constexpr std::string_view kWarnEntries = "Kestrova.zip_bak: The archive does not hold the one entry Kestrova.mdb.";
inline constexpr std::string_view kWarnIntegrity = "Kestrova.zip_bak: The database failed its integrity check.";
inline constexpr std::string_view kWarnVersion = "Kestrova.zip_bak: The database version differs from this system's.";
inline constexpr std::string_view kWarnKey = "Kestrova.zip_bak: Passwords of the database do not open with this system's Kestrova.key.";
inline constexpr std::string_view kWarnNoMac = "Kestrova.zip_bak: The transfer did not end with its authentication code.";
inline constexpr std::string_view kWarnMac =
    "Kestrova.zip_bak: The authentication code agrees neither with this connection's challenge nor with this system's "
    "Kestrova.key.";
inline constexpr std::string_view kWarnPair = "Kestrova.zip_bak: PrimaryAddress, BackupAddress or RemoteBackup of the database differ from this system's.";
inline constexpr std::string_view kWarnSchema = "Kestrova.zip_bak: The tables, columns, indexes or triggers of the database differ from this system's.";
inline constexpr std::string_view kWarnTooLarge = "Kestrova.zip_bak: The database in the archive is larger than its archive or the free disk space allows.";
inline constexpr std::string_view kWarnSpace = "Kestrova.zip_bak: The announced length is more than the free disk space allows.";
inline constexpr std::string_view kWarnStopped = "Kestrova.zip_bak: The service stopped before the database was replaced.";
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

// Replaces the live database with the one in Kestrova.zip_bak, when the file has the announced length,
// its authentication code agrees with this system's Kestrova.key, it extracts within its bounds (its
// archive's length times a compression ratio, the free disk space less a margin; in slices that let
// the loop run) and the database inside passes the checks (integrity, version, schema, the pair's
// addresses and RemoteBackup, protected values); else a warning, the live database stays as it was
// and Kestrova.zip_bak and what was extracted are deleted. A stop requested meanwhile ends it before
// the take-over. The new content goes in through the backup API, in one transaction. Reports its
// errors " (Module: ReplaceDatabase)".
void ReplaceDatabase(Server& s);

// The end of a check: replaces the database of a transfer that was closed while the check ran.
void replaceAfterCheck(Server& s);

}  // namespace kestrova
