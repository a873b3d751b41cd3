#include "platform/folder_files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/own_file.h"
#include "platform/syserror.h"

namespace kestrova {
namespace {

// How often an open that finds no file and a create that finds one are tried again (another program
// making or removing it in between) before the entry is taken as it is.
constexpr int kOpenAttempts = 4;

// The folder `path` lies in ("." for a bare name).
std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Whether this process may give a file to another user (root has CAP_CHOWN, unless it was dropped).
bool mayGiveFiles() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[0].effective & (1U << CAP_CHOWN)) != 0;
}

// The fields of the line of an account file (/etc/passwd, /etc/group) whose third field is `number`.
std::optional<std::vector<std::string>> accountLine(const char* file, unsigned long number) {
  std::ifstream in(file);
  const std::string wanted = std::to_string(number);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string_view rest = line;
    for (;;) {
      const auto colon = rest.find(':');
      fields.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (fields.size() >= 4 && fields[2] == wanted && !fields[0].empty()) return fields;
  }
  return std::nullopt;
}

std::string userName(uid_t uid) {
  const auto line = accountLine("/etc/passwd", uid);
  return line ? (*line)[0] : "uid " + std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const auto line = accountLine("/etc/group", gid);
  return line ? (*line)[0] : "gid " + std::to_string(gid);
}

// Whether the user `uid` belongs to the group `gid`: its primary group, or one that names it a member.
bool inGroup(uid_t uid, gid_t gid) {
  const auto user = accountLine("/etc/passwd", uid);
  if (!user) return false;
  if ((*user)[3] == std::to_string(gid)) return true;
  const auto group = accountLine("/etc/group", gid);
  if (!group) return false;
  std::string_view members = (*group)[3];
  while (!members.empty()) {
    const auto comma = members.find(',');
    if (members.substr(0, comma) == (*user)[0]) return true;
    if (comma == std::string_view::npos) break;
    members.remove_prefix(comma + 1);
  }
  return false;
}

FolderOwner ownerOf(const struct stat& folder) {
  return FolderOwner{folder.st_uid, folder.st_gid, userName(folder.st_uid), groupName(folder.st_gid)};
}

// Whom to run a program as that the folder of `owner` refuses.
std::string runAs(const FolderOwner& owner) {
  return owner.uid == 0 ? std::string("run this program as root")
                        : "run this program as " + owner.user + " or as root";
}

// A file (or folder) that this program may not make as the folder's owner's.
Error refusal(const std::string& path, const FolderOwner& owner) {
  const std::string me = userName(::geteuid());
  return Error{EPERM, path + " is not made: its folder belongs to " + owner.user + ", and what " + me +
                          " makes there stays " + me + "'s, out of reach of " + owner.user + ": " + runAs(owner)};
}

void removeMade(const std::string& path, const struct stat& made) {
  if (S_ISDIR(made.st_mode))
    ::rmdir(path.c_str());
  else
    ::unlink(path.c_str());
}

Result<void> giveTo(int fd, const std::string& path, const struct stat& folder) {
  struct stat made{};
  if (::fstat(fd, &made) != 0) return sysError("fstat " + path);
  if (made.st_uid == folder.st_uid && made.st_gid == folder.st_gid) return {};
  if (mayGiveFiles()) {
    if (::fchown(fd, folder.st_uid, folder.st_gid) == 0) return {};
    const int err = errno;
    removeMade(path, made);
    const FolderOwner owner = ownerOf(folder);
    return sysError(path + " is not made: it cannot be given to " + owner.user + ":" + owner.group +
                        ", the owner of its folder (fchown)",
                    err);
  }
  if (made.st_uid == folder.st_uid) {
    (void)::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);  // the folder's group where this user is in it
    return {};
  }
  removeMade(path, made);
  return refusal(path, ownerOf(folder));
}

Error openError(const std::string& path, int err) {
  Error e = sysError("open " + path, err);
  if (err == EACCES || err == EPERM) e.description += accessHint(path);
  return e;
}

}  // namespace

Result<FolderOwner> folderOwner(const std::filesystem::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return sysError("stat " + folder.string());
  return ownerOf(st);
}

Result<Fd> createInFolder(const std::string& path, int flags, mode_t mode) {
  struct stat folder{};
  const bool known = ::stat(folderOf(path).c_str(), &folder) == 0;
  if (known && folder.st_uid != ::geteuid() && !mayGiveFiles()) return refusal(path, ownerOf(folder));
  Fd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, mode));
  if (!fd) return openError(path, errno);
  if (known) TRY(giveTo(fd.get(), path, folder));
  return fd;
}

Result<Fd> openOrCreateInFolder(const std::string& path, int flags, mode_t mode) {
  const int openFlags = flags & ~(O_CREAT | O_EXCL);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    Fd fd(::open(path.c_str(), openFlags, mode));
    if (fd) return fd;
    if (errno != ENOENT) return openError(path, errno);
    auto made = createInFolder(path, flags, mode);
    if (made || made.error().number != EEXIST) return made;
  }
  // Something that is there for a create and not for an open: a link to nothing.
  if (const auto what = notARegularFile(path)) return Error{EEXIST, "open " + path + ": " + *what + " to nothing"};
  return openError(path, EEXIST);
}

Result<void> giveMadeFileToFolderOwner(int fd, const std::string& path) {
  struct stat folder{};
  if (::stat(folderOf(path).c_str(), &folder) != 0) return {};
  return giveTo(fd, path, folder);
}

Result<bool> makeFolderInFolder(const std::string& path, mode_t mode) {
  struct stat folder{};
  const bool known = ::stat(folderOf(path).c_str(), &folder) == 0;
  if (known && folder.st_uid != ::geteuid() && !mayGiveFiles()) return refusal(path, ownerOf(folder));
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return false;
    return sysError("mkdir " + path);
  }
  if (!known) return true;
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return sysError("open " + path);
  TRY(giveTo(fd.get(), path, folder));
  return true;
}

std::optional<std::string> keptFromFolderOwner(const std::string& path, bool write) {
  struct stat st{}, folder{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::stat(folderOf(path).c_str(), &folder) != 0 || folder.st_uid == 0) return std::nullopt;
  mode_t needed = 0;
  if (st.st_uid == folder.st_uid)
    needed = S_IRUSR | (write ? S_IWUSR : 0);
  else if (inGroup(folder.st_uid, st.st_gid))
    needed = S_IRGRP | (write ? S_IWGRP : 0);
  else
    needed = S_IROTH | (write ? S_IWOTH : 0);
  if ((st.st_mode & needed) == needed) return std::nullopt;
  const FolderOwner owner = ownerOf(folder);
  const std::string name = std::filesystem::path(path).filename().string();
  if (st.st_uid == folder.st_uid) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return name + " has the mode " + mode + ", which keeps " + owner.user + ", its owner and the owner of the folder " +
           folderOf(path) + ", from opening it: chmod u+rw " + path;
  }
  return name + " belongs to " + userName(st.st_uid) + ", not to " + owner.user + ", the owner of the folder " +
         folderOf(path) + ", and " + owner.user + " may not open it: chown " + owner.user + ":" + owner.group + " " +
         path;
}

std::string accessHint(const std::string& path) {
  struct stat folder{};
  if (::stat(folderOf(path).c_str(), &folder) != 0) return {};
  const FolderOwner owner = ownerOf(folder);
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && st.st_uid != folder.st_uid)
    return "; it belongs to " + userName(st.st_uid) + ", not to " + owner.user + ", the owner of its folder: chown " +
           owner.user + ":" + owner.group + " " + path;
  if (::geteuid() != folder.st_uid) return "; its folder belongs to " + owner.user + ": " + runAs(owner);
  return {};
}

}  // namespace kestrova
