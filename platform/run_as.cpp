#include "platform/run_as.h"

#include <fcntl.h>
#include <grp.h>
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
#include <filesystem>
#include <fstream>

#include "platform/fd.h"
#include "platform/syserror.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// The fields of the lines of an account file (/etc/passwd, /etc/group).
std::vector<std::vector<std::string>> accountLines(const char* file) {
  std::ifstream in(file);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::string_view rest = line;
    for (;;) {
      const auto colon = rest.find(':');
      fields.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (fields.size() >= 4 && !fields[0].empty()) lines.push_back(std::move(fields));
  }
  return lines;
}

std::optional<unsigned long> number(const std::string& text) {
  if (text.empty() || text.size() > 10 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoul(text);
}

bool namesMember(std::string_view members, std::string_view name) {
  while (!members.empty()) {
    const auto comma = members.find(',');
    if (members.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    members.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Account accountOf(uid_t uid, gid_t fallbackGid) {
  Account account{uid, fallbackGid, {}, "uid " + std::to_string(uid)};
  for (const auto& f : accountLines("/etc/passwd")) {
    if (number(f[2]) != uid) continue;
    account.name = f[0];
    if (const auto gid = number(f[3])) account.gid = static_cast<gid_t>(*gid);
    break;
  }
  account.groups.push_back(account.gid);
  if (account.name.starts_with("uid ")) return account;
  for (const auto& f : accountLines("/etc/group")) {
    const auto gid = number(f[2]);
    if (gid && namesMember(f[3], account.name) && std::ranges::find(account.groups, *gid) == account.groups.end())
      account.groups.push_back(static_cast<gid_t>(*gid));
  }
  return account;
}

std::string groupNameOf(gid_t gid) {
  for (const auto& f : accountLines("/etc/group"))
    if (number(f[2]) == gid) return f[0];
  return "gid " + std::to_string(gid);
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

Result<void> actAsFolderOwner(const std::string& folder, std::string_view command, LowPorts lowPorts) {
  const std::optional<Account> account = TRY(accountOfFolder(folder));
  if (!account) return {};
  if (const Result<void> became = becomeAccount(*account, lowPorts); !became.ok())
    return Error{became.error().number, "Run as root on " + folder + ", which belongs to " + account->name +
                                            ", this program acts as " + account->name + " there, and cannot (" +
                                            became.error().description + "): run it as " + account->name +
                                            ": runuser -u " + account->name + " -- " + std::string(command)};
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
  std::vector<gid_t> rootGroups = currentGroups();
  if (::setgroups(account.groups.size(), account.groups.data()) != 0) return sysError("setgroups");
  if (::setresgid(static_cast<gid_t>(-1), account.gid, static_cast<gid_t>(-1)) != 0 ||
      ::setresuid(static_cast<uid_t>(-1), account.uid, static_cast<uid_t>(-1)) != 0) {
    const Error e = sysError("acting as " + account.name);
    (void)::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1));
    (void)::setgroups(rootGroups.size(), rootGroups.data());
    return e;
  }
  return ActingAs(std::move(rootGroups));
}

ActingAs::~ActingAs() {
  if (!active_) return;
  (void)::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
  (void)::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1));
  (void)::setgroups(rootGroups_.size(), rootGroups_.data());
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
  if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) return;
  switched_ = true;
  const gid_t root = 0;
  (void)::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1));
  (void)::setgroups(1, &root);
}

AsRoot::~AsRoot() {
  if (!switched_) return;
  (void)::setgroups(groups_.size(), groups_.data());
  (void)::setresgid(static_cast<gid_t>(-1), gid_, static_cast<gid_t>(-1));
  (void)::setresuid(static_cast<uid_t>(-1), uid_, static_cast<uid_t>(-1));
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
