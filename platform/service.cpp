#include "platform/service.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/folder_files.h"
#include "platform/run_as.h"
#include "platform/syserror.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kSystemctlWaitMs = 60000;

// A value inside double quotes of a unit file: backslash and quote escaped, "%" doubled (specifiers),
// and for command lines "$" doubled (variable expansion).
enum class Expand { Command, Plain };
std::string quoted(std::string_view value, Expand expand) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && expand == Expand::Command) out += '$';
    out += c;
  }
  out += '"';
  return out;
}

std::string noSpecifiers(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool hasLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

// "Key=value" lines of systemctl show.
std::string showValue(const std::string& out, std::string_view key) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return {};
}

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

long errorNumber(const Error& e) { return e.number != 0 ? e.number : 1; }

}  // namespace

Result<std::string> unitFileText(const ServiceUnit& unit) {
  if (hasLineBreak(unit.execStart) || hasLineBreak(unit.home) || hasLineBreak(unit.user))
    return Error{EINVAL, "A path or user name with a line break cannot go into a unit file."};
  if (unit.execStart.empty() || unit.execStart.front() != '/' || unit.home.empty() || unit.home.front() != '/')
    return Error{EINVAL, "The unit file needs absolute paths of the program and the program folder."};
  std::string text;
  text += "[Unit]\n";
  text += "Description=Kestrova alarm notification server\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=simple\n";
  text += "ExecStart=" + quoted(unit.execStart, Expand::Command) + "\n";
  text += "WorkingDirectory=" + noSpecifiers(unit.home) + "\n";
  text += "Environment=" + quoted("KESTROVA_HOME=" + unit.home, Expand::Plain) + "\n";
  if (!unit.user.empty()) text += "User=" + noSpecifiers(unit.user) + "\n";
  // The inputs listen on the low ports (SNMP 161 and 162, syslog 514, SMTP 25) as any user.
  text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  text += "Restart=on-failure\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

Result<std::string> ownerName(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return sysError("stat " + path);
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return std::string(found->pw_name);
  return std::to_string(st.st_uid);
}

ServiceState stateFromSystemd(std::string_view loadState, std::string_view activeState, std::string_view subState) {
  if (loadState != "loaded") return ServiceState::Unknown;
  if (activeState == "active" || activeState == "reloading" || activeState == "refreshing") return ServiceState::Running;
  if (activeState == "activating") return ServiceState::StartPending;  // auto-restart included
  if (activeState == "deactivating") return ServiceState::StopPending;
  if (activeState == "inactive" || activeState == "failed" || activeState == "maintenance") return ServiceState::Stopped;
  (void)subState;
  return ServiceState::Unknown;
}

ServiceControl::ServiceControl(ProcessRunner& runner, const Clock& clock, std::string systemctl, std::string unitDir)
    : runner_(runner), clock_(clock), systemctl_(std::move(systemctl)), unitDir_(std::move(unitDir)) {}

ServiceControl ServiceControl::fromEnvironment(ProcessRunner& runner, const Clock& clock) {
  return ServiceControl(runner, clock, envOr("KESTROVA_SYSTEMCTL", kDefaultSystemctl),
                        envOr("KESTROVA_UNIT_DIR", kDefaultUnitDir));
}

std::string ServiceControl::unitPath() const { return (fs::path(unitDir_) / std::string(kServiceUnitName)).string(); }

Result<CommandOutput> ServiceControl::systemctl(const std::vector<std::string>& args) {
  // The service manager is root's: a program that acts as the service's account elsewhere asks it as root.
  const AsRoot root;
  std::string outFile = (fs::temp_directory_path() / "kestrova-systemctl-XXXXXX").string();
  const int fd = ::mkstemp(outFile.data());
  if (fd < 0) return sysError("mkstemp " + outFile);
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } removeOut{outFile};

  SpawnRequest request;
  request.program = findOnPath(systemctl_);
  request.args = args;
  request.stdoutPath = outFile;
  const Pid pid = TRY(runner_.start(request));
  const auto status = TRY(waitForExit(runner_, pid, clock_, kSystemctlWaitMs));
  if (!status) {
    (void)runner_.kill(pid);
    return Error{ETIMEDOUT, systemctl_ + " did not answer within 60 seconds."};
  }
  std::ifstream in(outFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return CommandOutput{status->signal != 0 ? 128 + status->signal : status->code, text.str()};
}

Result<void> ServiceControl::systemctlOk(const std::vector<std::string>& args) {
  const CommandOutput r = TRY(systemctl(args));
  if (r.exitCode == 0) return {};
  std::string what = systemctl_;
  for (const auto& a : args) what += " " + a;
  return Error{r.exitCode, what + " failed with exit status " + std::to_string(r.exitCode) + "."};
}

Result<void> installService(ServiceControl& sc, const ServiceUnit& unit) {
  const AsRoot root;  // the unit folder is root's
  const std::string text = TRY(unitFileText(unit));
  const std::string target = sc.unitPath();
  const std::string temp = target + ".new";
  struct stat folder {};
  if (::stat(sc.unitDir().c_str(), &folder) != 0) return sysError("The unit folder " + sc.unitDir());
  if (!S_ISDIR(folder.st_mode)) return Error{ENOTDIR, "The unit folder " + sc.unitDir() + " is no folder."};
  {
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return sysError("Cannot write the unit file " + temp);
    if (::write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      const Error e = sysError("Cannot write the unit file " + temp);
      ::unlink(temp.c_str());
      return e;
    }
  }
  ::chmod(temp.c_str(), 0644);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const Error e = sysError("rename " + temp);
    ::unlink(temp.c_str());
    return e;
  }
  TRY(sc.systemctlOk({"daemon-reload"}));
  TRY(sc.systemctlOk({"enable", std::string(kServiceUnitName)}));
  return {};
}

Result<void> uninstallService(ServiceControl& sc) {
  const AsRoot root;
  const std::string target = sc.unitPath();
  std::error_code ec;
  if (!fs::exists(target, ec))
    return Error{kErrServiceDoesNotExist, "The specified service does not exist as an installed service."};
  (void)sc.systemctl({"stop", std::string(kServiceUnitName)});  // whatever it answers, the removal goes on
  TRY(sc.systemctlOk({"disable", std::string(kServiceUnitName)}));
  if (::unlink(target.c_str()) != 0) return sysError("unlink " + target);
  TRY(sc.systemctlOk({"daemon-reload"}));
  return {};
}

int SvcQueryState(ServiceControl& sc) {
  const auto r = sc.systemctl({"show", "-p", "LoadState,ActiveState,SubState", std::string(kServiceUnitName)});
  if (!r.ok() || r->exitCode != 0) return 0;
  return static_cast<int>(
      stateFromSystemd(showValue(r->out, "LoadState"), showValue(r->out, "ActiveState"), showValue(r->out, "SubState")));
}

ServiceStatus SvcQueryStatus(ServiceControl& sc) {
  const auto r = sc.systemctl({"show", "-p", "LoadState,ActiveState,SubState,Result", std::string(kServiceUnitName)});
  if (!r.ok() || r->exitCode != 0) return {};
  const std::string active = showValue(r->out, "ActiveState");
  ServiceStatus status{stateFromSystemd(showValue(r->out, "LoadState"), active, showValue(r->out, "SubState")), {}};
  if (status.state == ServiceState::Stopped && active == "failed") {
    status.failure = showValue(r->out, "Result");
    if (status.failure.empty() || status.failure == "success") status.failure = "failed";
  }
  return status;
}

long SvcIsInstalled(ServiceControl& sc) {
  const auto r = sc.systemctl({"show", "-p", "LoadState", std::string(kServiceUnitName)});
  if (!r.ok()) return errorNumber(r.error());
  if (r->exitCode != 0) return r->exitCode;
  return showValue(r->out, "LoadState") == "loaded" ? 0 : kErrServiceDoesNotExist;
}

Pid SvcMainProcess(ServiceControl& sc) {
  const auto r = sc.systemctl({"show", "-p", "MainPID", std::string(kServiceUnitName)});
  if (!r.ok() || r->exitCode != 0) return 0;
  const std::string pid = showValue(r->out, "MainPID");
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<Pid>(std::stol(pid));
}

long SvcUninstall(ServiceControl& sc) {
  const Result<void> r = uninstallService(sc);
  return r.ok() ? 0 : errorNumber(r.error());
}

long SvcStart(ServiceControl& sc) {
  const Result<void> r = sc.systemctlOk({"start", "--no-block", std::string(kServiceUnitName)});
  return r.ok() ? 0 : errorNumber(r.error());
}

long SvcStop(ServiceControl& sc) {
  const Result<void> r = sc.systemctlOk({"stop", "--no-block", std::string(kServiceUnitName)});
  return r.ok() ? 0 : errorNumber(r.error());
}

Result<Fd> lockInstance(const std::string& path, InstanceLock what) {
  struct stat st {};
  const bool folder = what == InstanceLock::FolderOrFile && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  Fd fd;
  if (folder) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return sysError("open " + path);
  } else {
    // A lock file made here is the program folder's owner's, as the service's account opens it too.
    fd = TRY(openLockFile(path, 0640));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fd{};
    return sysError("flock " + path);
  }
  return fd;
}

std::string findOnPath(std::string_view program) {
  const std::string name(program);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return name;
}

}  // namespace kestrova
