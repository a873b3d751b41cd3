// Claiming a serial device for one user, the way other programs on the machine expect it: the UUCP
// lock file "LCK..<device>" (HDB form: the PID in ten ASCII digits and LF) in the lock folder, the
// tty's exclusive mode (TIOCEXCL), and the check that no other process has the device open (as fuser
// finds it through /proc). A lock file whose process no longer runs does not hold the device.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/result.h"

namespace kestrova {

// The folder of the lock files: $KESTROVA_LOCK_DIR when set and not empty, else /run/lock.
std::string serialLockFolder();

// "LCK.." and the last name of the device's path, links resolved ("LCK..ttyUSB0").
std::string serialLockFileName(const std::string& devicePath);

// The process named by a lock file when it runs and is not this one. The PID is read as ASCII digits
// (blanks before them allowed) or, in the older binary form, as the 4 bytes of the whole file;
// a missing or unreadable file, or one of a process that has ended, holds nothing.
std::optional<pid_t> liveLockHolder(const std::string& lockFile);

// A process other than this one that has the device of `fd` open. On a pseudo-terminal, a process
// that also holds its master side is the line's far end (a network bridge, a simulator) and does not
// count. Processes whose descriptors this one may not read (other users' when not root) are not seen.
std::optional<pid_t> otherProcessWithDevice(int fd);

// What one open port holds: its lock file and the exclusive mode of its tty, given back by release().
class SerialClaim {
 public:
  SerialClaim() = default;
  ~SerialClaim() { release(); }
  SerialClaim(SerialClaim&& other) noexcept;
  SerialClaim& operator=(SerialClaim&& other) noexcept;
  SerialClaim(const SerialClaim&) = delete;
  SerialClaim& operator=(const SerialClaim&) = delete;

  // Before the device is opened: takes the lock file of `devicePath` (a stale one is replaced); EBUSY
  // when a live process other than this one holds it under the device's name or the configured one.
  // A lock folder that cannot be written leaves the claim without a lock file, as does a lock file of
  // this process (another port object of it holds the device, which its flock shows).
  static Result<SerialClaim> lockFile(const std::string& devicePath);
  // With the device open on `fd`: exclusive mode on (no further open of the tty succeeds, root's
  // excepted), then EBUSY when another process has the device open.
  Result<void> exclusive(int fd, const std::string& devicePath);
  // Exclusive mode off and the lock file removed while it still names this process.
  void release();

  // The lock file this claim made; empty when it holds none.
  const std::string& lockPath() const { return lockPath_; }

 private:
  std::string lockPath_;
  int exclusiveFd_{-1};
};

}  // namespace kestrova
