// Which processes use a file: those that have it open (their descriptors under /proc, as fuser finds
// them) and those that hold a lock on it (/proc/locks, which names the holders of every user).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace kestrova {

struct FileUser {
  pid_t pid{};
  std::string name;  // the last name of its executable, else its process name (comm)
  bool stopped{};    // stopped by a signal (Ctrl+Z, SIGSTOP: state T): it does not end by itself
  bool operator==(const FileUser&) const = default;
};

// The processes other than this one that have one of `files` open or locked, each once, by process
// number. Files that do not exist are passed over. The descriptors of processes this one may not read
// (other users', when not root) are not seen; their locks are. `procRoot` is for tests.
Result<std::vector<FileUser>> processesUsing(const std::vector<std::string>& files,
                                             const std::string& procRoot = "/proc");

// "KestrovaSrv (process 4711), Kestrova (process 4712)".
std::string describeProcesses(const std::vector<FileUser>& users);

}  // namespace kestrova
