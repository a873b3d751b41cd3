#include "upgrade/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "db/database.h"
#include "db/errors.h"
#include "db/recordset.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUninstallOption = "-uninstall";
constexpr std::string_view kServerProgram = "KestrovaSrv";
constexpr int kInstalledPolls = 10;
// Room kept free beyond the estimate (the file system's own bookkeeping, the traces of the new server).
constexpr std::uintmax_t kSpaceMargin = std::uintmax_t{16} << 20;
// The error of a change that the fault tests' kill stopped.
constexpr long kKilled = -9;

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

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

std::string megabytes(std::uintmax_t bytes) { return std::to_string((bytes + (std::uintmax_t{1} << 20) - 1) >> 20) + " MB"; }

std::string databaseFile(const std::string& folder) { return folder + std::string(kDatabaseFileName); }

// The database with the files SQLite keeps beside it while it is open.
std::vector<std::string> databaseFiles(const std::string& folder) {
  const std::string file = databaseFile(folder);
  return {file, file + "-wal", file + "-shm"};
}

Result<std::uintmax_t> freeSpaceOf(const std::string& folder) {
  struct statvfs fsInfo {};
  if (::statvfs(folder.c_str(), &fsInfo) != 0) return sysError("statvfs " + folder);
  return static_cast<std::uintmax_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
}

// Run as root, the files this run made in the folder (the new programs, the copy of the database, a
// new key file) get the owner of the folder, as the rest of the installation has: the service runs as
// that owner and must read them.
void giveToFolderOwner(const std::string& folder) {
  struct stat owner {};
  if (::geteuid() != 0 || ::stat(folder.c_str(), &owner) != 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    const std::string path = it->path().string();
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid != owner.st_uid || st.st_gid != owner.st_gid))
      (void)::lchown(path.c_str(), owner.st_uid, owner.st_gid);
  }
}

// ---- The journal of a replacement ----

struct JournalEntry {
  bool hadOld{};
  std::string name;
};

std::string journalPath(const std::string& folder) { return folder + std::string(kJournalName); }

std::vector<JournalEntry> readJournal(const std::string& folder) {
  std::vector<JournalEntry> entries;
  std::ifstream in(journalPath(folder));
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab + 1 == line.size()) continue;  // a line a kill cut short
    entries.push_back({line.compare(0, tab, "old") == 0, line.substr(tab + 1)});
  }
  return entries;
}

Result<void> appendJournal(const std::string& folder, const JournalEntry& entry) {
  const std::string path = journalPath(folder);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
  if (!fd) return sysError("Cannot write " + path);
  const std::string line = std::string(entry.hadOld ? "old" : "new") + "\t" + entry.name + "\n";
  if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd.get()) != 0)
    return sysError("Cannot write " + path);
  return {};
}

Result<void> removeJournal(const std::string& folder) {
  const std::string path = journalPath(folder);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("Cannot remove " + path);
  return {};
}

Result<void> mayGoOn(const KilledBefore& killed, const std::string& change) {
  if (killed && killed(change)) return Error{kKilled, "killed before " + change};
  return {};
}

bool isKill(const Error& e) { return e.number == kKilled; }

// What a replacement may leave beside a target besides the kept old file.
void removeLeftovers(const std::string& target) {
  removeQuietly(target + ".new");
  removeQuietly(target + ".old.tmp");
}

// One run of either sequence: the steps they share and the way back after a failure.
class SequenceRun {
 public:
  SequenceRun(const std::string& folder, UpgradeTools& tools, SequenceDisplay& display)
      : folder_(folder), tools_(tools), display_(display) {}

  SequenceResult fail(std::string text) { return SequenceResult{false, std::move(text)}; }
  bool killed() const { return killed_; }

  // Before anything is touched: no program but the service itself may have the database open.
  std::optional<std::string> refuseWhileUsed() {
    auto users = processesUsing(databaseFiles(folder_), tools_.procRoot);
    if (users.ok() && !users->empty()) {
      const Pid service = SvcMainProcess(tools_.service);
      std::erase_if(*users, [&](const FileUser& u) { return u.pid == service; });
    }
    if (!users.ok()) return "Cannot look for programs that use the database: " + users.error().description;
    if (users->empty()) return std::nullopt;
    return "The database " + databaseFile(folder_) + " is open in " + describeProcesses(*users) +
           ". Close it and start KestrovaUpg again.\n\n" + std::string(kNothingChanged);
  }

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

  // With the service gone, nothing may use the database any more, and no server may start on the
  // folder until the new one registers (the instance lock of the folder is held until then).
  std::optional<std::string> claimFolder() {
    auto users = processesUsing(databaseFiles(folder_), tools_.procRoot);
    if (!users.ok()) return "Cannot look for programs that use the database: " + users.error().description;
    if (!users->empty())
      return "The database " + databaseFile(folder_) + " is still open in " + describeProcesses(*users) +
             ": the upgrade does not go on while another program uses it.";
    auto lock = lockInstance(folder_);
    if (!lock.ok()) return lock.error().description;
    if (!lock->valid()) {
      const auto holders = processesUsing({folder_}, tools_.procRoot).valueOr({});
      return "A KestrovaSrv runs on " + folder_ + (holders.empty() ? "" : " (" + describeProcesses(holders) + ")") +
             ": the upgrade does not go on while it runs.";
    }
    lock_ = std::move(*lock);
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

  // After a failure once something was changed: the old program files go back (from the journal), the
  // database is restored from the copy made before the migration, and a service that was installed is
  // registered again by the old server, and started when it ran, whatever came of the rest. The text
  // says what came of each part.
  std::string restorePrevious(const fs::path& databaseCopy) {
    display_.status(std::string(kRestoring));
    std::string files, database, service;  // what came of each part, when something failed
    bool ok = true;
    if (auto r = undoReplacement(folder_, tools_.killedBefore); r.ok()) {
      files = "\n\nThe old program files are back.";
    } else {
      if (isKill(r.error())) {
        killed_ = true;
        return {};
      }
      ok = false;
      files = "\n\nThe old program files could not all be put back: " + r.error().description + ". " +
              journalPath(folder_) + " names them: run KestrovaUpg again to put them back.";
    }
    std::string databaseNote;
    if (!databaseCopy.empty()) {
      if (auto r = restoreDatabase(databaseCopy); r.ok()) {
        databaseNote = " The database is as it was before the upgrade; the copy made before the migration is kept in " +
                       databaseCopy.string() + ".";
        database = "\n\n" + databaseNote.substr(1);
      } else {
        ok = false;
        const std::string file = databaseFile(folder_);
        database = "\n\nThe database could not be restored: " + r.error().description + ". " + liveDatabaseState() +
                   " The database as it was before the upgrade is kept intact in " + databaseCopy.string() +
                   ": free space and run KestrovaUpg again to complete the upgrade, or, with the service stopped, "
                   "copy it over " + file + " and delete " + file + "-wal and " + file + "-shm.";
      }
    }
    giveToFolderOwner(folder_);
    if (removed_) {
      lock_.reset();
      if (!registerServer() || !awaitInstalled()) {
        ok = false;
        service = "\n\nThe service could not be installed again.";
      } else if (stateAtStart_ == static_cast<int>(ServiceState::Running) && SvcStart(tools_.service) != 0) {
        ok = false;
        service = "\n\nThe service was installed again, but could not be started.";
      } else {
        service = "\n\nThe service was installed again.";
      }
    }
    display_.status(std::string(ok ? kRestored : kRestoreFailed));
    if (!ok) return "\n\n" + std::string(kRestoreFailed) + files + database + service;
    return std::string(removed_ ? "\n\nThe previous installation was restored and its service installed again."
                                : "\n\nThe previous installation was restored.") +
           databaseNote;
  }

  // The new server registers itself: no lock of ours may stand in its way.
  void releaseFolder() { lock_.reset(); }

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

  // Through the backup API into the live file, in one write transaction under SQLite's locks: a restore
  // that cannot complete (a full disk) leaves the live file as it was.
  Result<void> restoreDatabase(const fs::path& copy) {
    auto live = TRY(Db::open(folder_));
    return restoreDatabaseFrom(live, copy);
  }

  // What a restore that failed left: the live file's version, and whether it is sound.
  std::string liveDatabaseState() {
    auto db = Db::open(folder_);
    if (!db.ok()) return "It cannot be opened (" + db.error().description + ") and may be damaged.";
    if (auto sound = quickCheck(*db); !sound.ok()) return "It may be damaged: " + sound.error().description;
    auto general = Recordset::openFirstRow(*db, "Settings_General");
    const std::string version = general.ok() ? general->text("Version").valueOr("?") : "?";
    return "It stays as the failed upgrade left it, at the stored version " + version +
           ", and passes SQLite's quick check.";
  }

  const std::string& folder_;
  UpgradeTools& tools_;
  SequenceDisplay& display_;
  int stateAtStart_{};
  bool stopped_{};
  bool removed_{};
  bool killed_{};
  std::optional<Fd> lock_;
  std::optional<Pid> registration_;
};

SequenceResult killedRun() { return SequenceResult{false, "killed"}; }

}  // namespace

std::string startWindowCaption() { return "Kestrova Upgrade  " + std::string(kCurrentRelease); }

std::string consoleRunningText(const std::vector<FileUser>& consoles) {
  return "Kestrova Console is running: " + describeProcesses(consoles) +
         ".\n\nExit the Console now and\npress OK to continue...";
}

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

Result<std::vector<FileUser>> consolesOf(const std::string& InstallFolder, const std::string& procRoot) {
  return processesUsing({InstallFolder + kConsoleLockFileName}, procRoot);
}

std::uintmax_t upgradeSpaceNeeded(const std::string& InstallFolder) {
  std::uintmax_t programs = 0;
  for (const ProgramFile& f : kProgramFiles) programs += sizeOf(InstallFolder + "Temp/" + std::string(f.name));
  const std::string file = databaseFile(InstallFolder);
  const std::uintmax_t database = sizeOf(file) + sizeOf(file + "-wal");
  // The copy before the migration, the migration's growth with its log until merged, a restore's log.
  return programs + 3 * database + kSpaceMargin;
}

Result<UpgStartUp> startUp(const std::string& InstallFolder, const StartUpProbe& probe) {
  UpgStartUp s;
  s.InstallFolder = InstallFolder;
  const std::string file = databaseFile(InstallFolder);
  auto version = readStoredVersion(InstallFolder);
  if (!version.ok())
    return Error{version.error().number, "Cannot read the stored version of the database " + file + ": [" +
                                             std::to_string(version.error().number) + "] " +
                                             version.error().description + "\n\n" + std::string(kNothingChanged)};
  s.DatabaseVersion = *version;
  s.consoles = TRY(consolesOf(InstallFolder, probe.procRoot));
  if (s.reinstallOnly()) return s;

  const auto parsed = parseStoredVersion(s.DatabaseVersion);
  if (!parsed.ok() || !upgradeNeeded(*parsed))
    return Error{kErrDatabase, "The database " + file + " has the stored version \"" + s.DatabaseVersion +
                                   "\", which KestrovaUpg " + std::string(kCurrentRelease) +
                                   " cannot upgrade: it upgrades the stored versions " + upgradableVersions() +
                                   ".\n\n" + std::string(kNothingChanged)};
  {
    auto db = Db::open(InstallFolder);
    const Result<void> sound = db.ok() ? quickCheck(*db) : Result<void>(db.error());
    if (!sound.ok())
      return Error{sound.error().number, sound.error().description + "\n\n" + std::string(kNothingChanged)};
  }
  const std::uintmax_t needed = upgradeSpaceNeeded(InstallFolder);
  const std::uintmax_t free = TRY(probe.freeSpace ? probe.freeSpace(InstallFolder) : freeSpaceOf(InstallFolder));
  if (free < needed)
    return Error{ENOSPC, "There is not enough free space for the upgrade in " + InstallFolder + ": it needs about " +
                             megabytes(needed) + " (the new program files, a copy of the database and room for its "
                             "migration), and " + megabytes(free) + " are free.\n\n" + std::string(kNothingChanged)};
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
      return Error{ENOENT, "The new program file " + r.source + " is missing or cannot be run.\n\n" +
                               std::string(kNothingChanged)};
    }
  }
  return plan;
}

Result<void> replaceProgramFile(const std::string& InstallFolder, const Replacement& r, const KilledBefore& killed) {
  const std::string name(r.file->name);
  const std::string fresh = r.target + ".new";
  const std::string old = r.target + ".old";
  const bool hadOld = exists(r.target);
  TRY(mayGoOn(killed, "note " + name));
  TRY(appendJournal(InstallFolder, {hadOld, name}));
  TRY(mayGoOn(killed, "copy " + name));
  std::error_code ec;
  fs::remove(fresh, ec);
  if (!fs::copy_file(r.source, fresh, fs::copy_options::overwrite_existing, ec))
    return sysError("Cannot copy " + r.source + " to " + fresh, ec.value());
  fs::permissions(fresh, fs::status(r.source, ec).permissions(), ec);
  if (hadOld) {
    TRY(mayGoOn(killed, "keep " + name));
    removeQuietly(old);
    if (::link(r.target.c_str(), old.c_str()) != 0) {
      // A file system without hard links: a whole copy, renamed into place only once it is complete.
      const int err = errno;
      if (!fs::copy_file(r.target, old + ".tmp", fs::copy_options::overwrite_existing, ec) ||
          ::rename((old + ".tmp").c_str(), old.c_str()) != 0)
        return sysError("Cannot keep " + r.target + " as " + old, ec ? ec.value() : err);
    }
  }
  TRY(mayGoOn(killed, "rename " + name));
  if (::rename(fresh.c_str(), r.target.c_str()) != 0) return sysError("Cannot rename " + fresh + " to " + r.target);
  return {};
}

Result<void> undoReplacement(const std::string& InstallFolder, const KilledBefore& killed) {
  const std::vector<JournalEntry> entries = readJournal(InstallFolder);
  std::optional<Error> first;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string target = InstallFolder + it->name;
    const std::string old = target + ".old";
    TRY(mayGoOn(killed, "undo " + it->name));
    if (it->hadOld) {
      // Without a kept copy the target was never replaced. A kept copy that is the target itself
      // (killed before the rename) stays after a rename onto itself, and is removed.
      if (exists(old)) {
        if (::rename(old.c_str(), target.c_str()) == 0) removeQuietly(old);
        else if (!first) first = sysError("Cannot put back " + target);
      }
    } else {
      std::error_code ec;
      if (!fs::remove(target, ec) && ec && !first) first = sysError("Cannot remove " + target, ec.value());
    }
    removeLeftovers(target);
  }
  if (first) return *first;  // the journal stays, so that a later run can still put the old files back
  return removeJournal(InstallFolder);
}

Result<void> finishReplacement(const std::string& InstallFolder, const KilledBefore& killed) {
  for (const JournalEntry& e : readJournal(InstallFolder)) {
    const std::string target = InstallFolder + e.name;
    TRY(mayGoOn(killed, "finish " + e.name));
    if (e.hadOld) removeQuietly(target + ".old");
    removeLeftovers(target);
  }
  return removeJournal(InstallFolder);
}

// ---- Sequences ----

SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display) {
  const std::string& folder = start.InstallFolder;
  // Every needed file, and the database's users, are checked before the service is touched.
  auto plan = planReplacement(folder);
  if (!plan.ok()) return SequenceResult{false, plan.error().description};
  SequenceRun run(folder, tools, display);
  if (auto e = run.refuseWhileUsed()) return run.fail(*e);

  if (auto e = run.stopService(1, 3000)) return run.fail(*e);
  if (auto e = run.removeService(2, 5000)) return run.fail(*e);
  if (auto e = run.claimFolder()) return run.fail(*e + run.restorePrevious({}));
  if (run.killed()) return killedRun();

  // A run that a kill interrupted left its journal: its old files go back before this run starts
  // (the database is not current, so that run never got past its migration).
  if (auto undone = undoReplacement(folder, tools.killedBefore); !undone.ok()) {
    if (isKill(undone.error())) return killedRun();
    std::string text = undone.error().description + run.restorePrevious({});
    return run.killed() ? killedRun() : run.fail(text);
  }
  for (int step = 3; step <= 6; ++step) {
    display.progress(step);
    if (step == 3) display.status("Copying program files...");
    bool any = false;
    for (const Replacement& r : *plan) {
      if (r.file->step != step) continue;
      if (auto done = replaceProgramFile(folder, r, tools.killedBefore); !done.ok()) {
        if (isKill(done.error())) return killedRun();
        std::string text = done.error().description + run.restorePrevious({});
        return run.killed() ? killedRun() : run.fail(text);
      }
      any = true;
    }
    if (any) display.WaitMs(500);
  }

  display.progress(7);
  display.status("Upgrading database...");
  UpgradeContext ctx{fs::path(folder), start.DatabaseVersion, {}};
  const auto migrated = UpgradeDatabase(ctx, tools.migrationHooks);
  // Once every step is done, a failure at the log indexes leaves a complete database: the server makes
  // the indexes it lacks at its start.
  if (!migrated.ok() && ctx.DatabaseVersion != kCurrentRelease) {
    std::string text = "Error [" + std::to_string(migrated.error().number) + "]  when upgrade the database: " +
                       migrated.error().description + run.restorePrevious(ctx.backupFile);
    if (run.killed()) return killedRun();
    start.DatabaseVersion = readStoredVersion(folder).valueOr(ctx.DatabaseVersion);
    return run.fail(text);
  }
  start.DatabaseVersion = ctx.DatabaseVersion;
  // The new release is whole: the old files go. Should that fail, the next run (the reinstall) finishes it.
  if (auto finished = finishReplacement(folder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
    return killedRun();
  giveToFolderOwner(folder);
  display.WaitMs(1000);

  run.releaseFolder();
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
    return SequenceResult{false, "The server program " + server + " is missing or cannot be run.\n\n" +
                                     std::string(kNothingChanged)};
  // A run that a kill interrupted after its migration (the database is current) had replaced every file.
  if (auto finished = finishReplacement(start.InstallFolder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
    return killedRun();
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
