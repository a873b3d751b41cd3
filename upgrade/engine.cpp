#include "upgrade/engine.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "db/database.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUninstallOption = "-uninstall";
constexpr std::string_view kServerProgram = "KestrovaSrv";
constexpr std::string_view kConsoleProgram = "Kestrova";
constexpr int kInstalledPolls = 10;

const std::array<ProgramFile, 6> kProgramFiles{{
    {"Kestrova", 3, true, Need::WhenInstalled},
    {"KestrovaSrv", 4, true, Need::Always},
    {"KestrovaUpg", 5, true, Need::Optional},
    {"KestrovaDb", 5, true, Need::Optional},
    {"VexaLog", 5, true, Need::Optional},
    {"Readme.txt", 6, false, Need::Optional},
}};

std::string errorText(long number, std::string_view when) {
  return "Error [" + std::to_string(number) + "]  when " + std::string(when);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The base name of a /proc/<pid>/exe link; the kernel marks a replaced executable " (deleted)".
std::string exeBaseName(std::string_view link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && link.substr(link.size() - kDeleted.size()) == kDeleted)
    link.remove_suffix(kDeleted.size());
  const auto slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

// One run of either sequence: the steps they share and the way back after a failure.
class SequenceRun {
 public:
  SequenceRun(const std::string& folder, UpgradeTools& tools, SequenceDisplay& display)
      : folder_(folder), tools_(tools), display_(display) {}

  SequenceResult fail(std::string text) { return SequenceResult{false, std::move(text)}; }

  // Stops a running service.
  std::optional<std::string> stopService(int step, int waitMs) {
    display_.progress(step);
    stateAtStart_ = SvcQueryState(tools_.service);
    if (stateAtStart_ != static_cast<int>(ServiceState::Running)) return std::nullopt;
    display_.status("Attempting to stop the service...");
    if (const long rc = SvcStop(tools_.service); rc != 0) return errorText(rc, "stop the service");
    stopped_ = true;
    display_.WaitMs(waitMs);
    return std::nullopt;
  }

  // Removes an installed service. A failure starts a service that stopService stopped again.
  std::optional<std::string> removeService(int step, int waitMs) {
    display_.progress(step);
    if (stateAtStart_ == static_cast<int>(ServiceState::Unknown)) return std::nullopt;
    display_.status("Attempting to uninstall the service...");
    if (const long rc = SvcUninstall(tools_.service); rc != 0) {
      if (stopped_) (void)SvcStart(tools_.service);
      return errorText(rc, "uninstall the service");
    }
    removed_ = true;
    display_.WaitMs(waitMs);
    return std::nullopt;
  }

  // The server registers itself ("-install_noMsg"), started without waiting for it.
  std::optional<std::string> startRegistration(int step) {
    display_.progress(step);
    display_.status("Attempting to install the service...");
    return registerServer() ? std::nullopt : std::optional<std::string>(errorText(0, "install the service"));
  }

  // Waits for the registration.
  std::optional<std::string> awaitRegistration(int step) {
    display_.progress(step);
    if (awaitInstalled()) return std::nullopt;
    return std::string(
        "Error when install the service\n\nExit now, and run KestrovaUpg again from the installation folder.");
  }

  // Starts the service when it is registered but stopped.
  std::optional<std::string> startIfStopped(int step) {
    display_.progress(step);
    if (SvcQueryState(tools_.service) != static_cast<int>(ServiceState::Stopped)) return std::nullopt;
    display_.status("Attempting to start the service...");
    if (const long rc = SvcStart(tools_.service); rc != 0) return errorText(rc, "start the service");
    display_.WaitMs(500);
    return std::nullopt;
  }

  // After a failure while the files or the database were changed: the old files (and the database as it
  // was) go back, and a service that was installed is registered again by the old server and started
  // when it was running. The text tells what came of it.
  std::string restorePrevious(FileReplacer& files, const fs::path& databaseCopy) {
    display_.status("Restoring the previous installation...");
    std::string problem;
    if (auto r = files.restore(); !r.ok()) problem = r.error().description;
    if (!databaseCopy.empty() && problem.empty()) {
      if (auto r = restoreDatabase(databaseCopy); !r.ok()) problem = r.error().description;
    }
    if (problem.empty() && removed_) {
      if (!registerServer() || !awaitInstalled()) problem = "The service could not be installed again.";
      else if (stateAtStart_ == static_cast<int>(ServiceState::Running) && SvcStart(tools_.service) != 0)
        problem = "The service could not be started again.";
    }
    if (!problem.empty()) return "\n\nRestoring the previous installation failed: " + problem;
    return removed_ ? "\n\nThe previous installation was restored and its service installed again."
                    : "\n\nThe previous installation was restored.";
  }

  int stateAtStart() const { return stateAtStart_; }

 private:
  bool registerServer() {
    SpawnRequest request;
    request.program = folder_ + std::string(kServerProgram);
    request.args = {"-install_noMsg"};
    request.workDir = folder_;
    auto pid = tools_.runner.start(request);
    if (!pid.ok()) return false;
    registration_ = *pid;
    return true;
  }

  bool awaitInstalled() {
    display_.WaitMs(3000);
    bool installed = false;
    for (int i = 0; i < kInstalledPolls && !installed; ++i) {
      display_.WaitMs(1000);
      installed = SvcIsInstalled(tools_.service) == 0;
    }
    if (registration_) (void)tools_.runner.poll(*registration_);  // reaped here when it has ended
    return installed;
  }

  Result<void> restoreDatabase(const fs::path& copy) {
    const fs::path live = fs::path(folder_) / std::string(kDatabaseFileName);
    std::error_code ec;
    fs::remove(live.string() + "-wal", ec);
    fs::remove(live.string() + "-shm", ec);
    auto db = TRY(Db::openFile(copy));
    return copyDatabaseTo(db, live);
  }

  const std::string& folder_;
  UpgradeTools& tools_;
  SequenceDisplay& display_;
  int stateAtStart_{};
  bool stopped_{};
  bool removed_{};
  std::optional<Pid> registration_;
};

}  // namespace

std::string startWindowCaption() { return "Kestrova Upgrade  " + std::string(kCurrentRelease); }

// ---- Command line ----

std::string joinArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

UpgCommandLine parseUpgCommandLine(std::string_view commandLine, std::string_view ownFolder) {
  UpgCommandLine cl;
  if (commandLine.substr(0, kUninstallOption.size()) == kUninstallOption) {
    cl.removal = true;
    cl.productCode = trimWhite(commandLine.substr(kUninstallOption.size()));
    return cl;
  }
  cl.InstallFolder = trimWhite(commandLine);
  if (cl.InstallFolder.empty()) cl.InstallFolder = trimWhite(ownFolder);
  if (cl.InstallFolder.empty() || cl.InstallFolder.back() != '/') cl.InstallFolder += '/';
  return cl;
}

// ---- Start-up ----

Result<bool> consoleRunning(const std::string& procRoot) {
  return anyProcess(procRoot, [](const ProcEntry& process) {
    std::string name;
    if (!process.exe.empty()) {
      name = exeBaseName(process.exe);
    } else {  // another user's process: its name is still readable
      std::ifstream comm(process.folder + "/comm");
      std::getline(comm, name);
    }
    return name == kConsoleProgram;
  });
}

Result<UpgStartUp> startUp(const std::string& InstallFolder, const std::string& procRoot) {
  UpgStartUp s;
  s.InstallFolder = InstallFolder;
  s.DatabaseVersion = TRY(readStoredVersion(InstallFolder));
  s.consoleRunning = TRY(consoleRunning(procRoot));
  return s;
}

// ---- Program files ----

std::span<const ProgramFile> programFiles() { return kProgramFiles; }

Result<std::vector<Replacement>> planReplacement(const std::string& InstallFolder) {
  std::vector<Replacement> plan;
  const std::string temp = InstallFolder + "Temp/";
  for (const ProgramFile& f : kProgramFiles) {
    Replacement r{&f, temp + std::string(f.name), InstallFolder + std::string(f.name)};
    std::error_code ec;
    const bool present = fs::is_regular_file(r.source, ec) && (!f.executable || ::access(r.source.c_str(), X_OK) == 0);
    const bool needed = f.need == Need::Always || (f.need == Need::WhenInstalled && exists(r.target));
    if (present) {
      plan.push_back(std::move(r));
    } else if (needed) {
      return Error{ENOENT, "The new program file " + r.source + " is missing or cannot be run.\n\n"
                           "Nothing has been changed."};
    }
  }
  return plan;
}

Result<void> FileReplacer::replace(const Replacement& r) {
  const std::string fresh = r.target + ".new";
  const std::string old = r.target + ".old";
  std::error_code ec;
  fs::remove(fresh, ec);
  if (!fs::copy_file(r.source, fresh, fs::copy_options::overwrite_existing, ec))
    return sysError("copy " + r.source, ec.value());
  fs::permissions(fresh, fs::status(r.source, ec).permissions(), ec);

  const bool hadOld = exists(r.target);
  if (hadOld) {
    fs::remove(old, ec);
    if (::link(r.target.c_str(), old.c_str()) != 0 &&
        !fs::copy_file(r.target, old, fs::copy_options::overwrite_existing, ec)) {
      const Error e = sysError("keep " + r.target, ec ? ec.value() : errno);
      fs::remove(fresh, ec);
      return e;
    }
  }
  if (::rename(fresh.c_str(), r.target.c_str()) != 0) {
    const Error e = sysError("rename " + fresh);
    fs::remove(fresh, ec);
    if (hadOld) fs::remove(old, ec);
    return e;
  }
  done_.push_back({r.target, hadOld});
  return {};
}

Result<void> FileReplacer::restore() {
  std::optional<Error> first;
  for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
    std::error_code ec;
    if (it->hadOld) {
      if (::rename((it->target + ".old").c_str(), it->target.c_str()) != 0 && !first)
        first = sysError("restore " + it->target);
    } else if (!fs::remove(it->target, ec) && ec && !first) {
      first = sysError("remove " + it->target, ec.value());
    }
  }
  done_.clear();
  if (first) return *first;
  return {};
}

void FileReplacer::commit() {
  for (const Done& d : done_) {
    std::error_code ec;
    if (d.hadOld) fs::remove(d.target + ".old", ec);
  }
  done_.clear();
}

// ---- Sequences ----

SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display) {
  // Every needed file is checked before the service is touched.
  auto plan = planReplacement(start.InstallFolder);
  if (!plan.ok()) return SequenceResult{false, plan.error().description};

  SequenceRun run(start.InstallFolder, tools, display);
  if (auto e = run.stopService(1, 3000)) return run.fail(*e);
  if (auto e = run.removeService(2, 5000)) return run.fail(*e);

  FileReplacer files;
  for (int step = 3; step <= 6; ++step) {
    display.progress(step);
    if (step == 3) display.status("Copying program files...");
    bool any = false;
    for (const Replacement& r : *plan) {
      if (r.file->step != step) continue;
      if (auto done = files.replace(r); !done.ok())
        return run.fail(done.error().description + run.restorePrevious(files, {}));
      any = true;
    }
    if (any) display.WaitMs(500);
  }

  display.progress(7);
  display.status("Upgrading database...");
  const std::string versionBefore = start.DatabaseVersion;
  UpgradeContext ctx{fs::path(start.InstallFolder), start.DatabaseVersion, {}};
  if (auto migrated = UpgradeDatabase(ctx, tools.migrationHooks); !migrated.ok()) {
    const std::string text = "Error [" + std::to_string(migrated.error().number) + "]  when upgrade the database: " +
                             migrated.error().description;
    start.DatabaseVersion = versionBefore;
    return run.fail(text + run.restorePrevious(files, ctx.backupFile));
  }
  start.DatabaseVersion = ctx.DatabaseVersion;
  files.commit();
  display.WaitMs(1000);

  if (auto e = run.startRegistration(8)) return run.fail(*e);
  if (auto e = run.awaitRegistration(9)) return run.fail(*e);
  if (auto e = run.startIfStopped(10)) return run.fail(*e);
  display.progress(11);
  display.status("Kestrova upgraded successfully. The service is started.");
  return SequenceResult{true, {}};
}

SequenceResult runReinstall(const UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display) {
  const std::string server = start.InstallFolder + std::string(kServerProgram);
  if (::access(server.c_str(), X_OK) != 0)
    return SequenceResult{false, "The server program " + server + " is missing or cannot be run.\n\n"
                                 "Nothing has been changed."};
  SequenceRun run(start.InstallFolder, tools, display);
  if (auto e = run.stopService(1, 2000)) return run.fail(*e);
  if (auto e = run.removeService(2, 2000)) return run.fail(*e);
  if (auto e = run.startRegistration(3)) return run.fail(*e);
  if (auto e = run.awaitRegistration(4)) return run.fail(*e);
  if (auto e = run.startIfStopped(5)) return run.fail(*e);
  display.progress(6);
  display.status("The Kestrova Service started successfully.");
  return SequenceResult{true, {}};
}

// ---- Removal ----

RemovalResult runRemoval(ServiceControl& service, ProcessRunner& runner, const std::function<void(int)>& waitMs,
                         std::string_view productCode, std::string_view removalCommand) {
  RemovalResult out;
  const int state = SvcQueryState(service);
  if (state == static_cast<int>(ServiceState::Running)) {
    if (const long rc = SvcStop(service); rc != 0) {
      out.messages.push_back({true, errorText(rc, "stop the service")});
      out.exitCode = 1;
      return out;
    }
    waitMs(2000);
  }
  if (state != static_cast<int>(ServiceState::Unknown)) {
    if (const long rc = SvcUninstall(service); rc != 0) {
      out.messages.push_back({true, errorText(rc, "uninstall the service")});
      out.exitCode = 1;
      return out;
    }
    waitMs(2000);
  }

  std::vector<std::string> args = splitCommandLine(removalCommand);
  if (args.empty()) return out;  // no removal command configured: the package manager removes the files
  SpawnRequest request;
  request.program = findOnPath(args.front());
  args.erase(args.begin());
  if (!productCode.empty()) args.emplace_back(productCode);
  request.args = std::move(args);
  if (!runner.start(request).ok()) {
    out.messages.push_back({false, "Error when running " + request.program +
                                       ".\n\nTry to uninstall with the package manager."});
    out.exitCode = 1;
  }
  return out;
}

}  // namespace kestrova
