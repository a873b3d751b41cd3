// The MIB files the console brings along: the SMI base modules that MIB files import, STANDARD.MIB with
// the six generic traps, the compile list names.txt and the default actions defaultfilter/STANDARD.txt.
#pragma once

#include <QString>

#include "platform/result.h"

namespace kestrova {

inline constexpr const char* kMibFolderName = "mibfiles";

// <programFolder>/mibfiles
QString mibFolder(const QString& programFolder);

// Copies the files into <programFolder>/mibfiles when the program folder has no such folder; a folder
// that exists is never touched, and a link or anything else there is refused and named, never followed
// (platform/folder_files.h). The copy is made beside it and renamed into place, so a failed copy leaves
// no half folder. True when it copied.
Result<bool> installMibFiles(const QString& programFolder);

}  // namespace kestrova
