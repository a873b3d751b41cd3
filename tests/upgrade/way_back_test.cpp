// The way back of an upgrade in a program folder that was copied with everything in it (cp -a, a restore
// of a backup of the folder) while an upgrade was cut short: each folder's run keeps to its own files,
// whether its journal was written by this release (the copy by its name) or by the release before (the
// copy by its whole path, which then names the other folder).
#include "upgrade/way_back.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "db/migrate.h"
#include "db_fixture.h"
#include "fakes/manual_clock.h"
#include "installation_fixture.h"
#include "legacy_fixture.h"
#include "support/accounts.h"
#include "upgrade/engine.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::Installation;

// Every file under a folder with its bytes.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = TempDir::readFile(e.path().string());
  return files;
}

// Marks a copy of the database as the one of a folder, so that a restore shows whose copy it came from.
// The journal beside it, when it identifies the copy, then identifies the marked one as the copy made.
void markCopy(const std::string& copy, const std::string& owner) {
  testing::rawQuery(copy, "CREATE TABLE \"CopyOf" + owner + "\" (x)");
  const CopyIdentity marked = KV(identifyCopy(copy));
  const std::string journal = (fs::path(copy).parent_path() / std::string(kJournalName)).string();
  const std::string noted = "copy\t" + fs::path(copy).filename().string() + "\t";
  std::string text = TempDir::readFile(journal);
  if (const std::size_t at = text.find(noted); at != std::string::npos)
    text.replace(at, text.find('\n', at) - at, noted + std::to_string(marked.bytes) + "\t" + marked.sha256);
  Installation::write(journal, text);
}
std::string whoseCopy(const std::string& database) {
  return testing::rawQuery(database, "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'CopyOf%'");
}

// The journal's line of the copy as the releases before wrote it: the copy's whole path, and the mark
// (or, earlier, none); nothing identifies the copy.
enum class Mark { Noted, None };
void asTheReleaseBeforeWroteIt(const std::string& folder, Mark mark = Mark::Noted) {
  const std::string path = folder + std::string(kJournalName);
  std::ifstream in(path);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("copy\t")) continue;
    if (line.starts_with("database\t")) {
      const std::size_t name = line.find('\t', line.find('\t') + 1) + 1;
      line.insert(name, folder);
      if (mark == Mark::None) line.erase(line.rfind('\t'));
    }
    text += line + "\n";
  }
  Installation::write(path, text);
}

const auto kFailAtStep26 = [](int step, std::string_view) -> Result<void> {
  return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
};

// An installation of 8.00 (with `rows` rows in each of the event and alarm logs) whose upgrade a kill
// ended inside the migration: the database at 8.15, the service removed by the run.
void killInsideTheMigration(Installation& inst, int rows = 0) {
  ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 0, "8.00").ok());
  if (rows > 0) ASSERT_TRUE(testing::addLogRows(inst.folder + "Kestrova.mdb", rows));
  inst.oldFiles();
  inst.newFiles();
  inst.service(4);
  inst.tools.killedBefore = [](std::string_view change) { return change == "migrate step 20"; };
  UpgStartUp start = inst.startUpAs("8.00");
  testing::RecordingDisplay display(inst.runner);
  ASSERT_EQ(runUpgrade(start, inst.tools, display).failure, "killed");
  ASSERT_EQ(KV(readStoredVersion(inst.folder)), "8.15");
  inst.service(0);  // the run had removed the service
  inst.tools.killedBefore = {};
}

// Run 1 of an 8.00 installation is killed inside its migration (the file left at 8.15, the copy of the
// original and the journal beside it); the folder is then copied with cp -a. The copy's run fails or
// completes: it touches nothing of the original folder and restores only its own copy (or, when its
// own copy is gone, none: the database stays partly migrated, and its journal stays). The original
// folder's run that fails then still finds its way back to its own original file.
TEST(WayBackTest, AFolderCopiedWhileAnUpgradeWasCutShortKeepsToItsOwnCopy) {
  struct Case {
    const char* name;
    bool releaseBefore;          // the journal as the release before wrote it
    bool ownCopyGone;            // the copied folder's Kestrova.mdb.pre-8.00 is removed before its run
    bool copyFails;              // the copied folder's run fails at step 26, else it completes
    const char* copyVersion;     // the copied folder's stored version after its run
    const char* copyRestored;    // whose copy of the original its database is then ("": none restored)
  };
  const Case kCases[] = {
      {"this release's journal, the copy's run fails: its own copy restored", false, false, true, "8.00", "CopyOfB"},
      {"this release's journal, the copy's run completes", false, false, false, "9.02", "<null>"},
      // The path names the other folder's copy: the copied folder's file of that name, which holds the
      // noted version, stands for it.
      {"the release before's journal, the copy's run fails: its own copy restored", true, false, true, "8.00", "CopyOfB"},
      {"the release before's journal, the copy's run completes", true, false, false, "9.02", "<null>"},
      {"the release before's journal, its own copy gone, the copy's run fails: partly migrated", true, true, true,
       "8.21", "<null>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst));
    if (c.releaseBefore) asTheReleaseBeforeWroteIt(inst.folder);
    const std::string copied = inst.dir.file("copied") + "/";
    ASSERT_EQ(std::system(("cp -a '" + inst.dir.file("inst") + "' '" + inst.dir.file("copied") + "'").c_str()), 0);
    const std::string original = inst.folder + "Kestrova.mdb.pre-8.00";
    markCopy(original, "A");
    markCopy(copied + "Kestrova.mdb.pre-8.00", "B");
    if (c.ownCopyGone) fs::remove(copied + "Kestrova.mdb.pre-8.00");
    const auto originalFolder = contentsOf(inst.folder);

    inst.tools.migrationHooks = {};
    if (c.copyFails) inst.tools.migrationHooks.beforeWork = kFailAtStep26;
    const SequenceResult copyRun = testing::runAsTheProgram(copied, inst.tools, inst.runner);

    EXPECT_EQ(copyRun.ok, !c.copyFails) << copyRun.failure;
    EXPECT_EQ(contentsOf(inst.folder), originalFolder) << "the copied folder's run reached into the original";
    EXPECT_EQ(KV(readStoredVersion(copied)), c.copyVersion);
    EXPECT_EQ(whoseCopy(copied + "Kestrova.mdb"), c.copyRestored);
    EXPECT_EQ(testing::releaseIn(copied), c.copyFails ? "old" : "new");
    EXPECT_EQ(testing::leftovers(copied),
              c.ownCopyGone ? std::vector<std::string>{std::string(kJournalName)} : std::vector<std::string>{});
    if (c.ownCopyGone)
      EXPECT_NE(copyRun.failure.find("It is partly migrated, from 8.00 towards 9.02."), std::string::npos)
          << copyRun.failure;

    inst.service(0);
    const auto copiedFolder = contentsOf(copied);
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;
    const SequenceResult originalRun = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);

    EXPECT_NE(originalRun.failure.find("The database is as it was before the upgrade (version 8.00); the copy made "
                                       "before the migration is kept in " + original + "."),
              std::string::npos)
        << originalRun.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.00");
    EXPECT_EQ(whoseCopy(inst.folder + "Kestrova.mdb"), "CopyOfA");
    EXPECT_EQ(testing::releaseIn(inst.folder), "old");
    EXPECT_EQ(testing::leftovers(inst.folder), std::vector<std::string>{});
    EXPECT_EQ(contentsOf(copied), copiedFolder) << "the original folder's run reached into the copy";
  }
}

// Run 1 of the release before on an 8.00 installation is killed inside its migration (the file left at
// 8.15, Kestrova.mdb.pre-8.00 beside it, the journal naming that copy by its whole path); the folder is
// then moved with mv. A rerun that fails puts the folder's own copy back when it is the noted one.
// Without it (gone, or holding another version) the rerun says that the database could not be restored
// and is partly migrated, naming the copy as noted: it never says "restored" or "not changed" of it. The
// journal then stays with its note, so the next run that fails says the same, and one that completes
// ends the upgrade.
TEST(WayBackTest, AFolderMovedWhileAnUpgradeWasCutShortSaysWhatItLeaves) {
  enum class Copy { Kept, Gone, OfAnotherVersion };
  struct Case {
    const char* name;
    Mark mark;
    Copy copy;
  };
  const Case kCases[] = {
      {"the folder's own copy, the journal with the mark", Mark::Noted, Copy::Kept},
      {"the folder's own copy, the journal of the release without a mark", Mark::None, Copy::Kept},
      {"the copy gone", Mark::Noted, Copy::Gone},
      {"the copy gone, the journal without a mark", Mark::None, Copy::Gone},
      {"a file of that name holding another version", Mark::Noted, Copy::OfAnotherVersion},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst));
    asTheReleaseBeforeWroteIt(inst.folder, c.mark);
    const std::string noted = inst.folder + "Kestrova.mdb.pre-8.00";
    const std::string folder = inst.dir.file("moved") + "/";
    fs::rename(inst.dir.file("inst"), inst.dir.file("moved"));
    const std::string copy = folder + "Kestrova.mdb.pre-8.00";
    if (c.copy == Copy::Gone) fs::remove(copy);
    if (c.copy == Copy::OfAnotherVersion) fs::copy_file(folder + "Kestrova.mdb", copy, fs::copy_options::overwrite_existing);
    const std::string copyBytes = c.copy == Copy::Gone ? "" : TempDir::readFile(copy);
    const std::string journal = TempDir::readFile(folder + std::string(kJournalName));
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;

    const SequenceResult rerun = testing::runAsTheProgram(folder, inst.tools, inst.runner);

    ASSERT_FALSE(rerun.ok);
    const std::string failed = "Error [3197]  when upgrade the database: injected failure";
    const std::string file = folder + "Kestrova.mdb";
    if (c.copy == Copy::Kept) {
      EXPECT_EQ(rerun.failure, failed + "\n\nThe previous installation was restored and its service installed again. The "
                               "database is as it was before the upgrade (version 8.00); the copy made before the "
                               "migration is kept in " + copy + ".");
      EXPECT_EQ(KV(readStoredVersion(folder)), "8.00");
      EXPECT_EQ(testing::leftovers(folder), std::vector<std::string>{});
      EXPECT_EQ(TempDir::readFile(copy), copyBytes);
      continue;
    }
    EXPECT_EQ(rerun.failure,
              failed + "\n\nRestoring the previous installation failed.\n\nThe old program files are back.\n\nThe "
                       "database could not be restored: the copy made before its migration was noted as " + noted +
                  ", outside this folder, and this folder holds no Kestrova.mdb.pre-8.00 of version 8.00. It is partly "
                  "migrated, from 8.00 towards 9.02. It stays as the failed upgrade left it, at the stored version "
                  "8.21, and passes SQLite's quick check. Run KestrovaUpg again to complete the upgrade, or, with the "
                  "service stopped, copy that copy over " + file + " and delete " + file + "-wal, " + file +
                  "-shm and " + folder + "KestrovaUpg.journal.\n\nThe service was installed again.");
    EXPECT_EQ(KV(readStoredVersion(folder)), "8.21");
    EXPECT_EQ(testing::releaseIn(folder), "old");
    // The journal as the killed run left it, but for its program files (put back): the service and the
    // copy as noted.
    std::string notes;
    for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
      if (const std::string line = journal.substr(at, end + 1 - at); !line.starts_with("old\t") && !line.starts_with("new\t"))
        notes += line;
    EXPECT_EQ(TempDir::readFile(folder + std::string(kJournalName)), notes);
    EXPECT_EQ(c.copy == Copy::Gone ? "" : TempDir::readFile(copy), copyBytes) << "a file of the folder's was touched";
    EXPECT_FALSE(fs::exists(folder + "Kestrova.mdb.pre-8.15")) << "the rerun's copy of the partly migrated file";

    // The next run that fails says the same of the file; one that completes ends the upgrade.
    inst.service(0);
    const SequenceResult again = testing::runAsTheProgram(folder, inst.tools, inst.runner);
    EXPECT_NE(again.failure.find("It is partly migrated, from 8.00 towards 9.02."), std::string::npos) << again.failure;
    inst.service(0);
    inst.tools.migrationHooks = {};
    const SequenceResult completed = testing::runAsTheProgram(folder, inst.tools, inst.runner);
    ASSERT_TRUE(completed.ok) << completed.failure;
    EXPECT_EQ(KV(readStoredVersion(folder)), "9.02");
    EXPECT_EQ(testing::releaseIn(folder), "new");
    EXPECT_EQ(testing::leftovers(folder), std::vector<std::string>{});
  }
}

// The lines of a journal but those of its program files (a way back puts those files back).
std::string withoutFileLines(const std::string& journal) {
  std::string notes;
  for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
    if (const std::string line = journal.substr(at, end + 1 - at); !line.starts_with("old\t") && !line.starts_with("new\t"))
      notes += line;
  return notes;
}

// Overwrites the last `count` pages of a file with bytes that are no page.
void overwriteLastPages(const std::string& file, int count) {
  constexpr std::uintmax_t kPage = 4096;
  const std::uintmax_t size = fs::file_size(file);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size - kPage * static_cast<std::uintmax_t>(count)));
  for (std::uintmax_t i = 0; i < kPage * static_cast<std::uintmax_t>(count); ++i) f.put(static_cast<char>((i * 2654435761u) >> 13));
}

// A database of 7.23 with 300 rows in each log, in the write-ahead log's journal mode (as a live file
// is), at `path`.
void otherVersionAt(Installation& inst, const std::string& path) {
  const std::string folder = inst.dir.file("other-version");
  fs::create_directories(folder);
  ASSERT_TRUE(testing::makeLegacyDatabase(folder, 7, 23, "7.23").ok());
  ASSERT_TRUE(testing::addLogRows(folder + "/Kestrova.mdb", 300));
  ASSERT_EQ(testing::rawQuery(folder + "/Kestrova.mdb", "PRAGMA journal_mode=WAL"), "wal");
  fs::copy_file(folder + "/Kestrova.mdb", path, fs::copy_options::overwrite_existing);
}

// A sound database of 8.00 with 300 rows in each log at `path`: an older copy of the same version.
void olderCopyAt(Installation& inst, const std::string& path) {
  const std::string folder = inst.dir.file("older");
  fs::create_directories(folder);
  ASSERT_TRUE(testing::makeLegacyDatabase(folder, 8, 0, "8.00").ok());
  ASSERT_TRUE(testing::addLogRows(folder + "/Kestrova.mdb", 300));
  fs::copy_file(folder + "/Kestrova.mdb", path, fs::copy_options::overwrite_existing);
}

// The rows of the event log of a file, read as the upgrade reads a copy: its own bytes only.
std::string eventRowsOf(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(unchangingFileUri(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string rows = "?";
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM \"LogFiles_Event\"", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    rows = std::to_string(sqlite3_column_int64(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// Switches a copy to the write-ahead log's mode and deletes `rows` rows of its event log there, as a
// program that opened it and was killed would leave it: the deletions wait in <copy>-wal (no checkpoint
// at the close), the copy's own bytes still hold the rows, and any ordinary opening of the copy reads the
// log into it.
void deleteRowsIntoAWriteAheadLog(Installation& inst, const std::string& copy, int rows) {
  const std::string held = eventRowsOf(copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  const std::string sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; DELETE FROM \"LogFiles_Event\" WHERE "
                          "rowid IN (SELECT rowid FROM \"LogFiles_Event\" ORDER BY rowid LIMIT " + std::to_string(rows) + ")";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(copy + "-wal"), 0u);
  // What the copy holds with its log, seen on a scratch copy of the three files.
  const std::string scratch = inst.dir.file("with-its-log");
  fs::create_directories(scratch);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::copy_file(copy + suffix, scratch + "/copy" + suffix);
  EXPECT_EQ(testing::rawQuery(scratch + "/copy", "SELECT count(*) FROM \"LogFiles_Event\""),
            std::to_string(std::stoi(held) - rows));
  EXPECT_EQ(eventRowsOf(copy), held) << "its own bytes";
}

// Run 1 of an 8.00 installation with 500 rows a log is killed inside its migration: the file left at
// 8.15, sound, with Kestrova.mdb.pre-8.00 and the journal beside it. That copy is then damaged, replaced
// by a file of another version, cut to half its size, deleted, replaced by an older sound copy of 8.00
// (300 rows; also right before the restore), written in place, or switched to the write-ahead log's mode
// with 200 deletions in a -wal beside it. A rerun that fails can restore none of them: it keeps the
// partly migrated file with every row, says that it is partly migrated and why the copy cannot serve
// (never that it is intact), keeps the journal, and leaves the copy and what lies beside it as it found
// them. The next run that fails says the same; one that completes ends the upgrade with every row.
TEST(WayBackTest, ARerunWhoseCopyCannotServeKeepsThePartlyMigratedFile) {
  enum class Copy { Damaged, OtherVersion, CutToHalf, Deleted, Older, OlderAtTheRestore, WrittenInPlace, WithALog };
  struct Case {
    const char* name;
    Copy copy;
    bool pathJournal;   // the journal's line as the release before wrote it: the copy's whole path
    const char* why;    // what the message says of the copy (its beginning; "%" the copy's name)
  };
  const Case kCases[] = {
      {"the copy damaged (its last 8 pages overwritten)", Copy::Damaged, false,
       "is damaged: SQLite's quick check reports \""},
      {"a copy of another version, the journal naming it", Copy::OtherVersion, false,
       "holds the stored version 7.23, not 8.00 as noted"},
      {"a copy of another version, the journal giving its path", Copy::OtherVersion, true,
       "holds the stored version 7.23, not 8.00 as noted"},
      {"the copy cut to half its size", Copy::CutToHalf, false, "cannot be read: database disk image is malformed"},
      {"the copy deleted, the journal naming it", Copy::Deleted, false, "is missing"},
      {"the copy deleted, the journal giving its path", Copy::Deleted, true, "is missing"},
      {"an older sound copy of 8.00 (300 rows) in its place", Copy::Older, false,
       "is not the copy this upgrade made: it holds "},
      {"an older sound copy of 8.00 put in its place right before the restore", Copy::OlderAtTheRestore, false,
       "is not the copy this upgrade made: it holds "},
      {"a row of the copy deleted in place, its size the same", Copy::WrittenInPlace, false,
       "is not the copy this upgrade made: its bytes are not those of the copy made (another SHA-256)"},
      {"200 rows of the copy deleted into a -wal beside it", Copy::WithALog, false,
       "is not the copy this upgrade made: %-wal lies beside it, a log of changes written to it since"},
      {"200 rows deleted into a -wal, the journal of the release before (nothing identifies the copy)",
       Copy::WithALog, true, "is not the copy this upgrade made: %-wal lies beside it, a log of changes written to it since"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst, 500));
    if (c.pathJournal) asTheReleaseBeforeWroteIt(inst.folder);
    const std::string file = inst.folder + "Kestrova.mdb";
    const std::string copy = inst.folder + "Kestrova.mdb.pre-8.00";
    const std::string journalFile = inst.folder + std::string(kJournalName);
    const auto partly = KV(testing::snapshotOf(file));
    switch (c.copy) {
      case Copy::Damaged: overwriteLastPages(copy, 8); break;
      case Copy::OtherVersion: ASSERT_NO_FATAL_FAILURE(otherVersionAt(inst, copy)); break;
      case Copy::CutToHalf: fs::resize_file(copy, fs::file_size(copy) / 2); break;
      case Copy::Deleted: fs::remove(copy); break;
      case Copy::Older: ASSERT_NO_FATAL_FAILURE(olderCopyAt(inst, copy)); break;
      case Copy::OlderAtTheRestore:
        inst.tools.killedBefore = [&, swapped = false](std::string_view change) mutable {
          if (change == "restore database" && !std::exchange(swapped, true)) olderCopyAt(inst, copy);
          return false;
        };
        break;
      case Copy::WrittenInPlace: {
        const auto size = fs::file_size(copy);
        const int rows = std::stoi(eventRowsOf(copy));
        testing::rawQuery(copy, "DELETE FROM \"LogFiles_Event\" WHERE rowid = (SELECT max(rowid) FROM \"LogFiles_Event\")");
        ASSERT_EQ(fs::file_size(copy), size);
        ASSERT_EQ(eventRowsOf(copy), std::to_string(rows - 1));
        break;
      }
      case Copy::WithALog: ASSERT_NO_FATAL_FAILURE(deleteRowsIntoAWriteAheadLog(inst, copy, 200)); break;
    }
    // The copies and what lies beside them (Kestrova.mdb.pre-*), or those of 8.00 only, by name with
    // their bytes.
    const auto copiesIn = [&](const std::string& prefix = "Kestrova.mdb.pre-") {
      std::map<std::string, std::string> files;
      for (const std::string& name : testing::filesIn(inst.folder))
        if (name.starts_with(prefix)) files[name] = TempDir::readFile(inst.folder + name);
      return files;
    };
    const auto copies = copiesIn();
    const std::string journal = TempDir::readFile(journalFile);
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;
    std::string why = c.why;
    if (const std::size_t at = why.find('%'); at != std::string::npos) why.replace(at, 1, copy);
    // The start window and the terminal's first line say so before the rerun begins (while the copy is
    // still the one the run made, nothing). The start-up reads no SHA-256 of the copy (the restore reads
    // the copy's bytes once and identifies them): a copy of the same size written in place is found by
    // the restore.
    StartUpProbe room;
    room.freeSpace = [](const std::string&) -> Result<std::uintmax_t> { return std::uintmax_t{1} << 40; };
    const std::string plan = upgradePlanText(KV(startUp(inst.folder, room)));
    const std::string upgraded = "The installation in " + inst.folder + " is upgraded from version 8.15 to 9.02.";
    if (c.copy == Copy::OlderAtTheRestore || c.copy == Copy::WrittenInPlace) {
      EXPECT_EQ(plan, upgraded);
    } else {
      EXPECT_TRUE(plan.starts_with(upgraded + " Its database was partly migrated, from 8.00, by an upgrade that did not "
                                              "end, and the copy made before that migration, " + copy + ", " + why))
          << plan;
      EXPECT_TRUE(plan.ends_with(": should this upgrade fail, the database cannot be put back as it was before the "
                                 "upgrade, and stays partly migrated."))
          << plan;
    }

    const SequenceResult rerun = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);

    ASSERT_FALSE(rerun.ok);
    const std::string said = "\n\nThe database could not be restored: the copy made before its migration, " + copy +
                             ", " + why;
    const std::string rest = ". It is partly migrated, from 8.00 towards 9.02. It stays as the failed upgrade left it, "
                             "at the stored version 8.21, and passes SQLite's quick check. Run KestrovaUpg again to "
                             "complete the upgrade, or, with the service stopped, copy a sound copy of the database at "
                             "version 8.00 over " + file + " and delete " + file + "-wal, " + file + "-shm and " +
                             journalFile + ".\n\nThe service was installed again.";
    EXPECT_TRUE(rerun.failure.starts_with("Error [3197]  when upgrade the database: injected failure\n\nRestoring the "
                                          "previous installation failed.\n\nThe old program files are back." + said))
        << rerun.failure;
    EXPECT_TRUE(rerun.failure.ends_with(rest)) << rerun.failure;
    for (const char* never : {"intact", "as it was before the upgrade", "not changed", "was restored"})
      EXPECT_EQ(rerun.failure.find(never), std::string::npos) << never << " in " << rerun.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.21");
    EXPECT_EQ(testing::rawQuery(file, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(testing::rowsLost(partly, KV(testing::snapshotOf(file)), 8, 15), "");
    EXPECT_EQ(testing::releaseIn(inst.folder), "old");
    EXPECT_EQ(TempDir::readFile(journalFile), withoutFileLines(journal)) << "the journal as the killed run left it";
    if (c.copy == Copy::OlderAtTheRestore)
      EXPECT_TRUE(TempDir::readFile(copy) == TempDir::readFile(inst.dir.file("older") + "/Kestrova.mdb"))
          << "the older copy put in its place stays as it is";
    else
      EXPECT_TRUE(copiesIn() == copies)
          << "the copy and what lies beside it as they were, nothing added, and no copy of the partly migrated file";

    // The next run that fails says the same of the file; one that completes ends the upgrade.
    const auto copiesNow = copiesIn("Kestrova.mdb.pre-8.00");
    inst.tools.killedBefore = {};
    inst.service(0);
    const SequenceResult again = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);
    EXPECT_NE(again.failure.find(said), std::string::npos) << again.failure;
    EXPECT_TRUE(again.failure.ends_with(rest)) << again.failure;
    inst.service(0);
    inst.tools.migrationHooks = {};
    const SequenceResult completed = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);
    ASSERT_TRUE(completed.ok) << completed.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "9.02");
    EXPECT_EQ(testing::rowsLost(partly, KV(testing::snapshotOf(file)), 8, 15), "");
    EXPECT_EQ(testing::releaseIn(inst.folder), "new");
    EXPECT_EQ(testing::leftovers(inst.folder), std::vector<std::string>{});
    EXPECT_TRUE(copiesIn("Kestrova.mdb.pre-8.00") == copiesNow) << "the copy or what lies beside it was changed";
  }
}

// The journal's lines, and the same lines written back.
std::vector<std::string> linesOf(const std::string& journal) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(journal.substr(at, end - at));
  return lines;
}
std::string textOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Run 1 of an 8.00 installation with 500 rows a log is killed inside its migration; the line that
// identifies its copy is then damaged, or moved away from right before the copy's line, and an older
// sound copy of 8.00 (300 rows) takes the copy's place. The journal holds a line of an identity, so it is
// this release's, which writes both lines in one write: the copy is not known for the one the run made.
// A rerun that fails keeps the partly migrated file with every row and the journal, says so and why (the
// start-up's plan too), and restores nothing.
TEST(WayBackTest, AJournalOfThisReleaseWithoutASoundIdentityRightBeforeItsCopyKeepsThePartlyMigratedFile) {
  using Lines = std::vector<std::string>;
  // The field `n` of the line that identifies the copy, replaced.
  const auto field = [](int n, std::function<std::string(const std::string&)> change) {
    return [n, change](Lines& lines, std::size_t copyLine) {
      std::vector<std::string> f;
      std::string& line = lines[copyLine];
      for (std::size_t at = 0, tab;; at = tab + 1) {
        tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
      }
      f[static_cast<std::size_t>(n)] = change(f[static_cast<std::size_t>(n)]);
      line.clear();
      for (const std::string& x : f) line += (line.empty() ? "" : "\t") + x;
    };
  };
  struct Case {
    const char* name;
    std::function<void(Lines&, std::size_t copyLine)> change;
  };
  const Case kCases[] = {
      {"a name with ../", field(1, [](const std::string& n) { return "../" + n; })},
      {"a name with a blank", field(1, [](const std::string& n) { return n + " "; })},
      {"the name of another copy", field(1, [](const std::string&) { return std::string("Kestrova.mdb.pre-7.23"); })},
      {"a digest of 63 characters", field(3, [](const std::string& d) { return d.substr(1); })},
      {"a digest of 65 characters", field(3, [](const std::string& d) { return d + "0"; })},
      {"a digest in capitals", field(3, [](std::string d) {
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return d;
       })},
      {"bytes that are no number", field(2, [](const std::string& b) { return b + "k"; })},
      {"bytes negative", field(2, [](const std::string& b) { return "-" + b; })},
      {"bytes left out", field(2, [](const std::string&) { return std::string(); })},
      {"the digest left out (three fields)", [](Lines& lines, std::size_t at) { lines[at].erase(lines[at].rfind('\t')); }},
      {"the line first in the journal",
       [](Lines& lines, std::size_t at) {
         const std::string line = lines[at];
         lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
         lines.insert(lines.begin(), line);
       }},
      {"the line after the copy's",
       [](Lines& lines, std::size_t at) { std::swap(lines[at], lines[at + 1]); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst, 500));
    const std::string file = inst.folder + "Kestrova.mdb";
    const std::string copy = inst.folder + "Kestrova.mdb.pre-8.00";
    const std::string journalFile = inst.folder + std::string(kJournalName);
    Lines lines = linesOf(TempDir::readFile(journalFile));
    const auto copyLine = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("copy\t"); });
    ASSERT_NE(copyLine, lines.end());
    ASSERT_TRUE(std::next(copyLine)->starts_with("database\t")) << "written right before the copy's line";
    c.change(lines, static_cast<std::size_t>(copyLine - lines.begin()));
    Installation::write(journalFile, textOf(lines));
    ASSERT_NO_FATAL_FAILURE(olderCopyAt(inst, copy));
    const std::string olderRows = eventRowsOf(copy);
    const std::string journal = TempDir::readFile(journalFile);
    const auto partly = KV(testing::snapshotOf(file));
    const std::string why = copy + ", is not known for the copy this upgrade made: the journal " +
                            std::string(kJournalName) +
                            " notes no sound identity right before its line (a line damaged or out of place)";
    StartUpProbe room;
    room.freeSpace = [](const std::string&) -> Result<std::uintmax_t> { return std::uintmax_t{1} << 40; };
    const std::string plan = upgradePlanText(KV(startUp(inst.folder, room)));
    EXPECT_NE(plan.find("the copy made before that migration, " + why + ": should this upgrade fail, the database "
                        "cannot be put back"),
              std::string::npos)
        << plan;
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;

    const SequenceResult rerun = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);

    ASSERT_FALSE(rerun.ok);
    EXPECT_NE(rerun.failure.find("\n\nThe database could not be restored: the copy made before its migration, " + why +
                                 ". It is partly migrated, from 8.00 towards 9.02. It stays as the failed upgrade "
                                 "left it, at the stored version 8.21, and passes SQLite's quick check."),
              std::string::npos)
        << rerun.failure;
    EXPECT_EQ(rerun.failure.find("as it was before the upgrade"), std::string::npos) << rerun.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.21");
    EXPECT_EQ(testing::rowsLost(partly, KV(testing::snapshotOf(file)), 8, 15), "");
    EXPECT_EQ(TempDir::readFile(journalFile), withoutFileLines(journal)) << "the journal as it was";
    EXPECT_EQ(eventRowsOf(copy), olderRows) << "the older copy stays as it is";
  }
}

// Two 8.00 databases in `dir`: the live one of <dir>/live/ (`folder`) and an older one (`copy`) to
// restore over it, with `liveRows` and `copyRows` rows in each log.
void liveAndCopy(const TempDir& dir, int liveRows, int copyRows, std::string& folder, std::string& copy) {
  folder = dir.file("live") + "/";
  const std::string older = dir.file("older") + "/";
  for (const std::string& f : {folder, older}) {
    fs::create_directories(f);
    ASSERT_TRUE(testing::makeLegacyDatabase(f, 8, 0, "8.00").ok());
  }
  copy = older + "Kestrova.mdb";
  if (liveRows > 0) ASSERT_TRUE(testing::addLogRows(folder + "Kestrova.mdb", liveRows));
  if (copyRows > 0) ASSERT_TRUE(testing::addLogRows(copy, copyRows));
}

// A restore reads the copy's bytes once and identifies them as it reads them: it commits only when they
// are those noted, and otherwise leaves the live file as it was.
TEST(WayBackTest, ARestoreCommitsOnlyTheBytesNoted) {
  TempDir dir;
  std::string folder, copy;
  ASSERT_NO_FATAL_FAILURE(liveAndCopy(dir, 500, 300, folder, copy));
  const CopyIdentity noted = KV(identifyCopy(copy));
  const std::string liveRows = eventRowsOf(folder + "Kestrova.mdb"), copyRows = eventRowsOf(copy);
  ASSERT_NE(liveRows, copyRows);
  std::string otherDigest = noted.sha256;
  otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::uintmax_t bytes;
    std::string sha256;
    bool restored;
  };
  const Case kCases[] = {
      {"another SHA-256", noted.bytes, otherDigest, false},
      {"another size", noted.bytes + 4096, noted.sha256, false},
      {"the bytes noted", noted.bytes, noted.sha256, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uintmax_t> read;
    {
      auto live = KV(Db::open(folder));
      const auto r = restoreDatabaseFrom(live, copy, c.bytes, c.sha256,
                                         [&](std::uintmax_t done, std::uintmax_t) { read.push_back(done); });
      EXPECT_EQ(r.ok(), c.restored);
      if (!r.ok()) EXPECT_EQ(r.error().number, kErrOtherBytes) << r.error().description;
    }
    EXPECT_EQ(eventRowsOf(folder + "Kestrova.mdb"), c.restored ? copyRows : liveRows);
    EXPECT_EQ(testing::rawQuery(folder + "Kestrova.mdb", "PRAGMA quick_check"), "ok");
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(std::ranges::is_sorted(read)) << "read once, in order";
    EXPECT_EQ(read.back(), noted.bytes) << "every byte of the copy read";
  }
}

// Tells, as the default VFS, of each read of a main database file: its name, where the read began, how
// many bytes it read and the file's size. A read of a file's last bytes shows that a check reads the
// whole file (a read of a few pages, as that of the stored version, does not reach there). Also, when
// asked, of each write into a main database file or a -wal (its name and the bytes written) and of each
// sync of one.
class DatabaseFileIo {
 public:
  using Seen = std::function<void(const std::string& name, sqlite3_int64 offset, int amount, sqlite3_int64 size)>;
  using Written = std::function<void(const std::string& name, int amount)>;
  using Synced = std::function<void(const std::string& name)>;
  explicit DatabaseFileIo(Seen seen, Written written = {}, Synced synced = {}) {
    under_ = sqlite3_vfs_find(nullptr);
    vfs_ = *under_;
    vfs_.zName = "database-file-io";
    vfs_.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
      const int rc = self_->under_->xOpen(self_->under_, name, file, flags, out);
      if (rc == SQLITE_OK && file->pMethods != nullptr && name != nullptr &&
          (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0) {
        // A -wal has methods of its own (without shared memory), so each kind its own table.
        const bool main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        Methods& m = main ? self_->main_ : self_->log_;
        m.original = *file->pMethods;
        m.watched = m.original;
        m.watched.xRead = [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
          const Open& o = self_->find(f);
          const int read = o.methods->original.xRead(f, buffer, amount, offset);
          sqlite3_int64 size = 0;
          if (o.main && read == SQLITE_OK && f->pMethods->xFileSize(f, &size) == SQLITE_OK)
            self_->seen_(o.name, offset, amount, size);
          return read;
        };
        m.watched.xWrite = [](sqlite3_file* f, const void* bytes, int amount, sqlite3_int64 offset) {
          const Open& o = self_->find(f);
          const int rc = o.methods->original.xWrite(f, bytes, amount, offset);
          if (rc == SQLITE_OK && self_->written_) self_->written_(o.name, amount);
          return rc;
        };
        m.watched.xSync = [](sqlite3_file* f, int syncFlags) {
          const Open& o = self_->find(f);
          const int rc = o.methods->original.xSync(f, syncFlags);
          if (rc == SQLITE_OK && self_->synced_) self_->synced_(o.name);
          return rc;
        };
        file->pMethods = &m.watched;
        std::erase_if(self_->open_, [file](const Open& known) { return known.file == file; });
        self_->open_.push_back({file, fs::path(name).filename().string(), main, &m});
      }
      return rc;
    };
    self_ = this;
    seen_ = std::move(seen);
    written_ = std::move(written);
    synced_ = std::move(synced);
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~DatabaseFileIo() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(under_, 1);
    self_ = nullptr;
  }
  DatabaseFileIo(const DatabaseFileIo&) = delete;
  DatabaseFileIo& operator=(const DatabaseFileIo&) = delete;

 private:
  struct Methods {
    sqlite3_io_methods original{}, watched{};
  };
  struct Open {
    sqlite3_file* file;
    std::string name;
    bool main;
    const Methods* methods;
  };
  const Open& find(sqlite3_file* f) const { return *std::ranges::find(open_, f, &Open::file); }

  static inline DatabaseFileIo* self_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* under_{};
  Methods main_, log_;
  std::vector<Open> open_;   // the files open, by their place
  Seen seen_;
  Written written_;
  Synced synced_;
};

// A restore commits every page into the -wal, and writeLogIntoFile then writes them into the file, both
// through a WriteProgressVfs: neither file ever has more than a sync step (and the write that reaches
// it) written into it unsynced, the progress follows the file's writes up to the whole database, and the
// -wal is empty once the pages are in the file itself (read as a file that does not change, without
// its -wal).
TEST(WayBackTest, ARestoreAndTheWritingOfItsPagesSyncInSteps) {
  TempDir dir;
  std::string folder, copy;
  ASSERT_NO_FATAL_FAILURE(liveAndCopy(dir, 0, 3000, folder, copy));
  const std::string file = folder + "Kestrova.mdb", log = file + "-wal";
  const CopyIdentity noted = KV(identifyCopy(copy));
  const std::string liveRows = eventRowsOf(file), copyRows = eventRowsOf(copy);
  const std::uintmax_t step = WriteProgressVfs::syncStep(noted.bytes);
  ASSERT_EQ(step, WriteProgressVfs::kLeastSyncStep) << "a small database";
  ASSERT_GT(noted.bytes, 10 * step) << "many steps";
  std::map<std::string, std::uintmax_t> unsynced, most, syncs;
  std::vector<std::uintmax_t> written;
  {
    DatabaseFileIo io([](const std::string&, sqlite3_int64, int, sqlite3_int64) {},
                      [&](const std::string& name, int amount) {
                        most[name] = std::max(most[name], unsynced[name] += static_cast<std::uintmax_t>(amount));
                      },
                      [&](const std::string& name) {
                        unsynced[name] = 0;
                        ++syncs[name];
                      });
    WriteProgressVfs writes(noted.bytes, [&](std::uintmax_t done, std::uintmax_t total) {
      EXPECT_EQ(total, noted.bytes);
      written.push_back(done);
    });
    ASSERT_NE(writes.name(), nullptr);
    auto live = KV(Db::openThrough(folder, writes.name()));
    ASSERT_TRUE(restoreDatabaseFrom(live, copy, noted.bytes, noted.sha256).ok());
    EXPECT_GE(fs::file_size(log), noted.bytes) << "committed into the -wal";
    EXPECT_EQ(eventRowsOf(file), liveRows) << "not yet in the file";
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 0u) << "nothing written into the file by the restore";
    ASSERT_TRUE(writeLogIntoFile(live).ok());
    EXPECT_EQ(fs::file_size(log), 0u) << "the -wal emptied, while the restore's connection is still open";
    EXPECT_EQ(eventRowsOf(file), copyRows) << "the pages are in the file";
  }
  EXPECT_EQ(testing::rawQuery(file, "PRAGMA quick_check"), "ok");
  EXPECT_TRUE(std::ranges::is_sorted(written));
  EXPECT_GE(written.back(), noted.bytes) << "the whole database written into the file";
  for (const std::string name : {"Kestrova.mdb", "Kestrova.mdb-wal"}) {
    SCOPED_TRACE(name);
    EXPECT_GE(syncs[name], noted.bytes / step) << "synced in steps";
    EXPECT_LT(most[name], step + 4096) << "never more than a step and a page unsynced";
  }
}

// Over a database that a killed run left partly migrated, the start-up reads the whole database and the
// whole copy that run made (their quick checks): it says so before each of them begins (the terminal's
// first lines, the start-up window's status), naming the file's size.
TEST(WayBackTest, TheStartUpSaysWhatItChecksBeforeItReadsTheCopy) {
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst, 500));
  const std::string copy = inst.folder + "Kestrova.mdb.pre-8.00";
  const std::string size = sizeText(fs::file_size(copy));
  std::vector<std::string> events;
  StartUpProbe probe;
  probe.freeSpace = [](const std::string&) -> Result<std::uintmax_t> { return std::uintmax_t{1} << 40; };
  std::vector<int> shares;   // of the copy's check
  bool checkingTheCopy = false;
  probe.say = [&](const std::string& text) {
    events.push_back("said: " + text);
    checkingTheCopy = text.starts_with("Checking the copy");
  };
  probe.share = [&](int percent) {
    if (checkingTheCopy) shares.push_back(percent);
  };
  {
    DatabaseFileIo reads([&](const std::string& name, sqlite3_int64 offset, int amount, sqlite3_int64 size) {
      if (offset + amount == size) events.push_back("read to its end: " + name);
    });
    ASSERT_TRUE(startUp(inst.folder, probe).ok());
  }
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events[0].starts_with("said: Checking the database (")) << events[0];
  EXPECT_EQ(std::ranges::find(events, "read to its end: Kestrova.mdb") - events.begin(), 1) << "then read";
  const auto said = std::ranges::find(events, "said: Checking the copy of the database (" + size + ") ...");
  const auto read = std::ranges::find(events, "read to its end: Kestrova.mdb.pre-8.00");
  ASSERT_NE(read, events.end()) << "the copy is checked";
  EXPECT_LT(said, read) << "said before the copy's check begins";
  EXPECT_EQ(events.back(), "said: Reckoning the room the upgrade needs ...");
  ASSERT_FALSE(shares.empty()) << "the check's progress";
  EXPECT_TRUE(std::ranges::is_sorted(shares)) << ::testing::PrintToString(shares);
  EXPECT_GE(shares.back(), 50) << "most of the copy read";
}

// On the terminal, a step that reads the whole copy (its check at the start, its check right before the
// restore, and the restore) or writes the whole database (the restored pages put from the -wal into the
// file, right after the restore) says how far it has come at least every 5 s, however long it takes, but
// not at every percent, up to the step that follows it. Here the copy (a few megabytes) reads as from a
// slow disk, 200 s for the whole file in the display's clock, and the disk takes 60 s to write as many
// bytes: a write goes to memory, and a sync of the database or its -wal takes the time of the bytes
// written into it since its last sync (a sync at the end of the restore's commit, or of the checkpoint
// at the close, would be a minute without a word). The run's migration fails, and it restores the copy.
TEST(WayBackTest, OnTheTerminalAStepThatReadsOrWritesTheWholeDatabaseSaysItsShareAtLeastEvery5s) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst, 5000));
  const std::string copy = inst.folder + "Kestrova.mdb.pre-8.00";
  const auto copyBytes = static_cast<sqlite3_int64>(fs::file_size(copy));
  const std::string size = sizeText(static_cast<std::uintmax_t>(copyBytes));
  ManualClock clock;
  std::vector<std::pair<MonoTime, std::string>> lines;
  TerminalDisplay terminal(
      clock, [&](const std::string& line) { lines.emplace_back(clock.monotonic(), line); },
      [&](int ms) {
        clock.advance(milliseconds(ms));
        inst.runner.settle();
      });
  StartUpProbe probe;
  probe.freeSpace = [](const std::string&) -> Result<std::uintmax_t> { return std::uintmax_t{1} << 40; };
  probe.say = [&](const std::string& text) { terminal.status(text); };
  probe.share = [&](int percent) { terminal.share(percent); };
  inst.tools.migrationHooks.beforeWork = kFailAtStep26;
  SequenceResult r;
  {
    std::map<std::string, sqlite3_int64> unsynced;   // bytes written since the file's last sync
    DatabaseFileIo slowDisk(
        [&](const std::string& name, sqlite3_int64, int amount, sqlite3_int64) {
          if (name == "Kestrova.mdb.pre-8.00") clock.advance(milliseconds(amount * 200000 / copyBytes));
        },
        [&](const std::string& name, int amount) { unsynced[name] += amount; },
        [&](const std::string& name) {
          clock.advance(milliseconds(std::exchange(unsynced[name], 0) * 60000 / copyBytes));
        });
    auto start = startUp(inst.folder, probe);
    ASSERT_TRUE(start.ok()) << start.error().description;
    r = runUpgrade(*start, inst.tools, terminal);
  }
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.failure.find("The database is as it was before the upgrade (version 8.00)"), std::string::npos) << r.failure;
  EXPECT_EQ(testing::rawQuery(inst.folder + "Kestrova.mdb", "SELECT \"Version\" FROM \"Settings_General\""), "8.00");

  std::string said;
  for (const auto& [at, line] : lines) said += line + "\n";
  struct Step {
    std::string said;
    seconds takes;            // at least, in the display's clock
    std::string followedBy;   // the line after its shares, when always the same
  };
  const std::string writing = "Writing the restored database (" + size + ") ...";
  const Step kSteps[] = {
      {"Checking the copy of the database (" + size + ") ...", seconds(150), ""},
      {"Restoring the database from its copy (" + size + ") ...", seconds(150), writing},
      {writing, seconds(40), "Attempting to install the service..."},
  };
  int steps = 0;
  for (const Step& step : kSteps) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].second != step.said) continue;
      SCOPED_TRACE(step.said + " at line " + std::to_string(i) + " of\n" + said);
      ++steps;
      std::size_t shares = 0;
      std::size_t next = i + 1;
      for (; next < lines.size() && lines[next].second.starts_with(step.said + " "); ++next) {
        ++shares;
        EXPECT_TRUE(lines[next].second.ends_with("%"));
        EXPECT_GE(lines[next].first - lines[next - 1].first, TerminalDisplay::kShareLineEvery) << "not every percent";
      }
      ASSERT_LT(next, lines.size()) << "a line follows the step";
      if (!step.followedBy.empty()) EXPECT_EQ(lines[next].second, step.followedBy);
      EXPECT_GE(lines[next].first - lines[i].first, step.takes) << "the step read or wrote the whole database";
      for (std::size_t k = i + 1; k <= next; ++k)
        EXPECT_LE(lines[k].first - lines[k - 1].first, seconds(5)) << "line " << k;
      EXPECT_GE(shares, static_cast<std::size_t>(step.takes / seconds(5)));
    }
  }
  EXPECT_EQ(steps, 4) << "the start-up's check, the check before the restore, the restore and its writing:\n" << said;
}

// A journal of the release before identifies no copy, whether it names the copy (the release just before)
// or gives its whole path (the one before that): its copy serves as before, when it holds the noted version
// and passes the quick check, and is restored from its own bytes; an older copy of that version put in its
// place cannot be told from it and is restored too.
TEST(WayBackTest, AJournalOfTheReleaseBeforeIdentifiesNoCopyAndItsCopyServesAsBefore) {
  struct Case {
    const char* name;
    bool pathJournal;
    bool olderInItsPlace;
  };
  const Case kCases[] = {
      {"the journal naming the copy, its own copy", false, false},
      {"the journal naming the copy, an older copy of 8.00 in its place", false, true},
      {"the journal giving the copy's path, its own copy", true, false},
      {"the journal giving the copy's path, an older copy of 8.00 in its place", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst, 500));
    const std::string journalFile = inst.folder + std::string(kJournalName);
    if (c.pathJournal) {
      asTheReleaseBeforeWroteIt(inst.folder);
    } else {
      std::string notes = TempDir::readFile(journalFile);
      const std::size_t at = notes.find("copy\t");
      ASSERT_NE(at, std::string::npos) << "this release identifies its copy";
      notes.erase(at, notes.find('\n', at) + 1 - at);
      Installation::write(journalFile, notes);
    }
    const std::string copy = inst.folder + "Kestrova.mdb.pre-8.00";
    if (c.olderInItsPlace) ASSERT_NO_FATAL_FAILURE(olderCopyAt(inst, copy));
    const std::string copyBytes = TempDir::readFile(copy);
    const std::string rows = eventRowsOf(copy);
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;

    const SequenceResult rerun = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);

    EXPECT_NE(rerun.failure.find("The database is as it was before the upgrade (version 8.00); the copy made before "
                                 "the migration is kept in " + copy + "."),
              std::string::npos)
        << rerun.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.00");
    EXPECT_EQ(eventRowsOf(inst.folder + "Kestrova.mdb"), rows);
    EXPECT_EQ(testing::leftovers(inst.folder), std::vector<std::string>{});
    EXPECT_TRUE(TempDir::readFile(copy) == copyBytes) << "the copy was changed";
    std::vector<std::string> beside = testing::filesIn(inst.folder);
    std::erase_if(beside, [](const std::string& n) { return !n.starts_with("Kestrova.mdb.pre-"); });
    EXPECT_EQ(beside, std::vector<std::string>{"Kestrova.mdb.pre-8.00"});
  }
}

// Run 1 of an 8.00 installation is killed inside its migration; the database is then restored by hand
// from its copy, the service writes rows, and a file of another version takes the copy's place (the
// journal still noting it). The copy is lost, but the database is no partly migrated file: a run that
// fails restores the copy it made itself of the file as it found it, with every row, and leaves the
// other file as it is.
TEST(WayBackTest, ALostCopyBesideAFileRestoredSinceLeavesARunItsOwnWayBack) {
  struct Case {
    const char* name;
    Mark mark;
  };
  const Case kCases[] = {
      {"the journal with the mark", Mark::Noted},
      {"the journal of the release without a mark, which the stored version alone tells", Mark::None},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(killInsideTheMigration(inst));
    asTheReleaseBeforeWroteIt(inst.folder, c.mark);
    const std::string file = inst.folder + "Kestrova.mdb";
    const std::string copy = inst.folder + "Kestrova.mdb.pre-8.00";
    for (const std::string& gone : {file, file + "-wal", file + "-shm"}) fs::remove(gone);
    fs::copy_file(copy, file);
    ASSERT_TRUE(testing::addLogRows(file, 100));  // the service at work on the restored file
    const auto restored = KV(testing::snapshotOf(file));
    ASSERT_NO_FATAL_FAILURE(otherVersionAt(inst, copy));
    const std::string other = TempDir::readFile(copy);
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;

    const SequenceResult rerun = testing::runAsTheProgram(inst.folder, inst.tools, inst.runner);

    EXPECT_NE(rerun.failure.find("\n\nThe previous installation was restored and its service installed again. The "
                                 "database is as it was before the upgrade (version 8.00); the copy made before the "
                                 "migration is kept in " + copy + ".1."),
              std::string::npos)
        << rerun.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.00");
    EXPECT_EQ(testing::rowsLost(restored, KV(testing::snapshotOf(file)), 8, 0), "");
    EXPECT_EQ(testing::leftovers(inst.folder), std::vector<std::string>{});
    EXPECT_TRUE(TempDir::readFile(copy) == other) << "the other file was changed";
  }
}

// A copy's version and its quick check are read without a byte written into it or beside it (no -wal,
// no -shm, also for a file whose header names the write-ahead log), in a folder whose name holds the
// characters a URI gives a meaning; so is the journal that notes it.
TEST(WayBackTest, ACopyIsReadWithoutLeavingAFileBesideIt) {
  Installation inst;
  const std::string folder = inst.dir.file("a b?c#d%e&f=g") + "/";
  fs::create_directories(folder);
  const std::string copy = folder + "Kestrova.mdb.pre-8.00";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string version;   // what storedVersionOfCopy gives, or its error
    std::string check;     // what quickCheckOfCopy gives: "ok" or the beginning of its error
  };
  const Case kCases[] = {
      {"a file of another version in the write-ahead log's mode", [&] { otherVersionAt(inst, copy); }, "7.23", "ok"},
      {"its last pages no pages", [&] { overwriteLastPages(copy, 8); }, "7.23",
       "SQLite's quick check reports \"*** in database main ***; "},
      {"a file that is no database", [&] { Installation::write(copy, std::string(8192, 'x')); },
       "file is not a database", "SQLite's quick check reports \"file is not a database\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.make());
    Installation::write(folder + std::string(kJournalName), "database\t8.00\tKestrova.mdb.pre-8.00\t7\n");
    const std::vector<std::string> names = testing::filesIn(folder);
    const std::string bytes = TempDir::readFile(copy);

    const auto version = storedVersionOfCopy(copy);
    const auto check = quickCheckOfCopy(copy);
    const UnfinishedRun run = readJournal(folder);

    EXPECT_EQ(version.ok() ? *version : version.error().description, c.version);
    EXPECT_TRUE((check.ok() ? std::string("ok") : check.error().description).starts_with(c.check))
        << check.error().description;
    EXPECT_EQ(run.lostCopy, copy);
    EXPECT_EQ(testing::filesIn(folder), names);
    EXPECT_TRUE(TempDir::readFile(copy) == bytes) << "the copy was changed";
  }
}

// A journal names files of its own folder only: a file line that is a path is left out, and a copy whose
// path lies outside the folder stands for the folder's file of that name. The copy by its name, by a path
// in the folder (also one written otherwise, such as with a doubled separator) or by a path outside is
// taken while the folder's file holds the noted version; else it is lost (gone, or another version).
TEST(WayBackTest, AJournalNamesOnlyFilesOfItsOwnFolder) {
  Installation inst;
  const std::string other = inst.dir.file("other");
  const std::string held = inst.folder + "Kestrova.mdb.pre-7.10";   // holds 7.10 (below)
  const struct {
    const char* name;
    std::string journal;
    std::string copy;                     // what readJournal gives
    std::string lost;                     // and as the copy lost
    bool lostOutside;
    std::vector<std::string> files;
  } kCases[] = {
      {"the copy by its name", "database\t7.10\tKestrova.mdb.pre-7.10\t7\n", held, "", false, {}},
      {"the copy by its name, gone", "database\t8.00\tKestrova.mdb.pre-8.00\t7\n", "",
       inst.folder + "Kestrova.mdb.pre-8.00", false, {}},
      {"the copy by its name, holding another version", "database\t7.11\tKestrova.mdb.pre-7.10\t7\n", "", held, false, {}},
      {"the copy by its path in the folder", "database\t7.10\t" + inst.dir.file("inst") + "//Kestrova.mdb.pre-7.10\t7\n",
       held, "", false, {}},
      {"the copy by its path in the folder, holding another version",
       "database\t7.11\t" + inst.folder + "Kestrova.mdb.pre-7.10\n", "", held, false, {}},
      {"the copy by a path in another folder", "database\t8.00\t" + other + "/Kestrova.mdb.pre-8.00\t7\n", "",
       other + "/Kestrova.mdb.pre-8.00", true, {}},
      {"a path in another folder whose file of that name here holds the noted version",
       "database\t7.10\t" + other + "/Kestrova.mdb.pre-7.10\t7\n", held, "", false, {}},
      {"a path in another folder whose file of that name here holds another version",
       "database\t7.11\t" + other + "/Kestrova.mdb.pre-7.10\t7\n", "", other + "/Kestrova.mdb.pre-7.10", true, {}},
      {"a path outside among the files", "old\tKestrovaSrv\nold\t../other/KestrovaSrv\nnew\t..\n", "", "", false,
       {"KestrovaSrv"}},
  };
  fs::create_directories(other);
  ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 7, 10, "7.10").ok());
  fs::rename(inst.folder + "Kestrova.mdb", held);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation::write(inst.folder + std::string(kJournalName), c.journal);
    const UnfinishedRun run = readJournal(inst.folder);
    EXPECT_EQ(run.databaseCopy, c.copy);
    EXPECT_EQ(run.lostCopy, c.lost);
    EXPECT_EQ(run.lostOutside, c.lostOutside);
    std::vector<std::string> files;
    for (const JournalFile& f : run.files) files.push_back(f.name);
    EXPECT_EQ(files, c.files);
  }
}

// An installation of the layout before, left by its account: the folder made root's (the data in data/
// the account's, the new programs root's in Temp/), but the account's journal and the account's programs
// kept as the old ones (KestrovaSrv.old ...), which note who runs them; the migration would fail. Run by
// root, KestrovaUpg refuses at its start and in its sequence alike: no old program is put back or run,
// the service is not touched, and nothing changes. Asked to put the old programs back all the same,
// the way back leaves them where they are and says which, the journal kept.
TEST(WayBackTest, RunByRootTheAccountsJournalAndOldProgramsAreNeitherFollowedNorPutBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives files to another account";
  const std::vector<std::string> kept = {"VexaLog", "KestrovaDb", "KestrovaSrv"};
  struct Case {
    const char* name;
    uid_t journalOwner;
    uid_t installedOwner;   // of the installed programs
    std::string refused;    // what the refusal says
  };
  const std::string account = userNamed(kAccount);
  const Case kCases[] = {
      {"the account's journal and programs", kAccount, kAccount, "KestrovaUpg.journal belongs to " + account},
      {"a journal of root's naming the account's old programs", 0, kAccount, "VexaLog.old belongs to " + account},
      {"the account's old programs beside root's", 0, 0, "VexaLog.old belongs to " + account},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    fs::create_directories(inst.folder + "data");
    ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder + "data", 8, 20, "8.20").ok());
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    inst.dataTo(kAccount);
    const std::string ran = inst.dir.file("ran");
    std::string journal = "service\t4\n";
    for (const std::string& name : kept) {
      journal += "old\t" + name + "\n";
      Installation::program(inst.folder + name + ".old", "#!/bin/sh\necho \"$(id -u) $0\" >> " + ran + "\n");
      ASSERT_EQ(::chown((inst.folder + name + ".old").c_str(), kAccount, kAccount), 0);
    }
    Installation::write(inst.folder + std::string(kJournalName), journal);
    ASSERT_EQ(::chown((inst.folder + std::string(kJournalName)).c_str(), c.journalOwner, c.journalOwner), 0);
    for (const char* name : {"Kestrova", "KestrovaSrv", "VexaLog"})
      ASSERT_EQ(::chown((inst.folder + name).c_str(), c.installedOwner, c.installedOwner), 0);
    inst.tools.migrationHooks.beforeWork = kFailAtStep26;
    const auto before = testing::stateOf(inst.folder);
    const std::string calls = Installation::read(inst.calls);

    const auto acting = actAsDataFolderOwner(inst.folder);
    UpgStartUp start = inst.startUpAs("8.20");
    testing::RecordingDisplay display(inst.runner);
    const SequenceResult upgrade = runUpgrade(start, inst.tools, display);

    ASSERT_FALSE(acting.ok());
    EXPECT_NE(acting.error().description.find(", but " + inst.folder + c.refused + ", so that another user could"),
              std::string::npos) << acting.error().description;
    EXPECT_FALSE(upgrade.ok);
    EXPECT_EQ(upgrade.failure, acting.error().description) << "the sequence refuses as the start does";
    EXPECT_EQ(Installation::read(ran), "") << "no old program of the account's ran";
    EXPECT_EQ(Installation::read(inst.srvLog), "") << "no server ran";
    EXPECT_EQ(Installation::read(inst.calls), calls) << "the service was not touched";
    EXPECT_EQ(testing::stateOf(inst.folder), before) << "nothing has been changed";

    // Where root's journal names them, the way back itself puts none of them back, and says which.
    const Result<void> undone = undoReplacement(inst.folder);
    if (c.journalOwner == 0) {
      ASSERT_FALSE(undone.ok());
      EXPECT_EQ(undone.error().description,
                "KestrovaUpg runs as root and does not put " + inst.folder + "KestrovaSrv.old back as " + inst.folder +
                    "KestrovaSrv: " + inst.folder + "KestrovaSrv.old belongs to " + account +
                    ", so that another user could have put a program of its choice there")
          << "the last noted comes back first";
    } else {
      EXPECT_TRUE(undone.ok()) << "a journal root alone could not have written names nothing";
    }
    EXPECT_EQ(testing::stateOf(inst.folder), before) << "nothing has been changed";
  }
}

}  // namespace
}  // namespace kestrova
