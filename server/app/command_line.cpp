#include "server/app/command_line.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/eventlog_file.h"
#include "platform/loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_as.h"
#include "platform/syserror.h"
#include "server/runtime/errors.h"
#include "server/runtime/server_db.h"
#include "server/app/lifecycle.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// Whether a run whose entries neither syslog nor the file takes writes them to standard error.
enum class Fallback { None, StandardError };

// The event log of the program: syslog, a copy in $KESTROVA_EVENTLOG_FILE when that is set, and one
// on standard error when that is a terminal, or (for the service run) when neither syslog nor the file
// takes them. Keeps the last error entry, the reason of a failed start.
class ProgramEventLog final : public EventLogSink {
 public:
  explicit ProgramEventLog(Fallback fallback) {
    if (const char* path = std::getenv("KESTROVA_EVENTLOG_FILE"); path != nullptr && *path != '\0') {
      file_.emplace(path);
      if (const Result<void> open = file_->check(); !open.ok()) fileFailure_ = std::strerror(static_cast<int>(open.error().number));
    }
    if (::isatty(STDERR_FILENO) == 1 || (!kept() && fallback == Fallback::StandardError)) terminal_.emplace(STDERR_FILENO);
  }
  void write(EventType type, EventId id, std::string_view text) override {
    syslog_.write(type, id, text);
    if (file_) file_->write(type, id, text);
    if (terminal_) terminal_->write(type, id, text);
    if (type == EventType::Error) lastError_ = eventLogLine(id, text);
  }
  const std::string& lastError() const { return lastError_; }

  // Where the entries go, as the start says it once on standard error.
  std::string destination() const {
    const std::string syslog = "syslog through " + syslog_.socketPath() + " (journalctl -t KestrovaSrv)";
    const std::string noSyslog =
        "syslog cannot be reached through " + syslog_.socketPath() + " (" + syslog_.startFailure() + ")";
    const std::string file = file_ ? "the file " + file_->path() + " (KESTROVA_EVENTLOG_FILE)" : std::string();
    const std::string noFile = file_ ? file + " cannot be written (" + fileFailure_ + ")" : "KESTROVA_EVENTLOG_FILE is not set";
    const bool toFile = file_ && fileFailure_.empty();
    std::string text = "KestrovaSrv: the event log goes to ";
    if (syslog_.reachedAtStart() && toFile) return text + syslog + " and to " + file + ".";
    if (syslog_.reachedAtStart()) return text + syslog + (file_ ? "; " + noFile : std::string()) + ".";
    if (toFile) return text + file + " only: " + noSyslog + ".";
    if (terminal_) return text + "standard error only: " + noSyslog + " and " + noFile + ".";
    return "KestrovaSrv: the event log goes nowhere: " + noSyslog + " and " + noFile + ".";
  }

 private:
  bool kept() const { return syslog_.reachedAtStart() || (file_ && fileFailure_.empty()); }

  SyslogEventLog syslog_;
  std::optional<FileEventLog> file_;
  std::string fileFailure_;  // why the file cannot be written; empty when it can
  std::optional<DescriptorEventLog> terminal_;
  std::string lastError_;
};

// The database test of "-install": the file opens and Settings_General can be read.
Result<void> readableDatabase(Server& s) {
  Db& db = TRY(serverDb(s));
  Recordset general = TRY(Recordset::openFirstRow(db, "Settings_General"));
  return {};
}

Result<std::string> runningExecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ec.value(), "readlink /proc/self/exe: " + ec.message()};
  return exe.string();
}

bool databaseMissing(const std::string& home) {
  std::error_code ec;
  return !fs::exists(fs::path(home) / std::string(kDatabaseFileName), ec) && !ec;
}

// A failure message whose period gives way to ": " and the reason.
std::string withReason(std::string_view message, std::string_view reason) {
  std::string text(message);
  if (!reason.empty()) text.replace(text.size() - 1, 1, ": " + std::string(reason));
  return text;
}
std::string withReason(std::string_view message, const Error& error) {
  return withReason(message, "[" + std::to_string(error.number) + "] " + error.description);
}

// A failed start says why on standard error, terminal or not: the error entry that ended it, and where
// to look when the folder has no database.
void reportFailedStart(const MessageBoxes& box, const std::string& reason, const std::string& home) {
  box.error(withReason(kTextStartFailed, reason));
  if (databaseMissing(home)) box.error(missingDatabaseHint(home));
}

// The normal run: start sequence, the loop until a stop signal, stop sequence.
int runService(const std::string& home, const MessageBoxes& box) {
  SystemClock clock;
  ProgramEventLog log(Fallback::StandardError);
  box.error(log.destination());
  Loop loop(clock);
  loop.setPendingGap(Loop::kPendingGap);  // procedures that let events run item by item poll once a millisecond
  Server s(clock, log, home, loop);
  RealProcessRunner processes(clock);  // programs the server starts (the node-list export)
  s.nodeStatus.processes = &processes;

  auto signals = StopSignals::install(loop);
  if (!signals.ok()) {
    LogProcError(s, signals.error(), "Form_Load", CountError::No);
    reportFailedStart(box, log.lastError(), home);
    return kExitFailed;
  }
  if (!StartSequence(s)) {
    const std::string reason = log.lastError();
    StopSequence(s, StopAfter::FailedStart);
    reportFailedStart(box, reason, home);
    return kExitFailed;
  }
  while (!loop.stopRequested()) loop.runOnce(-1);
  StopSequence(s);
  return kExitOk;
}

}  // namespace

std::string notAnOptionText(std::string_view commandLine) {
  return "Not an option of KestrovaSrv: \"" + std::string(commandLine) + "\"";
}

CommandLine parseCommandLine(std::string_view commandLine) {
  if (commandLine.empty()) return CommandLine::Run;
  if (commandLine == "-install_noMsg") return CommandLine::InstallNoMsg;
  if (commandLine.substr(0, 8) == "-install") return CommandLine::Install;
  if (commandLine == "-uninstall") return CommandLine::Uninstall;
  if (commandLine == "-h" || commandLine == "--help") return CommandLine::Help;
  return CommandLine::Invalid;
}

std::string commandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

std::string missingDatabaseHint(const std::string& home) {
  const char* set = std::getenv("KESTROVA_HOME");
  // An installation's programs find their data in the folder data beside them.
  std::error_code ec;
  const fs::path exeFolder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path given = fs::path(home).lexically_normal();
  const bool beside = !ec && given.filename() == kDataFolderName && given.parent_path() == exeFolder;
  const std::string whose = beside ? "the folder data beside KestrovaSrv" : "the folder of KestrovaSrv";
  const std::string folder = set != nullptr && *set != '\0'
                                 ? "the program folder " + home + " (KESTROVA_HOME)"
                                 : "the program folder " + home + " (" + whose + ": KESTROVA_HOME is not set)";
  return "Hint: " + folder + " holds no " + std::string(kDatabaseFileName) + ". Make one with \"KestrovaDb create " +
         home + "\", or set KESTROVA_HOME to the folder that holds it.";
}

std::string databaseMessage() {
  std::string text = "Error when accessing the Database.\n";
  text += "\n";
  text += "The Microsoft Data Access Components (MDAC) 2.5 or greater must be\n";
  text += "installed on the computer. The MDAC 2.5 could be found on:\n";
  text += "\n";
  text += kDataAccessDownloadAddress;
  text += "\n";
  text += "\n";
  text += "or on the Kestrova CD-ROM in the MDAC directory.";
  return text;
}

int installCommand(Server& s, ServiceControl& sc, const MessageBoxes& box, const std::string& executable,
                   bool showMessage) {
  std::error_code ec;
  if (!fs::exists(s.AppPath / std::string(kDatabaseFileName), ec)) {
    box.error(kTextNoDatabase);
    box.error(missingDatabaseHint(s.AppPath.string()));
    return kExitFailed;
  }
  const Result<void> db = readableDatabase(s);
  // Closed before root's steps, and with it the thread of its syncs and checkpoints: nothing works in the
  // data folder while the unit is written and the service manager called.
  closeServerDb(s);
  if (!db.ok()) {
    LogProcError(s, db.error(), "Form_Load", CountError::No);
    box.error(databaseMessage());
    return kExitFailed;
  }
  ServiceUnit unit;
  unit.execStart = executable;
  unit.home = s.AppPath.string();
  const Result<std::string> owner = ownerName(unit.home);
  Result<void> installed = owner.ok() ? Result<void>{} : Result<void>{owner.error()};
  if (installed.ok()) {
    unit.user = *owner;
    installed = installService(sc, unit);
  }
  if (!installed.ok()) {
    LogProcError(s, installed.error(), "Form_Load", CountError::No);
    box.error(withReason(kTextInstallFailed, installed.error()));
    return kExitFailed;
  }
  logInformation(s, kTextServiceInstalled);
  if (showMessage) box.information(kTextInstalled);
  return kExitOk;
}

int uninstallCommand(Server& s, ServiceControl& sc, const MessageBoxes& box) {
  if (const Result<void> removed = uninstallService(sc); !removed.ok()) {
    LogProcError(s, removed.error(), "Form_Load", CountError::No);
    box.error(kTextUninstallFailed);
    return kExitFailed;
  }
  logInformation(s, kTextServiceUninstalled);
  box.information(kTextUninstalled);
  return kExitOk;
}

int kestrovaSrvMain(int argc, char** argv, const MessageBoxes& box) {
  // The unit raises CAP_NET_BIND_SERVICE as an ambient capability, which every program started from here
  // would inherit across its exec: the ambient set goes, before any thread is made (each thread has its
  // own), and the capability stays effective and permitted for the server's own listeners. A kernel
  // without ambient capabilities refuses the call: there is nothing to clear then.
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0L, 0L, 0L);
  const std::string given = commandLineText(argc, argv);
  const CommandLine command = parseCommandLine(given);
  // The usage and an option that is none touch no program folder: they are answered before the
  // folder's lock is asked for (beside a running server too).
  if (command == CommandLine::Help) {
    box.information(kTextUsage);
    return kExitOk;
  }
  if (command == CommandLine::Invalid) {
    box.information(kTextInvalidOption);
    box.information(notAnOptionText(given));
    box.information(kTextSeeHelp);
    return kExitInvalidOption;
  }
  const Result<AppPaths> paths = AppPaths::locate();
  if (!paths.ok()) {
    box.error(paths.error().description);
    return kExitFailed;
  }
  const std::string home = paths->home();

  // Started by root on the folder of the service's account, the server acts as that account before it
  // opens anything there: the run for good (keeping only the right to the low ports of its inputs);
  // "-install" and "-uninstall" for their work in the folder, root kept for the unit and the service
  // manager (platform/service.cpp takes it back for them).
  std::optional<ActingAs> acting;
  if (command == CommandLine::Run) {
    const std::string self = runningExecutable().valueOr("KestrovaSrv");
    if (const Result<void> as = actAsFolderOwner(home, self, LowPorts::Keep); !as.ok()) {
      box.error(as.error().description);
      return kExitFailed;
    }
  } else {
    Result<std::optional<ActingAs>> as = actingAsFolderOwner(home);
    if (!as.ok()) {
      box.error(as.error().description);
      return kExitFailed;
    }
    if (*as) acting.emplace(std::move(**as));
  }

  // One instance per program folder, whatever the command line says: the lock is on the folder itself,
  // which cannot be deleted from under a running server as a lock file could.
  const Result<Fd> lock = lockInstance(home);
  if (!lock.ok()) {
    box.error(lock.error().description);
    return kExitFailed;
  }
  if (!lock->valid()) {
    box.error(kTextAlreadyRunning);
    return kExitFailed;
  }

  if (command == CommandLine::Run) return runService(home, box);

  SystemClock clock;
  ProgramEventLog log(Fallback::None);
  Server s(clock, log, home);
  RealProcessRunner runner(clock);
  ServiceControl sc = ServiceControl::fromEnvironment(runner, clock);
  if (command == CommandLine::Uninstall) return uninstallCommand(s, sc, box);

  if (::chdir(home.c_str()) != 0) {
    LogProcError(s, sysError("chdir " + home), "Form_Load", CountError::No);
    box.error(databaseMessage());
    return kExitFailed;
  }
  const Result<std::string> exe = runningExecutable();
  if (!exe.ok()) {
    LogProcError(s, exe.error(), "Form_Load", CountError::No);
    box.error(withReason(kTextInstallFailed, exe.error()));
    return kExitFailed;
  }
  return installCommand(s, sc, box, *exe, command == CommandLine::Install);
}

}  // namespace kestrova
