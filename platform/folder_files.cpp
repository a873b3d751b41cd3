#include "platform/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/own_file.h"
#include "platform/run_as.h"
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

std::string userName(uid_t uid) { return accountOf(uid, static_cast<gid_t>(-1)).name; }

// Whether the user `uid` belongs to the group `gid`: its primary group, or one that names it a member.
bool inGroup(uid_t uid, gid_t gid) {
  const Account account = accountOf(uid, static_cast<gid_t>(-1));
  return gid != static_cast<gid_t>(-1) && std::ranges::find(account.groups, gid) != account.groups.end();
}

FolderOwner ownerOf(const struct stat& folder) {
  return FolderOwner{folder.st_uid, folder.st_gid, userName(folder.st_uid), groupNameOf(folder.st_gid)};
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

// Removes the entry `name` of the folder `dir` that this program made (`made` what it is).
void removeMade(int dir, const std::string& name, const struct stat& made) {
  ::unlinkat(dir, name.c_str(), S_ISDIR(made.st_mode) ? AT_REMOVEDIR : 0);
}

// Gives the entry `name` of the folder `dir` (open as `fd`, `path` in messages) that this program has just
// made the owner and group of that folder (`folder`).
Result<void> giveTo(int fd, int dir, const std::string& name, const std::string& path, const struct stat& folder) {
  struct stat made{};
  if (::fstat(fd, &made) != 0) return sysError("fstat " + path);
  if (made.st_uid == folder.st_uid && made.st_gid == folder.st_gid) return {};
  if (mayGiveFiles()) {
    if (::fchown(fd, folder.st_uid, folder.st_gid) == 0) return {};
    const int err = errno;
    removeMade(dir, name, made);
    const FolderOwner owner = ownerOf(folder);
    return sysError(path + " is not made: it cannot be given to " + owner.user + ":" + owner.group +
                        ", the owner of its folder (fchown)",
                    err);
  }
  if (made.st_uid == folder.st_uid) {
    (void)::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);  // the folder's group where this user is in it
    return {};
  }
  removeMade(dir, name, made);
  return refusal(path, ownerOf(folder));
}

Error openError(const std::string& path, int err) {
  Error e = sysError("open " + path, err);
  if (err == EACCES || err == EPERM) e.description += accessHint(path);
  return e;
}

// What an open of an existing file adds to the caller's flags: no link followed, no wait on a named pipe
// (or a device) for the open itself, no controlling terminal.
constexpr int kOpenAsFile = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The entry `name` of the folder `dir` refused as no `role` ("regular file", "lock file").
Error notA(int dir, const std::string& name, const std::string& path, std::string_view role, int err) {
  struct stat st{};
  const std::string what = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? entryKind(st.st_mode)
                                                                                      : std::string("no regular file");
  return Error{err, "open " + path + ": " + what + ", not a " + std::string(role)};
}

// The existing entry `name` of the folder `dir` opened with `flags` as kOpenAsFile opens it: a regular
// file only; nothing when there is none.
Result<std::optional<Fd>> openExisting(int dir, const std::string& name, const std::string& path, int flags,
                                       std::string_view role) {
  Fd fd(::openat(dir, name.c_str(), (flags & ~(O_CREAT | O_EXCL)) | kOpenAsFile));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::optional<Fd>();
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      return notA(dir, name, path, role, err);
    return openError(path, err);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return sysError("fstat " + path);
  if (!S_ISREG(st.st_mode)) return Error{EINVAL, "open " + path + ": " + entryKind(st.st_mode) + ", not a " + std::string(role)};
  // Blocking as the caller asked for it, now that it is a regular file.
  if ((flags & O_NONBLOCK) == 0) (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return std::optional<Fd>(std::move(fd));
}

Result<Fd> createAt(int dir, const std::string& name, const std::string& path, int flags, mode_t mode) {
  struct stat folder{};
  const bool known = ::fstat(dir, &folder) == 0;
  if (known && folder.st_uid != ::geteuid() && !mayGiveFiles()) return refusal(path, ownerOf(folder));
  Fd fd(::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return openError(path, errno);
  if (known) TRY(giveTo(fd.get(), dir, name, path, folder));
  return fd;
}

Result<Fd> openOrCreateAt(int dir, const std::string& name, const std::string& path, int flags, mode_t mode,
                          std::string_view role) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (auto opened = TRY(openExisting(dir, name, path, flags, role))) return std::move(*opened);
    auto made = createAt(dir, name, path, flags & ~(O_CREAT | O_EXCL), mode);
    if (made || made.error().number != EEXIST) return made;
  }
  return openError(path, EEXIST);
}

// The folder `path` lies in, held for the *at calls; taken as it is (a link followed): the files of the
// program folder itself, and those of a folder the caller took as openFolderIn takes it.
Result<Fd> holdFolderOf(const std::string& path) {
  Fd dir(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return openError(path, errno);
  return dir;
}

std::string lastName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The refusal of the entry where the folder `f` belongs, which is `mode`.
Error notAFolder(const HeldFolder& f, mode_t mode) {
  return Error{ENOTDIR, f.name + " is " + entryKind(mode) + ", not a folder: " + f.path.string() +
                            " is not followed; remove it to have the folder made"};
}

// The folder `name` of `parent` (nothing where it is missing and `make` is empty), as openFolderIn takes it.
Result<std::optional<HeldFolder>> enterFolder(const HeldFolder& parent, std::string_view name, std::optional<mode_t> make) {
  HeldFolder f;
  f.path = parent.path / std::string(name);
  f.name = parent.name.empty() ? std::string(name) : parent.name + "/" + std::string(name);
  const std::string n(name);
  const std::string path = f.path.string();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    struct stat st{};
    f.fd.reset(::openat(parent.fd.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd) {
      // O_PATH with O_NOFOLLOW may hold a link itself.
      if (::fstat(f.fd.get(), &st) != 0) return sysError("fstat " + path);
      if (!S_ISDIR(st.st_mode)) return notAFolder(f, st.st_mode);
      return std::optional<HeldFolder>(std::move(f));
    }
    const int err = errno;
    if (err != ENOENT) {
      if (::fstatat(parent.fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return notAFolder(f, st.st_mode);
      return sysError("open " + path, err);
    }
    if (!make) return std::optional<HeldFolder>();
    struct stat folder{};
    const bool known = ::fstat(parent.fd.get(), &folder) == 0;
    if (known && folder.st_uid != ::geteuid() && !mayGiveFiles()) return refusal(path, ownerOf(folder));
    // A link put there meanwhile, even one to nothing, fails the mkdir (EEXIST) and is looked at again.
    if (::mkdirat(parent.fd.get(), n.c_str(), *make) != 0) {
      if (errno == EEXIST) continue;
      return sysError("mkdir " + path);
    }
    f.fd.reset(::openat(parent.fd.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!f.fd) {
      const int openErr = errno;
      if (::fstatat(parent.fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return notAFolder(f, st.st_mode);
      return sysError("open " + path, openErr);
    }
    if (known) TRY(giveTo(f.fd.get(), parent.fd.get(), n, path, folder));
    f.made = true;
    return std::optional<HeldFolder>(std::move(f));
  }
  return sysError("mkdir " + path, EEXIST);
}

// The folder `relative` of `home`, name by name (see openFolderIn).
Result<std::optional<HeldFolder>> walkFolders(const std::filesystem::path& home, std::string_view relative,
                                              std::optional<mode_t> make) {
  HeldFolder at;
  at.path = home;
  at.fd.reset(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.fd) return sysError("open " + home.string());
  while (!relative.empty()) {
    const auto cut = relative.find_first_of("/\\");
    const std::string_view name = relative.substr(0, cut);
    relative = cut == std::string_view::npos ? std::string_view() : relative.substr(cut + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..")
      return Error{EINVAL, "open " + (home / std::string(name)).string() + ": a folder above the program folder"};
    auto next = TRY(enterFolder(at, name, make));
    if (!next) return next;
    at = std::move(*next);
  }
  return std::optional<HeldFolder>(std::move(at));
}

}  // namespace

Result<FolderOwner> folderOwner(const std::filesystem::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return sysError("stat " + folder.string());
  return ownerOf(st);
}

Result<Fd> createInFolder(const std::string& path, int flags, mode_t mode) {
  const Fd dir = TRY(holdFolderOf(path));
  return createAt(dir.get(), lastName(path), path, flags, mode);
}

Result<Fd> openOrCreateInFolder(const std::string& path, int flags, mode_t mode) {
  const Fd dir = TRY(holdFolderOf(path));
  return openOrCreateAt(dir.get(), lastName(path), path, flags, mode, "regular file");
}

Result<void> giveMadeFileToFolderOwner(int fd, const std::string& path) {
  const Fd dir(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folder{};
  if (!dir || ::fstat(dir.get(), &folder) != 0) return {};
  return giveTo(fd, dir.get(), lastName(path), path, folder);
}

Result<HeldFolder> openFolderIn(const std::filesystem::path& home, std::string_view relative, mode_t mode) {
  return std::move(*TRY(walkFolders(home, relative, mode)));
}

Result<HeldFolder> openFolderIn(const HeldFolder& folder, std::string_view name, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos)
    return Error{EINVAL, "open " + (folder.path / std::string(name)).string() + ": not a name of a folder in " + folder.name};
  return std::move(*TRY(enterFolder(folder, name, mode)));
}

Result<std::optional<HeldFolder>> existingFolderIn(const std::filesystem::path& home, std::string_view relative) {
  return walkFolders(home, relative, std::nullopt);
}

Result<void> forEachEntry(const HeldFolder& folder, const std::function<void(const std::string&)>& visit) {
  Fd listing(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return sysError("open " + folder.path.string());
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return sysError("open " + folder.path.string());
  listing.release();  // the listing owns it now
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") visit(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return sysError("read " + folder.path.string(), err);
  return {};
}

Result<Fd> createInFolder(const HeldFolder& folder, std::string_view name, int flags, mode_t mode) {
  return createAt(folder.fd.get(), std::string(name), (folder.path / std::string(name)).string(), flags, mode);
}

Result<Fd> openOrCreateInFolder(const HeldFolder& folder, std::string_view name, int flags, mode_t mode) {
  return openOrCreateAt(folder.fd.get(), std::string(name), (folder.path / std::string(name)).string(), flags, mode,
                        "regular file");
}

Result<std::optional<Fd>> openInFolder(const HeldFolder& folder, std::string_view name, int flags) {
  return openExisting(folder.fd.get(), std::string(name), (folder.path / std::string(name)).string(), flags,
                      "regular file");
}

Result<Fd> openLockFile(const std::string& path, mode_t mode) {
  const Fd dir = TRY(holdFolderOf(path));
  return openOrCreateAt(dir.get(), lastName(path), path, O_RDWR | O_CLOEXEC, mode, "lock file");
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
