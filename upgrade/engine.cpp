#include "upgrade/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>

#include "db/database.h"
#include "db/log_indexes.h"
#include "db/recordset.h"
#include "platform/syserror.h"
#include "platform/fd.h"
#include "upgrade/removal.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kServerProgram = "KestrovaSrv";
constexpr int kInstalledPolls = 10;
constexpr int kNotNoted = -1;

std::string databaseFile(const std::string& folder) { return folder + std::string(kDatabaseFileName); }

// The database with the files SQLite keeps beside it while it is open.
std::vector<std::string> databaseFiles(const std::string& folder) {
  const std::string file = databaseFile(folder);
  return {file, file + "-wal", file + "-shm"};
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

// Whether a sequence keeps the journal: the upgrade does; the reinstall changes no file.
enum class Journal { Kept, None };

// A mark for the migration of this run, never 0.
std::int32_t newMark() {
  std::random_device random;
  std::uniform_int_distribution<std::int32_t> marks(1, std::numeric_limits<std::int32_t>::max());
  return marks(random);
}

// The last status of an upgrade whose log indexes could not all be made.
std::string indexesNotMadeText(const std::string& folder, const Error& error) {
  std::size_t missing = logIndexes().size();
  if (auto db = Db::openAsIs(folder); db.ok()) missing = logIndexesToMake(*db).valueOr({}).size();
  return "Kestrova upgraded. The service is started, but " + std::to_string(missing) + " of the " +
         std::to_string(logIndexes().size()) + " log indexes could not be made (" + error.description +
         "). The server makes the indexes it lacks at its start, and runs without them while it cannot (its event "
         "log says so): until then the log views and the log pages are slower. Free space in " + folder +
         " and restart the service (systemctl restart kestrova) to have them made.";
}

// One run of either sequence: the steps they share and the way back after a failure.
class SequenceRun {
 public:
  SequenceRun(const std::string& folder, UpgradeTools& tools, SequenceDisplay& display, Journal journal)
      : folder_(folder), tools_(tools), display_(display), journal_(journal), unfinished_(readJournal(folder)) {}

  SequenceResult fail(std::string text) const { return SequenceResult{false, std::move(text)}; }
  // A failure once something changed: the text, and what came of the way back.
  SequenceResult wayBack(std::string text) {
    text += restorePrevious();
    if (killed_) return SequenceResult{false, "killed"};
    return fail(std::move(text));
  }

  // Before the migration: the copy an unfinished run made of the original file stays the way back while
  // the live file is the one that run left partly migrated. Otherwise that copy is stale (the file was
  // restored since, by that run's way back or by hand, and may hold newer rows): it is set aside as
  // <copy>.stale and the migration copies the live file afresh, under a new mark.
  Result<void> prepareMigration(UpgradeContext& ctx) {
    if (isWayBack(folder_, unfinished_)) {
      ctx.backupFile = unfinished_.databaseCopy;
      ctx.runMark = unfinished_.mark;
      return {};
    }
    if (!unfinished_.databaseCopy.empty()) TRY(setAsideStaleCopy());
    ctx.runMark = newMark();
    return {};
  }
  Result<void> noteCopy(const fs::path& copy, std::string_view version, std::int32_t mark) {
    TRY(mayGoOn(tools_.killedBefore, "note database"));
    TRY(noteDatabaseCopy(folder_, version, copy.string(), mark));
    unfinished_.databaseCopy = copy.string();
    unfinished_.originalVersion = version;
    unfinished_.mark = mark;
    copyMadeHere_ = true;
    return {};
  }

  // Before anything is touched: no program but the service itself may have the database open or hold
  // the folder's instance lock (a KestrovaSrv started by hand holds both).
  std::optional<std::string> refuseWhileUsed() {
    auto users = processesUsing(databaseFiles(folder_), tools_.procRoot);
    if (!users.ok()) return "Cannot look for programs that use the database: " + users.error().description;
    auto lock = lockInstance(folder_);
    if (!lock.ok()) return lock.error().description + "\n\n" + std::string(kNothingChanged);
    const bool locked = !lock->valid();
    lock = Fd{};
    if (users->empty() && !locked) return std::nullopt;
    std::vector<FileUser> holders = locked ? processesUsing({folder_}, tools_.procRoot).valueOr({}) : std::vector<FileUser>{};
    const Pid service = SvcMainProcess(tools_.service);
    const auto isTheService = [&](const FileUser& u) { return u.pid == service; };
    std::erase_if(*users, isTheService);
    std::erase_if(holders, isTheService);
    if (!users->empty())
      return "The database " + databaseFile(folder_) + " is open in " + describeProcesses(*users) +
             ". Close it and start KestrovaUpg again.\n\n" + std::string(kNothingChanged);
    if (locked && (service == 0 || !holders.empty()))
      return "A KestrovaSrv runs on " + folder_ + " outside the service manager" +
             (holders.empty() ? "" : " (" + describeProcesses(holders) + ")") +
             ". Stop it and start KestrovaUpg again.\n\n" + std::string(kNothingChanged);
    return std::nullopt;
  }

  // Stops a running service; the upgrade first notes in the journal how the service was.
  std::optional<std::string> stopService(int step, int waitMs) {
    display_.progress(step);
    stateAtStart_ = SvcQueryState(tools_.service);
    if (journal_ == Journal::Kept) {
      const bool hadJournal = fs::exists(folder_ + std::string(kJournalName));
      if (!mayGoOn(tools_.killedBefore, "note service").ok()) return killedText();
      if (auto noted = noteServiceState(folder_, stateAtStart_); !noted.ok())
        return noted.error().description + "\n\n" + std::string(kNothingChanged);
      ownJournal_ = !hadJournal;
    }
    if (stateAtStart_ != static_cast<int>(ServiceState::Running)) return std::nullopt;
    display_.status("Attempting to stop the service...");
    if (const long rc = SvcStop(tools_.service); rc != 0) return untouched(serviceErrorText(rc, "stop the service"));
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
      return untouched(serviceErrorText(rc, "uninstall the service"));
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

  // The new server registers itself: no lock of ours may stand in its way.
  void releaseFolder() { lock_.reset(); }

  // Once a sequence succeeded, the copies in Temp/ of the programs it installed only take room.
  bool clearTemp() {
    if (!mayGoOn(tools_.killedBefore, "clear Temp").ok()) return false;
    clearInstalledFromTemp(folder_);
    return true;
  }

  // The server registers itself ("-install_noMsg"), started without waiting for it.
  std::optional<std::string> startRegistration(int step) {
    display_.progress(step);
    display_.status("Attempting to install the service...");
    return registerServer() ? std::nullopt : std::optional<std::string>(serviceErrorText(0, "install the service"));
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
    if (const long rc = SvcStart(tools_.service); rc != 0) return serviceErrorText(rc, "start the service");
    display_.WaitMs(500);
    return std::nullopt;
  }

 private:
  static std::string killedText() { return "killed"; }

  Result<void> setAsideStaleCopy() {
    const std::string stale = unfinished_.databaseCopy;
    unfinished_.databaseCopy.clear();
    unfinished_.mark = 0;
    std::error_code ec;
    if (!fs::exists(stale, ec)) return {};
    std::string aside = stale + ".stale";
    for (int n = 1; fs::exists(aside, ec); ++n) aside = stale + ".stale." + std::to_string(n);
    TRY(mayGoOn(tools_.killedBefore, "set aside " + fs::path(stale).filename().string()));
    if (::rename(stale.c_str(), aside.c_str()) != 0) return sysError("Cannot set aside the stale copy " + stale);
    return {};
  }

  // A failure before anything changed: a journal that only this run's note of the service holds goes.
  std::string untouched(std::string text) {
    if (ownJournal_) (void)removeJournal(folder_);
    return text;
  }

  // After a failure once something changed, back to the installation as it was before the first run
  // that did not end: the old program files (from the journal), the database from the copy made before
  // its migration (unless it completed), and the service registered again by the old server, and
  // started, as it was when that run began. Each part is tried whatever came of the others; the text
  // says what came of each. A way back that completes removes the journal.
  std::string restorePrevious() {
    display_.status(std::string(kRestoring));
    std::string files, database, service, databaseNote;  // what came of each part
    bool ok = true, filesBack = true;
    if (journal_ == Journal::Kept) {
      if (auto r = undoReplacement(folder_, tools_.killedBefore); r.ok()) {
        files = "\n\nThe old program files are back.";
      } else if (isKill(r.error())) {
        killed_ = true;
        return {};
      } else {
        ok = filesBack = false;
        files = "\n\nThe old program files could not all be put back: " + r.error().description + ". " + folder_ +
                std::string(kJournalName) + " names them: run KestrovaUpg again to put them back.";
      }
    }
    const std::string liveVersion = readStoredVersion(folder_).valueOr("");
    if (isWayBack(folder_, unfinished_) && liveVersion != kSchemaVersion) {
      const std::string& copy = unfinished_.databaseCopy;
      if (!mayGoOn(tools_.killedBefore, "restore database").ok()) {
        killed_ = true;
        return {};
      }
      if (auto r = restoreDatabase(copy); r.ok()) {
        databaseNote = " The database is as it was before the upgrade (version " + unfinished_.originalVersion +
                       "); the copy made before the migration is kept in " + copy + ".";
        database = "\n\n" + databaseNote.substr(1);
      } else {
        ok = false;
        const std::string file = databaseFile(folder_);
        // The journal goes with a restore by hand unless it still names program files to put back.
        const std::string rest = filesBack ? ", " + file + "-shm and " + folder_ + std::string(kJournalName)
                                           : " and " + file + "-shm";
        database = "\n\nThe database could not be restored: " + r.error().description + ". " + liveDatabaseState() +
                   " The database as it was before the upgrade is kept intact in " + copy +
                   ": free space and run KestrovaUpg again to complete the upgrade, or, with the service stopped, "
                   "copy it over " + file + " and delete " + file + "-wal" + rest + ".";
      }
    } else if (copyMadeHere_ && liveVersion == unfinished_.originalVersion) {
      // No step committed: the file is as this run found it, and its copy the same bytes again.
      std::error_code ec;
      fs::remove(unfinished_.databaseCopy, ec);
      databaseNote = " The database was not changed (version " + unfinished_.originalVersion + ").";
    }
    giveToFolderOwner(folder_);
    const int original = unfinished_.serviceState != kNotNoted ? unfinished_.serviceState : stateAtStart_;
    const bool registered = original != static_cast<int>(ServiceState::Unknown);
    if (removed_ || (registered && stateAtStart_ == static_cast<int>(ServiceState::Unknown))) {
      lock_.reset();
      if (!mayGoOn(tools_.killedBefore, "register KestrovaSrv").ok()) {
        killed_ = true;
        return {};
      }
      if (!registerServer() || !awaitInstalled()) {
        ok = false;
        service = "\n\nThe service could not be installed again.";
      } else if (original == static_cast<int>(ServiceState::Running) && SvcStart(tools_.service) != 0) {
        ok = false;
        service = "\n\nThe service was installed again, but could not be started.";
      } else {
        service = "\n\nThe service was installed again.";
      }
    }
    if (ok && journal_ == Journal::Kept) {
      if (!mayGoOn(tools_.killedBefore, "remove journal").ok()) {
        killed_ = true;
        return {};
      }
      if (!removeJournal(folder_).ok()) ok = false;
    }
    display_.status(std::string(ok ? kRestored : kRestoreFailed));
    if (!ok) return "\n\n" + std::string(kRestoreFailed) + files + database + service;
    return std::string(service.empty() ? "\n\nThe previous installation was restored."
                                       : "\n\nThe previous installation was restored and its service installed again.") +
           databaseNote;
  }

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
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec)) return Error{ENOENT, "the copy " + copy.string() + " is missing"};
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
    const std::string partly = version == unfinished_.originalVersion
                                   ? ""
                                   : "It is partly migrated, from " + unfinished_.originalVersion + " towards " +
                                         std::string(kSchemaVersion) + ". ";
    return partly + "It stays as the failed upgrade left it, at the stored version " + version +
           ", and passes SQLite's quick check.";
  }

  const std::string& folder_;
  UpgradeTools& tools_;
  SequenceDisplay& display_;
  Journal journal_;
  UnfinishedRun unfinished_;   // what the journal noted, of an unfinished run and of this one
  int stateAtStart_{};
  bool copyMadeHere_{};
  bool ownJournal_{};
  bool stopped_{};
  bool removed_{};
  bool killed_{};
  std::optional<Fd> lock_;
  std::optional<Pid> registration_;
};

SequenceResult killedRun() { return SequenceResult{false, "killed"}; }

// Steps 3 to 6: the old files of an unfinished run go back first, then every file of the plan is
// replaced under the journal.
Result<void> replaceFiles(const std::string& folder, const std::vector<Replacement>& plan, const UpgradeTools& tools,
                          SequenceDisplay& display) {
  TRY(undoReplacement(folder, tools.killedBefore));
  for (int step = 3; step <= 6; ++step) {
    display.progress(step);
    if (step == 3) display.status("Copying program files...");
    bool any = false;
    for (const Replacement& r : plan) {
      if (r.file->step != step) continue;
      TRY(replaceProgramFile(folder, r, tools.killedBefore));
      any = true;
    }
    if (any) display.WaitMs(500);
  }
  return {};
}

// The migration's hooks with a kill asked once at each step.
UpgradeHooks migrationHooks(const UpgradeTools& tools, int& stepSeen) {
  UpgradeHooks hooks = tools.migrationHooks;
  hooks.beforeWork = [&tools, &stepSeen](int step, std::string_view work) -> Result<void> {
    if (step != stepSeen) {
      stepSeen = step;
      TRY(mayGoOn(tools.killedBefore, "migrate step " + std::to_string(step)));
    }
    return tools.migrationHooks.beforeWork ? tools.migrationHooks.beforeWork(step, work) : Result<void>{};
  };
  return hooks;
}

}  // namespace

// ---- Sequences ----

SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display) {
  const std::string& folder = start.InstallFolder;
  // Every needed file, and the database's users, are checked before the service is touched.
  auto plan = planReplacement(folder);
  if (!plan.ok()) return SequenceResult{false, plan.error().description + "\n\n" + std::string(kNothingChanged)};
  // A run that a kill interrupted after its migration had replaced every file: its release is whole, and
  // the way back of this run leads to it.
  if (start.databaseCurrent() && !readJournal(folder).databaseCopy.empty())
    if (auto finished = finishReplacement(folder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
      return killedRun();
  SequenceRun run(folder, tools, display, Journal::Kept);
  if (auto e = run.refuseWhileUsed()) return run.fail(*e);
  if (auto e = run.stopService(1, 3000)) return run.fail(*e);
  if (auto e = run.removeService(2, 5000)) return run.fail(*e);
  if (auto e = run.claimFolder()) return run.wayBack(*e);

  if (auto replaced = replaceFiles(folder, *plan, tools, display); !replaced.ok())
    return isKill(replaced.error()) ? killedRun() : run.wayBack(replaced.error().description);

  display.progress(7);
  display.status(start.databaseCurrent() ? "The database is current." : "Upgrading database...");
  UpgradeContext ctx{fs::path(folder), start.DatabaseVersion, {}, 0};
  if (!start.databaseCurrent())
    if (auto prepared = run.prepareMigration(ctx); !prepared.ok())
      return isKill(prepared.error()) ? killedRun() : run.wayBack(prepared.error().description);
  int stepSeen = 0;
  UpgradeHooks hooks = migrationHooks(tools, stepSeen);
  hooks.copiedAside = [&](const fs::path& copy) { return run.noteCopy(copy, start.DatabaseVersion, ctx.runMark); };
  const auto migrated = UpgradeDatabase(ctx, hooks);
  if (!migrated.ok() && isKill(migrated.error())) return killedRun();
  // Once every step is done (or for a current database), a failure at the log indexes leaves a complete
  // database: the upgrade goes on, and its end says what is missing and what the server does about it.
  if (!migrated.ok() && ctx.DatabaseVersion != kSchemaVersion) {
    SequenceResult failed = run.wayBack("Error [" + std::to_string(migrated.error().number) +
                                        "]  when upgrade the database: " + migrated.error().description);
    start.DatabaseVersion = readStoredVersion(folder).valueOr(ctx.DatabaseVersion);
    return failed;
  }
  start.DatabaseVersion = ctx.DatabaseVersion;
  const std::string warning = migrated.ok() ? std::string() : indexesNotMadeText(folder, migrated.error());
  // The new release is whole: the old files go. Should that fail, the next run (the reinstall) finishes it.
  if (auto finished = finishReplacement(folder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
    return killedRun();
  giveToFolderOwner(folder);
  display.WaitMs(1000);

  run.releaseFolder();
  if (auto e = run.startRegistration(8)) return run.fail(*e);
  if (auto e = run.awaitRegistration(9)) return run.fail(*e);
  if (auto e = run.startIfStopped(10)) return run.fail(*e);
  if (!run.clearTemp()) return killedRun();
  display.progress(11);
  display.status(warning.empty() ? "Kestrova upgraded successfully. The service is started." : warning);
  return SequenceResult{true, {}, warning};
}

SequenceResult runReinstall(const UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display) {
  const std::string server = start.InstallFolder + std::string(kServerProgram);
  if (::access(server.c_str(), X_OK) != 0)
    return SequenceResult{false, "The server program " + server + " is missing or cannot be run.\n\n" +
                                     std::string(kNothingChanged)};
  // A run that a kill interrupted after its migration (the database is current) had replaced every file.
  if (auto finished = finishReplacement(start.InstallFolder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
    return killedRun();
  SequenceRun run(start.InstallFolder, tools, display, Journal::None);
  if (auto e = run.refuseWhileUsed()) return run.fail(*e);
  if (auto e = run.stopService(1, 2000)) return run.fail(*e);
  if (auto e = run.removeService(2, 2000)) return run.fail(*e);
  if (auto e = run.claimFolder()) return run.wayBack(*e);
  run.releaseFolder();
  if (auto e = run.startRegistration(3)) return run.fail(*e);
  if (auto e = run.awaitRegistration(4)) return run.fail(*e);
  if (auto e = run.startIfStopped(5)) return run.fail(*e);
  if (!run.clearTemp()) return killedRun();
  display.progress(6);
  display.status("The Kestrova Service started successfully.");
  return SequenceResult{true, {}};
}

}  // namespace kestrova
