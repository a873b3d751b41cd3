// The daily database copy: once a day, in the hour BackupHour, a backup-API copy of the live database
// into Backup/Kestrova_<Ddd>.mdb (one file per weekday), then the transfer to the standby.
#pragma once

#include <filesystem>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

inline constexpr std::string_view kTextBackupDatabase = "Backup Database ...";
// The warning (107) of a copy that a stop request did not wait for.
inline constexpr std::string_view kBackupStoppedText =
    "BackupDatabase: The service stopped before the daily copy of the database had ended.";

// Called by the check once in every new hour. Reads BackupKestrova and BackupHour afresh and waits
// 1000 ms; in the hour BackupHour with the copy switched on, publishes activity 6, removes what
// unfinished copies left (RemoveUnfinishedCopies), copies the database to the weekday's file (last
// week's file is replaced only once the new copy is complete), waits 2000 ms and calls SendMdbToBkSrv. Reports its errors " (Module: BackupDatabase)" and returns. A stop
// request ends the wait for the copy (kBackupStoppedText; no transfer follows).
void BackupDatabase(Server& s);

// What copies cut short by a stop or a crash left in Backup/: the temporary files of the daily copies
// (Kestrova_<Ddd>.mdb.tmp-XXXXXX) and of the standby's copy (Kestrova.mdb.tmp-XXXXXX), with their
// journals; nothing else, and no folder. Removed beside the loop (a whole database each), and reported
// once, names and sizes: 107 "<when>: removed what unfinished copies of the database left in Backup:
// Kestrova_Wed.mdb.tmp-Ab12Cd (740294656 bytes)."; a file that cannot be removed is reported
// " (Module: RemoveUnfinishedCopies)", and so is a Backup that is a link or no folder (it is not looked
// into). Run by the start (when "Start") and before each daily copy.
void RemoveUnfinishedCopies(Server& s, std::string_view when);
// Whether a file name is one of those temporary files.
bool isUnfinishedCopyName(std::string_view name);

// "Sun" .. "Sat" for weekday 0 (Sunday) .. 6, whatever the system's language.
std::string_view dayWord(int weekday);

// Backup/Kestrova_<Ddd>.mdb of the program folder for that weekday.
std::filesystem::path dailyCopyPath(const Server& s, int weekday);

}  // namespace kestrova
