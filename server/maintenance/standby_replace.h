// The standby's replacement of its live database with the one the primary sent: the received archive
// Kestrova.zip_bak checked, extracted within bounds and looked into, then taken over; and what a
// transfer that is not taken leaves, removed. The link that receives the archive is standby_backup.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"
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
inline constexpr std::string_view kWarnStopped = "Kestrova.zip_bak: The service stopped before the database was replaced.";

// Kestrova.zip_bak in the program folder.
std::filesystem::path receivedPath(const Server& s);
// A transfer that does not replace the database: event 107 with the text, counted as an internal error.
void warnTransfer(Server& s, std::string_view text);
// What a transfer leaves that was not taken: the received archive and what was extracted from it,
// each the whole database, gone.
Result<void> removeTransferFiles(Server& s);
// Bytes that may still be written in the folder, less a margin for the live database's own growth; 0
// when that cannot be told.
std::uint64_t spaceLeft(const std::filesystem::path& folder);

// Replaces the live database with the one in Kestrova.zip_bak, when the file has the announced length,
// its authentication code agrees with this system's Kestrova.key, it extracts within its bounds (its
// archive's length times a compression ratio, the free disk space less a margin; in slices that let
// the loop run) and the database inside passes the checks (integrity, version, schema, the pair's
// addresses and RemoteBackup, protected values); else a warning, the live database stays as it was
// and Kestrova.zip_bak and what was extracted are deleted. A stop requested meanwhile ends it before
// the take-over. The new content goes in through the backup API, in one transaction. Reports its
// errors " (Module: ReplaceDatabase)".
void ReplaceDatabase(Server& s);

// The replacement after the primary's close, and what it leaves: timer1 on again when it was on
// (unless the service is stopping), activity 2, the link no longer replacing.
void finishReplacement(Server& s);

// The end of a check: replaces the database of a transfer that was closed while the check ran.
void replaceAfterCheck(Server& s);

}  // namespace kestrova
