/*
 * Prepares an upgrade: turns the command line into a folder, decides whether the upgrade may go
 * ahead, and words the plan or the refusal. startUp gathers its findings in one UpgStartUp, from
 * which upgradePlanText and upgradeStepsText then build their sentences. actAsDataFolderOwner is
 * the separate gate for a run as root. An unfinished earlier run matters throughout: its journal
 * is read afresh wherever it is needed, and isWayBack and isPartlyMigratedWithoutCopy compare it
 * with the database to tell what that run left behind. The checks report failure as an Error or as
 * a refusal text, mostly ending in the sentence that nothing has been changed.
 */
#include "upgrade/start_up.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "db/database.h"
#include "db/errors.h"
#include "db/log_indexes.h"
#include "db/migrate.h"
#include "platform/paths.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "upgrade/replacement.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

// Matched as a prefix of the joined arguments, so the product may follow with or without a blank.
constexpr std::string_view kUninstallOption = "-uninstall";
// Room kept free beyond the estimate (the file system's own bookkeeping, the traces of the new server).
constexpr std::uintmax_t kSpaceMargin = std::uintmax_t{16} << 20;

// A size that cannot be read counts as 0, so a caller cannot tell a missing file from an empty
// one; the texts then show "0 bytes".
std::uintmax_t fileBytes(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// Decimal, unlike kSpaceMargin, which is 16 * 2^20 = 16,777,216 bytes and would be shown by
// megabytesUp as 17 MB.
constexpr std::uintmax_t kMegabyte = 1000000;

// What is needed, rounded up; what is free, rounded down: a refusal never shows as much free as needed.
std::string megabytesUp(std::uintmax_t bytes) { return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB"; }
std::string megabytesDown(std::uintmax_t bytes) { return std::to_string(bytes / kMegabyte) + " MB"; }

// The leading blank line sets the sentence apart, so it can be appended directly to any refusal.
std::string nothingChanged() { return "\n\n" + std::string(kNothingChanged); }

Result<std::uintmax_t> freeSpaceOf(const std::string& folder) {
  struct statvfs fsInfo {};
  if (::statvfs(folder.c_str(), &fsInfo) != 0) return sysError("statvfs " + folder);
  // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize, so room
  // reserved for root is left out. The cast comes before the multiplication so that the product is
  // formed in the wide type.
  return static_cast<std::uintmax_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
}

// The copies of the database that earlier migrations made (Kestrova.mdb.pre-8.20, ...), by name.
std::vector<std::string> databaseCopies(const std::string& folder) {
  const std::string prefix = std::string(kDatabaseFileName) + std::string(kCopyAsidePrefix);
  std::vector<std::string> copies;
  std::error_code ec;
  // A folder that cannot be read gives an empty list rather than an error, since the names only
  // add detail to a refusal.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Leaves out copies still being made and the side files SQLite keeps beside a database, so
    // that only finished copies are listed. An error from is_regular_file does not end the loop:
    // the entry is skipped and the next increment sets ec anew.
    if (!name.starts_with(prefix) || name.find(kCopyInProgress) != std::string::npos || name.ends_with("-wal") ||
        name.ends_with("-shm") || name.ends_with("-journal") || !it->is_regular_file(ec))
      continue;
    copies.push_back(name);
  }
  // Directory order is unspecified; sorting keeps the text the same from run to run.
  std::ranges::sort(copies);
  return copies;
}

// The copies that take room in the folder, for the refusal of too little free space.
std::string copiesText(const std::string& folder) {
  const std::string data = dataFolderOf(folder);
  const std::vector<std::string> copies = databaseCopies(data);
  if (copies.empty()) return {};
  std::string list;
  for (const std::string& name : copies)
    list += (list.empty() ? "" : ", ") + name + " (" + sizeText(fileBytes(data + name)) + ")";
  std::string text = "\n\nCopies of the database that earlier upgrades kept take room in the folder: " + list +
                     ". They may be removed once the installation is sound.";
  // The sentence before says the copies may be removed. That would be harmful advice for the copy
  // an unfinished upgrade still depends on, so the journal is consulted and that copy is named as
  // the exception.
  const UnfinishedRun unfinished = readJournal(folder);
  if (isWayBack(folder, unfinished))
    text += " " + fs::path(unfinished.databaseCopy).filename().string() +
            " is the way back of an unfinished upgrade: keep it until an upgrade has completed.";
  return text;
}

// For a database that the run of the journal left partly migrated, when the copy of the original that
// run made cannot serve to put it back (lost, or as whyCopyCannotServe finds it): a sentence that says
// so, for the plan; nothing otherwise.
std::string noWayBackText(const std::string& folder, const UnfinishedRun& run, const StartUpProbe& probe) {
  // Announces the check before it starts, with the copy's size, because reading a large copy can
  // take a while. A probe without a say function is simply not told.
  const auto checking = [&](const std::string& copy) {
    if (probe.say) probe.say(checkingCopyText(copy));
  };
  // Both are filled by the branch taken and set into the one sentence at the end. The copy
  // fragment brings its own leading blank or comma, because it follows "before that migration"
  // directly.
  std::string version, copy;
  // The two cases are told apart by the journal: either it notes a copy as lost, or it notes one
  // that is still there but has to be checked. A database that fits neither needs no sentence. A
  // copy noted outside the folder is only named, not read.
  if (isPartlyMigratedWithoutCopy(folder, run)) {
    if (!run.lostOutside) checking(run.lostCopy);
    version = run.lostVersion;
    copy = run.lostOutside ? " was noted as " + run.lostCopy + ", outside this folder, and this folder holds no " +
                                 fs::path(run.lostCopy).filename().string() + " of version " + version
                           : ", " + run.lostCopy + ", " +
                                 whyCopyCannotServe(run.lostCopy, version, run.lostIdentity, run.release,
                                                    Digest::LeftToTheRestore, sharesTo(probe.share))
                                     .value_or("does not hold version " + version);
  } else if (isWayBack(folder, run)) {
    checking(run.databaseCopy);
    const auto why = whyCopyCannotServe(run.databaseCopy, run.originalVersion, run.copyIdentity, run.release,
                                        Digest::LeftToTheRestore, sharesTo(probe.share));
    // The copy can serve, so the database can be put back and the plan needs no warning.
    if (!why) return {};
    version = run.originalVersion;
    copy = ", " + run.databaseCopy + ", " + *why;
  } else {
    return {};
  }
  return "Its database was partly migrated, from " + version + ", by an upgrade that did not end, and the copy made "
         "before that migration" + copy + ": should this upgrade fail, the database cannot be put back as it was "
         "before the upgrade, and stays partly migrated.";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string startWindowCaption() { return "Kestrova Upgrade  " + std::string(kSchemaVersion); }

// Picks the largest fitting decimal unit by rounding first and comparing afterwards. 1,499 bytes
// give "1 kB", 1,500 give "2 kB".
std::string sizeText(std::uintmax_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  // In `unit`s, rounded to the nearest (a half up).
  const auto nearest = [bytes](std::uintmax_t unit) { return bytes / unit + (bytes % unit >= unit - unit / 2 ? 1 : 0); };
  // A figure that rounds to 1000 is shown in the next unit: 999,500 bytes are "1 MB", not "1000 kB".
  if (const std::uintmax_t kilobytes = nearest(1000); kilobytes < 1000) return std::to_string(kilobytes) + " kB";
  if (const std::uintmax_t megabytes = nearest(kMegabyte); megabytes < 1000) return std::to_string(megabytes) + " MB";
  // Counts tenths of a gigabyte, so that one decimal comes from integers alone: 2,340,000,000
  // bytes are 23 tenths, shown as "2.3 GB". 999,500,000 bytes round to 1000 MB above and arrive
  // here as 10 tenths, "1.0 GB".
  const std::uintmax_t tenths = nearest(100 * kMegabyte);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::uintmax_t fileSizeOf(const std::string& file) { return fileBytes(file); }

std::string checkingDatabaseText(const std::string& file) {
  return "Checking the database (" + sizeText(fileBytes(file)) + ") ...";
}

std::string checkingCopyText(const std::string& copy) {
  return "Checking the copy of the database (" + sizeText(fileBytes(copy)) + ") ...";
}

// Turns a report in bytes into one in percent. An empty function gives an empty ReadProgress, so
// callers may pass probe.share on without testing it.
ReadProgress sharesTo(std::function<void(int percent)> share) {
  if (!share) return {};
  return [share = std::move(share)](std::uintmax_t done, std::uintmax_t all) {
    // Nothing to read counts as finished, which also avoids dividing by zero. done is capped at
    // all, so the share stays within 100. The division rounds down: 199 of 200 bytes are 99, and
    // 100 appears only at the end.
    share(all == 0 ? 100 : static_cast<int>(std::min(done, all) * 100 / all));
  };
}

std::string consoleRunningText(const std::vector<FileUser>& consoles) {
  return "Kestrova Console is running: " + describeProcesses(consoles) +
         ".\n\nExit the Console now and\npress OK to continue...";
}

// ---- Command line ----

std::vector<std::string> argumentsOf(int argc, const char* const* argv) {
  // Skips the program's name. With argc 0 the start and the end are both argv, which gives an
  // empty list instead of a range that begins past its end.
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The order of the tests decides: help anywhere wins, then a line that begins with the uninstall
// option, then any other word with a leading "-", and only what is left is a folder. Each of the
// first three returns at once, leaving the folder unset.
UpgCommandLine parseUpgCommandLine(const std::vector<std::string>& args, std::string_view ownFolder) {
  UpgCommandLine cl;
  std::string commandLine;
  // Joined with single blanks, so a folder whose name holds a blank works without quotes:
  // "/opt/my" and "kestrova" become "/opt/my kestrova".
  for (const std::string& arg : args) commandLine += (commandLine.empty() ? "" : " ") + arg;
  if (std::ranges::any_of(args, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    cl.help = true;
    return cl;
  }
  if (commandLine.starts_with(kUninstallOption)) {
    cl.removal = true;
    cl.productCode = trimWhite(std::string_view(commandLine).substr(kUninstallOption.size()));
    return cl;
  }
  // Looks at each argument, not at the joined line, so that an option after a folder is refused
  // too instead of becoming part of the folder's name.
  for (const std::string& arg : args) {
    const std::string word = trimWhite(arg);
    if (word.starts_with('-')) {
      cl.unknownOption = word;
      return cl;
    }
  }
  cl.InstallFolder = trimWhite(commandLine);
  // No argument, or only blank ones, means the program's own folder. The flag is kept because
  // startUpRefusalText words a refusal differently when the folder was not chosen by the user.
  if (cl.InstallFolder.empty()) {
    cl.ownFolder = true;
    cl.InstallFolder = trimWhite(ownFolder);
  }
  // The other functions append names such as "Temp/" directly to InstallFolder and rely on this
  // closing slash.
  if (cl.InstallFolder.empty() || cl.InstallFolder.back() != '/') cl.InstallFolder += '/';
  return cl;
}

std::string unknownOptionText(const UpgCommandLine& cl) {
  return "KestrovaUpg: unknown option \"" + cl.unknownOption + "\"; nothing has been changed. See KestrovaUpg --help.";
}

std::string startUpRefusalText(const UpgCommandLine& cl, const Error& error) {
  std::error_code ec;
  // The error stands as it is when the user named the folder or when a database is there. Only a
  // defaulted folder without a database gets the hint to give one, since the likelier cause is a
  // forgotten argument.
  if (!cl.ownFolder || fs::exists(dataFolderOf(cl.InstallFolder) + std::string(kDatabaseFileName), ec))
    return error.description;
  return "No folder was given, and the program's own folder " + cl.InstallFolder + " holds no installation (no " +
         std::string(kDatabaseFileName) + "). Give the installation's folder: KestrovaUpg /opt/kestrova" +
         nothingChanged();
}

// Describes the rules of parseUpgCommandLine in words; a change to the options or their order
// there needs one here.
std::string upgUsageText() {
  const std::string current(kSchemaVersion);
  return "usage: KestrovaUpg [FOLDER]\n"
         "       KestrovaUpg -uninstall [PRODUCT]\n"
         "  FOLDER      the installation to upgrade (default: the folder of this program); the new programs\n"
         "              wait in FOLDER/Temp/. An older database is migrated to " + current + " and the programs of\n"
         "              Temp/ replace the installed ones; with a current database, programs of Temp/ that\n"
         "              differ from the installed ones replace them; otherwise the service is only installed\n"
         "              again. The service is stopped, removed, installed again and started. A failure puts\n"
         "              the previous installation back; a database that a run which did not end left partly\n"
         "              migrated stays so when the copy that run made cannot serve (the plan says so first).\n"
         "  -uninstall  stop and remove the service, then start $KESTROVA_REMOVE_COMMAND with PRODUCT\n"
         "  -h, --help  this text\n"
         "Any other argument that begins with \"-\" is refused; give such a folder as ./-name.\n"
         "With a display (DISPLAY or WAYLAND_DISPLAY) it shows its windows; without one, with one that cannot\n"
         "be opened, or on a platform whose windows no one sees (QT_QPA_PLATFORM=offscreen, minimal, vnc), it\n"
         "writes to the terminal, each line beginning with \"KestrovaUpg:\", the last one naming the program\n"
         "files it replaced.\n"
         "exit status: 0 done (or nothing chosen), 1 refused or failed, 2 an unknown option\n";
}

// ---- Start-up ----

Result<std::vector<FileUser>> consolesOf(const std::string& InstallFolder, const std::string& procRoot) {
  // A Console is recognised by its use of the lock file in the data folder, so Consoles of other
  // installations are not counted. procRoot is the root of the process information to search.
  return processesUsing({dataFolderOf(InstallFolder) + kConsoleLockFileName}, procRoot);
}

std::string upgradePlanText(const UpgStartUp& start) {
  // Tested before databaseCurrent, because an installation that only needs its service again has a
  // current database as well and would otherwise get the text about replaced programs.
  if (start.reinstallOnly())
    return "The database of " + start.InstallFolder + " is current (" + std::string(kSchemaVersion) +
           ") and Temp/ holds no other programs: the service is installed again.";
  if (start.databaseCurrent()) {
    std::string text = "The database of " + start.InstallFolder + " is current (" + std::string(kSchemaVersion) +
                       "); the program files of Temp/ that differ from the installed ones replace them: " +
                       joined(start.changedPrograms) + ".";
    if (!start.missingLogIndexes.empty())
      text += " The log indexes the database lacks (" + std::to_string(start.missingLogIndexes.size()) + " of the " +
              std::to_string(logIndexes().size()) +
              ") are built in it: that changes the database file, needs room beside it, and takes a while on "
              "large logs.";
    return text;
  }
  return "The installation in " + start.InstallFolder + " is upgraded from version " + start.DatabaseVersion + " to " +
         std::string(kSchemaVersion) + "." + (start.noWayBack.empty() ? "" : " " + start.noWayBack);
}

std::string upgradeStepsText(const UpgStartUp& start) {
  // The index step is mentioned only for a current database; in an upgrade it is covered by the
  // wording that the database is upgraded.
  const std::string database = !start.databaseCurrent()             ? ", the database is upgraded"
                               : !start.missingLogIndexes.empty() ? ", the log indexes the database lacks are built"
                                                                   : "";
  return "The service is stopped and removed, the program files are replaced" + database +
         ", and the service is installed and started again.";
}

// Adds up the new programs, the estimate for the migration and the fixed margin. The estimate is
// told whether the copy of an unfinished run is still the way back; if it fails, its error is
// returned instead of a sum.
Result<std::uintmax_t> upgradeSpaceNeeded(const std::string& InstallFolder) {
  const bool copyKept = isWayBack(InstallFolder, readJournal(InstallFolder));
  return newProgramBytes(InstallFolder) + TRY(migrationSpaceNeeded(dataFolderOf(InstallFolder), copyKept)) + kSpaceMargin;
}

// Checks, from the outside in, what a run as root would follow, put back, run or install: the
// folder, its Temp/, the journal, the kept old programs, the server and the new programs. The
// first finding is returned as the refusal; no value means no objection, or a run not by root.
std::optional<std::string> notRootsAloneRefusal(const std::string& InstallFolder) {
  if (!runByRoot()) return std::nullopt;
  std::string folder = InstallFolder;
  // With a trailing slash, lstat would follow a symbolic link to the directory it points to;
  // without it, the link itself is examined. A bare "/" is kept.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const AsRoot root;
  // A folder that is not there holds nothing root would run: the start-up refuses it, saying what it found.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  std::error_code ec;
  std::optional<std::string> why = notRootsAlone(folder);
  if (!why && fs::is_directory(folder + "/Temp", ec)) why = notRootsAlone(folder + "/Temp");
  if (why)
    return "KestrovaUpg runs as root, and would replace and run the programs of " + InstallFolder + " as root, but " +
           *why + ", so that another user could put programs of its own there. Give the programs a folder that root "
           "alone may change: scripts/install.sh --upgrade --folder " + folder + " lays the installation out so (the "
           "programs root's, the data in " + folder + "/data, the service's account's)." + nothingChanged();
  // The three parts complete one sentence: what root would do, why the file is not root's alone,
  // and what another user could have done with it.
  const auto refusal = [&](const std::string& would, const std::string& whyNot, std::string_view couldHave) {
    return "KestrovaUpg runs as root, and as root would " + would + ", but " + whyNot + ", so that another user " +
           std::string(couldHave) + ". scripts/install.sh --upgrade --folder " + folder + " lays the installation "
           "out anew (the programs root's, the data in " + folder + "/data, the service's account's)." +
           nothingChanged();
  };
  constexpr std::string_view kWritten = "could have written it or put it there";
  constexpr std::string_view kPlanted = "could have put a program of its choice there";
  const std::string journal = InstallFolder + std::string(kJournalName);
  // Comes before the loop over the journal's entries, so that the names in it are used only once
  // the journal itself has passed.
  if (auto journalWhy = journalNotRootsAlone(InstallFolder))
    return refusal("follow the journal " + journal + " of an unfinished upgrade (put the program files it names "
                   "back, or remove them)", *journalWhy, kWritten);
  for (const JournalFile& noted : journalFiles(InstallFolder)) {
    // An entry without an old program has no .old file to put back, so there is nothing to check.
    if (!noted.hadOld) continue;
    const std::string target = InstallFolder + noted.name;
    if (auto oldWhy = keptOldNotRootsAlone(target))
      return refusal("put " + target + ".old back as " + target + " (the program before an unfinished upgrade, "
                     "as the journal " + journal + " notes it)", *oldWhy, kPlanted);
  }
  const std::string server = InstallFolder + std::string(kServerProgramName);
  // A server program that is not there is passed over here, as are absent files of Temp/ below;
  // only what exists can be judged.
  if (::lstat(server.c_str(), &st) == 0)
    if (auto serverWhy = notRootsAlone(server))
      return refusal("run " + server + " -install_noMsg to register the service", *serverWhy, kPlanted);
  for (const ProgramFile& f : programFiles()) {
    const std::string source = InstallFolder + "Temp/" + std::string(f.name);
    if (::lstat(source.c_str(), &st) != 0) continue;
    if (auto newWhy = newProgramNotRootsAlone(source))
      return refusal("install " + source + " as " + InstallFolder + std::string(f.name), *newWhy, kPlanted);
  }
  return std::nullopt;
}

Result<std::optional<ActingAs>> actAsDataFolderOwner(const std::string& InstallFolder) {
  // Without root there is no other account to take on, so the empty optional means the caller goes
  // on as it is.
  if (::geteuid() != 0) return std::optional<ActingAs>{};
  // Precedes taking on the owner's identity: an installation that others could alter is refused
  // with EPERM first.
  if (auto refusal = notRootsAloneRefusal(InstallFolder)) return Error{EPERM, *refusal};
  // The data folder's owner decides, whatever lies in it: a database put there or taken away meanwhile
  // changes nothing.
  auto acting = actingAsFolderOwner(dataFolderOf(InstallFolder));
  if (!acting.ok()) return Error{acting.error().number, acting.error().description + nothingChanged()};
  return acting;
}

// Says whether the copy an unfinished run noted is still what the database would be put back from:
// the copy must exist, and the database must be in the state that run left it in.
bool isWayBack(const std::string& InstallFolder, const UnfinishedRun& run) {
  std::error_code ec;
  if (run.databaseCopy.empty() || !fs::is_regular_file(run.databaseCopy, ec)) return false;
  const std::string data = dataFolderOf(InstallFolder);
  // The mark in the database must equal the one in the journal. An unreadable mark counts as 0,
  // which cannot equal the nonzero mark noted, so doubt gives false.
  if (run.mark != 0) return readMigrationMark(data).valueOr(0) == run.mark;
  // A journal of an earlier release notes no mark. Its migration committed only with a version written,
  // so the file it left partly migrated holds neither the version it copied nor the current one.
  const std::string version = readStoredVersion(data).valueOr("");
  // A version that cannot be read is empty here and gives false. With an original version of 8.20,
  // a database still at 8.20 was not altered and gives false too.
  return !version.empty() && version != run.originalVersion && version != kSchemaVersion;
}

// Makes the same comparison as isWayBack for a copy noted as lost, but with the lost fields and
// without asking whether a file is there; noWayBackText deals with that.
bool isPartlyMigratedWithoutCopy(const std::string& InstallFolder, const UnfinishedRun& run) {
  if (run.lostCopy.empty()) return false;
  const std::string data = dataFolderOf(InstallFolder);
  if (run.lostMark != 0) return readMigrationMark(data).valueOr(0) == run.lostMark;
  const std::string version = readStoredVersion(data).valueOr("");
  return !version.empty() && version != run.lostVersion && version != kSchemaVersion;
}

// Goes from cheap to costly: version, Consoles and programs first, then the check of the whole
// database and the reckoning of room. Running Consoles are only recorded in the result, not
// refused, so the caller has to act on them.
Result<UpgStartUp> startUp(const std::string& InstallFolder, const StartUpProbe& probe) {
  UpgStartUp s;
  s.InstallFolder = InstallFolder;
  const std::string data = dataFolderOf(InstallFolder);
  const std::string file = data + std::string(kDatabaseFileName);
  auto version = readStoredVersion(data);
  if (!version.ok())
    return Error{version.error().number, "Cannot read the stored version of the database " + file + ": [" +
                                             std::to_string(version.error().number) + "] " +
                                             version.error().description + nothingChanged()};
  s.DatabaseVersion = *version;
  s.consoles = TRY(consolesOf(InstallFolder, probe.procRoot));
  // A run that a kill interrupted after its migration had replaced every file: the next run keeps them.
  // Any other unfinished run's files are put back before they are replaced.
  const bool migrated = s.databaseCurrent() && readJournal(InstallFolder).notesDatabaseCopy();
  s.changedPrograms = changedProgramFiles(InstallFolder, !migrated);
  // The two lists differ only after such an interrupted run: changedPrograms then treats the files
  // already in place as staying, while newPrograms is found the way it is for any other run.
  s.newPrograms = migrated ? changedProgramFiles(InstallFolder, true) : s.changedPrograms;
  // Nothing is copied or built when only the service is installed again, so the room is not
  // checked.
  if (s.reinstallOnly()) return s;
  if (s.databaseCurrent()) {
    // A current database that cannot be opened here leaves the list empty instead of stopping the
    // start-up.
    auto db = Db::openAsIs(data);
    for (std::string_view name : db.ok() ? logIndexesToMake(*db).valueOr({}) : std::vector<std::string_view>{})
      s.missingLogIndexes.emplace_back(name);
  }

  if (!s.databaseCurrent()) {
    // Comes before the check of the database, which may take long, so that a version outside the
    // supported ones is refused at once.
    if (!upgradable(s.DatabaseVersion))
      return Error{kErrDatabase, "The database " + file + " has the stored version \"" + s.DatabaseVersion +
                                     "\", which KestrovaUpg " + std::string(kSchemaVersion) +
                                     " cannot upgrade: it upgrades the stored versions " + upgradableVersions() + "." +
                                     nothingChanged()};
    if (probe.say) probe.say(checkingDatabaseText(file));
    auto db = Db::openAsIs(data);
    // Carries either the failure to open or the result of the check, so both are refused in the
    // same way.
    const Result<void> sound = db.ok() ? quickCheck(*db) : Result<void>(db.error());
    if (!sound.ok()) return Error{sound.error().number, sound.error().description + nothingChanged()};
    // A missing way back does not refuse the upgrade; the sentence is kept for the plan, so that
    // the user reads it before agreeing.
    s.noWayBack = noWayBackText(InstallFolder, readJournal(InstallFolder), probe);
  }
  // The room the log indexes need is reckoned from the keys of every row of the logs they index.
  if (probe.say && (!s.databaseCurrent() || !s.missingLogIndexes.empty())) probe.say(std::string(kReckoningRoom));
  auto needed = upgradeSpaceNeeded(InstallFolder);
  if (!needed.ok()) return Error{needed.error().number, needed.error().description + nothingChanged()};
  // A probe may supply its own measure of free space; otherwise the file system of the data folder
  // is asked. An error here is passed on as it is.
  const std::uintmax_t free = TRY(probe.freeSpace ? probe.freeSpace(data) : freeSpaceOf(data));
  // Exactly as much as needed is enough. One byte short of 20,000,000 is refused as "20 MB" needed
  // and "19 MB" free, thanks to the opposite rounding.
  if (free < *needed)
    return Error{ENOSPC, "There is not enough free space for the upgrade in " + data + ": it needs about " +
                             megabytesUp(*needed) +
                             (s.databaseCurrent() ? " (the new program files and the log indexes the database lacks)"
                                                  : " (the new program files, a copy of the database, room for its "
                                                    "migration and the log indexes it lacks)") +
                             ", and " + megabytesDown(free) + " are free." + copiesText(InstallFolder) + nothingChanged()};
  return s;
}

}  // namespace kestrova
