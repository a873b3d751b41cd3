// Who a program acts as in its program folder. A program that root starts on a folder that belongs to
// another account (the service's, which whoever takes over the network-facing server holds) takes that
// account's uid, gid and groups before it opens anything there: a link, a folder or a program that the
// account planted then reaches only what the account may reach itself, and nothing of it runs as root.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kestrova {

// An account as the system's account look-up gives it (getpwuid_r, getgrouplist: /etc/passwd and
// /etc/group, and any name service the system uses, such as LDAP or sssd).
struct Account {
  uid_t uid{};
  gid_t gid{};                // its primary group (the folder's group when no name service knows the uid)
  std::vector<gid_t> groups;  // its primary group, then every group that names it a member
  std::string name;           // "uid N" when no name service knows the uid
  bool known{};               // a name service knows the uid: runuser takes its name
};

// The account of `uid`; `fallbackGid` stands for its primary group when no name service knows the uid.
Account accountOf(uid_t uid, gid_t fallbackGid);
// The name the system's group look-up gives `gid`, else "gid N".
std::string groupNameOf(gid_t gid);

// The command root types to run `command` (a shell's text) as the account: "setsid -w runuser -u
// kestrova -- COMMAND </dev/null"; for a uid that no name service knows, which runuser cannot take,
// "setsid -w setpriv --reuid=N --regid=G --clear-groups -- COMMAND </dev/null". In a session of its own
// and without root's terminal as its input, so that nothing the account runs can push a line into
// root's shell or read what root types.
std::string commandAs(const Account& account, std::string_view command);

// The account a program of this process should act as in `folder`: the folder's owner, when this process
// runs as root and the folder belongs to another account; nothing when it runs as another user, or the
// folder is root's. A folder that does not exist yet counts as its nearest existing parent (a command
// that makes it).
Result<std::optional<Account>> accountOfFolder(const std::string& folder);

// Whether the right to listen on the low ports stays (the server's inputs: 25, 161, 162 and 514).
enum class LowPorts { Drop, Keep };

// For good: the account's groups, gid and uid, real, effective and saved alike, so that nothing gives
// root back; with LowPorts::Keep only CAP_NET_BIND_SERVICE stays of root's rights.
Result<void> becomeAccount(const Account& account, LowPorts lowPorts = LowPorts::Drop);
// What becomeAccount gives up of a terminal first, while still root: the controlling terminal (a
// process of the account that held it could push a line into root's shell; in a foreground run the
// process stays in the terminal's foreground group, so Ctrl-C still reaches it, while the leader of the
// terminal's session gives the terminal up for the whole session, and Ctrl-C and the terminal's close
// reach it no more); standard input from a terminal becomes /dev/null; standard output and error on a
// terminal are opened anew on it for writing alone, so that no key can be read through them.
Result<void> leaveTerminal();

// For a user other than root: whether it may enter `folder` (or, when that is not made yet, its nearest
// existing parent) and every folder above it. When one of them shuts it out, the error names that
// folder, its owner, and the command to run instead: "... run this program as kestrova or as root (as
// root: setsid -w runuser -u kestrova -- <command> </dev/null)", as commandAs gives it. Nothing is
// checked for root.
Result<void> mayEnterFolder(const std::string& folder, std::string_view command);

// The start of a program that root may run on its folder: becomes the owner of `folder` as above (and
// nothing else changes). When that cannot be done, the error names the command to run instead, as
// commandAs gives it. Run by another user, it only checks that the user may enter the
// folder (mayEnterFolder).
Result<void> actAsFolderOwner(const std::string& folder, std::string_view command, LowPorts lowPorts = LowPorts::Drop);

// This program's command line for a shell, for such a refusal: the running executable's path, then the
// arguments, each quoted where a shell would read it otherwise.
std::string thisCommand(int argc, const char* const* argv);

// For a while: the account's effective ids and groups, root kept to come back (KestrovaUpg, the server's
// "-install": root for the service manager and the programs' folder, the account in the data folder).
// It begins for every thread of the process (which must all run as root then), and its end gives root's
// own ids and groups back to the thread that ends it only: a thread that works in the data folder meanwhile
// never becomes root again.
class ActingAs {
 public:
  static Result<ActingAs> begin(const Account& account);
  ActingAs(ActingAs&& other) noexcept
      : active_(std::exchange(other.active_, false)), rootGroups_(std::move(other.rootGroups_)) {}
  ActingAs& operator=(ActingAs&&) = delete;
  ActingAs(const ActingAs&) = delete;
  ~ActingAs();

 private:
  explicit ActingAs(std::vector<gid_t> rootGroups) : active_(true), rootGroups_(std::move(rootGroups)) {}
  bool active_{};
  std::vector<gid_t> rootGroups_;
};

// As actAsFolderOwner, for a while: nothing when there is no account to act as.
Result<std::optional<ActingAs>> actingAsFolderOwner(const std::string& folder);

// Root for the scope of a step that needs it (a call of the service manager, a file of the programs'
// folder) while the process acts as an account; the account's ids and groups come back at its end.
// Root is taken for the calling thread only (the kernel's credentials are each thread's; the C library's
// set*id calls would change every thread's): no other thread of the process works as root meanwhile,
// whatever threads run (a database's, a window system's). A process started from within the scope (the
// service manager, "-install_noMsg") starts as root. Nothing in a thread that does not act so (its real
// uid is not root's, or it runs as root already).
class AsRoot {
 public:
  AsRoot();
  AsRoot(const AsRoot&) = delete;
  AsRoot& operator=(const AsRoot&) = delete;
  ~AsRoot();

 private:
  bool switched_{};
  uid_t uid_{};
  gid_t gid_{};
  std::vector<gid_t> groups_;
};

// Whether the path and every folder above it may be changed by no one but root: each is root's, and none
// is writable by its group or by others (a sticky folder of root's, such as /tmp, may be: there no one but
// root renames root's entries). What is not so, in words ("/opt/kestrova belongs to kestrova"); nothing
// when all is root's. For the programs root runs.
std::optional<std::string> notRootsAlone(const std::string& path);

}  // namespace kestrova
