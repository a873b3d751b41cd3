// KestrovaUpg's command line and start-up: which installation it works on, what that holds, and whether
// it can be upgraded, reinstalled or must be refused. Nothing is changed here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary.h"
#include "platform/file_users.h"
#include "platform/run_as.h"
#include "platform/result.h"
#include "upgrade/replacement.h"

namespace kestrova {

// ---- Texts -------------------------------------------------------------------------------------------

inline constexpr std::string_view kMessageTitle = "Kestrova";   // of the message boxes
inline constexpr std::string_view kProgramName = "KestrovaUpg";  // begins each line on the terminal
inline constexpr std::string_view kNothingChanged = "Nothing has been changed.";
// The terminal's last line after a sequence that succeeded: "KestrovaUpg: program files replaced: " and the
// names of UpgStartUp::newPrograms, separated by blanks, or "none".
inline constexpr std::string_view kReplacedLine = "program files replaced: ";
// "Kestrova Console is running: Kestrova (process 4711).\n\nExit the Console now and\npress OK to continue...".
std::string consoleRunningText(const std::vector<FileUser>& consoles);
// "Kestrova Upgrade  9.02".
std::string startWindowCaption();
// A size for the operator, in decimal units rounded to the nearest (a half up), the unit the largest
// in which the figure stays below 1000: "999 bytes", "1 kB", "422 MB", "1.0 GB" (999,500,000 bytes and
// more), "1.5 GB". The size of a file: 0 when it cannot be read.
std::string sizeText(std::uintmax_t bytes);
std::uintmax_t fileSizeOf(const std::string& file);
// The status of the long steps that read a whole database: "Checking the database (1.4 GB) ..." and
// "Checking the copy of the database (1.4 GB) ...".
std::string checkingDatabaseText(const std::string& file);
std::string checkingCopyText(const std::string& copy);
// And while the log rows are read for the room their indexes need.
inline constexpr std::string_view kReckoningRoom = "Reckoning the room the upgrade needs ...";
// A read's progress told to `share` in percent of the file, after each read: a check may read on for a
// while at the same percent (pages read again), and the terminal says every few seconds that it still
// reads; the windows show each new percent.
ReadProgress sharesTo(std::function<void(int percent)> share);

// ---- Command line ------------------------------------------------------------------------------------

struct UpgCommandLine {
  bool help{};                 // "--help" or "-h": the usage text, nothing else
  bool removal{};              // "-uninstall"
  std::string productCode;     // what follows "-uninstall" (blanks before it dropped)
  std::string unknownOption;   // an argument that begins with "-" and is none of the above: refused
  std::string InstallFolder;   // the installation folder, always ending in "/" (empty for the others)
  bool ownFolder{};            // no folder was given: the program's own folder is the installation folder
};

// The program's arguments, joined by single blanks, are its command line. An argument "--help" or "-h"
// asks for the usage text. Exactly "-uninstall" as its first 10 characters takes the removal path. Any other
// argument that begins with "-" is an option KestrovaUpg does not know (a folder of such a name is given
// as ./-name). Otherwise the trimmed command line is the installation folder, or `ownFolder` when it is
// empty.
UpgCommandLine parseUpgCommandLine(const std::vector<std::string>& args, std::string_view ownFolder);
std::vector<std::string> argumentsOf(int argc, const char* const* argv);
// What --help prints.
std::string upgUsageText();
// The refusal of an unknown option: its name and where the usage is.
std::string unknownOptionText(const UpgCommandLine& cl);
// The refusal of a start-up: the error's text, and for an installation folder that was not given, where
// KestrovaUpg looked and how to give it.
std::string startUpRefusalText(const UpgCommandLine& cl, const Error& error);

// ---- Start-up ----------------------------------------------------------------------------------------

// Run by root, KestrovaUpg replaces and runs the programs of the installation folder as root, takes the
// new ones from its Temp/, and follows the journal of an unfinished upgrade: it refuses when another user
// could have written, or may change, what root would follow, put back, install or run there: the
// installation folder and its Temp/ (notRootsAlone), the journal (journalNotRootsAlone), each old
// program the journal would have put back (keptOldNotRootsAlone), each new program of Temp/
// (newProgramNotRootsAlone), and <InstallFolder>KestrovaSrv, which root runs to register the service.
// The refusal names the file, who could change it, and the command that lays the installation out anew,
// then that nothing has been changed. Nothing when all is root's alone, when the folder is not there
// (the start-up refuses it), or when KestrovaUpg does not run as root.
std::optional<std::string> notRootsAloneRefusal(const std::string& InstallFolder);

// Run by root, refused as notRootsAloneRefusal says. Its work in the data folder (the database, its
// copies) is done as the data folder's owner, the service's account, root kept for the service manager
// and the programs (ActingAs): nothing the account planted there reaches further than the account itself.
// The owner decides, whatever the folder holds (a folder of the account's without a database is worked
// on as the account too). Nothing when KestrovaUpg does not run as root, or the data folder is root's.
Result<std::optional<ActingAs>> actAsDataFolderOwner(const std::string& InstallFolder);

// The consoles of this installation: the processes that hold its console lock file.
Result<std::vector<FileUser>> consolesOf(const std::string& InstallFolder, const std::string& procRoot = "/proc");

// What the start-up looks at beyond the folder; tests replace it.
struct StartUpProbe {
  std::string procRoot = "/proc";
  // The bytes free for this program in the folder's file system; empty: statvfs.
  std::function<Result<std::uintmax_t>(const std::string& folder)> freeSpace;
  // Told before each step that reads a whole file what the start-up does then (checkingDatabaseText,
  // checkingCopyText, kReckoningRoom): the terminal's line, or the start-up window's status.
  std::function<void(const std::string& text)> say;
  // And how far such a step has come, in percent of the file, after each read (sharesTo).
  std::function<void(int percent)> share;
};

struct UpgStartUp {
  std::string InstallFolder;
  std::string DatabaseVersion;                // Settings_General.Version as stored
  std::vector<FileUser> consoles;             // consoles running on this installation
  std::vector<std::string> changedPrograms;   // files of Temp/ that the installation does not hold as they are
  // The log indexes a current database lacks or holds on earlier keys, which an upgrade builds (filled
  // unless only the service is reinstalled).
  std::vector<std::string> missingLogIndexes;
  // The files of Temp/ that differ from what the installation held before this upgrade, or before the
  // unfinished one it completes: what a sequence that succeeds has replaced.
  std::vector<std::string> newPrograms;
  // For a database that an upgrade which did not end left partly migrated, and whose copy made before
  // that migration cannot serve to put it back: a sentence that says so and why (the plan's end).
  std::string noWayBack;
  bool databaseCurrent() const { return DatabaseVersion == kSchemaVersion; }
  // A current database with nothing new in Temp/ only needs the service reinstalled; anything else is
  // offered the upgrade (for a current database: the new program files without a migration).
  bool reinstallOnly() const { return databaseCurrent() && changedPrograms.empty(); }
};

// What the upgrade will do, in a sentence or two for the terminal and the start window; over a partly
// migrated database whose copy cannot serve, also that a failure leaves it partly migrated (noWayBack).
std::string upgradePlanText(const UpgStartUp& start);
// The start window's sentence on the steps: the service stopped and removed, the program files replaced,
// the database upgraded or its missing log indexes built, the service installed and started again.
std::string upgradeStepsText(const UpgStartUp& start);

// The free space an upgrade of the installation needs: the new program files (copied beside the old
// ones); the log indexes the database lacks or holds on earlier keys (logIndexSpaceNeeded: a current
// database gets them too); for a database to migrate, a copy of it (unless the way back of an unfinished
// run is kept) and twice its size for its growth and write-ahead log while it migrates and the log of a
// restore; and a margin. SQLite's sort files count here: KestrovaUpg has SQLite write them into the
// installation folder.
Result<std::uintmax_t> upgradeSpaceNeeded(const std::string& InstallFolder);

// True when the copy that the journal of an unfinished run names is its way back: the copy is there and
// the live database is the file that run left partly migrated (it carries the run's mark; for a journal
// of an earlier release, which notes none, its stored version is neither the copy's nor the current
// one). A database restored since (by that run's way back or by hand) carries no mark: the copy is stale
// then, and restoring it would lose what was written since.
bool isWayBack(const std::string& InstallFolder, const UnfinishedRun& run);
// True when the live database is the file that the run of a journal's lostCopy left partly migrated:
// it carries that run's mark, or, for a journal of an earlier release, which notes none, it holds
// neither the noted version nor the current one. The way back has no copy of the original file to
// restore it from. A run that goes on with such a file keeps that run's mark in it.
bool isPartlyMigratedWithoutCopy(const std::string& InstallFolder, const UnfinishedRun& run);

// Reads the stored version, looks for a console of this installation and compares the files of Temp/
// with the installed ones. Nothing is changed. Refused, with a text that names what was found and says
// that nothing has been changed: a database that cannot be read, a stored version no migration step
// upgrades (one not of the form digit, point, two digits among them), and, when an upgrade is due, a
// database that fails SQLite's quick check or too little free space (naming the copies that earlier
// upgrades kept).
Result<UpgStartUp> startUp(const std::string& InstallFolder, const StartUpProbe& probe = {});

}  // namespace kestrova
