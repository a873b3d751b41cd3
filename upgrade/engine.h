// The work of KestrovaUpg without its windows: the command line, the start-up checks and choice, the
// console look-up, the removal path, and the upgrade and reinstall sequences (service control,
// replacement of the program files from Temp/ with a journal, migration of the database, and the way
// back after a failure).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrate.h"
#include "platform/file_users.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/service.h"

namespace kestrova {

// The release this program installs: the database version the migration produces.
inline constexpr std::string_view kCurrentRelease = "9.02";

// ---- Texts the windows show --------------------------------------------------------------------------

inline constexpr std::string_view kMessageTitle = "Kestrova";
// "Kestrova Console is running: Kestrova (process 4711).\n\nExit the Console now and\npress OK to continue...".
std::string consoleRunningText(const std::vector<FileUser>& consoles);
// "Kestrova Upgrade  9.02".
std::string startWindowCaption();
inline constexpr std::string_view kUpgradeCaption = "Upgrade in Progress";
inline constexpr std::string_view kReinstallCaption = "Service Installation";
inline constexpr std::string_view kRestoring = "Restoring the previous installation...";
inline constexpr std::string_view kRestored = "The previous installation was restored.";
inline constexpr std::string_view kRestoreFailed = "Restoring the previous installation failed.";
inline constexpr std::string_view kNothingChanged = "Nothing has been changed.";
inline constexpr int kUpgradeSteps = 11;    // progress range of the upgrade window
inline constexpr int kReinstallSteps = 6;   // and of the reinstall window

// ---- Command line ------------------------------------------------------------------------------------

struct UpgCommandLine {
  bool removal{};              // "-uninstall"
  std::string productCode;     // what follows "-uninstall" (blanks before it dropped)
  std::string InstallFolder;   // the installation folder, always ending in "/" (empty for removal)
};

// `commandLine` is the program's arguments joined by single blanks. Exactly "-uninstall" as its first 10
// characters takes the removal path; otherwise the trimmed text is the installation folder, or
// `ownFolder` when it is empty.
UpgCommandLine parseUpgCommandLine(std::string_view commandLine, std::string_view ownFolder);
std::string joinArguments(int argc, const char* const* argv);

// ---- Start-up ----------------------------------------------------------------------------------------

// The consoles of this installation: the processes that hold its console lock file.
Result<std::vector<FileUser>> consolesOf(const std::string& InstallFolder, const std::string& procRoot = "/proc");

// What the start-up looks at beyond the folder; tests replace it.
struct StartUpProbe {
  std::string procRoot = "/proc";
  // The bytes free for this program in the folder's file system; empty: statvfs.
  std::function<Result<std::uintmax_t>(const std::string& folder)> freeSpace;
};

struct UpgStartUp {
  std::string InstallFolder;
  std::string DatabaseVersion;       // Settings_General.Version as stored
  std::vector<FileUser> consoles;    // consoles running on this installation
  // A current database only needs the service reinstalled; an upgradable one is offered the upgrade.
  bool reinstallOnly() const { return DatabaseVersion == kCurrentRelease; }
};

// The free space an upgrade of the installation needs: the new program files (copied beside the old
// ones), a copy of the database, its growth and write-ahead log while it migrates, and the log of a
// restore, with a margin.
std::uintmax_t upgradeSpaceNeeded(const std::string& InstallFolder);

// Reads the stored version and looks for a console of this installation. Nothing is changed. Refused,
// with a text that names what was found and says that nothing has been changed: a database that cannot
// be read, a stored version no migration step upgrades, and, when an upgrade is due, a database that
// fails SQLite's quick check or too little free space.
Result<UpgStartUp> startUp(const std::string& InstallFolder, const StartUpProbe& probe = {});

// ---- What the sequences use --------------------------------------------------------------------------

// What a sequence needs of the window that shows it: the progress bar, the status line, and the wait that
// keeps the window alive (WaitMs).
class SequenceDisplay {
 public:
  virtual ~SequenceDisplay() = default;
  virtual void progress(int step) = 0;
  virtual void status(const std::string& text) = 0;
  virtual void WaitMs(int ms) = 0;
};

// Called before each change of a program file ("copy KestrovaSrv", "keep ...", "rename ...", "undo ...",
// "finish ..."): true ends the sequence right there, as a kill would, with nothing cleaned up (fault tests).
using KilledBefore = std::function<bool(std::string_view change)>;

struct UpgradeTools {
  ServiceControl& service;
  ProcessRunner& runner;              // starts KestrovaSrv -install_noMsg
  UpgradeHooks migrationHooks{};      // passed to UpgradeDatabase (fault tests)
  KilledBefore killedBefore{};
  std::string procRoot = "/proc";     // where the users of the database are looked for
};

struct SequenceResult {
  bool ok{};
  std::string failure;   // the error box's text when !ok
};

// ---- The program files -------------------------------------------------------------------------------

enum class Need { Always, WhenInstalled, Optional };

struct ProgramFile {
  std::string_view name;   // in Temp/ and in the installation folder alike
  int step;                // the upgrade step that replaces it
  bool executable;
  Need need;
};

// KestrovaSrv is always needed; the console when the installation has one; the tools and the release
// notes are replaced when Temp/ holds them.
std::span<const ProgramFile> programFiles();

// One file to replace: Temp/<name> over <InstallFolder>/<name>.
struct Replacement {
  const ProgramFile* file{};
  std::string source, target;
};

// The files to replace, checked before anything is touched: a needed file missing from Temp/ (or not a
// regular file, or not executable) is an error naming it.
Result<std::vector<Replacement>> planReplacement(const std::string& InstallFolder);

// The journal of a replacement, <InstallFolder>/KestrovaUpg.journal: one line per program file, written
// before the file is touched, saying whether an old file was there (kept as <file>.old until the sequence
// ends) or not. While it exists the true old files can be put back, also by a later run after a kill.
inline constexpr std::string_view kJournalName = "KestrovaUpg.journal";

// Replaces one file: copies the new file beside its target (<target>.new), notes it in the journal,
// keeps the old one as <target>.old (a hard link, so the target never goes missing) and renames the new
// file over the target.
Result<void> replaceProgramFile(const std::string& InstallFolder, const Replacement& r, const KilledBefore& killed = {});
// Puts back every file the journal names (the old ones; files that were new are removed) and removes
// the journal. Also completes an undo that was itself interrupted.
Result<void> undoReplacement(const std::string& InstallFolder, const KilledBefore& killed = {});
// Keeps the new files: removes the old ones the journal kept, then the journal.
Result<void> finishReplacement(const std::string& InstallFolder, const KilledBefore& killed = {});

// ---- The sequences -----------------------------------------------------------------------------------

// The upgrade window's sequence: refuse while another program has the database open, stop and remove
// the service, replace the program files, migrate the database, have the new server register itself and
// start it. A failure once something changed puts the previous installation back. `DatabaseVersion`
// follows the migration.
SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display);
// The reinstall window's sequence: the same without the files and the migration (a replacement that a
// kill interrupted after the migration is finished first).
SequenceResult runReinstall(const UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display);

// ---- Removal ("-uninstall") --------------------------------------------------------------------------

struct RemovalMessage {
  bool error{};          // an error (else a warning)
  std::string text;
};

struct RemovalResult {
  int exitCode{};
  std::vector<RemovalMessage> messages;
};

// Stops and deletes the service (UninstallForRemoval), then starts the removal command when one is
// configured: `removalCommand` is split into arguments (no shell) and the product code added as the
// last one; it is not waited for.
RemovalResult runRemoval(ServiceControl& service, ProcessRunner& runner, const std::function<void(int)>& waitMs,
                         std::string_view productCode, std::string_view removalCommand);

}  // namespace kestrova
