// Migration of an older Kestrova.mdb to the current schema (kSchemaVersion): the cascade of steps over
// the stored version. The steps up to each version write run in one transaction, and the file is copied
// aside before the first step.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/log_indexes.h"
#include "db/schema.h"
#include "platform/result.h"

namespace kestrova {

class Db;

// ---- Stored version ------------------------------------------------------------------------------------

// The stored version as the cascade reads it: major is the first character, minor the last two.
struct StoredVersion {
  int major{};
  int minor{};
};

// kErrTypeMismatch when the first or the last two characters are not digits (or the text is shorter
// than three characters).
Result<StoredVersion> parseStoredVersion(std::string_view version);
// True when the text has the form every release stores: a digit, a point and two digits ("8.23"). A text
// of another form ("8.122", "10.05") would be read by its first and last two characters as some other
// version, so nothing upgrades it.
bool isStoredVersionForm(std::string_view version);
// True when the cascade upgrades this stored text: of the stored form, and at least one step runs for it.
bool upgradable(std::string_view version);

// `Settings_General.Version` of the database in `folder`, read without changing a byte of the file (its
// journal mode stays).
Result<std::string> readStoredVersion(const std::filesystem::path& folder);
// The mark of the run that left the database in `folder` partly migrated (UpgradeContext::runMark): 0
// when no run that was given one committed a step since the file was copied aside, or when the
// migration completed. Read as readStoredVersion reads.
Result<std::int32_t> readMigrationMark(const std::filesystem::path& folder);

// ---- The steps -----------------------------------------------------------------------------------------

// One step of the cascade. Its columns, defaults and new tables come from the schema (the columns whose
// step or write step is `when`); this is the order and the version bookkeeping around them.
struct UpgradeStep {
  int number{};
  MigrationStep when;                         // runs when major equals when.major and minor is below when.bound
  std::array<std::string_view, 3> tables{};   // tables it changes, in the order of its statements ("" ends)
  std::string_view version{};                 // version written at its end; empty for none
  int majorAfter{-1};                         // major and minor after the step; -1 leaves them
  int minorAfter{-1};
  bool protectsPasswords{};                   // also protects the password columns still held in clear
};

// The 29 steps in the order they run.
std::span<const UpgradeStep> upgradeSteps();
// True when `step` runs for the given major and minor.
constexpr bool stepRuns(const UpgradeStep& step, StoredVersion at) {
  return at.major == step.when.major && at.minor < step.when.bound;
}
// True when at least one step runs for this stored version (false for the current one and for versions
// outside the cascade, such as 5.21, 6.03, 7.23, 8.29, 4.xx).
bool upgradeNeeded(StoredVersion version);
// The stored versions the cascade upgrades, as a text: "5.00 to 5.20, 6.00 to 6.02, ... and 9.00 to 9.01".
std::string upgradableVersions();

// Fails unless the file holds the current schema: the error names the stored version, and either the
// ways to upgrade it or the versions that can be upgraded.
Result<void> requireCurrentVersion(Db& db);

// ---- The cascade ---------------------------------------------------------------------------------------

// What the upgrade program shares with the cascade.
struct UpgradeContext {
  std::filesystem::path folder;        // program folder holding Kestrova.mdb
  std::string DatabaseVersion;         // stored version read at start; set to every version written
  // The copy of the file as it was before the migration. Given on entry (the copy that an unfinished
  // run made of the original file), it stays the way back and no new copy is made; otherwise it is set
  // to the copy made before the first step (empty when no step ran).
  std::filesystem::path backupFile;
  // Written into the file (its header's user version) by the first transaction of the steps, and
  // cleared by the one that writes the current version: while a file carries a run's mark, it is the
  // file that run left partly migrated. A copy, and a restore from it, carries none. 0: none written.
  std::int32_t runMark{};
};

struct UpgradeHooks {
  // Called with each version written, once the step that wrote it has committed.
  std::function<void(std::string_view version)> versionWritten;
  // Called before each statement and each row saved by step `step`; an error returned fails the step at
  // that point as a failing statement would (fault tests).
  std::function<Result<void>(int step, std::string_view work)> beforeWork;
  // Called once the copy before the first step is made, before any step runs; an error ends the run
  // there with the file unchanged and the copy kept.
  std::function<Result<void>(const std::filesystem::path& copy)> copiedAside;
};

// The copy made before the first step: <folder>/Kestrova.mdb.pre-<major>.<minor>.
inline constexpr std::string_view kCopyAsidePrefix = ".pre-";

// Brings <folder>/Kestrova.mdb from `upg.DatabaseVersion` to the current schema. A file that fails
// SQLite's quick check is refused before anything is done. Before the first step that runs, unless
// `upg.backupFile` names the copy of an unfinished run, the file is copied with the backup API to
// <folder>/Kestrova.mdb.pre-<major>.<minor> (a free ".N" suffix is added when that name is taken; what
// killed copies left is removed first); the copy keeps no write-ahead log, so reading it leaves no files
// beside it. The steps from one version write to the next run in one BEGIN IMMEDIATE transaction: a
// failure rolls back every step since the last version written, so the file holds exactly that
// version's schema and rows, `DatabaseVersion` names it, and a later run starts there again and
// completes. The first of those transactions writes `upg.runMark` (when given), the last clears the mark.
// A database without Kestrova.key gets one when a step first writes a password column. A
// current version gets only the log indexes it lacks or holds on an earlier key; one that no step
// selects changes nothing; one whose characters are not digits fails with
// kErrTypeMismatch at once. After the last step the log indexes are made, each in a transaction of its
// own with the write-ahead log emptied after it (a failure there leaves the file at the current version
// without some of them: completeLogIndexes makes them).
Result<void> UpgradeDatabase(UpgradeContext& upg, const UpgradeHooks& hooks = {});

// The room a migration of the file in `folder` takes beside it: for a file to migrate, a copy of it
// (unless `copyKept`: the way back of an unfinished run is kept) and twice its size for its growth and
// write-ahead log while it migrates (and the log of a restore); for any file, the log indexes it lacks
// (logIndexSpaceNeeded). The file is only looked at.
Result<std::uintmax_t> migrationSpaceNeeded(const std::filesystem::path& folder, bool copyKept);

}  // namespace kestrova
