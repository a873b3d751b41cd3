// Other users of a serial device, for the tests of who may open a port: a process that has the device
// open without any lock (a `sleep` with the device as its standard input, as a terminal program or
// socat would hold it), a process to name in a lock file, and a lock folder of one test's own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>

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

// KESTROVA_LOCK_DIR points to a fresh folder while this lives (and back to what it was afterwards).
class LockFolder {
 public:
  LockFolder() {
    if (const char* was = std::getenv("KESTROVA_LOCK_DIR")) previous_ = was;
    ::setenv("KESTROVA_LOCK_DIR", dir_.path().c_str(), 1);
  }
  ~LockFolder() {
    if (previous_) ::setenv("KESTROVA_LOCK_DIR", previous_->c_str(), 1);
    else ::unsetenv("KESTROVA_LOCK_DIR");
  }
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
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace kestrova
