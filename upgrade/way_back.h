// The way back of an upgrade: what the journal notes of an unfinished run and of this one (the service as
// it was, the copy of the database made before the migration and its mark), which copy a migration keeps
// as its way back, and the return to the installation as it was after a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/migrate.h"
#include "upgrade/replacement.h"

namespace kestrova {

class SequenceDisplay;
struct UpgradeTools;

// The database of the installation in `folder`: Kestrova.mdb in its data folder (dataFolderOf).
std::string databaseFileIn(const std::string& folder);
// The status while the copy of the database is put over the live file: "Restoring the database from its
// copy (1.4 GB) ...".
std::string restoringCopyText(const std::string& copy);
// And while what the restore committed into the database's -wal is written into the file, with its sync:
// "Writing the restored database (1.4 GB) ...".
std::string writingRestoredText(const std::string& copy);

class WayBack {
 public:
  // Whether the run keeps the journal: the upgrade does; the reinstall changes no file.
  enum class Journal { Kept, None };

  WayBack(const std::string& folder, UpgradeTools& tools, SequenceDisplay& display, Journal journal);

  // The service as the journal noted it when the first unfinished run began (-1: not noted).
  int serviceStateNoted() const { return unfinished_.serviceState; }

  // Before the migration: the copy an unfinished run made of the original file stays the way back while
  // the live file is the one that run left partly migrated. When that copy is lost (gone, or holding
  // another version), the migration goes on under that run's mark, so that the file stays known for
  // what it is. Otherwise the copy is stale (the file was restored since, by that run's way back or by
  // hand, and may hold newer rows): it is set aside as <copy>.stale and the migration copies the live
  // file afresh, under a new mark.
  Result<void> prepareMigration(UpgradeContext& ctx);
  // Notes the copy the migration made, and what identifies it, before any step runs.
  Result<void> noteCopy(const std::filesystem::path& copy, std::string_view version, std::int32_t mark);

  // What the way back needs of the service: how it was when this run began, whether this run removed
  // it, and how the old server registers it again (and is waited for): nothing once it did, else why not.
  struct Service {
    int stateAtStart{};
    bool removed{};
    std::function<std::optional<std::string>()> registerAgain;
  };
  // After a failure once something changed, back to the installation as it was before the first run
  // that did not end: the old program files (from the journal), the database from the copy made before
  // its migration (unless it completed), and the service registered again by the old server, and
  // started, as it was when that run began. The copy is restored only when it is the one the journal
  // identifies (no other file put in its place, nothing written into it since), holds the noted version
  // and passes SQLite's quick check, and then as those checks read it; otherwise, or when it is lost, the
  // partly migrated file stays, and the text says so and why the copy cannot serve (whyCopyCannotServe).
  // Each part is tried whatever came of the others; the
  // text (to follow the failure's) says what came of each. A way back that completes removes the
  // journal. Nothing when a kill (fault tests) ended it.
  std::optional<std::string> restore(const Service& service);

 private:
  Result<void> setAsideStaleCopy();
  Result<void> restoreDatabase(const std::filesystem::path& copy, const std::optional<CopyIdentity>& identity);
  // What a restore that failed left: the live file's version (partly migrated from `originalVersion`),
  // and whether it is sound.
  std::string liveDatabaseState(const std::string& originalVersion);

  const std::string& folder_;
  UpgradeTools& tools_;
  SequenceDisplay& display_;
  Journal journal_;
  UnfinishedRun unfinished_;   // what the journal noted, of an unfinished run and of this one
  // The live file, as this run found it, is the one an unfinished run left partly migrated, and the copy
  // of the original that run made is lost (isPartlyMigratedWithoutCopy). Told before this run's
  // migration writes to the file: once it has, the stored version of a file restored since no longer
  // tells it from a partly migrated one.
  bool partlyMigratedWithoutCopy_{};
  bool copyMadeHere_{};
};

}  // namespace kestrova
