// The program folder and the server's files inside it: "\" paths turned into "/", subfolders made
// on demand, and the case-insensitive look-up of files that outside programs write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

// The lock file that a running console of the program folder holds (one console per folder).
inline constexpr const char* kConsoleLockFileName = "Kestrova.lock";

// An installation keeps its programs in a folder of root's, which the service's account may not change,
// and its data (the database, the queue files, Backup, Web, Debug, Temp, ExecProg, mibfiles) in the
// folder `data` beside them, which that account owns. A folder of programs without that folder (a
// build's bin/) is the program folder itself.
inline constexpr std::string_view kDataFolderName = "data";
// The data folder of the installation whose programs lie in `programs`: <programs>/data when `programs`
// holds no database and that is a folder (not a link), else `programs` itself. A trailing "/" is kept.
std::string dataFolderOf(const std::string& programs);

class AppPaths {
 public:
  explicit AppPaths(std::string home);

  // $KESTROVA_HOME when set and not empty, else the data folder (dataFolderOf) of the folder of the
  // running executable (/proc/self/exe).
  static Result<AppPaths> locate();

  const std::string& home() const { return home_; }

  // A stored path ("Debug\Task.txt", "\ExecProg\x") under the program folder: every "\"
  // becomes "/", leading separators are dropped. The folder is not created.
  std::string appFile(std::string_view designPath) const;

  // Creates the subfolder (and its parents below the program folder) when missing and returns its path;
  // a name that is a link or no folder is refused (openFolderIn, platform/folder_files.h).
  Result<std::string> ensureSubfolder(std::string_view designPath) const;

  // Finds a file of the program folder (or of a subfolder named in `designPath`) whose last name
  // matches without regard to letter case; the exact spelling wins when present.
  std::optional<std::string> findNoCase(std::string_view designPath) const;

 private:
  std::string home_;
};

// A stored "\" path as a relative Linux path: "\" to "/", leading separators dropped.
std::string toSlashPath(std::string_view designPath);

// A name that outside input may give for a program in ExecProg/: not empty, no "/" or "\",
// not "." or "..", no control characters.
bool isBareFileName(std::string_view name);

// The entry of `folder` whose name equals `name` without regard to letter case, as a full path.
std::optional<std::string> findFileNoCase(const std::string& folder, std::string_view name);

}  // namespace kestrova
