#include "upgrade/engine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "db/database.h"
#include "db/log_indexes.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/run_as.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "upgrade/removal.h"
#include "upgrade/way_back.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpgradeProgram = "KestrovaUpg";
constexpr int kInstalledPolls = 10;
// What a failed registration's words may take of a failure's text (the server says a line or two).
constexpr std::size_t kRegistrationWordsMax = 2000;

// A file of root's for what a started program writes, made anew (mkstemp) in the folder for temporary
// files and removed when it goes; read through the descriptor it was made with, so that what is read is
// that file whatever lies at its name.
class OutputFile {
 public:
  static Result<OutputFile> make(std::string_view name) {
    const AsRoot root;
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string path = (folder / ("kestrova-" + std::string(name) + "-XXXXXX")).string();
    Fd fd(::mkstemp(path.data()));
    if (!fd) return sysError("Cannot make a file for the output of " + std::string(name) + " in " + folder.string());
    return OutputFile(std::move(path), std::move(fd));
  }
  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile() {
    if (!fd_) return;
    const AsRoot root;
    ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // What was written, at most `max` bytes of its end, without the blanks and line ends around it.
  std::string text(std::size_t max) const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return {};
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    const std::size_t from = size > max ? size - max : 0;
    std::string out(size - from, '\0');
    const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(from));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return trimWhite(out);
  }

 private:
  OutputFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
};

// The database with the files SQLite keeps beside it while it is open.
std::vector<std::string> databaseFiles(const std::string& folder) {
  const std::string file = databaseFileIn(folder);
  return {file, file + "-wal", file + "-shm"};
}

// The last status of an upgrade whose log indexes could not all be made: how many, which, and why.
std::string indexesNotMadeText(const std::string& folder, const Error& error) {
  auto db = Db::openAsIs(dataFolderOf(folder));
  auto missing = db.ok() ? logIndexesToMake(*db) : Result<std::vector<std::string_view>>(db.error());
  std::string which;
  if (missing.ok()) {
    for (std::string_view name : *missing) which += (which.empty() ? "" : ", ") + std::string(name);
    which = std::to_string(missing->size()) + " of the " + std::to_string(logIndexes().size()) +
            " log indexes could not be made (" + error.description + "): " + which;
  } else {
    which = "some of the " + std::to_string(logIndexes().size()) + " log indexes could not be made (" +
            error.description + "), and the database could not be read to name them (" + missing.error().description + ")";
  }
  return "Kestrova upgraded. The service is started, but " + which +
         ". The server makes the indexes it lacks at its start, and runs without them while it cannot (its event log "
         "says so): until then the log views and the log pages are slower. Free space in " + dataFolderOf(folder) +
         " and restart the service (systemctl restart kestrova) to have them made.";
}

// Another KestrovaUpg among the programs that use the folder: it holds the folder's instance lock while
// its upgrade runs, and the database while it migrates or restores it.
std::optional<std::string> anotherUpgrade(const std::string& folder, const std::vector<FileUser>& users) {
  if (std::ranges::none_of(users, [](const FileUser& u) { return u.name == kUpgradeProgram; })) return std::nullopt;
  return "Another KestrovaUpg runs on " + folder + " (" + describeProcesses(users) + ")";
}

// Tries to take the lock once: the held lock, an empty Fd when another process holds it, or nothing when
// the file was removed or replaced after it was opened (by the KestrovaUpg that held it, as it ended).
Result<std::optional<Fd>> tryUpgradeLock(const std::string& path) {
  // Not through a link, and without waiting on a pipe put in its place: the folder belongs to the
  // service's account.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) return sysError("Cannot open KestrovaUpg's lock " + path);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return sysError("Cannot open KestrovaUpg's lock " + path);
  if (!S_ISREG(opened.st_mode)) return Error{EINVAL, "KestrovaUpg's lock " + path + " is not a regular file"};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<Fd>(Fd{});
    return sysError("Cannot lock " + path);
  }
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return std::optional<Fd>();
  return std::optional<Fd>(std::move(fd));
}

// One run of either sequence: the steps they share, and the way back after a failure.
class SequenceRun {
 public:
  SequenceRun(const std::string& folder, UpgradeTools& tools, SequenceDisplay& display, WayBack::Journal journal)
      : folder_(folder),
        data_(dataFolderOf(folder)),
        tools_(tools),
        display_(display),
        journal_(journal),
        wayBack_(folder, tools, display, journal) {}

  SequenceResult fail(std::string text) const { return SequenceResult{false, std::move(text)}; }
  // A failure once something changed: the text, and what came of the way back.
  SequenceResult wayBack(std::string text) {
    const std::optional<std::string> back = wayBack_.restore(WayBack::Service{
        stateAtStart_, removed_, [this] {
          lock_.reset();
          if (auto registered = registerServer(); !registered.ok()) return std::optional(registered.error().description);
          return awaitInstalled();
        }});
    if (!back) return SequenceResult{false, "killed"};
    return fail(std::move(text) + *back);
  }

  WayBack& journal() { return wayBack_; }

  // Before anything is touched: no program but the service itself may have the database open or hold
  // the folder's instance lock (a KestrovaSrv started by hand holds both).
  std::optional<std::string> refuseWhileUsed() {
    auto users = processesUsing(databaseFiles(folder_), tools_.procRoot);
    if (!users.ok()) return "Cannot look for programs that use the database: " + users.error().description;
    auto lock = lockInstance(data_);
    if (!lock.ok()) return lock.error().description + "\n\n" + std::string(kNothingChanged);
    const bool locked = !lock->valid();
    lock = Fd{};
    if (users->empty() && !locked) return std::nullopt;
    std::vector<FileUser> holders = locked ? processesUsing({data_}, tools_.procRoot).valueOr({}) : std::vector<FileUser>{};
    const Pid service = SvcMainProcess(tools_.service);
    const auto isTheService = [&](const FileUser& u) { return u.pid == service; };
    std::erase_if(*users, isTheService);
    std::erase_if(holders, isTheService);
    for (const auto* found : {&*users, &holders})
      if (anotherUpgrade(folder_, *found)) return anotherUpgradeText(folder_, *found);
    if (!users->empty())
      return "The database " + databaseFileIn(folder_) + " is open in " + describeProcesses(*users) +
             ". Close it and start KestrovaUpg again.\n\n" + std::string(kNothingChanged);
    if (locked && (service == 0 || !holders.empty()))
      return "A KestrovaSrv runs on " + data_ + " outside the service manager" +
             (holders.empty() ? "" : " (" + describeProcesses(holders) + ")") +
             ". Stop it and start KestrovaUpg again.\n\n" + std::string(kNothingChanged);
    return std::nullopt;
  }

  // Stops a running service; the upgrade first notes in the journal how the service was.
  std::optional<std::string> stopService(int step, int waitMs) {
    display_.progress(step);
    stateAtStart_ = SvcQueryState(tools_.service);
    if (journal_ == WayBack::Journal::Kept) {
      const bool hadJournal = fs::exists(folder_ + std::string(kJournalName));
      if (!mayGoOn(tools_.killedBefore, "note service").ok()) return std::string("killed");
      if (auto noted = noteServiceState(folder_, stateAtStart_); !noted.ok())
        return noted.error().description + "\n\n" + std::string(kNothingChanged);
      ownJournal_ = !hadJournal;
    }
    if (stateAtStart_ != static_cast<int>(ServiceState::Running)) return std::nullopt;
    display_.status("Attempting to stop the service...");
    if (auto e = stopTheService(tools_.service)) return untouched(*e);
    stopped_ = true;
    display_.WaitMs(waitMs);
    return std::nullopt;
  }

  // Removes an installed service. A failure starts a service that stopService stopped again.
  std::optional<std::string> removeService(int step, int waitMs) {
    display_.progress(step);
    if (stateAtStart_ == static_cast<int>(ServiceState::Unknown)) return std::nullopt;
    display_.status("Attempting to uninstall the service...");
    if (auto e = uninstallTheService(tools_.service)) {
      if (stopped_) (void)SvcStart(tools_.service);
      return untouched(*e);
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
    if (auto other = anotherUpgrade(folder_, *users)) return *other + ": the upgrade does not go on while it runs.";
    if (!users->empty())
      return "The database " + databaseFileIn(folder_) + " is still open in " + describeProcesses(*users) +
             ": the upgrade does not go on while another program uses it.";
    auto lock = lockInstance(data_);
    if (!lock.ok()) return lock.error().description;
    if (!lock->valid()) {
      const auto holders = processesUsing({data_}, tools_.procRoot).valueOr({});
      if (auto other = anotherUpgrade(folder_, holders)) return *other + ": the upgrade does not go on while it runs.";
      return "A KestrovaSrv runs on " + data_ + (holders.empty() ? "" : " (" + describeProcesses(holders) + ")") +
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
    auto registered = registerServer();
    if (registered.ok()) return std::nullopt;
    // A server that could not be started is number 0, whatever the reason.
    return serviceErrorText(Error{0, registered.error().description}, "install the service");
  }

  // Waits for the registration; a failure says why it did not come about.
  std::optional<std::string> awaitRegistration(int step) {
    display_.progress(step);
    const std::optional<std::string> why = awaitInstalled();
    if (!why) return std::nullopt;
    return "Error when install the service\n\n" + asSentence(*why) +
           "\n\nExit now, and run KestrovaUpg again from the installation folder.";
  }

  // Starts the service when it is registered but stopped.
  std::optional<std::string> startIfStopped(int step) {
    display_.progress(step);
    if (SvcQueryState(tools_.service) != static_cast<int>(ServiceState::Stopped)) return std::nullopt;
    display_.status("Attempting to start the service...");
    if (auto e = startTheService(tools_.service)) return e;
    display_.WaitMs(500);
    return std::nullopt;
  }

 private:
  // A failure before anything changed: a journal that only this run's note of the service holds goes.
  std::string untouched(std::string text) {
    if (ownJournal_) (void)removeJournal(folder_);
    return text;
  }

  // Run as root, which writes the unit; the server itself acts as the data folder's owner there. Root
  // runs only a server that root alone may change, in folders root's alone (nobody can put another in
  // its place meanwhile). What it says on its standard error is kept for a registration that fails.
  Result<void> registerServer() {
    const std::string server = folder_ + std::string(kServerProgramName);
    const AsRoot root;
    if (runByRoot())
      if (auto why = notRootsAlone(server))
        return Error{EPERM, rootRefusesProgram("run " + server + " as root", *why)};
    registrationOutput_.reset();
    // Without a file for its words (no room for temporary files), the server registers all the same.
    if (auto output = OutputFile::make("KestrovaSrv-install"); output.ok()) registrationOutput_.emplace(std::move(*output));
    SpawnRequest request;
    request.program = server;
    request.args = {"-install_noMsg"};
    request.workDir = data_;
    if (registrationOutput_) request.stderrPath = registrationOutput_->path();
    registration_ = TRY(tools_.runner.start(request));
    return {};
  }

  // Nothing once the service manager reports the service; else why the registration did not come about.
  std::optional<std::string> awaitInstalled() {
    display_.WaitMs(3000);
    bool installed = false;
    for (int i = 0; i < kInstalledPolls && !installed; ++i) {
      display_.WaitMs(1000);
      installed = SvcIsInstalled(tools_.service) == 0;
    }
    // Reaped here when it has ended.
    Result<std::optional<ExitStatus>> ended{std::optional<ExitStatus>{}};
    if (registration_) ended = tools_.runner.poll(*registration_);
    if (installed) return std::nullopt;
    const std::string said = registrationOutput_ ? registrationOutput_->text(kRegistrationWordsMax) : std::string();
    const std::string words = said.empty() ? "." : ": " + said;
    const std::string server = folder_ + std::string(kServerProgramName) + " -install_noMsg";
    if (!ended.ok()) return "The service manager does not report the service installed" + words;
    if (!*ended)
      return server + " (process " + std::to_string(registration_.value_or(0)) + ") has not ended after " +
             std::to_string(3 + kInstalledPolls) + " seconds, and the service manager does not report the service "
             "installed" + words;
    if ((*ended)->signal != 0) return server + " was ended by signal " + std::to_string((*ended)->signal) + words;
    if ((*ended)->code != 0) return server + " ended with exit status " + std::to_string((*ended)->code) + words;
    return server + " ended without an error, but the service manager does not report the service installed" + words;
  }

  const std::string& folder_;
  const std::string data_;   // the data folder: the database, and the server's instance lock
  UpgradeTools& tools_;
  SequenceDisplay& display_;
  WayBack::Journal journal_;
  WayBack wayBack_;
  int stateAtStart_{};
  bool ownJournal_{};
  bool stopped_{};
  bool removed_{};
  std::optional<Fd> lock_;
  std::optional<Pid> registration_;
  std::optional<OutputFile> registrationOutput_;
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

// ---- The terminal ----

void TerminalDisplay::status(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  line_(text);
  lastLine_ = clock_.monotonic();
}

void TerminalDisplay::share(int percent) {
  const MonoTime now = clock_.monotonic();
  if (now - lastLine_ < kShareLineEvery) return;
  line_(status_ + " " + std::to_string(percent) + "%");
  lastLine_ = now;
}

// ---- One KestrovaUpg per folder ----

namespace {

// "KestrovaUpg (process 4711), sleep (process 4712, stopped)".
std::string holdersText(const std::vector<FileUser>& holders) {
  std::string text;
  for (const FileUser& u : holders)
    text += (text.empty() ? "" : ", ") + u.name + " (process " + std::to_string(u.pid) + (u.stopped ? ", stopped" : "") + ")";
  return text;
}

// What to do before starting KestrovaUpg again: let the holders end; one stopped by a signal waits for
// its resumption (fg in the shell whose Ctrl+Z stopped it, or SIGCONT) and is resumed or ended first.
std::string beforeStartingAgain(const std::vector<FileUser>& holders, std::string_view letEnd) {
  std::vector<std::string> stopped;
  for (const FileUser& u : holders)
    if (u.stopped) stopped.push_back(std::to_string(u.pid));
  if (stopped.empty()) return std::string(letEnd) + ", then start KestrovaUpg again.";
  const bool one = stopped.size() == 1;
  std::string pids, named;
  for (std::size_t i = 0; i < stopped.size(); ++i) {
    pids += (i == 0 ? "" : " ") + stopped[i];
    named += (i == 0 ? "" : i + 1 == stopped.size() ? " and " : ", ") + stopped[i];
  }
  return (one ? "Process " + named + " is stopped and does not end by itself: resume it (fg in the shell that "
                                     "stopped it, or kill -CONT " + pids + ") and let it end, or end it (kill " + pids + ")"
              : "Processes " + named + " are stopped and do not end by themselves: resume them (fg in the shell "
                                       "that stopped them, or kill -CONT " + pids + ") and let them end, or end them (kill " +
                                           pids + ")") +
         ", then start KestrovaUpg again.";
}

}  // namespace

std::string anotherUpgradeText(const std::string& InstallFolder, const std::vector<FileUser>& holders) {
  const std::string lockFile = InstallFolder + std::string(kUpgradeLockName);
  const std::string tail = "\n\n" + std::string(kNothingChanged);
  if (holders.empty())
    return "Another KestrovaUpg runs on " + InstallFolder + " (it holds " + lockFile +
           "). Let it end, then start KestrovaUpg again." + tail;
  if (std::ranges::none_of(holders, [](const FileUser& u) { return u.name == kUpgradeProgram; }))
    return "Another program holds KestrovaUpg's lock file " + lockFile + " (" + holdersText(holders) + "). " +
           beforeStartingAgain(holders, "Let it end or end it") + tail;
  return "Another KestrovaUpg runs on " + InstallFolder + " (" + holdersText(holders) + "). " +
         beforeStartingAgain(holders, "Let it end") + tail;
}

Result<UpgradeLock> UpgradeLock::take(const std::string& InstallFolder, const std::string& procRoot) {
  const std::string path = InstallFolder + std::string(kUpgradeLockName);
  // No installation, nothing to change: the start-up refuses it, and says where it looked.
  std::error_code ec;
  if (!fs::exists(databaseFileIn(InstallFolder), ec)) return UpgradeLock(path, Fd{});
  // A file removed by the KestrovaUpg that held it as it ended is opened again: a few times at most, as
  // each time another KestrovaUpg held the lock and has ended since.
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto fd = tryUpgradeLock(path);
    if (!fd.ok()) return Error{fd.error().number, fd.error().description + ".\n\n" + std::string(kNothingChanged)};
    if (!*fd) continue;
    if (!(*fd)->valid()) {
      auto holders = processesUsing({path}, procRoot).valueOr({});
      std::erase_if(holders, [](const FileUser& u) { return u.pid == ::getpid(); });
      return Error{EWOULDBLOCK, anotherUpgradeText(InstallFolder, holders)};
    }
    return UpgradeLock(path, std::move(**fd));
  }
  return Error{EAGAIN, anotherUpgradeText(InstallFolder, {})};
}

UpgradeLock& UpgradeLock::operator=(UpgradeLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void UpgradeLock::release() {
  if (!fd_.valid()) return;
  const AsRoot root;  // the lock lies with the programs
  struct stat held {}, named {};
  if (::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino)
    ::unlink(path_.c_str());
  fd_.reset();
}

// ---- Sequences ----

SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display) {
  const std::string& folder = start.InstallFolder;
  if (auto refusal = notRootsAloneRefusal(folder)) return SequenceResult{false, *refusal};
  // Every needed file, and the database's users, are checked before the service is touched.
  auto plan = planReplacement(folder);
  if (!plan.ok()) return SequenceResult{false, plan.error().description + "\n\n" + std::string(kNothingChanged)};
  // A run that a kill interrupted after its migration had replaced every file: its release is whole, and
  // the way back of this run leads to it.
  if (start.databaseCurrent() && readJournal(folder).notesDatabaseCopy())
    if (auto finished = finishReplacement(folder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
      return killedRun();
  SequenceRun run(folder, tools, display, WayBack::Journal::Kept);
  if (auto e = run.refuseWhileUsed()) return run.fail(*e);
  if (auto e = run.stopService(1, 3000)) return run.fail(*e);
  if (auto e = run.removeService(2, 5000)) return run.fail(*e);
  if (auto e = run.claimFolder()) return run.wayBack(*e);

  if (auto replaced = replaceFiles(folder, *plan, tools, display); !replaced.ok())
    return isKill(replaced.error()) ? killedRun() : run.wayBack(replaced.error().description);

  display.progress(7);
  display.status(start.databaseCurrent() ? "The database is current." : "Upgrading database...");
  UpgradeContext ctx{fs::path(dataFolderOf(folder)), start.DatabaseVersion, {}, 0};
  if (!start.databaseCurrent())
    if (auto prepared = run.journal().prepareMigration(ctx); !prepared.ok())
      return isKill(prepared.error()) ? killedRun() : run.wayBack(prepared.error().description);
  int stepSeen = 0;
  UpgradeHooks hooks = migrationHooks(tools, stepSeen);
  hooks.copiedAside = [&](const fs::path& copy) { return run.journal().noteCopy(copy, start.DatabaseVersion, ctx.runMark); };
  const auto migrated = UpgradeDatabase(ctx, hooks);
  if (!migrated.ok() && isKill(migrated.error())) return killedRun();
  // Once every step is done (or for a current database), a failure at the log indexes leaves a complete
  // database: the upgrade goes on, and its end says what is missing and what the server does about it.
  if (!migrated.ok() && ctx.DatabaseVersion != kSchemaVersion) {
    SequenceResult failed = run.wayBack("Error [" + std::to_string(migrated.error().number) +
                                        "]  when upgrade the database: " + migrated.error().description);
    start.DatabaseVersion = readStoredVersion(dataFolderOf(folder)).valueOr(ctx.DatabaseVersion);
    return failed;
  }
  start.DatabaseVersion = ctx.DatabaseVersion;
  const std::string warning = migrated.ok() ? std::string() : indexesNotMadeText(folder, migrated.error());
  // The new release is whole: the old files go. Should that fail, the next run (the reinstall) finishes it.
  if (auto finished = finishReplacement(folder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
    return killedRun();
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
  if (auto refusal = notRootsAloneRefusal(start.InstallFolder)) return SequenceResult{false, *refusal};
  const std::string server = start.InstallFolder + std::string(kServerProgramName);
  if (::access(server.c_str(), X_OK) != 0)
    return SequenceResult{false, "The server program " + server + " is missing or cannot be run.\n\n" +
                                     std::string(kNothingChanged)};
  // A run that a kill interrupted after its migration (the database is current) had replaced every file.
  if (auto finished = finishReplacement(start.InstallFolder, tools.killedBefore); !finished.ok() && isKill(finished.error()))
    return killedRun();
  SequenceRun run(start.InstallFolder, tools, display, WayBack::Journal::None);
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
