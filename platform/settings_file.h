// The settings file Kestrova.ini in the program folder, as the server and the console both read it:
// four switches of the server, the device path of each serial port (COMn=/dev/...) and its modem
// lines (COMnLINES=none), and the node-list export program (SNMPCEXPORT=program args).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

// The values of the settings file (defaults before the file is read).
struct IniSettings {
  bool ReadSmsCmd{false};
  bool SmtpServerMultiHomed{false};
  bool PrimarySystem{true};
  std::string DbConnStringSql;
  std::map<int, std::string> CommDevices;  // COMn=device lines: n -> device path
  std::string SnmpcExport;  // SNMPCEXPORT: the network manager's node-list export program and its arguments
  std::set<int> CommPortsWithoutLines;  // COMnLINES=none: ports without DTR, RTS and carrier detect
};

// Why the reading stopped early: the file could not be read, or a switch holds no Boolean (the
// lines from there on keep their defaults).
struct SettingsFileProblem {
  std::optional<Error> unreadable;
  std::string key, value;  // the switch (in capitals) and its value, when that stopped it
};

// The settings file in `folder` ("Kestrova.ini" in any spelling), when there is one.
std::optional<std::filesystem::path> findSettingsFile(const std::filesystem::path& folder);

// Sets `ini` to its defaults, then reads the settings file of `folder` (when it exists) into it.
std::optional<SettingsFileProblem> readSettingsFile(const std::filesystem::path& folder, IniSettings& ini);

// The device path of serial port n (1 = COM1): the COMn key of the settings file, else /dev/ttyS<n-1>.
// Ports below 1 have no device (empty path).
std::string commDevicePath(const IniSettings& ini, int n);

// False when the settings file says COMnLINES=none (a pseudo-terminal, a network serial bridge): the
// port has no DTR, RTS or carrier detect.
bool commPortHasLines(const IniSettings& ini, int n);

// "True"/"False" in any letter case, or a number (0 False, any other True); nothing else converts.
std::optional<bool> iniBoolean(std::string_view value);

}  // namespace kestrova
