// Other users of a serial device, for the tests of who may open a port: a process that has the device
// open without any lock (a `sleep` with the device as its standard input, as a terminal program or
// socat would hold it), a process to name in a lock file, and a lock folder of the test process's own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/serial_claim.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrova {

class DeviceHolder {
 public:
  // `sleep 600`, with `device` open (read and write, no controlling tty) as its standard input when
  // one is given. When the constructor returns, the device is open in the process (posix_spawn has
  // run the open before the program); pid() is 0 when it did not start.
  explicit DeviceHolder(const std::string& device = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!device.empty()) posix_spawn_file_actions_addopen(&actions, 0, device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DeviceHolder() { end(); }
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;

  pid_t pid() const { return pid_; }
  // Ends the process and reaps it: afterwards its PID names no running process.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_{};
};

namespace detail {
// The lock folder of this test process: a fresh folder inside the one the test environment names (or the
// temporary folder), named in KESTROVA_LOCK_DIR before main() begins, while no other thread can read the
// environment; removed at the process's end. No test changes the environment while others run.
struct ProcessLockFolder {
  std::optional<TempDir> dir;
  ProcessLockFolder() {
    const char* given = std::getenv("KESTROVA_LOCK_DIR");
    std::error_code ec;
    if (given != nullptr && *given != '\0' && std::filesystem::is_directory(given, ec)) dir.emplace(given);
    else dir.emplace();
    ::setenv("KESTROVA_LOCK_DIR", dir->path().c_str(), 1);
  }
};
inline ProcessLockFolder processLockFolder;
}  // namespace detail

// The lock folder of the test process (KESTROVA_LOCK_DIR, as the server's serial ports read it), empty
// when this is made and again when it goes.
class LockFolder {
 public:
  LockFolder() { empty(); }
  ~LockFolder() { empty(); }
  LockFolder(const LockFolder&) = delete;
  LockFolder& operator=(const LockFolder&) = delete;

  // The lock file of `device` ("LCK.." and its name).
  std::string lockFile(const std::string& device) const { return dir_.file(serialLockFileName(device)); }
  // Writes it in the HDB form, naming `pid`.
  void lock(const std::string& device, pid_t pid) const {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    dir_.write(serialLockFileName(device), text);
  }
  const TempDir& dir() const { return dir_; }

 private:
  void empty() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec))
      std::filesystem::remove_all(entry.path(), ec);
  }
  const TempDir& dir_ = *detail::processLockFolder.dir;
};

}  // namespace kestrova
