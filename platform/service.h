// The server as a systemd service: the unit file kestrova.service, the service-control operations of the
// server, the upgrade program and the console (all through one systemctl command, run without a shell),
// and the one-instance-per-program-folder lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/result.h"

namespace kestrova {

inline constexpr std::string_view kServiceUnitName = "kestrova.service";
inline constexpr std::string_view kDefaultUnitDir = "/etc/systemd/system";
inline constexpr std::string_view kDefaultSystemctl = "systemctl";

// The service manager's answer for a service that is not installed (the number the console shows).
inline constexpr long kErrServiceDoesNotExist = 1060;

// Service states as the console and the upgrade program read them. systemd has no pause, so
// ContinuePending, PausePending and Paused are never reported.
enum class ServiceState {
  Unknown = 0,  // not installed, or the manager cannot be asked
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// What the unit file says.
struct ServiceUnit {
  std::string execStart;   // the KestrovaSrv executable, an absolute path
  std::string home;        // the program folder: WorkingDirectory and KESTROVA_HOME
  std::string user;        // the owner of the program folder
};

// The text of kestrova.service (Type=simple, Restart=on-failure, enabled for multi-user.target).
// Paths holding a line break cannot be written into a unit and are refused.
Result<std::string> unitFileText(const ServiceUnit& unit);

// The user name of a file's owner (its uid as text when the user has no name).
Result<std::string> ownerName(const std::string& path);

// The service state (1 to 7) for systemctl's LoadState, ActiveState and SubState.
ServiceState stateFromSystemd(std::string_view loadState, std::string_view activeState, std::string_view subState);

// What a systemctl run gave.
struct CommandOutput {
  int exitCode{};
  std::string out;
};

// The one way to the service manager: the command $KESTROVA_SYSTEMCTL (default "systemctl", found on
// PATH), started through the process runner, and the unit folder $KESTROVA_UNIT_DIR (default
// /etc/systemd/system).
class ServiceControl {
 public:
  ServiceControl(ProcessRunner& runner, const Clock& clock, std::string systemctl, std::string unitDir);
  static ServiceControl fromEnvironment(ProcessRunner& runner, const Clock& clock);

  // Runs systemctl with these arguments and waits for it (at most 60 s); its output is returned.
  Result<CommandOutput> systemctl(const std::vector<std::string>& args);
  // The same, with a non-zero exit turned into an error carrying the exit status.
  Result<void> systemctlOk(const std::vector<std::string>& args);

  const std::string& unitDir() const { return unitDir_; }
  // The systemctl command as configured (a name found on PATH, or a path).
  const std::string& command() const { return systemctl_; }
  std::string unitPath() const;

 private:
  ProcessRunner& runner_;
  const Clock& clock_;
  std::string systemctl_;
  std::string unitDir_;
};

// ---- Registration ("-install", "-uninstall") ----
// Writes the unit file (through a temporary file renamed into place), then daemon-reload and enable.
Result<void> installService(ServiceControl& sc, const ServiceUnit& unit);
// Stop (its outcome ignored), disable, remove the unit file, daemon-reload. A unit file that is not
// there is kErrServiceDoesNotExist.
Result<void> uninstallService(ServiceControl& sc);

// ---- The five shared operations: 0 when accepted, else an error number ----
// The current state, or 0 when not installed or the manager cannot be asked.
int SvcQueryState(ServiceControl& sc);
// The state (as SvcQueryState) and, for a service that systemd counts as failed (ActiveState "failed",
// shown as stopped), why it ended: systemd's Result ("exit-code", "signal", "core-dump", "timeout",
// "start-limit-hit" ...; "failed" when systemd names none). The console's dialog tells the two apart.
struct ServiceStatus {
  ServiceState state{ServiceState::Unknown};
  std::string failure;  // empty unless the service failed
  bool operator==(const ServiceStatus&) const = default;
};
ServiceStatus SvcQueryStatus(ServiceControl& sc);
// 0 when the service is installed; kErrServiceDoesNotExist when not; else the failing step's number.
long SvcIsInstalled(ServiceControl& sc);
// uninstallService; 0 or the number of the failing step.
long SvcUninstall(ServiceControl& sc);
// The process the manager runs for the service (its MainPID); 0 when none runs or it cannot be asked.
Pid SvcMainProcess(ServiceControl& sc);
// Start or stop requests; they do not wait for the service to get there.
long SvcStart(ServiceControl& sc);
long SvcStop(ServiceControl& sc);

// ---- One instance per program folder ----
// What lockInstance locks: the folder the path names (the program folder, as the installation names it)
// or else a lock file; or a lock file only (one in the program folder, where a link to a folder may lie).
enum class InstanceLock { FolderOrFile, File };
// Takes an exclusive flock on the lock file (created when missing, as the program folder's owner's, and
// only a regular file, never through a link: openLockFile in platform/folder_files.h), or on a folder
// itself when the path names one and `what` allows it (a lock that nobody can delete from under its
// holder). The Fd holds it until it goes; an empty Fd when another process holds it.
Result<Fd> lockInstance(const std::string& path, InstanceLock what = InstanceLock::FolderOrFile);

// A program name without "/" looked up on PATH, as a shell would; a path is returned as it is.
std::string findOnPath(std::string_view program);

}  // namespace kestrova
