// Files a program makes in a program folder belong to the folder's owner, the account the service runs
// as. Run by root (or with CAP_CHOWN), a program gives a file or folder it makes there the folder's owner
// and group on its descriptor, right when it made it; run by another user, who may not give them, it
// makes nothing there and names the account to run it as. What exists keeps its owner; an open that its
// rights refuse says whose the file and the folder are and what to do. The folders of a program folder
// and the lock files in it are taken only as what they must be (a folder, a regular file), never through
// a link.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/fd.h"
#include "platform/result.h"

namespace kestrova {

// The owner and group of a folder, by number and name.
struct FolderOwner {
  uid_t uid{};
  gid_t gid{};
  std::string user;   // the name /etc/passwd gives it, else "uid N"
  std::string group;  // the name /etc/group gives it, else "gid N"
};
// The owner of `folder`. The names come from /etc/passwd and /etc/group themselves, never through a
// name service that may wait on a peer (the server's loop asks too).
Result<FolderOwner> folderOwner(const std::filesystem::path& folder);

// Makes the file `path`, opened with `flags` | O_CREAT | O_EXCL and `mode`, as the file of its folder's
// owner: given that owner and group when this program runs as another user and may give them; refused
// (EPERM, naming the account) before anything is made when it may not. EEXIST when an entry lies there
// already (it is not touched).
Result<Fd> createInFolder(const std::string& path, int flags, mode_t mode);
// Opens `path` with `flags` (O_CREAT left out) when it exists, else makes it as createInFolder does (one
// that another program makes meanwhile is opened). What exists is opened without following a link,
// without blocking on a named pipe and without becoming a controlling terminal, and taken only when it
// is a regular file: else "open PATH: a symbolic link, not a regular file" (the open's errno, or EINVAL
// for what opened). An open refused for want of rights (EACCES, EPERM) says whose the file and its folder
// are and what to do.
Result<Fd> openOrCreateInFolder(const std::string& path, int flags, mode_t mode);
// Gives a file or folder this program has just made (open as `fd`) the owner and group of the folder it
// lies in, as createInFolder does; one this program may not give away is removed and refused (EPERM).
// For a maker that creates it itself (mkstemp).
Result<void> giveMadeFileToFolderOwner(int fd, const std::string& path);

// ---- Folders of the program folder ----
// The service's account owns the program folder, and whoever holds that account may put a link, or
// anything else, where a folder of it belongs. The folders a program makes or enters there (Backup and
// the folders in it, Web, Debug, ExecProg, mibfiles) are taken name by name from the program folder
// down, each opened without following a link: a link, or anything else that is no folder, is refused
// and named, never followed. The program folder itself, and what lies above it, is the installation's
// and is taken as it is.

// A folder held by a descriptor: what is made, opened or moved in it by name goes relative to that
// descriptor, so that the folder cannot be swapped for a link between its check and that use.
struct HeldFolder {
  Fd fd;
  std::filesystem::path path;  // where it lies
  std::string name;            // its names below the program folder ("Backup/discarded-..."), for messages
  bool made{};                 // this call made it (its last name)
};

// The folder `relative` of the program folder `home` (names between "/" or "\": "Debug",
// "Backup/discarded-..."; none: the program folder itself), each missing name made with `mode` as its
// folder's owner's, as createInFolder makes a file (refused, naming the account, where this program may
// not give it). A name that is no folder is refused with ENOTDIR: "Backup is a symbolic link, not a
// folder: ...".
Result<HeldFolder> openFolderIn(const std::filesystem::path& home, std::string_view relative, mode_t mode = 0755);
// The folder `name` of a held folder, made when missing, as openFolderIn.
Result<HeldFolder> openFolderIn(const HeldFolder& folder, std::string_view name, mode_t mode = 0755);
// The folder `relative` of `home` taken as openFolderIn takes it, without making anything: nothing
// where a name is missing.
Result<std::optional<HeldFolder>> existingFolderIn(const std::filesystem::path& home, std::string_view relative);
// Calls `visit` with each name in a held folder ("." and ".." left out), as the folder lists them.
Result<void> forEachEntry(const HeldFolder& folder, const std::function<void(const std::string&)>& visit);
// The file `name` of a held folder, made or opened as createInFolder and openOrCreateInFolder make and
// open a file.
Result<Fd> createInFolder(const HeldFolder& folder, std::string_view name, int flags, mode_t mode);
Result<Fd> openOrCreateInFolder(const HeldFolder& folder, std::string_view name, int flags, mode_t mode);
// The existing file `name` of a held folder, opened as openOrCreateInFolder opens what exists; nothing
// when there is none.
Result<std::optional<Fd>> openInFolder(const HeldFolder& folder, std::string_view name, int flags);

// ---- Lock files ----
// The lock file `path` opened for reading and writing, made with `mode` when missing, as
// openOrCreateInFolder opens a file: a regular file only, so that a program run by root locks no file
// that a link in the folder names and waits on no named pipe put in its place. Anything else is refused
// and named: "open /opt/kestrova/Event.log.lock: a symbolic link, not a lock file".
Result<Fd> openLockFile(const std::string& path, mode_t mode);

// What keeps the owner of the folder of `path` (the service's account) from opening the existing file
// `path` for reading (and writing with `write`), in words that say what to do: "Event.log.lock belongs to
// root, not to kestrova, the owner of the folder /opt/kestrova, which may not write it: chown
// kestrova:kestrova /opt/kestrova/Event.log.lock". Nothing when that owner may, or nothing lies there.
std::optional<std::string> keptFromFolderOwner(const std::string& path, bool write);
// The words that follow an open of `path` that its rights refused (EACCES, EPERM): "; it belongs to
// root, not to kestrova, the owner of its folder: chown kestrova:kestrova PATH", or, when the file (or
// its folder) is the owner's and this program runs as another user, "; its folder belongs to kestrova:
// run this program as kestrova or as root". Empty when neither is so.
std::string accessHint(const std::string& path);

}  // namespace kestrova
