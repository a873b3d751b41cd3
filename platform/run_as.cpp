#include "platform/run_as.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/fd.h"
#include "platform/syserror.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// A buffer for the reentrant look-ups, grown while they answer ERANGE (up to 1 MiB: an entry of a name
// service with thousands of members).
constexpr std::size_t kLookUpBufferStart = 16384;
constexpr std::size_t kLookUpBufferLimit = std::size_t{1} << 20;

// The entry that a reentrant look-up (`lookUp(entry, buffer, size, &found)`, as getpwuid_r) finds, its
// strings in `buffer`, which grows while it answers ERANGE; nullptr when it finds none or fails.
template <class Entry, class LookUp>
Entry* lookUpEntry(Entry& entry, std::vector<char>& buffer, LookUp lookUp) {
  buffer.resize(kLookUpBufferStart);
  for (;;) {
    Entry* found = nullptr;
    const int err = lookUp(&entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < kLookUpBufferLimit) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return err == 0 ? found : nullptr;
  }
}

// The passwd entry of `uid` through the system's look-up (/etc/passwd and any name service), or nothing.
std::optional<std::pair<std::string, gid_t>> passwdEntry(uid_t uid) {
  struct passwd pw{};
  std::vector<char> buffer;
  const passwd* found = lookUpEntry(pw, buffer, [uid](passwd* e, char* b, std::size_t n, passwd** f) {
    return ::getpwuid_r(uid, e, b, n, f);
  });
  if (found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') return std::nullopt;
  return std::pair<std::string, gid_t>{found->pw_name, found->pw_gid};
}

// The groups of the account `name` (`gid` first), through the system's look-up.
std::vector<gid_t> groupsOf(const std::string& name, gid_t gid) {
  constexpr int kMostGroups = 65536;  // the kernel's NGROUPS_MAX
  int n = 64;
  std::vector<gid_t> groups;
  for (int tries = 0; tries < 16; ++tries) {
    groups.resize(static_cast<std::size_t>(n));
    int asked = n;
    if (::getgrouplist(name.c_str(), gid, groups.data(), &asked) >= 0) {
      groups.resize(static_cast<std::size_t>(asked));
      break;
    }
    groups.clear();
    if (asked <= n) n *= 2;  // said too few, without the number
    else n = asked;
    if (n > kMostGroups) break;
  }
  if (std::ranges::find(groups, gid) == groups.end()) groups.insert(groups.begin(), gid);
  return groups;
}

}  // namespace

Account accountOf(uid_t uid, gid_t fallbackGid) {
  Account account{uid, fallbackGid, {}, "uid " + std::to_string(uid), false};
  const auto entry = passwdEntry(uid);
  if (!entry) {
    account.groups.push_back(account.gid);
    return account;
  }
  account.name = entry->first;
  account.gid = entry->second;
  account.known = true;
  account.groups = groupsOf(account.name, account.gid);
  return account;
}

std::string groupNameOf(gid_t gid) {
  struct group gr{};
  std::vector<char> buffer;
  const group* found = lookUpEntry(gr, buffer, [gid](group* e, char* b, std::size_t n, group** f) {
    return ::getgrgid_r(gid, e, b, n, f);
  });
  if (found == nullptr || found->gr_name == nullptr || *found->gr_name == '\0') return "gid " + std::to_string(gid);
  return found->gr_name;
}

std::string commandAs(const Account& account, std::string_view command) {
  // Typed by root on a terminal: in a session of its own (no controlling terminal to push a line into
  // root's shell), standard input not root's terminal.
  const std::string as = account.known ? "runuser -u " + account.name
                                       : "setpriv --reuid=" + std::to_string(account.uid) +
                                             " --regid=" + std::to_string(account.gid) + " --clear-groups";
  return "setsid -w " + as + " -- " + std::string(command) + " </dev/null";
}

namespace {

std::vector<gid_t> currentGroups() {
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
  if (n > 0) groups.resize(static_cast<std::size_t>(std::max(::getgroups(n, groups.data()), 0)));
  return groups;
}

// Only CAP_NET_BIND_SERVICE, effective and permitted.
Result<void> keepOnlyLowPorts() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  data[0].effective = data[0].permitted = 1U << CAP_NET_BIND_SERVICE;
  if (::syscall(SYS_capset, &header, data) != 0) return sysError("capset");
  return {};
}

// The calling thread's ids and groups alone, through the system calls themselves: the C library's
// set*id calls apply the change to every thread of the process.
#ifdef SYS_setresuid32
constexpr long kSetresuid = SYS_setresuid32, kSetresgid = SYS_setresgid32, kSetgroups = SYS_setgroups32;
#else
constexpr long kSetresuid = SYS_setresuid, kSetresgid = SYS_setresgid, kSetgroups = SYS_setgroups;
#endif
constexpr uid_t kUnchangedUid = static_cast<uid_t>(-1);
constexpr gid_t kUnchangedGid = static_cast<gid_t>(-1);
bool threadEffectiveUid(uid_t uid) { return ::syscall(kSetresuid, kUnchangedUid, uid, kUnchangedUid) == 0; }
bool threadEffectiveGid(gid_t gid) { return ::syscall(kSetresgid, kUnchangedGid, gid, kUnchangedGid) == 0; }
bool threadGroups(const std::vector<gid_t>& groups) { return ::syscall(kSetgroups, groups.size(), groups.data()) == 0; }

// A thread of this process, other than the calling one, whose effective uid is not root's ("thread 4711
// acts as uid 65534"); nothing when every other thread runs as root (the C library's set*id calls then
// succeed or fail in every thread alike; a thread that succeeded where another failed would end the
// process). Read from /proc/self/task.
std::optional<std::string> threadNotRoot() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string tid = it->path().filename().string();
    if (tid == self) continue;
    std::ifstream status(it->path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream ids(line.substr(4));
      unsigned long real = 0, effective = 0;
      if (ids >> real >> effective && effective != 0)
        return "thread " + tid + " acts as uid " + std::to_string(effective);
      break;
    }
  }
  return std::nullopt;
}

std::string what(const std::string& path, const struct stat& st) {
  if (st.st_uid != 0) {
    const Account owner = accountOf(st.st_uid, st.st_gid);
    return path + " belongs to " + owner.name;
  }
  return path + " may be written by " + ((st.st_mode & S_IWOTH) != 0 ? "everyone" : "its group");
}

}  // namespace

Result<std::optional<Account>> accountOfFolder(const std::string& folder) {
  if (::geteuid() != 0) return std::optional<Account>{};
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec);
  if (ec) return Error{ec.value(), "the folder " + folder + ": " + ec.message()};
  struct stat st{};
  // A name not made yet, or under a file (a mistyped path): the command that makes it says what is wrong.
  while (::stat(at.c_str(), &st) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return sysError("stat " + at.string());
    at = at.parent_path();
  }
  if (st.st_uid == 0) return std::optional<Account>{};
  return std::optional<Account>{accountOf(st.st_uid, st.st_gid)};
}

namespace {

// Gives up `fd`'s terminal as this process's controlling terminal; ENOTTY when it is not that. The
// leader of the terminal's session gives it up for the whole session, which sends SIGHUP and SIGCONT to
// the terminal's foreground group, its own among them: SIGHUP is ignored meanwhile (and one held
// pending by a blocked mask dropped), so that it does not end this process.
int giveUpControllingTerminal(int fd) {
  if (::getsid(0) != ::getpid()) return ::ioctl(fd, TIOCNOTTY) == 0 ? 0 : errno;
  struct sigaction ignore{};
  struct sigaction before{};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGHUP, &ignore, &before) != 0) return errno;
  const int result = ::ioctl(fd, TIOCNOTTY) == 0 ? 0 : errno;
  (void)::sigaction(SIGHUP, &ignore, nullptr);  // setting SIG_IGN drops a pending SIGHUP
  (void)::sigaction(SIGHUP, &before, nullptr);
  return result;
}

// Standard output or error `fd`, a terminal, opened anew on the same terminal for writing alone, in its
// place: what is written still shows, but nothing can be read through it, nor can it become a
// controlling terminal again. The master side of a pseudo-terminal (no one's keys) stays as it is.
Result<void> writeOnlyOnTerminal(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return sysError("fcntl " + std::to_string(fd));
  unsigned int pty = 0;
  if ((flags & O_ACCMODE) == O_WRONLY || ::ioctl(fd, TIOCGPTN, &pty) == 0) return {};
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Opened without waiting for a serial line's carrier, then blocking again as before.
  Fd reopened(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!reopened) return sysError("open " + path + " for writing");
  if (::fcntl(reopened.get(), F_SETFL, flags & ~O_ACCMODE) != 0) return sysError("fcntl " + path);
  if (::dup2(reopened.get(), fd) < 0) return sysError("dup2 " + path);
  return {};
}

}  // namespace

Result<void> leaveTerminal() {
  // The controlling terminal, through /dev/tty (the way to it that needs no descriptor), else through
  // a terminal among the standard descriptors.
  int given = ENXIO;
  if (Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)); tty) {
    given = giveUpControllingTerminal(tty.get());
  } else if (errno != ENXIO) {
    for (int fd = 0; fd <= 2 && given != 0; ++fd)
      if (::isatty(fd) == 1) given = giveUpControllingTerminal(fd);
  }
  if (given != 0 && given != ENXIO && given != ENOTTY) return sysError("ioctl TIOCNOTTY", given);
  if (const Fd still(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)); still)
    return Error{EPERM, "the controlling terminal could not be given up (/dev/tty still opens)"};

  if (::isatty(STDIN_FILENO) == 1) {
    const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null || ::dup2(null.get(), STDIN_FILENO) < 0) return sysError("standard input from /dev/null");
  }
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (::isatty(fd) == 1) TRY(writeOnlyOnTerminal(fd));
  return {};
}

Result<void> becomeAccount(const Account& account, LowPorts lowPorts) {
  // Before the ids change: once the process is the account's, the account could use what it holds of
  // root's terminal (push a line into root's shell, read root's keys).
  TRY(leaveTerminal());
  if (::setgroups(account.groups.size(), account.groups.data()) != 0) return sysError("setgroups");
  if (::setresgid(account.gid, account.gid, account.gid) != 0) return sysError("setresgid");
  if (lowPorts == LowPorts::Keep && ::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) return sysError("prctl");
  if (::setresuid(account.uid, account.uid, account.uid) != 0) return sysError("setresuid");
  // The kernel makes a process that changed its ids non-dumpable, unless the machine's fs.suid_dumpable
  // says otherwise: the account must not trace what root started, whatever that setting.
  if (::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) != 0) return sysError("prctl PR_SET_DUMPABLE");
  if (lowPorts == LowPorts::Keep) {
    (void)::prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L);
    TRY(keepOnlyLowPorts());
  }
  // Root must be gone for good.
  if (::setresuid(0, 0, 0) == 0 || ::getuid() != account.uid || ::geteuid() != account.uid)
    return Error{EPERM, "root's rights are still held after setresuid"};
  return {};
}

Result<void> mayEnterFolder(const std::string& folder, std::string_view command) {
  if (::geteuid() == 0) return {};
  std::error_code ec;
  const fs::path target = fs::absolute(folder, ec);
  if (ec) return Error{ec.value(), "the folder " + folder + ": " + ec.message()};
  // From the top down: the first folder this user may not search shuts it out of everything below.
  fs::path at;
  for (const fs::path& part : target) {
    at /= part;
    struct stat st{};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;  // not made yet, or no folder: said later
    if (::faccessat(AT_FDCWD, at.c_str(), X_OK, AT_EACCESS) == 0) continue;
    if (errno != EACCES) return sysError("access " + at.string());
    const Account me = accountOf(::geteuid(), ::getegid());
    const Account owner = accountOf(st.st_uid, st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string text = me.name + " may not enter the folder " + at.string() + ", which belongs to " + owner.name +
                       " (mode " + mode + ", group " + groupNameOf(st.st_gid) + ")" +
                       (at == target ? std::string() : ", and so not " + target.string()) + ": ";
    if (st.st_uid == 0) return Error{EACCES, text + "run this program as root"};
    return Error{EACCES, text + "run this program as " + owner.name + " or as root (as root: " +
                             commandAs(owner, command) + ")"};
  }
  return {};
}

Result<void> actAsFolderOwner(const std::string& folder, std::string_view command, LowPorts lowPorts) {
  if (::geteuid() != 0) return mayEnterFolder(folder, command);
  const std::optional<Account> account = TRY(accountOfFolder(folder));
  if (!account) return {};
  if (const Result<void> became = becomeAccount(*account, lowPorts); !became.ok())
    return Error{became.error().number, "Run as root on " + folder + ", which belongs to " + account->name +
                                            ", this program acts as " + account->name + " there, and cannot (" +
                                            became.error().description + "): run it as " + account->name + ": " +
                                            commandAs(*account, command)};
  return {};
}

std::string thisCommand(int argc, const char* const* argv) {
  std::error_code ec;
  std::string text = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec || text.empty()) text = argc > 0 ? argv[0] : "";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool plain = !arg.empty() && std::ranges::all_of(arg, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
    });
    if (plain) {
      text += " " + std::string(arg);
      continue;
    }
    text += " '";
    for (const char c : arg) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += "'";
  }
  return text;
}

Result<ActingAs> ActingAs::begin(const Account& account) {
  if (::geteuid() != 0) return Error{EPERM, "acting as " + account.name + " needs root"};
  if (const auto other = threadNotRoot())
    return Error{EPERM,
                 "acting as " + account.name + " needs every thread of the process to run as root, and " + *other};
  std::vector<gid_t> rootGroups = currentGroups();
  // Every thread of the process, through the C library.
  if (::setgroups(account.groups.size(), account.groups.data()) != 0) return sysError("setgroups");
  if (::setresgid(kUnchangedGid, account.gid, kUnchangedGid) != 0 ||
      ::setresuid(kUnchangedUid, account.uid, kUnchangedUid) != 0) {
    const Error e = sysError("acting as " + account.name);
    (void)::setresgid(kUnchangedGid, 0, kUnchangedGid);
    (void)::setgroups(rootGroups.size(), rootGroups.data());
    return e;
  }
  return ActingAs(std::move(rootGroups));
}

ActingAs::~ActingAs() {
  if (!active_) return;
  // This thread alone: another one that works in the account's folder meanwhile stays the account.
  (void)threadEffectiveUid(0);
  (void)threadEffectiveGid(0);
  (void)threadGroups(rootGroups_);
}

Result<std::optional<ActingAs>> actingAsFolderOwner(const std::string& folder) {
  const std::optional<Account> account = TRY(accountOfFolder(folder));
  if (!account) return std::optional<ActingAs>{};
  return std::optional<ActingAs>{TRY(ActingAs::begin(*account))};
}

AsRoot::AsRoot() {
  if (::getuid() != 0 || ::geteuid() == 0) return;
  uid_ = ::geteuid();
  gid_ = ::getegid();
  groups_ = currentGroups();
  // This thread alone (the real uid, root's, allows it); its rights come with the effective uid 0.
  if (!threadEffectiveUid(0)) return;
  switched_ = true;
  (void)threadEffectiveGid(0);
  (void)threadGroups({0});
}

AsRoot::~AsRoot() {
  if (!switched_) return;
  (void)threadGroups(groups_);
  (void)threadEffectiveGid(gid_);
  (void)threadEffectiveUid(uid_);
}

std::optional<std::string> notRootsAlone(const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::absolute(path, ec);
  if (ec) return "the path " + path + " cannot be made absolute: " + ec.message();
  const fs::path real = fs::canonical(given, ec);
  if (ec) return "the path " + given.string() + " cannot be resolved: " + ec.message();
  // The path as given (whoever may replace a link on it) and the path it leads to.
  for (fs::path at : {given, real}) {
    for (;;) {
      struct stat st{};
      if (::lstat(at.c_str(), &st) != 0) return sysError("lstat " + at.string()).description;
      const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
      const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
      // A link's own mode says nothing: who may replace it is the owner of its folder, looked at next.
      if (st.st_uid != 0 || (othersWrite && !stickyFolder && !S_ISLNK(st.st_mode))) return what(at.string(), st);
      if (!at.has_relative_path()) break;
      at = at.parent_path();
    }
  }
  return std::nullopt;
}

}  // namespace kestrova
