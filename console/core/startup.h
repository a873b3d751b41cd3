// What the console's start-up reads and checks before its window is shown: one console per program
// folder, the database of the folder (never created here), the general settings it keeps, the agent's
// address and communities; and the one write of the start-up message.
#pragma once

#include <QString>

#include "console/core/console.h"
#include "console/core/server_link.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/result.h"

namespace kestrova {

inline constexpr const char* kAlreadyRunningText = "Kestrova is already running.";
inline constexpr const char* kDatabaseErrorText = "Error when accessing the Database.";

// The box that ends a failed start-up: the database line, then the file concerned (when there is one)
// and the reason.
QString startUpErrorText(const QString& file, const Error& error);

// The paths of the files the start-up opens in the program folder (c.shell.AppPath).
QString databaseFile(const Console& c);
QString consoleLockFile(const Console& c);

// Fails with kErrFileNotFound when the program folder holds no Kestrova.mdb. Creates nothing.
Result<void> requireDatabaseFile(const Console& c);

// Takes the console's lock file in the program folder and keeps it in c.instanceLock. False when
// another console of the folder holds it.
Result<bool> lockConsoleInstance(Console& c);

// Opens <AppPath>/Kestrova.mdb into c.db and reads Settings_General: DateFormat and ProgramVersion are
// kept; the tool-tip and start-up message switches are returned (a null reads as off).
struct GeneralAtStart {
  bool ToolTipText{};
  bool StartupMessage{};
};
Result<GeneralAtStart> openDatabase(Console& c);

// Reads the agent's address, port and communities from Settings_SNMP_Agent.
Result<LinkSettings> readAgentSettings(Console& c);

// "Do not show this dialog again": StartupMessage of the first Settings_General row set to false,
// and no other column written.
Result<void> clearStartupMessage(Db& db);

}  // namespace kestrova
