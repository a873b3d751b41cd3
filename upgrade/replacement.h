// The program files of an upgrade: which files of Temp/ replace which installed ones, their replacement
// one by one under the journal KestrovaUpg.journal, and the way back. The journal also keeps what a
// later run needs to find the way back of an unfinished one: the service as it was when that run began
// and the copy of the database it made before its migration.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

// ---- Kills in the fault tests ------------------------------------------------------------------------

// Called before each change ("note service", "note KestrovaSrv", "copy ...", "keep ...", "rename ...",
// "undo ...", "rewrite journal", "finish ...", "remove journal", "clear Temp", "note database",
// "set aside ...", "migrate step 20", "restore database", "register KestrovaSrv"): true ends the
// sequence right there, as a kill would, with nothing cleaned up (fault tests).
using KilledBefore = std::function<bool(std::string_view change)>;
// The error of a change that such a kill stopped.
inline constexpr long kErrKilled = -9;
// kErrKilled when `killed` stops `change`.
Result<void> mayGoOn(const KilledBefore& killed, std::string_view change);
inline bool isKill(const Error& e) { return e.number == kErrKilled; }

// ---- What root trusts --------------------------------------------------------------------------------

// Whether KestrovaUpg runs as root (its real user: it acts as the data folder's owner meanwhile). Then it
// follows, puts back, installs and runs only files that root alone could have written and may change.
bool runByRoot();

// Root's refusal of a step with a program file that another user may have put there: "KestrovaUpg runs
// as root and does not <step>: <why>, so that another user could have put a program of its choice there".
std::string rootRefusesProgram(const std::string& step, const std::string& why);

// Whether another name of the file counts against it: the journal and a kept old program must have none
// (with another, the file may be one that another user linked there).
enum class Links { One, Any };

// What is not root's alone about the file at `path` as `st` shows it (fstat of the descriptor that is
// then used, or lstat of a path that is then renamed), in words that name it and who could change it:
// "/opt/kestrova/KestrovaUpg.journal belongs to nobody", "... may be written by its group (kestrova)",
// "... may be written by everyone", "... has 2 links", "... is a symbolic link, not a file", or what
// notRootsAlone says of a folder above it. Nothing when root alone may change it and every folder above.
std::optional<std::string> notRootsAloneFile(const std::string& path, const struct stat& st, Links links);

// Run by root: what is not root's alone about <InstallFolder>/KestrovaUpg.journal (notRootsAloneFile, one
// link); nothing when it is, when there is none, or when KestrovaUpg does not run as root. Such a journal
// is read as none, and never written to.
std::optional<std::string> journalNotRootsAlone(const std::string& InstallFolder);
// Run by root: what is not root's alone about <target>.old, the old program a replacement kept, so that it
// is not put back over <target>: it must have one link, or only the target itself as its other name (a
// kill between keeping it and the rename leaves it so). Nothing when it may be put back, or there is none.
std::optional<std::string> keptOldNotRootsAlone(const std::string& target);
// Run by root: what is not root's alone about a new program file in Temp/ (a regular file, not a link),
// which root would install. Nothing when root alone may change it and the folders above it.
std::optional<std::string> newProgramNotRootsAlone(const std::string& source);

// ---- The program files -------------------------------------------------------------------------------

enum class Need { Always, WhenInstalled, Optional };

struct ProgramFile {
  std::string_view name;   // in Temp/ and in the installation folder alike
  int step;                // the upgrade step that replaces it
  bool executable;
  Need need;
};

// The server, which an installation always holds, and which registers the service.
inline constexpr std::string_view kServerProgramName = "KestrovaSrv";

// KestrovaSrv is always needed; the console when the installation has one; the tools and the release
// notes are replaced when Temp/ holds them.
std::span<const ProgramFile> programFiles();

// One file to replace: Temp/<name> over <InstallFolder>/<name>.
struct Replacement {
  const ProgramFile* file{};
  std::string source, target;
};

// The files to replace, checked before anything is touched: a needed file missing from Temp/ (or not a
// regular file, or not executable) is an error naming it; run by root, so is a file of Temp/ that root
// alone may not change (newProgramNotRootsAlone).
Result<std::vector<Replacement>> planReplacement(const std::string& InstallFolder);
// The files of Temp/ that are not what the installation holds (another content, or not installed yet):
// a release of the same schema whose programs these are still has them to install. With `undoneFirst`,
// the files that the journal of an unfinished run names count as what it held before that run (the
// kept old file, or none): an upgrade puts them back before it replaces them.
std::vector<std::string> changedProgramFiles(const std::string& InstallFolder, bool undoneFirst = false);
// Removes from Temp/ the program files that the installation now holds as they are: once installed,
// their copies there only take room.
void clearInstalledFromTemp(const std::string& InstallFolder);
// The bytes of the files of Temp/ that an upgrade installs.
std::uintmax_t newProgramBytes(const std::string& InstallFolder);

// ---- The journal -------------------------------------------------------------------------------------

// <InstallFolder>/KestrovaUpg.journal: one line per fact, each written (and flushed) before what it
// notes is done. While it exists, the run that wrote it has not ended with one release whole. It lies
// with the programs, in the installation folder (root's, where the data lies apart): the copy of the
// database it notes lies in the data folder (dataFolderOf), beside the database.
inline constexpr std::string_view kJournalName = "KestrovaUpg.journal";

struct JournalFile {
  bool hadOld{};       // an old file was there (kept as <file>.old until the run ends), else it was new
  std::string name;
};

// What identifies the copy of the database that a migration made: its size and the SHA-256 of its bytes,
// noted in the journal with the copy, so that a later run restores that copy and no other file put in its
// place (an older copy of the same version, the copy changed since). SHA-256 of the empty file
// included, 64 lower-case hexadecimal digits; the size a decimal number.
struct CopyIdentity {
  std::uintmax_t bytes{};
  std::string sha256;   // 64 lower-case hexadecimal digits
  bool operator==(const CopyIdentity&) const = default;
};

// Which release wrote a journal. This release notes the identity of its copy right before the copy's
// line, both in one write: a journal that holds any line of an identity is this release's, and a copy it
// notes without a sound identity right before its line (a line damaged or out of place) cannot serve.
// Only a journal without any such line is the release before's, whose copy serves on its version and
// quick check alone.
enum class JournalRelease { This, Before };

// Whether the check of a copy reads its SHA-256. The restore reads the copy's bytes once and identifies
// them as it reads them (restoreDatabaseFrom with an identity): the check right before it leaves the
// SHA-256 to it, and so does the start-up, so that a run reads the copy's digest at most once.
enum class Digest { Read, LeftToTheRestore };

// What the journal of an unfinished run holds.
struct UnfinishedRun {
  JournalRelease release{JournalRelease::Before};
  int serviceState{-1};          // the service when the first run began (SvcQueryState); -1: not noted
  std::string originalVersion;   // the stored version before the migration
  std::string databaseCopy;      // the copy of the database made before the migration, in the folder; empty: none
  std::int32_t mark{};           // the mark that run's migration writes into the database (0: none noted)
  // Of databaseCopy, as noted right before its line (none: a journal of the release before, or in one of
  // this release a line damaged or out of place).
  std::optional<CopyIdentity> copyIdentity;
  std::vector<JournalFile> files;
  // A copy noted that the folder does not hold as noted: a file of its name in the folder is missing or
  // holds another version (or none that can be read). The copy (in the folder; as noted when the
  // journal of the release before named it by a path outside the folder: the folder was moved or
  // copied since), its version and mark. Empty: none.
  std::string lostCopy;
  std::string lostVersion;
  std::int32_t lostMark{};
  bool lostOutside{};            // lostCopy is a path outside the folder
  std::optional<CopyIdentity> lostIdentity;   // of lostCopy, as the journal noted it

  // The run had come to the migration: it noted a copy of the database.
  bool notesDatabaseCopy() const { return !databaseCopy.empty() || !lostCopy.empty(); }
};

// Only what lies in the installation folder counts: the journal names files, and the copy of the
// database, by their names. A journal of the release before noted the copy's path: a path outside the
// folder (a folder moved with mv, or copied with cp -a, holds such a journal) stands for the file of
// the same name in the folder (it was carried along with the folder). A run never reaches into another
// folder. The copy is databaseCopy when the folder's file holds the noted version, and lostCopy
// otherwise; its version is read as storedVersionOfCopy reads it.
UnfinishedRun readJournal(const std::string& InstallFolder);
// The program files the journal names, as readJournal gives them (without looking at the copies of the
// database it notes).
std::vector<JournalFile> journalFiles(const std::string& InstallFolder);
// Notes the service's state, unless an unfinished run noted its own already.
Result<void> noteServiceState(const std::string& InstallFolder, int state);
// Notes the copy made before the migration (by its name: it lies in the installation folder), what
// identifies it, the version it holds and the mark the migration writes into the database. The identity
// has a line of its own, written right before the line of the copy in the same write: a later run that
// finds the copy's line without a sound identity right before it finds damage, and the copy cannot serve.
Result<void> noteDatabaseCopy(const std::string& InstallFolder, std::string_view version, const std::string& copy,
                              std::int32_t mark, const CopyIdentity& identity);
// Takes the lines that note the copy <InstallFolder><name> out of the journal (the copy is gone).
Result<void> forgetDatabaseCopy(const std::string& InstallFolder, const std::string& name);
// Removes the journal: the run ended with one release whole, or its way back is complete.
Result<void> removeJournal(const std::string& InstallFolder);

// ---- A copy of the database --------------------------------------------------------------------------

// Settings_General.Version of a copy of the database, and SQLite's quick check of it: read as a file
// that does not change, so that nothing is written into it or beside it (no -wal, no -shm, whatever
// journal mode its header names) and no lock is taken. An error says what was found, in SQLite's words
// ("file is not a database"; for the check: "SQLite's quick check reports "..."") or "it is missing".
Result<std::string> storedVersionOfCopy(const std::string& file);
// `progress` follows the quick check's read of the file.
Result<void> quickCheckOfCopy(const std::string& file, const ReadProgress& progress = {});
// The identity of a file as it lies on the disk (read without following a link).
Result<CopyIdentity> identifyCopy(const std::string& file);
// Why the copy made before a migration cannot serve to restore the database, in words that follow its
// name: it "is missing", "cannot be read: ...", "holds the stored version 7.23, not 8.00 as noted", "is
// damaged: ...", or "is not the copy this upgrade made: ..." (a -wal beside it, which SQLite would read
// into it; another size or other bytes than `identity` notes). Nothing when it can serve. The copy is
// only read, as storedVersionOfCopy reads it: nothing is left beside it. Without an identity (a journal
// of the release before) the version and the quick check decide; a journal of this release that notes
// none (its line damaged or out of place) leaves the copy unknown: it "is not known for the copy this
// upgrade made: ...". With Digest::LeftToTheRestore only the size of an identity is compared here.
std::optional<std::string> whyCopyCannotServe(const std::string& copy, const std::string& notedVersion,
                                              const std::optional<CopyIdentity>& identity, JournalRelease release,
                                              Digest digest = Digest::Read, const ReadProgress& progress = {});
// The words of a copy whose bytes are not those the journal identifies (whyCopyCannotServe, and a
// restore that found so as it read them).
std::string otherBytesText();

// ---- Replacement and the way back ---------------------------------------------------------------------

// Replaces one file: copies the new file beside its target (<target>.new), notes it in the journal,
// keeps the old one as <target>.old (a hard link, so the target never goes missing) and renames the new
// file over the target. Run by root, the new file is read through the descriptor whose file was found
// root's alone (opened without following a link), and is refused otherwise.
Result<void> replaceProgramFile(const std::string& InstallFolder, const Replacement& r, const KilledBefore& killed = {});
// Puts back every file the journal names (the old ones; files that were new are removed) and takes
// them out of the journal, which keeps the rest of what it notes. Also completes an undo that was itself
// interrupted. Run by root, a kept old file that keptOldNotRootsAlone refuses stays where it is: the
// error names it, and the journal stays.
Result<void> undoReplacement(const std::string& InstallFolder, const KilledBefore& killed = {});
// Keeps the new files: removes the old ones the journal kept, then the journal.
Result<void> finishReplacement(const std::string& InstallFolder, const KilledBefore& killed = {});

}  // namespace kestrova
