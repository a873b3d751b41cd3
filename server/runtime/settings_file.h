// The server's reading of the settings file Kestrova.ini (platform/settings_file.h, which the console
// reads too): once, by the start sequence, with a failure reported as " (Module: Kestrova_ini)".
#pragma once

#include <string>

#include "platform/settings_file.h"
#include "server/runtime/server.h"

namespace kestrova {

// Sets ReadSmsCmd, SmtpServerMultiHomed, PrimarySystem, DbConnStringSql, SnmpcExport to their defaults, then reads
// Kestrova.ini (when it exists) into them and into the COMn device table. A Boolean that does not
// convert ends the reading at that line, reported as " (Module: Kestrova_ini)".
void Kestrova_ini(Server& s);

// True when the settings file is in the program folder (in any spelling of its name).
bool iniFileExists(const Server& s);

// The device path of serial port n (1 = COM1): the COMn key of the settings file, else /dev/ttyS<n-1>.
// Ports below 1 have no device (empty path).
std::string commDevicePath(const Server& s, int n);

// False when the settings file says COMnLINES=none (a pseudo-terminal, a network serial bridge): the
// port has no DTR, RTS or carrier detect.
bool commPortHasLines(const Server& s, int n);

}  // namespace kestrova
