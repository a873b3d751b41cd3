// The way back of an upgrade in a program folder that was copied with everything in it (cp -a, a restore
// of a backup of the folder) while an upgrade was cut short: each folder's run keeps to its own files,
// whether its journal was written by this release (the copy by its name) or by the release before (the
// copy by its whole path, which then names the other folder).
#include "upgrade/way_back.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "db/migrate.h"
#include "db_fixture.h"
#include "installation_fixture.h"
#include "legacy_fixture.h"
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
void markCopy(const std::string& copy, const std::string& owner) {
  testing::rawQuery(copy, "CREATE TABLE \"CopyOf" + owner + "\" (x)");
}
std::string whoseCopy(const std::string& database) {
  return testing::rawQuery(database, "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'CopyOf%'");
}

// The journal's line of the copy as the release before wrote it: the copy's whole path (and the mark).
void asTheReleaseBeforeWroteIt(const std::string& folder) {
  const std::string path = folder + std::string(kJournalName);
  std::ifstream in(path);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("database\t")) {
      const std::size_t name = line.find('\t', line.find('\t') + 1) + 1;
      line.insert(name, folder);
    }
    text += line + "\n";
  }
  Installation::write(path, text);
}

const auto kFailAtStep26 = [](int step, std::string_view) -> Result<void> {
  return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
};

// Run 1 of an 8.00 installation is killed inside its migration (the file left at 8.15, the copy of the
// original and the journal beside it); the folder is then copied with cp -a. The copy's run fails or
// completes: it touches nothing of the original folder and restores only its own copy. The original
// folder's run that fails then still finds its way back to its own original file.
TEST(WayBackTest, AFolderCopiedWhileAnUpgradeWasCutShortKeepsToItsOwnCopy) {
  struct Case {
    const char* name;
    bool releaseBefore;          // the journal as the release before wrote it
    bool copyFails;              // the copied folder's run fails at step 26, else it completes
    const char* copyVersion;     // the copied folder's stored version after its run
    const char* copyRestored;    // whose copy of the original its database is then ("": none restored)
  };
  const Case kCases[] = {
      {"this release's journal, the copy's run fails: its own copy restored", false, true, "8.00", "CopyOfB"},
      {"this release's journal, the copy's run completes", false, false, "9.02", "<null>"},
      // The path names the other folder's copy: left out, so the run copies its partly migrated file
      // afresh as its way back, which it restores.
      {"the release before's journal, the copy's run fails", true, true, "8.15", "<null>"},
      {"the release before's journal, the copy's run completes", true, false, "9.02", "<null>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 0, "8.00").ok());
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
    if (c.releaseBefore) asTheReleaseBeforeWroteIt(inst.folder);
    const std::string copied = inst.dir.file("copied") + "/";
    ASSERT_EQ(std::system(("cp -a '" + inst.dir.file("inst") + "' '" + inst.dir.file("copied") + "'").c_str()), 0);
    const std::string original = inst.folder + "Kestrova.mdb.pre-8.00";
    markCopy(original, "A");
    markCopy(copied + "Kestrova.mdb.pre-8.00", "B");
    const auto originalFolder = contentsOf(inst.folder);

    inst.tools.migrationHooks = {};
    if (c.copyFails) inst.tools.migrationHooks.beforeWork = kFailAtStep26;
    const SequenceResult copyRun = testing::runAsTheProgram(copied, inst.tools, inst.runner);

    EXPECT_EQ(copyRun.ok, !c.copyFails) << copyRun.failure;
    EXPECT_EQ(contentsOf(inst.folder), originalFolder) << "the copied folder's run reached into the original";
    EXPECT_EQ(KV(readStoredVersion(copied)), c.copyVersion);
    EXPECT_EQ(whoseCopy(copied + "Kestrova.mdb"), c.copyRestored);
    EXPECT_EQ(testing::releaseIn(copied), c.copyFails ? "old" : "new");
    EXPECT_EQ(testing::leftovers(copied), std::vector<std::string>{});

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

// A journal names files of its own folder only: a file line that is a path, and a copy whose path lies
// outside the folder, are left out; the copy by its name, or by a path in the folder (also one written
// otherwise, such as with a doubled separator), is taken.
TEST(WayBackTest, AJournalNamesOnlyFilesOfItsOwnFolder) {
  Installation inst;
  const std::string other = inst.dir.file("other");
  const struct {
    const char* name;
    std::string journal;
    std::string copy;                     // what readJournal gives
    std::vector<std::string> files;
  } kCases[] = {
      {"the copy by its name", "database\t8.00\tKestrova.mdb.pre-8.00\t7\n", inst.folder + "Kestrova.mdb.pre-8.00", {}},
      {"the copy by its path in the folder", "database\t8.00\t" + inst.dir.file("inst") + "//Kestrova.mdb.pre-8.00\t7\n",
       inst.folder + "Kestrova.mdb.pre-8.00", {}},
      {"the copy by a path in another folder", "database\t8.00\t" + other + "/Kestrova.mdb.pre-8.00\t7\n", "", {}},
      {"a path outside among the files", "old\tKestrovaSrv\nold\t../other/KestrovaSrv\nnew\t..\n", "", {"KestrovaSrv"}},
  };
  fs::create_directories(other);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation::write(inst.folder + std::string(kJournalName), c.journal);
    const UnfinishedRun run = readJournal(inst.folder);
    EXPECT_EQ(run.databaseCopy, c.copy);
    std::vector<std::string> files;
    for (const JournalFile& f : run.files) files.push_back(f.name);
    EXPECT_EQ(files, c.files);
  }
}

}  // namespace
}  // namespace kestrova
