// The work of KestrovaUpg without its windows: the command line, the start-up choice, the console
// look-up, the removal path, and the upgrade and reinstall sequences (service control, replacement of
// the program files from Temp/, migration of the database).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrate.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/service.h"

namespace kestrova {

// The release this program installs: the database version the migration produces.
inline constexpr std::string_view kCurrentRelease = "9.02";

// ---- Texts the windows show --------------------------------------------------------------------------

inline constexpr std::string_view kMessageTitle = "Kestrova";
inline constexpr std::string_view kConsoleRunningText =
    "Kestrova Console is running.\n\nExit the Console now and\npress OK to continue...";
// "Kestrova Upgrade  9.02".
std::string startWindowCaption();
inline constexpr std::string_view kUpgradeCaption = "Upgrade in Progress";
inline constexpr std::string_view kReinstallCaption = "Service Installation";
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

// True when a process runs whose executable's base name is exactly "Kestrova" (the console; the other
// programs' names only begin with it). The executable link is read, else the process name (comm).
Result<bool> consoleRunning(const std::string& procRoot = "/proc");

struct UpgStartUp {
  std::string InstallFolder;
  std::string DatabaseVersion;   // Settings_General.Version as stored
  bool consoleRunning{};
  // A current database only needs the service reinstalled; anything else is offered the upgrade.
  bool reinstallOnly() const { return DatabaseVersion == kCurrentRelease; }
};

// Reads the stored version and looks for the console. Nothing is changed.
Result<UpgStartUp> startUp(const std::string& InstallFolder, const std::string& procRoot = "/proc");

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

struct UpgradeTools {
  ServiceControl& service;
  ProcessRunner& runner;              // starts KestrovaSrv -install_noMsg
  UpgradeHooks migrationHooks{};      // passed to UpgradeDatabase (fault tests)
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

// Replaces files one by one and can put every replaced file back.
class FileReplacer {
 public:
  // Copies the new file beside its target (<target>.new), keeps the old one as <target>.old (a hard link,
  // so the target never goes missing) and renames the new file over the target.
  Result<void> replace(const Replacement& r);
  // Puts back every file replaced so far, newest first; files that were new are removed.
  Result<void> restore();
  // Drops the kept old files once the upgrade has succeeded.
  void commit();

 private:
  struct Done {
    std::string target;
    bool hadOld{};
  };
  std::vector<Done> done_;
};

// ---- The sequences -----------------------------------------------------------------------------------

// The upgrade window's sequence: stop and remove the service, replace the program files, migrate the
// database, have the new server register itself and start it. `DatabaseVersion` follows the migration.
SequenceResult runUpgrade(UpgStartUp& start, UpgradeTools& tools, SequenceDisplay& display);
// The reinstall window's sequence: the same without the files and the migration.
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
