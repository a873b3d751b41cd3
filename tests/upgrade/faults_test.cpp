// The upgrade under faults, on a scratch installation with the fake systemctl: a disk that fills up
// during the copy, the migration or the restore (a fault-injecting SQLite VFS), a database that another
// program holds, and a kill at every change of the program files followed by a second run.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrate.h"
#include "db_fixture.h"
#include "installation_fixture.h"
#include "legacy_fixture.h"
#include "support/full_disk_vfs.h"
#include "support/file_holder.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "upgrade/engine.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::leftovers;
using testing::RecordingDisplay;

constexpr int kLogRows = 1500;

std::string fileOf(const Installation& inst) { return inst.folder + "Kestrova.mdb"; }

// Which release the program files are: "old", "new", or what is mixed.
std::string release(const Installation& inst) { return testing::releaseIn(inst.folder); }

// The copies of the database beside it (Kestrova.mdb.pre-6.01, ...), with what SQLite might keep beside them.
std::vector<std::string> copiesOf(const Installation& inst) {
  std::vector<std::string> copies;
  for (const auto& name : testing::filesIn(inst.folder))
    if (name.starts_with("Kestrova.mdb.pre-")) copies.push_back(name);
  return copies;
}

// A second run as the program makes it: the start-up decides between the upgrade and the reinstall.
SequenceResult secondRun(Installation& inst) { return testing::runAsTheProgram(inst.folder, inst.tools, inst.runner); }

// ---- A full disk ----

struct DiskCase {
  const char* name;
  int freeKb;               // room left for SQLite's files; -1: the size of the database and 64 KB
  int failAtStep;           // 0: none; else that step fails and the disk is full from then on
  std::string failure;      // the failure text begins with it
  bool restored;            // the database as it was before, else as the failed upgrade left it
  const char* versionAfter;
  const char* said;         // what the message says of the database, when restored
};

const DiskCase kDiskCases[] = {
    {"the copy before the migration does not fit", 256, 0, "Error [3197]  when upgrade the database: Cannot copy",
     true, "6.01", ""},
    // No step committed: nothing to restore, and the copy (the same bytes) goes, giving its room back.
    {"the disk fills during the migration and stays full", -1, 0,
     "Error [3197]  when upgrade the database: database or disk is full", true, "6.01",
     " The database was not changed (version 6.01)."},
    {"the disk fills during the restore, after two versions were written", 1 << 20, 14,
     "Error [3197]  when upgrade the database: injected", false, "7.21", ""},
};

// One case a process, so that CTest runs them side by side.
class UpgradeFullDiskTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(UpgradeFullDiskTest, LeavesASoundDatabaseWithEveryRowAndASecondRunCompletes) {
  const DiskCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Installation inst;
  ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 6, 1, "6.01").ok());
  ASSERT_TRUE(testing::addLogRows(fileOf(inst), kLogRows));
  const auto before = KV(testing::snapshotOf(fileOf(inst)));
  inst.oldFiles();
  inst.newFiles();
  inst.service(4);
  const auto size = static_cast<std::int64_t>(fs::file_size(fileOf(inst)));
  testing::FullDiskVfs disk(c.freeKb < 0 ? size + (64 << 10) : std::int64_t{c.freeKb} << 10);
  if (c.failAtStep != 0) {
    inst.tools.migrationHooks.beforeWork = [&](int step, std::string_view) -> Result<void> {
      if (step != c.failAtStep) return {};
      disk.setFree(0);
      return makeError(kErrDatabase, "injected failure");
    };
  }
  UpgStartUp start = inst.startUpAs("6.01");
  RecordingDisplay display(inst.runner);

  const SequenceResult r = runUpgrade(start, inst.tools, display);

  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.failure.rfind(c.failure, 0), 0u) << r.failure;
  EXPECT_GT(disk.refused(), 0) << "the disk was full at some write";
  EXPECT_EQ(testing::rawQuery(fileOf(inst), "PRAGMA integrity_check"), "ok");
  const auto after = KV(testing::snapshotOf(fileOf(inst)));
  EXPECT_EQ(testing::rowsLost(before, after, 6, 1), "");
  EXPECT_EQ(release(inst), "old");
  // A way back that could not restore the database keeps the journal: it names the copy of the
  // original file, which the next run keeps as its way back instead of copying the file again.
  EXPECT_EQ(leftovers(inst.folder),
            c.restored ? std::vector<std::string>{} : std::vector<std::string>{std::string(kJournalName)});
  for (const auto& name : testing::filesIn(inst.folder))
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << ": a copy that failed leaves nothing";
  EXPECT_EQ(KV(readStoredVersion(inst.folder)), c.versionAfter);
  if (c.restored) {
    EXPECT_NE(r.failure.find("The previous installation was restored and its service installed again." +
                             std::string(c.said)),
              std::string::npos)
        << r.failure;
    EXPECT_EQ(copiesOf(inst), std::vector<std::string>{});
  } else {
    for (const std::string& part :
         {std::string("Restoring the previous installation failed.\n\nThe old program files are back.\n\n"
                      "The database could not be restored: "),
          "It stays as the failed upgrade left it, at the stored version " + std::string(c.versionAfter) +
              ", and passes SQLite's quick check.",
          "The database as it was before the upgrade is kept intact in " + fileOf(inst) + ".pre-6.01",
          std::string("\n\nThe service was installed again.")})
      EXPECT_NE(r.failure.find(part), std::string::npos) << part << " in\n" << r.failure;
    EXPECT_EQ(display.statuses.back(), "Restoring the previous installation failed.");
    EXPECT_EQ(r.failure.find("It is partly migrated, from 6.01 towards 9.02.") != std::string::npos,
              std::string(c.versionAfter) != "6.01")
        << r.failure;
  }
  EXPECT_NE(Installation::read(inst.calls).find("show -p LoadState kestrova.service\nstart --no-block kestrova.service"),
            std::string::npos)
      << "the service is registered again and started, whatever came of the restore";

  // With room again, a second run completes the upgrade from wherever the first one left the file.
  disk.setFree(std::int64_t{1} << 40);
  inst.tools.migrationHooks = {};
  const SequenceResult second = secondRun(inst);
  ASSERT_TRUE(second.ok) << second.failure;
  EXPECT_EQ(KV(readStoredVersion(inst.folder)), "9.02");
  EXPECT_EQ(testing::rowsLost(before, KV(testing::snapshotOf(fileOf(inst))), 6, 1), "");
  EXPECT_EQ(release(inst), "new");
  EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
  EXPECT_EQ(copiesOf(inst), std::vector<std::string>{"Kestrova.mdb.pre-6.01"}) << "one copy of the original file";
}

INSTANTIATE_TEST_SUITE_P(Cases, UpgradeFullDiskTest, ::testing::ValuesIn(kDiskCases),
                         [](const ::testing::TestParamInfo<DiskCase>& param) {
                           return std::to_string(param.index + 1);
                         });

// ---- A database that another program holds ----

TEST(UpgradeFaultTest, ADatabaseHeldByAnotherProgramIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    bool holderIsTheService;   // the service manager names it as the service's process
    std::string failure;       // the failure begins with it, after the database's path
  };
  const Case kCases[] = {
      {"a program started by hand", false, " is open in sleep (process "},
      {"the service's own process that does not end with it", true, " is still open in sleep (process "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
    inst.oldFiles();
    inst.newFiles();
    const std::string bytes = Installation::read(fileOf(inst));
    SystemClock clock;
    RealProcessRunner runner(clock);
    const auto holder = testing::startFileHolder(runner, fileOf(inst));
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(waitUntil([&] { return !processesUsing({fileOf(inst)}).valueOr({}).empty(); }, kWaitLimit));
    inst.service(4);
    if (c.holderIsTheService)
      Installation::write(inst.stateFile, "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=" +
                                              std::to_string(*holder) + "\n");
    UpgStartUp start = inst.startUpAs("8.20");
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runUpgrade(start, inst.tools, display);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure.rfind("The database " + fileOf(inst) + c.failure + std::to_string(*holder) + ")", 0), 0u)
        << r.failure;
    EXPECT_EQ(release(inst), "old");
    EXPECT_EQ(Installation::read(fileOf(inst)), bytes);
    if (c.holderIsTheService) {
      EXPECT_NE(r.failure.find("The previous installation was restored and its service installed again."),
                std::string::npos)
          << r.failure;
    } else {
      EXPECT_TRUE(r.failure.ends_with("Nothing has been changed.")) << r.failure;
      EXPECT_EQ(Installation::read(inst.calls), "show -p MainPID kestrova.service\n") << "the service was not touched";
    }
    runner.kill(*holder);
  }
}

// ---- A kill inside the migration, then a run that fails ----

// The killed run left the database partly migrated (at 8.15) with the new programs, its journal and the
// copy of the original file. A second run that fails takes the way back to the installation as it was
// before the first run: the original database from that copy (no copy of the partly migrated file is
// made), the old programs, and the service registered and running as it was then.
TEST(UpgradeFaultTest, AFailingRunAfterAKillInsideTheMigrationRestoresTheOriginal) {
  struct Case {
    const char* name;
    int serviceBefore;            // when the first run began
    std::string callsAfterTheMigration;   // of the second run, from the registration on
    std::string restored;
  };
  const std::string kRegistered = "show -p LoadState kestrova.service\n";
  const Case kCases[] = {
      {"the service ran: registered again and started", 4, kRegistered + "start --no-block kestrova.service\n",
       "The previous installation was restored and its service installed again."},
      {"the service was stopped: registered again, not started", 1, kRegistered,
       "The previous installation was restored and its service installed again."},
      {"no service: none registered", 0, "", "The previous installation was restored."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 0, "8.00").ok());
    ASSERT_TRUE(testing::addLogRows(fileOf(inst), kLogRows));
    const auto before = KV(testing::snapshotOf(fileOf(inst)));
    const std::string schemaBefore = testing::schemaOf(fileOf(inst));
    inst.oldFiles();
    inst.newFiles();
    inst.service(c.serviceBefore);
    inst.tools.killedBefore = [](std::string_view change) { return change == "migrate step 20"; };
    UpgStartUp start = inst.startUpAs("8.00");
    RecordingDisplay display(inst.runner);
    ASSERT_EQ(runUpgrade(start, inst.tools, display).failure, "killed");
    ASSERT_EQ(KV(readStoredVersion(inst.folder)), "8.15");
    ASSERT_EQ(release(inst), "new");

    inst.service(0);  // the first run had removed the service
    Installation::write(inst.calls, "");
    inst.tools.killedBefore = {};
    inst.tools.migrationHooks.beforeWork = [](int step, std::string_view) -> Result<void> {
      return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
    };
    const SequenceResult second = secondRun(inst);

    EXPECT_FALSE(second.ok);
    EXPECT_NE(second.failure.find("\n\n" + c.restored + " The database is as it was before the upgrade (version "
                                  "8.00); the copy made before the migration is kept in " + fileOf(inst) + ".pre-8.00."),
              std::string::npos)
        << second.failure;
    EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.00");
    EXPECT_EQ(testing::schemaOf(fileOf(inst)), schemaBefore);
    EXPECT_EQ(testing::rowsLost(before, KV(testing::snapshotOf(fileOf(inst))), 8, 0), "");
    EXPECT_EQ(copiesOf(inst), std::vector<std::string>{"Kestrova.mdb.pre-8.00"}) << "nothing copied or left beside";
    EXPECT_EQ(release(inst), "old");
    EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
    const std::string calls = Installation::read(inst.calls);
    EXPECT_TRUE(calls.ends_with("show -p LoadState,ActiveState,SubState kestrova.service\n" +
                                c.callsAfterTheMigration))
        << calls;
    EXPECT_EQ(Installation::read(inst.srvLog),
              c.serviceBefore == 0 ? "" : "old -install_noMsg " + inst.dir.file("inst") + "\n");
  }
}

// ---- The room the start-up asks for ----

// What the start-up asks for beyond the new programs and its margin, and the programs' bytes.
std::uintmax_t roomForTheDatabase(const Installation& inst) {
  std::uintmax_t programs = 0;
  for (const auto& e : fs::directory_iterator(inst.temp)) programs += fs::file_size(e.path());
  return upgradeSpaceNeeded(inst.folder).valueOr(0) - programs - (std::uintmax_t{16} << 20);
}

// The log indexes a database lacks or holds on earlier keys.
std::size_t indexesToMake(const Installation& inst) {
  auto db = Db::open(inst.folder);
  return db.ok() ? logIndexesToMake(*db).valueOr({}).size() : 99;
}

// An upgrade fits in the room the start-up asks for (without its margin and the programs), SQLite's
// sort files and statement journals counted on the same disk: a migration that makes every log index of
// a log-heavy file, and a fix release on a file of the previous release, whose indexes are missing or
// on earlier keys.
TEST(UpgradeFaultTest, TheUpgradeFitsInTheRoomTheStartUpAsksFor) {
  struct Case {
    const char* name;
    const char* version;   // "9.02": a file of the previous release
  };
  const Case kCases[] = {
      {"an older database, migrated", "8.20"},
      {"a fix release on a current database without its log indexes", "9.02"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const std::string version = c.version;
    ASSERT_TRUE((version == "9.02" ? testing::previousReleaseDatabase(inst.folder)
                                   : testing::makeLegacyDatabase(inst.folder, 8, 20, c.version)).ok());
    ASSERT_TRUE(testing::addLogRows(fileOf(inst), 4 * kLogRows));
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    testing::FullDiskVfs disk(static_cast<std::int64_t>(roomForTheDatabase(inst)), testing::FullDiskVfs::TempFiles::Counted);
    UpgStartUp start = inst.startUpAs(version);
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runUpgrade(start, inst.tools, display);

    EXPECT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(disk.refused(), 0);
    EXPECT_EQ(indexesToMake(inst), 0u);
  }
}

// A fix release whose log indexes do not fit still installs its programs and starts the service (the
// database is complete without them), but its end says what is missing and what the server does.
TEST(UpgradeFaultTest, AFixReleaseWhoseLogIndexesDoNotFitSaysSo) {
  Installation inst;
  ASSERT_TRUE(testing::previousReleaseDatabase(inst.folder).ok());
  ASSERT_TRUE(testing::addLogRows(fileOf(inst), 4 * kLogRows));
  inst.oldFiles();
  inst.newFiles();
  inst.service(4);
  const std::string newServer = Installation::read(inst.temp + "KestrovaSrv");
  testing::FullDiskVfs disk(static_cast<std::int64_t>(roomForTheDatabase(inst) / 3),
                            testing::FullDiskVfs::TempFiles::Counted);
  UpgStartUp start = inst.startUpAs("9.02");
  start.changedPrograms = {"Kestrova", "KestrovaSrv", "KestrovaDb", "VexaLog", "Readme.txt"};
  RecordingDisplay display(inst.runner);

  const SequenceResult r = runUpgrade(start, inst.tools, display);

  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_GT(disk.refused(), 0);
  const std::size_t missing = indexesToMake(inst);
  EXPECT_GT(missing, 0u);
  EXPECT_LT(missing, 19u) << "those that fitted were made";
  std::string names;
  {
    auto db = Db::open(inst.folder);
    ASSERT_TRUE(db.ok());
    for (std::string_view name : logIndexesToMake(*db).valueOr({})) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  EXPECT_TRUE(r.warning.starts_with("Kestrova upgraded. The service is started, but " + std::to_string(missing) +
                                    " of the 19 log indexes could not be made (database or disk is full): " + names +
                                    ". The server makes the indexes it lacks at its start, and runs without them "
                                    "while it cannot"))
      << r.warning;
  EXPECT_EQ(display.statuses.back(), r.warning) << "never \"upgraded successfully\"";
  EXPECT_EQ(Installation::read(inst.folder + "KestrovaSrv"), newServer);
  EXPECT_TRUE(Installation::read(inst.calls).ends_with("start --no-block kestrova.service\n"));
  EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
}

// ---- The restore by hand that the install guide gives ----

// The commands of docs/install.md's restore by hand, for the installation in `folder` (no trailing
// separator), which holds its data itself: the service manager is the tests' stand-in and the account
// the one running the test, who runs the account's commands itself.
std::vector<std::string> handRestoreCommands(const std::string& folder, const std::string& systemctl) {
  std::ifstream guide(testSourceDir() + "/docs/install.md");
  std::vector<std::string> commands;
  bool inBlock = false, afterLead = false;
  for (std::string line; std::getline(guide, line);) {
    if (line.find("restore the copy by hand") != std::string::npos) afterLead = true;
    if (!afterLead) continue;
    if (line.starts_with("```")) {
      if (inBlock) break;
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"/opt/kestrova/data", folder},
                                   {"/opt/kestrova", folder},
                                   {"runuser -u kestrova -- ", ""},
                                   {"systemctl ", systemctl + " "},
                                   {"kestrova:", std::string(::getpwuid(::getuid())->pw_name) + ":"}})
      for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
        line.replace(at, from.size(), to);
    commands.push_back(line);
  }
  return commands;
}

// A restore that could not complete (a disk that stayed full) keeps the journal and the copy; the guide's
// restore by hand puts the copy back and ends the unfinished run. The service then writes rows: a run that
// fails and one that completes afterwards keep them.
TEST(UpgradeFaultTest, TheRestoreByHandOfTheInstallGuideLosesNoRowWrittenAfterIt) {
  Installation inst;
  ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
  ASSERT_TRUE(testing::addLogRows(fileOf(inst), kLogRows));
  inst.oldFiles();
  inst.newFiles();
  inst.service(4);
  const auto failAtStep26 = [](int step, std::string_view) -> Result<void> {
    return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
  };
  {
    testing::FullDiskVfs disk(std::int64_t{1} << 30);
    inst.tools.migrationHooks.beforeWork = [&](int step, std::string_view work) -> Result<void> {
      if (step == 26) disk.setFree(0);
      return failAtStep26(step, work);
    };
    UpgStartUp start = inst.startUpAs("8.20");
    RecordingDisplay display(inst.runner);
    const SequenceResult r = runUpgrade(start, inst.tools, display);
    ASSERT_NE(r.failure.find("The database could not be restored: "), std::string::npos) << r.failure;
    EXPECT_NE(r.failure.find(" and delete " + fileOf(inst) + "-wal, " + fileOf(inst) + "-shm and " + inst.folder +
                             "KestrovaUpg.journal."),
              std::string::npos)
        << r.failure;
  }
  ASSERT_EQ(KV(readStoredVersion(inst.folder)), "8.21");
  const std::vector<std::string> commands = handRestoreCommands(inst.dir.file("inst"), inst.sc.command());
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
  ASSERT_EQ(KV(readStoredVersion(inst.folder)), "8.20");
  ASSERT_TRUE(testing::addLogRows(fileOf(inst), 100));  // the service at work again
  const auto before = KV(testing::snapshotOf(fileOf(inst)));
  inst.service(4);

  inst.tools.migrationHooks.beforeWork = failAtStep26;
  const SequenceResult failed = secondRun(inst);
  EXPECT_NE(failed.failure.find("The database is as it was before the upgrade (version 8.20)"), std::string::npos)
      << failed.failure;
  EXPECT_EQ(testing::rowsLost(before, KV(testing::snapshotOf(fileOf(inst))), 8, 20), "");

  inst.tools.migrationHooks = {};
  const std::vector<std::string> copiesBefore = copiesOf(inst);
  const SequenceResult completed = secondRun(inst);
  ASSERT_TRUE(completed.ok) << completed.failure;
  EXPECT_EQ(testing::rowsLost(before, KV(testing::snapshotOf(fileOf(inst))), 8, 20), "");
  std::vector<std::string> made = copiesOf(inst);
  std::erase_if(made, [&](const std::string& name) { return std::ranges::find(copiesBefore, name) != copiesBefore.end(); });
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(testing::rowsLost(before, KV(testing::snapshotOf(inst.folder + made[0])), 8, 20), "")
      << "the copy kept before the migration is the file as the service left it";
}

// ---- A kill at every change of the program files ----

struct KillCase {
  const char* name;
  std::string_view killedChanges;  // the changes a kill may come before (their beginning)
  bool firstRunFailsToMigrate;     // so that it puts the old files back
  bool secondRunFailsToMigrate;
  std::size_t shard, shards;       // this share tries the kill before the n-th such change, n % shards == shard
};

const KillCase kKillCases[] = {
    {"a kill at any change (note, copy, keep, rename, finish), then a run that completes", "", false, false, 0, 3},
    {"a kill at any change (note, copy, keep, rename, finish), then a run that completes", "", false, false, 1, 3},
    {"a kill at any change (note, copy, keep, rename, finish), then a run that completes", "", false, false, 2, 3},
    {"a kill at a rename, then a run whose migration fails", "rename ", false, true, 0, 1},
    {"a kill while putting the old files back, then a run that completes", "undo ", true, false, 0, 1},
};

// One share a process, so that CTest runs them side by side.
class UpgradeKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(UpgradeKillTest, AKillDuringTheReplacementEndsWithOneReleaseWholeAfterASecondRun) {
  const KillCase& c = GetParam();
  std::size_t tried = 0;
  for (std::size_t n = c.shard + 1;; n += c.shards) {
    SCOPED_TRACE(std::string(c.name) + ", kill before change " + std::to_string(n));
    Installation inst;
    ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    std::size_t seen = 0;
    std::string killedAt;
    inst.tools.killedBefore = [&](std::string_view change) {
      if (!change.starts_with(c.killedChanges) || ++seen < n) return false;
      killedAt = change;
      return true;
    };
    if (c.firstRunFailsToMigrate)
      inst.tools.migrationHooks.beforeWork = [](int step, std::string_view) -> Result<void> {
        return step == 27 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
      };
    UpgStartUp start = inst.startUpAs("8.20");
    RecordingDisplay display(inst.runner);
    const SequenceResult first = runUpgrade(start, inst.tools, display);
    if (killedAt.empty()) break;  // past the last change: every kill point of this share was tried
    ++tried;
    ASSERT_EQ(first.failure, "killed") << killedAt;

    inst.service(0);  // the first run had removed the service
    inst.tools.killedBefore = {};
    inst.tools.migrationHooks = {};
    if (c.secondRunFailsToMigrate)
      inst.tools.migrationHooks.beforeWork = [](int step, std::string_view) -> Result<void> {
        return step == 29 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
      };
    const SequenceResult second = secondRun(inst);
    const std::string version = readStoredVersion(inst.folder).valueOr("?");
    const std::string expected = version == "9.02" ? "new" : "old";
    EXPECT_EQ(release(inst), expected) << "killed before " << killedAt << "; " << second.failure;
    EXPECT_EQ(second.ok, expected == "new") << second.failure;
    EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{}) << "killed before " << killedAt;
  }
  EXPECT_GE(tried, 5u) << "the kill points of this share";
}

INSTANTIATE_TEST_SUITE_P(Shares, UpgradeKillTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& param) {
                           return std::to_string(param.index + 1);
                         });

// ---- A kill on the way back, then rows written, then a third run ----

struct WayBackKillCase {
  const char* name;
  bool thirdRunFails;
  std::size_t shard, shards;   // this share tries the kill before the n-th change, n % shards == shard
};

const WayBackKillCase kWayBackKillCases[] = {
    {"then a run that fails", true, 0, 2},
    {"then a run that fails", true, 1, 2},
    {"then a run that completes", false, 0, 2},
    {"then a run that completes", false, 1, 2},
};

// One share a process, so that CTest runs them side by side.
class UpgradeWayBackKillTest : public ::testing::TestWithParam<WayBackKillCase> {};

// Run 1 of an 8.00 installation is killed inside its migration. Run 2 fails too and takes the way back;
// it is killed before each of its changes in turn, the last ones being the restore of the database, the
// registration of the service (with the wait after it) and the removal of the journal. Once the database
// is restored, the service writes rows. Run 3 then fails or completes: the database it ends with, and the
// copy it keeps as its way back, hold every row the service wrote (or, when run 2 was killed before the
// restore, the true original).
TEST_P(UpgradeWayBackKillTest, NoRowWrittenAfterARestoreIsLostToAStaleCopy) {
  const WayBackKillCase& c = GetParam();
  const auto failAtStep26 = [](int step, std::string_view) -> Result<void> {
    return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
  };
  std::size_t tried = 0, restored = 0;
  for (std::size_t n = c.shard + 1;; n += c.shards) {
    SCOPED_TRACE(std::string(c.name) + ", run 2 killed before change " + std::to_string(n));
    Installation inst;
    ASSERT_TRUE(testing::makeLegacyDatabase(inst.folder, 8, 0, "8.00").ok());
    const auto original = KV(testing::snapshotOf(fileOf(inst)));
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    inst.tools.killedBefore = [](std::string_view change) { return change == "migrate step 20"; };
    UpgStartUp start = inst.startUpAs("8.00");
    RecordingDisplay display(inst.runner);
    ASSERT_EQ(runUpgrade(start, inst.tools, display).failure, "killed");
    inst.service(0);  // the first run had removed the service

    std::size_t seen = 0;
    std::string killedAt;
    inst.tools.killedBefore = [&](std::string_view change) {
      if (++seen < n) return false;
      killedAt = change;
      return true;
    };
    inst.tools.migrationHooks.beforeWork = failAtStep26;
    const SequenceResult second = secondRun(inst);
    if (killedAt.empty()) break;  // past the last change: every kill point of this share was tried
    ++tried;
    ASSERT_EQ(second.failure, "killed") << killedAt;

    const bool wasRestored = KV(readStoredVersion(inst.folder)) == "8.00";
    if (wasRestored) {
      ++restored;
      ASSERT_TRUE(testing::addLogRows(fileOf(inst), 100));  // the service at work on the restored file
    }
    const auto kept = wasRestored ? KV(testing::snapshotOf(fileOf(inst))) : original;
    inst.tools.killedBefore = {};
    inst.tools.migrationHooks = {};
    if (c.thirdRunFails) inst.tools.migrationHooks.beforeWork = failAtStep26;
    const SequenceResult third = secondRun(inst);

    EXPECT_EQ(third.ok, !c.thirdRunFails) << "killed before " << killedAt << ": " << third.failure;
    EXPECT_EQ(testing::rowsLost(kept, KV(testing::snapshotOf(fileOf(inst))), 8, 0), "") << "killed before " << killedAt;
    if (c.thirdRunFails) {
      EXPECT_NE(third.failure.find("The database is as it was before the upgrade (version 8.00)"), std::string::npos)
          << third.failure;
      EXPECT_EQ(KV(readStoredVersion(inst.folder)), "8.00");
      EXPECT_EQ(release(inst), "old");
    } else {
      EXPECT_EQ(KV(readStoredVersion(inst.folder)), "9.02");
      EXPECT_EQ(release(inst), "new");
      EXPECT_EQ(testing::rowsLost(kept, KV(testing::snapshotOf(fileOf(inst) + ".pre-8.00")), 8, 0), "")
          << "killed before " << killedAt << ": the copy kept is the file as the third run found it";
    }
    EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{}) << "killed before " << killedAt;
  }
  EXPECT_GE(tried, 15u) << "the kill points of this share";
  EXPECT_GE(restored, 1u) << "a kill between the restore and the journal's removal";
}

INSTANTIATE_TEST_SUITE_P(Shares, UpgradeWayBackKillTest, ::testing::ValuesIn(kWayBackKillCases),
                         [](const ::testing::TestParamInfo<WayBackKillCase>& param) {
                           return std::to_string(param.index + 1);
                         });

}  // namespace
}  // namespace kestrova
