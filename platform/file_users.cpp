#include "platform/file_users.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/process.h"
#include "platform/run_as.h"

namespace kestrova {
namespace {

using FileId = std::pair<dev_t, ino_t>;

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The last name of an executable link; the kernel marks a replaced executable " (deleted)".
std::string exeName(std::string_view link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
  const auto slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

std::string processName(const std::string& folder, std::string_view exe) {
  if (!exe.empty()) return exeName(exe);
  std::ifstream comm(folder + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "?" : name;
}

// Whether the process is stopped by a signal: state T in its stat line "4711 (name) T ...", read after
// the name's last ")" (a name may hold one).
bool isStopped(const std::string& folder) {
  std::ifstream stat(folder + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.compare(close, 3, ") T") == 0;
}

// Whether one of the process's descriptors names one of the files.
bool holdsOpen(const std::string& folder, const std::vector<FileId>& ids) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((folder + "/fd").c_str()), ::closedir);
  if (!dir) return false;  // gone, or not ours to read
  const int fdFolder = ::dirfd(dir.get());
  while (const dirent* e = ::readdir(dir.get())) {
    if (!allDigits(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fdFolder, e->d_name, &st, 0) != 0) continue;  // follows the link to the open file
    if (std::find(ids.begin(), ids.end(), FileId{st.st_dev, st.st_ino}) != ids.end()) return true;
  }
  return false;
}

// The processes that /proc/locks shows holding (or waiting for) a lock on one of the files. A line
// reads "1: POSIX  ADVISORY  WRITE 4711 08:01:123456 0 EOF", the device in hexadecimal.
std::vector<pid_t> lockHolders(const std::string& procRoot, const std::vector<FileId>& ids) {
  std::vector<pid_t> pids;
  std::ifstream locks(procRoot + "/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string previous, word;
    while (words >> word) {
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      char rest = 0;
      if (std::sscanf(word.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &rest) == 3) {
        const FileId id{makedev(major, minor), static_cast<ino_t>(inode)};
        if (allDigits(previous) && std::find(ids.begin(), ids.end(), id) != ids.end())
          pids.push_back(static_cast<pid_t>(std::atol(previous.c_str())));  // an open file description's lock has -1
        break;
      }
      previous = word;
    }
  }
  return pids;
}

}  // namespace

Result<std::vector<FileUser>> processesUsing(const std::vector<std::string>& files, const std::string& procRoot) {
  std::vector<FileId> ids;
  for (const std::string& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
  }
  if (ids.empty()) return std::vector<FileUser>{};
  std::map<pid_t, FileUser> found;
  const pid_t self = ::getpid();
  // Every user's processes count: a program that acts as another account for a while looks at them as
  // root (reading /proc, nothing else).
  const AsRoot root;
  const std::vector<pid_t> locking = lockHolders(procRoot, ids);
  const Result<bool> walked = anyProcess(procRoot, [&](const ProcEntry& process) {
    const pid_t pid = static_cast<pid_t>(std::atol(process.folder.substr(process.folder.rfind('/') + 1).c_str()));
    if (pid == self) return false;
    const bool locks = std::find(locking.begin(), locking.end(), pid) != locking.end();
    if (locks || holdsOpen(process.folder, ids))
      found[pid] = {pid, processName(process.folder, process.exe), isStopped(process.folder)};
    return false;
  });
  if (!walked.ok()) return walked.error();
  std::vector<FileUser> users;
  for (auto& [pid, user] : found) users.push_back(std::move(user));
  return users;
}

std::string describeProcesses(const std::vector<FileUser>& users) {
  std::string text;
  for (const FileUser& u : users) {
    if (!text.empty()) text += ", ";
    text += u.name + " (process " + std::to_string(u.pid) + ")";
  }
  return text;
}

}  // namespace kestrova
