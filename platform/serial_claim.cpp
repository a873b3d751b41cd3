#include "platform/serial_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/fd.h"
#include "platform/syserror.h"

namespace kestrova {
namespace {

constexpr const char* kDefaultLockFolder = "/run/lock";
constexpr int kUnix98PtyMajorFirst = 136;
constexpr int kUnix98PtyMajorLast = 143;
constexpr int kPtyMinorsPerMajor = 256;
constexpr int kLockAttempts = 3;

std::string lastName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// Up to `limit` bytes of a small file; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string text(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd.get(), text.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// The PID a lock file names; nothing when the file is missing or names none.
std::optional<pid_t> lockFilePid(const std::string& lockFile) {
  const std::optional<std::string> text = readSmallFile(lockFile, 64);
  if (!text) return std::nullopt;
  // The binary form: the 4 bytes of the PID, whose high byte is 0 (a PID stays below 2^22).
  if (text->size() == sizeof(std::int32_t) && text->find('\0') != std::string::npos) {
    std::int32_t pid = 0;
    std::memcpy(&pid, text->data(), sizeof pid);
    return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
  }
  const size_t from = text->find_first_not_of(" \t");
  if (from != std::string::npos && (*text)[from] >= '0' && (*text)[from] <= '9') {
    long pid = 0;
    const auto [end, ec] = std::from_chars(text->data() + from, text->data() + text->size(), pid);
    (void)end;
    if (ec == std::errc() && pid > 0 && pid <= INT_MAX) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The lock file of this process for `lockFile`, written beside it and linked into place, so that no
// other program ever reads a half-written one. EEXIST: someone holds the name.
Result<void> createLockFile(const std::string& lockFile) {
  const std::string folder = lockFile.substr(0, lockFile.find_last_of('/'));
  std::string temp = folder + "/.kestrova-LCK.XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return sysError("mkostemp " + temp, errno);
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::fchmod(fd.get(), 0644) == 0 && ::write(fd.get(), text, static_cast<size_t>(length)) == length;
  const int writeErrno = errno;
  fd.reset();
  if (!written) {
    ::unlink(temp.c_str());
    return sysError("write " + temp, writeErrno);
  }
  const int linked = ::link(temp.c_str(), lockFile.c_str());
  const int linkErrno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) return sysError("link " + lockFile, linkErrno);
  return {};
}

struct PtyIdentity {
  dev_t devpts{};  // the devpts instance the slave lives in
  int index{};     // its number, /dev/pts/<index>
};

std::optional<PtyIdentity> ptyIdentity(const struct stat& st) {
  const auto major = static_cast<int>(::major(st.st_rdev));
  if (major < kUnix98PtyMajorFirst || major > kUnix98PtyMajorLast) return std::nullopt;
  return PtyIdentity{st.st_dev, (major - kUnix98PtyMajorFirst) * kPtyMinorsPerMajor + static_cast<int>(::minor(st.st_rdev))};
}

// The pseudo-terminal number a master descriptor of another process stands for (its fdinfo).
std::optional<int> masterIndex(const std::string& fdinfo) {
  const std::optional<std::string> text = readSmallFile(fdinfo, 512);
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "tty-index:";
  const size_t at = text->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = text->find_first_not_of(" \t", at + kKey.size());
  if (from == std::string::npos) return std::nullopt;
  int index = 0;
  const auto [end, ec] = std::from_chars(text->data() + from, text->data() + text->size(), index);
  (void)end;
  if (ec != std::errc()) return std::nullopt;
  return index;
}

bool allDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// Whether process `pid` has the device open, and whether it holds the master side of it.
struct ProcessUse {
  bool device{};
  bool master{};
};
ProcessUse useOfDevice(const std::string& pid, const struct stat& device, const std::optional<PtyIdentity>& pty) {
  ProcessUse use;
  const std::string fdFolder = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fdFolder.c_str());
  if (dir == nullptr) return use;  // gone, or not ours to read
  const int folder = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!allDigits(e->d_name)) continue;
    char link[PATH_MAX];
    const ssize_t n = ::readlinkat(folder, e->d_name, link, sizeof link - 1);
    // Sockets, pipes and anonymous inodes name no path; only paths can be the device.
    if (n <= 0 || link[0] != '/') continue;
    link[n] = '\0';
    const std::string_view target(link, static_cast<size_t>(n));
    if (pty && (target == "/dev/ptmx" || target.ends_with("/pts/ptmx"))) {
      if (masterIndex("/proc/" + pid + "/fdinfo/" + e->d_name) == pty->index) use.master = true;
      continue;
    }
    // Without a sync, so that a file on a network file system that does not answer holds nothing up.
    struct statx st {};
    if (::statx(folder, e->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) continue;
    if (!S_ISCHR(st.stx_mode)) continue;
    if (::makedev(st.stx_rdev_major, st.stx_rdev_minor) != device.st_rdev) continue;
    if (pty && ::makedev(st.stx_dev_major, st.stx_dev_minor) != pty->devpts) continue;
    use.device = true;
  }
  ::closedir(dir);
  return use;
}

}  // namespace

std::string serialLockFolder() {
  if (const char* env = std::getenv("KESTROVA_LOCK_DIR"); env != nullptr && *env != '\0') return env;
  return kDefaultLockFolder;
}

std::string serialLockFileName(const std::string& devicePath) { return "LCK.." + lastName(resolved(devicePath)); }

std::optional<pid_t> liveLockHolder(const std::string& lockFile) {
  const std::optional<pid_t> pid = lockFilePid(lockFile);
  if (!pid || *pid == ::getpid() || !processRuns(*pid)) return std::nullopt;
  return pid;
}

std::optional<pid_t> otherProcessWithDevice(int fd) {
  struct stat device {};
  if (::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return std::nullopt;
  const std::optional<PtyIdentity> pty = ptyIdentity(device);
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<pid_t> holder;
  while (const dirent* e = ::readdir(proc)) {
    if (!allDigits(e->d_name) || self == e->d_name) continue;
    const ProcessUse use = useOfDevice(e->d_name, device, pty);
    if (use.device && !use.master) {
      holder = static_cast<pid_t>(std::atoi(e->d_name));
      break;
    }
  }
  ::closedir(proc);
  return holder;
}

SerialClaim::SerialClaim(SerialClaim&& other) noexcept
    : lockPath_(std::exchange(other.lockPath_, {})), exclusiveFd_(std::exchange(other.exclusiveFd_, -1)) {}

SerialClaim& SerialClaim::operator=(SerialClaim&& other) noexcept {
  if (this != &other) {
    release();
    lockPath_ = std::exchange(other.lockPath_, {});
    exclusiveFd_ = std::exchange(other.exclusiveFd_, -1);
  }
  return *this;
}

Result<SerialClaim> SerialClaim::lockFile(const std::string& devicePath) {
  const std::string folder = serialLockFolder();
  const std::string lockFile = folder + "/" + serialLockFileName(devicePath);
  // Another program may lock the device under the name it was given (a link such as /dev/modem).
  const std::string givenName = folder + "/LCK.." + lastName(devicePath);
  const auto busy = [&](pid_t pid, const std::string& file) {
    return Error{EBUSY, "open " + devicePath + ": the port is in use by process " + std::to_string(pid) + " (" + file + ")"};
  };
  if (givenName != lockFile) {
    if (const auto pid = liveLockHolder(givenName)) return busy(*pid, givenName);
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (const auto pid = liveLockHolder(lockFile)) return busy(*pid, lockFile);
    if (lockFilePid(lockFile) == ::getpid()) return SerialClaim{};
    // What stands there now names no running process: replace it.
    if (::unlink(lockFile.c_str()) != 0 && errno != ENOENT) return SerialClaim{};
    const Result<void> created = createLockFile(lockFile);
    if (created.ok()) {
      SerialClaim claim;
      claim.lockPath_ = lockFile;
      return claim;
    }
    if (created.error().number != EEXIST) return SerialClaim{};  // a folder we may not write: no lock file
  }
  return Error{EBUSY, "open " + devicePath + ": the lock file " + lockFile + " keeps changing"};
}

Result<void> SerialClaim::exclusive(int fd, const std::string& devicePath) {
  if (::ioctl(fd, TIOCEXCL) != 0) return sysError("ioctl(TIOCEXCL) " + devicePath, errno);
  if (const auto pid = otherProcessWithDevice(fd)) {
    (void)::ioctl(fd, TIOCNXCL);
    return Error{EBUSY, "open " + devicePath + ": the port is open in process " + std::to_string(*pid)};
  }
  exclusiveFd_ = fd;
  return {};
}

void SerialClaim::release() {
  if (exclusiveFd_ >= 0) (void)::ioctl(std::exchange(exclusiveFd_, -1), TIOCNXCL);
  if (!lockPath_.empty()) {
    if (lockFilePid(lockPath_) == ::getpid()) ::unlink(lockPath_.c_str());
    lockPath_.clear();
  }
}

}  // namespace kestrova
