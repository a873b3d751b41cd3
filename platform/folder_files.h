// Files a program makes in a program folder belong to the folder's owner, the account the service runs
// as. Run by root (or with CAP_CHOWN), a program gives a file or folder it makes there the folder's owner
// and group on its descriptor, right when it made it; run by another user, who may not give them, it
// makes nothing there and names the account to run it as. What exists keeps its owner; an open that its
// rights refuse says whose the file and the folder are and what to do.
#pragma once

#include <sys/types.h>

#include <filesystem>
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
// Opens `path` with `flags` (O_CREAT left out) when it exists, as it is; else makes it as createInFolder
// does (one that another program makes meanwhile is opened). An open refused for want of rights
// (EACCES, EPERM) says whose the file and its folder are and what to do.
Result<Fd> openOrCreateInFolder(const std::string& path, int flags, mode_t mode);
// Gives a file or folder this program has just made (open as `fd`) the owner and group of the folder it
// lies in, as createInFolder does; one this program may not give away is removed and refused (EPERM).
// For a maker that creates it itself (mkstemp).
Result<void> giveMadeFileToFolderOwner(int fd, const std::string& path);
// Makes the folder `path` (with `mode`) as createInFolder makes a file; false when it exists already.
Result<bool> makeFolderInFolder(const std::string& path, mode_t mode = 0755);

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
