// KestrovaUpg's command line and start-up: the usage text, the folder, the consoles of the installation,
// the choice between the reinstall and the upgrade (a fix release's programs among them), and what is
// refused before anything is touched.
#include "upgrade/start_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db_fixture.h"
#include "installation_fixture.h"
#include "legacy_fixture.h"
#include "support/accounts.h"
#include "support/file_holder.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using testing::Installation;
using testing::makeLegacyDatabase;
namespace fs = std::filesystem;

constexpr std::uintmax_t kMargin = std::uintmax_t{16} << 20;

// A copy of a database of 8.00 at `path`, as an upgrade of 8.00 makes it before its migration.
void copyOf800At(const Installation& inst, const std::string& path) {
  const fs::path folder = inst.dir.path() / "copy-8.00";
  if (!fs::exists(folder / "Kestrova.mdb")) {
    fs::create_directories(folder);
    ASSERT_TRUE(makeLegacyDatabase(folder, 8, 0, "8.00").ok());
    testing::rawQuery(folder / "Kestrova.mdb", "PRAGMA journal_mode = DELETE");
  }
  fs::copy_file(folder / "Kestrova.mdb", path, fs::copy_options::overwrite_existing);
}

TEST(UpgCommandLineTest, HelpRemovalOptionFolderOrOwnFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool help;
    bool removal;
    const char* productCode;
    const char* unknownOption;
    const char* folder;
    bool ownFolder;
  };
  const Case kCases[] = {
      {"--help asks for the usage text", {"--help"}, true, false, "", "", "", false},
      {"-h asks for it too", {"-h"}, true, false, "", "", "", false},
      {"--help beside a folder asks for it as well", {"/opt/kestrova", "--help"}, true, false, "", "", "", false},
      {"removal with the product code", {"-uninstall", "{1A2B}"}, false, true, "{1A2B}", "", "", false},
      {"product code directly after the option keeps its first character", {"-uninstall{1A2B}"}, false, true,
       "{1A2B}", "", "", false},
      {"an option it does not know is refused, not read as a folder", {"--bogus"}, false, false, "", "--bogus", "",
       false},
      {"--version is none of its options", {"--version"}, false, false, "", "--version", "", false},
      {"an unknown option after the folder", {"/opt/kestrova", "-x"}, false, false, "", "-x", "", false},
      {"the removal option in other letter case", {"-Uninstall", "{1A2B}"}, false, false, "", "-Uninstall", "", false},
      {"a folder that merely begins with an option's name", {"--help/opt"}, false, false, "", "--help/opt", "", false},
      {"a folder beginning with - given as ./-name", {"./-odd"}, false, false, "", "", "./-odd/", false},
      {"folder trimmed, separator added", {"  /opt/kestrova  "}, false, false, "", "", "/opt/kestrova/", false},
      {"folder with its separator", {"/opt/kestrova/"}, false, false, "", "", "/opt/kestrova/", false},
      {"folder with a blank inside, in two arguments", {"/opt/my", "kestrova"}, false, false, "", "",
       "/opt/my kestrova/", false},
      {"nothing: the program's own folder", {}, false, false, "", "", "/own/folder/", true},
      {"only blanks: the program's own folder", {"   "}, false, false, "", "", "/own/folder/", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const UpgCommandLine cl = parseUpgCommandLine(c.args, "/own/folder");
    EXPECT_EQ(cl.help, c.help);
    EXPECT_EQ(cl.removal, c.removal);
    EXPECT_EQ(cl.productCode, c.productCode);
    EXPECT_EQ(cl.unknownOption, c.unknownOption);
    EXPECT_EQ(cl.InstallFolder, c.folder);
    EXPECT_EQ(cl.ownFolder, c.ownFolder);
  }
  const char* argv[] = {"KestrovaUpg", "-uninstall", "{1A2B}"};
  EXPECT_EQ(argumentsOf(3, argv), (std::vector<std::string>{"-uninstall", "{1A2B}"}));
  EXPECT_TRUE(upgUsageText().starts_with("usage: KestrovaUpg [FOLDER]\n       KestrovaUpg -uninstall [PRODUCT]\n"))
      << upgUsageText();
}

TEST(ConsolesOfTest, OnlyAConsoleOfThisInstallationCountsAndIsNamed) {
  Installation inst, other;
  Installation::write(inst.folder + "Kestrova.lock", "");
  Installation::write(other.folder + "Kestrova.lock", "");
  SystemClock clock;
  RealProcessRunner runner(clock);
  // A console holds its folder's lock file open (here a sleep that the shell becomes keeps it).
  const auto holder = [&](const std::string& folder) {
    return testing::startFileHolder(runner, folder + "Kestrova.lock").valueOr(0);
  };
  const Pid mine = holder(inst.folder);
  ASSERT_NE(holder(other.folder), 0) << "a console of another installation runs too";
  std::vector<FileUser> found;
  EXPECT_TRUE(waitUntil(
      [&] {
        found = consolesOf(inst.folder).valueOr({});
        return found == std::vector<FileUser>{{mine, "sleep"}};
      },
      kWaitLimit))
      << describeProcesses(found);
  EXPECT_EQ(consoleRunningText(found), "Kestrova Console is running: sleep (process " + std::to_string(mine) +
                                           ").\n\nExit the Console now and\npress OK to continue...");
  runner.kill(mine);
  EXPECT_TRUE(consolesOf(inst.folder).valueOr({{0, "error"}}).empty()) << "once it has ended";
}

// A current database only reinstalls the service, unless Temp/ holds programs other than the installed
// ones (a fix release): those are installed. An older database is offered the upgrade.
TEST(StartUpTest, TheChoiceFollowsTheDatabaseAndTheProgramsOfTemp) {
  struct Case {
    const char* name;
    const char* version;                 // nullptr: a current database
    std::function<void(Installation&)> temp;
    bool reinstallOnly;
    std::vector<std::string> changed;
  };
  const auto sameAsInstalled = [](Installation& inst) {
    for (const char* name : {"KestrovaSrv", "Kestrova", "VexaLog"}) fs::copy_file(inst.folder + name, inst.temp + name);
  };
  const Case kCases[] = {
      {"current, Temp/ empty", nullptr, [](Installation&) {}, true, {}},
      {"current, Temp/ holds the installed programs", nullptr, sameAsInstalled, true, {}},
      {"current, a program of another build (bytes appended)", nullptr,
       [&](Installation& inst) {
         sameAsInstalled(inst);
         std::ofstream(inst.temp + "KestrovaSrv", std::ios::app) << "# build 2\n";
       },
       false, {"KestrovaSrv"}},
      {"current, a program the installation does not have yet", nullptr,
       [&](Installation& inst) {
         sameAsInstalled(inst);
         Installation::program(inst.temp + "KestrovaDb", "#!/bin/sh\n");
       },
       false, {"KestrovaDb"}},
      {"older, Temp/ holds the installed programs", "9.00", sameAsInstalled, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE((c.version ? makeLegacyDatabase(inst.folder, 9, 0, c.version) : createDatabase(inst.folder)).ok());
    inst.oldFiles();
    c.temp(inst);
    auto start = startUp(inst.folder);
    ASSERT_TRUE(start.ok()) << start.error().description;
    EXPECT_EQ(start->DatabaseVersion, c.version ? c.version : "9.02");
    EXPECT_EQ(start->reinstallOnly(), c.reinstallOnly);
    EXPECT_EQ(start->changedPrograms, c.changed);
    EXPECT_TRUE(start->consoles.empty());
  }
  EXPECT_EQ(startWindowCaption(), "Kestrova Upgrade  9.02");
}

// What the start window and the terminal's first line say will be done: for a fix release, that the log
// indexes the database lacks are built (which changes the file, takes room and time), when it lacks any.
TEST(StartUpTest, ThePlanOfAFixReleaseSaysThatTheMissingLogIndexesAreBuilt) {
  struct Case {
    const char* name;
    std::function<Result<void>(const std::string&)> database;
    std::string plan, steps;
  };
  const std::string fix = "The database of " + std::string("%/") +
                          " is current (9.02); the program files of Temp/ that differ from the installed ones "
                          "replace them: KestrovaSrv.";
  const Case kCases[] = {
      {"a database of the release before, without its log indexes", testing::previousReleaseDatabase,
       fix + " The log indexes the database lacks (19 of the 19) are built in it: that changes the database file, "
             "needs room beside it, and takes a while on large logs.",
       "The service is stopped and removed, the program files are replaced, the log indexes the database lacks are "
       "built, and the service is installed and started again."},
      {"a database with every log index", [](const std::string& f) -> Result<void> {
         TRY(createDatabase(f));
         return {};
       },
       fix,
       "The service is stopped and removed, the program files are replaced, and the service is installed and started "
       "again."},
      {"an older database", [](const std::string& f) { return makeLegacyDatabase(f, 8, 20, "8.20"); },
       "The installation in %/ is upgraded from version 8.20 to 9.02.",
       "The service is stopped and removed, the program files are replaced, the database is upgraded, and the "
       "service is installed and started again."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(c.database(inst.folder).ok());
    inst.oldFiles();
    fs::copy_file(inst.folder + "KestrovaSrv", inst.temp + "KestrovaSrv");
    std::ofstream(inst.temp + "KestrovaSrv", std::ios::app) << "# build 2\n";
    auto start = startUp(inst.folder);
    ASSERT_TRUE(start.ok()) << start.error().description;
    std::string plan = c.plan;
    plan.replace(plan.find("%/"), 2, inst.folder);
    EXPECT_EQ(upgradePlanText(*start), plan);
    EXPECT_EQ(upgradeStepsText(*start), c.steps);
  }
}

// After a kill during the replacement, the next run's plan names what it will do: an unfinished fix
// release's files are put back and replaced again (all of them are named, not only those not replaced
// yet); an upgrade killed after its migration had replaced every file, which the reinstall keeps.
TEST(StartUpTest, ARunAfterAKillNamesTheFilesItPutsBackAndReplaces) {
  struct Case {
    const char* name;
    const char* version;   // "9.02": a fix release
    const char* killedBefore;
    bool reinstallOnly;
    std::vector<std::string> changed;
  };
  const std::vector<std::string> all = {"Kestrova", "KestrovaSrv", "KestrovaDb", "VexaLog", "Readme.txt"};
  const Case kCases[] = {
      {"a fix release killed before its last rename", "9.02", "rename Readme.txt", false, all},
      {"an upgrade killed while it replaced the programs", "8.20", "rename KestrovaDb", false, all},
      {"an upgrade killed after its migration, before the old files went", "8.20", "finish Kestrova", true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const std::string version = c.version;
    ASSERT_TRUE((version == "9.02" ? createDatabase(inst.folder) : makeLegacyDatabase(inst.folder, 8, 20, c.version)).ok());
    inst.oldFiles();
    inst.newFiles();
    inst.service(4);
    inst.tools.killedBefore = [&](std::string_view change) { return change == c.killedBefore; };
    UpgStartUp first = inst.startUpAs(version);
    testing::RecordingDisplay display(inst.runner);
    ASSERT_EQ(runUpgrade(first, inst.tools, display).failure, "killed");

    const auto start = startUp(inst.folder);

    ASSERT_TRUE(start.ok()) << start.error().description;
    EXPECT_EQ(start->reinstallOnly(), c.reinstallOnly);
    EXPECT_EQ(start->changedPrograms, c.changed);
    EXPECT_EQ(start->newPrograms, all) << "what a run that succeeds has replaced, the killed run's share included";
  }
}

// Whatever is refused at start-up is refused before anything is touched, with what was found. The
// files are in the rollback journal mode, as a copy restored by hand is: not one byte of them changes.
TEST(StartUpTest, WhatCannotBeUpgradedIsRefusedWithNothingChanged) {
  enum class Journal { None, WayBack, Stale };
  struct Case {
    const char* name;
    const char* version;       // nullptr: no database at all; "9.02": as the previous release left it
    bool damaged;              // pages of the log tables overwritten
    std::uintmax_t freeBytes;
    std::vector<std::string> copies;   // copies that earlier upgrades kept
    Journal journal;           // a journal names the first copy: the way back of an unfinished run, or stale
    std::string found;         // what the refusal holds
  };
  constexpr std::uintmax_t kMB = 1ull << 20;
  const std::string versions = " cannot upgrade: it upgrades the stored versions 5.00 to 5.20, 6.00 to 6.02, 7.00 to "
                               "7.22, 8.00 to 8.28 and 9.00 to 9.01.";
  const Case kCases[] = {
      {"no database", nullptr, false, 1ull << 40, {}, Journal::None, "Cannot read the stored version of the database "},
      {"a newer version", "9.05", false, 1ull << 40, {}, Journal::None, "has the stored version \"9.05\", which KestrovaUpg 9.02" + versions},
      {"a version beyond its major's steps", "5.21", false, 1ull << 40, {}, Journal::None, "\"5.21\", which KestrovaUpg 9.02" + versions},
      {"a version before the first", "4.99", false, 1ull << 40, {}, Journal::None, "\"4.99\", which KestrovaUpg 9.02" + versions},
      {"a version of two digits", "10.00", false, 1ull << 40, {}, Journal::None, "\"10.00\", which KestrovaUpg 9.02" + versions},
      {"three digits after the point, read as 8.22 by its last two", "8.122", false, 1ull << 40, {}, Journal::None,
       "\"8.122\", which KestrovaUpg 9.02" + versions},
      {"8.29", "8.29", false, 1ull << 40, {}, Journal::None, "\"8.29\", which KestrovaUpg 9.02" + versions},
      {"no number", "8.0x", false, 1ull << 40, {}, Journal::None, "\"8.0x\", which KestrovaUpg 9.02" + versions},
      {"a damaged file", "8.20", true, 1ull << 40, {}, Journal::None, " is damaged: SQLite's quick check reports \""},
      {"too little free space", "8.20", false, kMB, {}, Journal::None, "There is not enough free space for the upgrade in "},
      {"too little free space beside the copies of earlier upgrades", "8.20", false, kMB,
       {"Kestrova.mdb.pre-8.00", "Kestrova.mdb.pre-8.00.1"}, Journal::None,
       "\n\nCopies of the database that earlier upgrades kept take room in the folder: Kestrova.mdb.pre-8.00 (1 kB), "
       "Kestrova.mdb.pre-8.00.1 (1 kB). They may be removed once the installation is sound.\n\n"},
      {"too little free space beside the way back of an unfinished upgrade", "8.20", false, kMB,
       {"Kestrova.mdb.pre-8.00"}, Journal::WayBack,
       "Kestrova.mdb.pre-8.00 (%size). They may be removed once the installation is sound. Kestrova.mdb.pre-8.00 is "
       "the way back of an unfinished upgrade: keep it until an upgrade has completed."},
      {"a stale copy of a run whose database was restored since is no way back", "8.20", false, kMB,
       {"Kestrova.mdb.pre-8.00"}, Journal::Stale,
       "Kestrova.mdb.pre-8.00 (%size). They may be removed once the installation is sound.\n\nNothing has been changed."},
      {"the free space is rounded down", "8.20", false, kMB + 6 * kMB / 10, {}, Journal::None, ", and 1 MB are free."},
      {"a fix release without room for the log indexes the database lacks", "9.02", false, 8 * kMB, {},
       Journal::None, " (the new program files and the log indexes the database lacks), and 8 MB are free."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const std::string file = inst.folder + "Kestrova.mdb";
    std::vector<std::string> files{"Temp"};
    if (c.version) {
      const bool current = std::string(c.version) == "9.02";
      ASSERT_TRUE((current ? testing::previousReleaseDatabase(inst.folder)
                           : makeLegacyDatabase(inst.folder, 8, 20, c.version)).ok());
      ASSERT_TRUE(testing::addLogRows(file, 2000));
      testing::rawQuery(file, "PRAGMA user_version = 4711");
      testing::rawQuery(file, "PRAGMA journal_mode = DELETE");
      if (c.damaged) testing::overwritePages(file, 0.6, 20);
      files.push_back("Kestrova.mdb");
      if (current) {
        Installation::program(inst.temp + "KestrovaSrv", "#!/bin/sh\n# a fix release\n");
        files.push_back("Kestrova.key");
      }
    }
    for (const std::string& copy : c.copies) {
      Installation::write(inst.folder + copy, std::string(1000, 'c'));
      files.push_back(copy);
    }
    if (c.journal != Journal::None) {
      ASSERT_NO_FATAL_FAILURE(copyOf800At(inst, inst.folder + c.copies[0]));  // the copy the journal notes
      // The live file carries mark 4711: the journal's run left it partly migrated, unless its mark differs.
      Installation::write(inst.folder + "KestrovaUpg.journal", "service\t4\ndatabase\t8.00\t" + inst.folder +
                                                                   c.copies[0] +
                                                                   (c.journal == Journal::WayBack ? "\t4711\n" : "\t815\n"));
      files.push_back("KestrovaUpg.journal");
    }
    std::ranges::sort(files);
    const std::string bytes = Installation::read(file);
    StartUpProbe probe;
    probe.freeSpace = [&](const std::string&) -> Result<std::uintmax_t> { return c.freeBytes; };

    const auto refused = startUp(inst.folder, probe);

    ASSERT_FALSE(refused.ok());
    std::string found = c.found;
    if (const std::size_t at = found.find("%size"); at != std::string::npos)
      found.replace(at, 5, sizeText(fs::file_size(inst.folder + c.copies[0])));
    EXPECT_NE(refused.error().description.find(found), std::string::npos) << refused.error().description;
    EXPECT_TRUE(refused.error().description.ends_with("\n\nNothing has been changed.")) << refused.error().description;
    EXPECT_TRUE(Installation::read(file) == bytes) << "not one byte of the database may change";
    EXPECT_EQ(testing::filesIn(inst.folder), files);
  }
}

// Sizes for the operator: decimal units, rounded to the nearest, each figure below 1000 of its unit.
TEST(SizeTextTest, DecimalUnitsRoundedToTheNearest) {
  const struct {
    std::uintmax_t bytes;
    const char* shown;
  } kCases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1 kB"},
      {1499, "1 kB"},
      {1500, "2 kB"},
      {999499, "999 kB"},
      {999500, "1 MB"},              // not "1000 kB"
      {421539840, "422 MB"},         // a database of a year of logs
      {999499999, "999 MB"},
      {999500000, "1.0 GB"},         // not "1000 MB"
      {1049999999, "1.0 GB"},
      {1050000000, "1.1 GB"},
      {1471483904, "1.5 GB"},        // a database of some years
      {12345678901234, "12345.7 GB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(sizeText(c.bytes), c.shown);
  }
}

// The room asked for: the new programs, the log indexes the database lacks and a margin; for a database
// to migrate also a copy of it and twice its size. The way back of an unfinished run is not copied again,
// a stale copy is.
TEST(StartUpTest, TheSpaceAskedForCountsTheCopyTheMigrationAndTheLogIndexes) {
  const auto programsOf = [](const Installation& inst) {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(inst.temp)) bytes += fs::file_size(e.path());
    return bytes;
  };
  const auto indexesOf = [](const Installation& inst) {
    auto db = Db::open(inst.folder);
    return db.ok() ? logIndexSpaceNeeded(*db).valueOr(0) : 0;
  };
  Installation inst;
  ASSERT_TRUE(makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
  ASSERT_TRUE(testing::addLogRows(inst.folder + "Kestrova.mdb", 2000));
  inst.newFiles();
  const std::uintmax_t programs = programsOf(inst);
  const std::uintmax_t database = fs::file_size(inst.folder + "Kestrova.mdb");
  const std::uintmax_t indexes = indexesOf(inst);
  ASSERT_GT(indexes, database / 4) << "the logs' indexes are a good part of what the migration needs";
  EXPECT_EQ(upgradeSpaceNeeded(inst.folder).valueOr(0), programs + 3 * database + indexes + kMargin);

  ASSERT_NO_FATAL_FAILURE(copyOf800At(inst, inst.folder + "Kestrova.mdb.pre-8.00"));  // the copy an unfinished run made
  Installation::write(inst.folder + "KestrovaUpg.journal",
                      "service\t4\ndatabase\t8.00\t" + inst.folder + "Kestrova.mdb.pre-8.00\t4711\n");
  EXPECT_EQ(upgradeSpaceNeeded(inst.folder).valueOr(0), programs + 3 * database + indexes + kMargin)
      << "the database was restored since (it carries no mark): the copy is stale, a new one is made";
  testing::rawQuery(inst.folder + "Kestrova.mdb", "PRAGMA user_version = 4711");
  EXPECT_EQ(upgradeSpaceNeeded(inst.folder).valueOr(0), programs + 2 * database + indexes + kMargin)
      << "the file that run left partly migrated: its copy stays the way back";
  // A journal of an earlier release, without a mark: the stored version tells the partly migrated file.
  for (const char* original : {"8.00", "8.20"}) {
    SCOPED_TRACE(std::string("a copy at ") + original + " of a file now at 8.20");
    Installation::write(inst.folder + "KestrovaUpg.journal", "service\t4\ndatabase\t" + std::string(original) + "\t" +
                                                                 inst.folder + "Kestrova.mdb.pre-8.00\n");
    EXPECT_EQ(upgradeSpaceNeeded(inst.folder).valueOr(0),
              programs + (std::string(original) == "8.20" ? 3 : 2) * database + indexes + kMargin);
  }

  Installation current;
  ASSERT_TRUE(createDatabase(current.folder).ok());
  current.newFiles();
  EXPECT_EQ(upgradeSpaceNeeded(current.folder).valueOr(0), programsOf(current) + kMargin) << "nothing to make";

  Installation fix;  // a fix release on a file of the previous release
  ASSERT_TRUE(testing::previousReleaseDatabase(fix.folder).ok());
  ASSERT_TRUE(testing::addLogRows(fix.folder + "Kestrova.mdb", 2000));
  fix.newFiles();
  const std::uintmax_t fixIndexes = indexesOf(fix);
  ASSERT_GT(fixIndexes, fs::file_size(fix.folder + "Kestrova.mdb") / 4);
  EXPECT_EQ(upgradeSpaceNeeded(fix.folder).valueOr(0), programsOf(fix) + fixIndexes + kMargin);
}

// Run as root, KestrovaUpg refuses an installation whose programs another user may change, and works in
// a data folder of the service's account as that account, root kept for its own steps.
TEST(StartUpTest, RunByRootItRefusesProgramsAnotherUserMayChangeAndActsAsTheDataFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives folders to another account";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The layout before: one folder, the account's, with the database.
  const fs::path before = dir.path() / "before";
  ASSERT_TRUE(createDatabase(before).ok());
  fs::create_directory(before / "Temp");
  for (const fs::path& p : {before, before / "Temp", before / "Kestrova.mdb"}) ASSERT_EQ(::chown(p.c_str(), kAccount, kAccount), 0);
  // The layout of an installation: the programs' folder root's, the data in its folder data, the account's.
  const fs::path laidOut = dir.path() / "laid-out";
  ASSERT_TRUE(createDatabase(laidOut / "data").ok());
  for (const fs::path& p : {laidOut / "data", laidOut / "data" / "Kestrova.mdb"}) ASSERT_EQ(::chown(p.c_str(), kAccount, kAccount), 0);
  // A folder of root's whose Temp/ its group may write.
  const fs::path openTemp = dir.path() / "open-temp";
  ASSERT_TRUE(createDatabase(openTemp).ok());
  fs::create_directory(openTemp / "Temp");
  ::chmod((openTemp / "Temp").c_str(), 0775);

  const pid_t pid = ::fork();
  if (pid == 0) {
    int failed = 0;
    const auto refused = [&](const fs::path& folder, const std::string& why) {
      const auto acting = actAsDataFolderOwner(folder.string() + "/");
      return !acting.ok() && acting.error().description.find(why) != std::string::npos &&
             acting.error().description.find("scripts/install.sh --upgrade --folder " + folder.string()) != std::string::npos &&
             acting.error().description.ends_with(std::string(kNothingChanged)) && ::geteuid() == 0;
    };
    if (!refused(before, before.string() + " belongs to " + userNamed(kAccount))) failed = 1;
    else if (!refused(openTemp, (openTemp / "Temp").string() + " may be written by its group")) failed = 2;
    else if (auto acting = actAsDataFolderOwner(laidOut.string() + "/"); !acting.ok() || !*acting) failed = 3;
    else if (::geteuid() != kAccount || ::getuid() != 0) failed = 4;
    else if (startUp(laidOut.string() + "/").valueOr(UpgStartUp{}).DatabaseVersion != kSchemaVersion) failed = 5;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

// Run by root on an installation laid out as scripts/install.sh lays it out, KestrovaUpg follows, puts
// back, installs and runs only what root alone could have written and may change: a journal, a kept old
// program, a new program of Temp/ or the installed server that another user could have written or put
// there is refused by name, saying who could change it and what to do, with nothing changed and root
// not given up. What a kill between keeping an old program and the rename leaves (the old program and
// the installed one the same file) is no reason to refuse.
TEST(StartUpTest, RunByRootItTrustsNothingAnotherUserCouldHaveWrittenOrMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives files to another account";
  const std::string account = userNamed(kAccount);
  struct Case {
    const char* name;
    std::function<void(Installation&)> spoil;
    std::string file;   // what the refusal names (under the installation folder); empty: not refused
    std::string why;    // and says of it
  };
  const std::string journal(kJournalName);
  const auto journalOf = [](Installation& inst, const std::string& text) { Installation::write(inst.folder + std::string(kJournalName), text); };
  const auto keptOld = [&](Installation& inst) {
    journalOf(inst, "service\t4\nold\tVexaLog\n");
    fs::copy_file(inst.folder + "VexaLog", inst.folder + "VexaLog.old");
  };
  const Case kCases[] = {
      {"everything root's alone", [](Installation&) {}, "", ""},
      {"a journal of another user", [&](Installation& inst) {
         journalOf(inst, "service\t4\nold\tVexaLog\n");
         ASSERT_EQ(::chown((inst.folder + journal).c_str(), kAccount, kAccount), 0);
       }, journal, journal + " belongs to " + account},
      {"a journal with a second name", [&](Installation& inst) {
         journalOf(inst, "service\t4\n");
         ASSERT_EQ(::link((inst.folder + journal).c_str(), inst.dir.file("elsewhere").c_str()), 0);
       }, journal, journal + " has 2 links"},
      {"a journal its group may write", [&](Installation& inst) {
         journalOf(inst, "service\t4\n");
         ::chmod((inst.folder + journal).c_str(), 0660);
       }, journal, journal + " may be written by its group (" + groupNamed(0) + ")"},
      {"a link in place of the journal", [&](Installation& inst) {
         Installation::write(inst.dir.file("root-file"), "service\t4\n");
         fs::create_symlink(inst.dir.file("root-file"), inst.folder + journal);
       }, journal, journal + " is a symbolic link, not a file"},
      {"a kept old program of another user", [&](Installation& inst) {
         keptOld(inst);
         ASSERT_EQ(::chown((inst.folder + "VexaLog.old").c_str(), kAccount, kAccount), 0);
       }, "VexaLog.old", "VexaLog.old belongs to " + account},
      {"a kept old program with another name elsewhere", [&](Installation& inst) {
         journalOf(inst, "service\t4\nold\tVexaLog\n");
         Installation::program(inst.dir.file("root-program"), "#!/bin/sh\n");
         ASSERT_EQ(::link(inst.dir.file("root-program").c_str(), (inst.folder + "VexaLog.old").c_str()), 0);
       }, "VexaLog.old", "VexaLog.old has 2 links"},
      {"a kept old program that is still the installed one (a kill before the rename)", [&](Installation& inst) {
         journalOf(inst, "service\t4\nold\tVexaLog\n");
         ASSERT_EQ(::link((inst.folder + "VexaLog").c_str(), (inst.folder + "VexaLog.old").c_str()), 0);
       }, "", ""},
      {"a new program of another user", [&](Installation& inst) {
         ASSERT_EQ(::chown((inst.temp + "KestrovaSrv").c_str(), kAccount, kAccount), 0);
       }, "Temp/KestrovaSrv", "Temp/KestrovaSrv belongs to " + account},
      {"a new program its group may write", [&](Installation& inst) {
         ::chmod((inst.temp + "Readme.txt").c_str(), 0664);
       }, "Temp/Readme.txt", "Temp/Readme.txt may be written by its group (" + groupNamed(0) + ")"},
      {"a link in place of a new program", [&](Installation& inst) {
         Installation::program(inst.dir.file("root-program"), "#!/bin/sh\n");
         fs::remove(inst.temp + "VexaLog");
         fs::create_symlink(inst.dir.file("root-program"), inst.temp + "VexaLog");
       }, "Temp/VexaLog", "Temp/VexaLog is a symbolic link, not a file"},
      {"the installed server of another user", [&](Installation& inst) {
         ASSERT_EQ(::chown((inst.folder + "KestrovaSrv").c_str(), kAccount, kAccount), 0);
       }, "KestrovaSrv", "KestrovaSrv belongs to " + account},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    fs::create_directories(inst.folder + "data");
    ASSERT_TRUE(makeLegacyDatabase(inst.folder + "data", 8, 20, "8.20").ok());
    inst.oldFiles();
    inst.newFiles();
    inst.dataTo(kAccount);
    ASSERT_NO_FATAL_FAILURE(c.spoil(inst));
    const auto before = testing::stateOf(inst.dir.path().string());
    std::string folder = inst.folder;
    folder.pop_back();

    std::optional<std::string> refused;
    {
      const auto acting = actAsDataFolderOwner(inst.folder);
      if (acting.ok()) {
        EXPECT_TRUE(acting->has_value());
        EXPECT_EQ(::geteuid(), kAccount) << "the work in the data folder is done as the account";
      } else {
        refused = acting.error().description;
        EXPECT_EQ(::geteuid(), 0u) << "root is not given up before the refusal";
      }
    }
    EXPECT_EQ(::geteuid(), 0u);
    if (c.file.empty()) {
      EXPECT_FALSE(refused) << *refused;
      continue;
    }
    ASSERT_TRUE(refused);
    const std::string& text = *refused;
    EXPECT_NE(text.find("KestrovaUpg runs as root, and as root would "), std::string::npos) << text;
    EXPECT_NE(text.find(inst.folder + c.file + " "), std::string::npos) << "the refusal names the file: " << text;
    EXPECT_NE(text.find(", but " + inst.folder + c.why + ", so that another user could"), std::string::npos) << text;
    EXPECT_NE(text.find("scripts/install.sh --upgrade --folder " + folder + " lays the installation out anew"),
              std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nNothing has been changed.")) << text;
    EXPECT_EQ(testing::stateOf(inst.dir.path().string()), before) << "nothing has been changed";
  }
}

// Run by root, KestrovaUpg works on the data as the data folder's owner whatever the folder holds: a
// folder of the account's is worked on as the account with or without a database in it (one taken away
// or put back meanwhile changes nothing), a folder of root's as root.
TEST(StartUpTest, RunByRootTheDataFoldersOwnerDecidesWhomItActsAsWhateverTheFolderHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives folders to another account";
  struct Case {
    const char* name;
    uid_t owner;
    std::function<void(const std::string& data)> holds;
    uid_t actsAs;
  };
  const auto database = [](const std::string& data) { ASSERT_TRUE(createDatabase(data).ok()); };
  const Case kCases[] = {
      {"the account's, with the database", kAccount, database, kAccount},
      {"the account's, empty", kAccount, [](const std::string&) {}, kAccount},
      {"the account's, a link in place of the database", kAccount,
       [](const std::string& data) { fs::create_symlink("/nowhere/Kestrova.mdb", data + "Kestrova.mdb"); }, kAccount},
      {"root's, with the database", 0, database, 0},
      {"root's, empty", 0, [](const std::string&) {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    fs::create_directories(inst.folder + "data");
    c.holds(inst.folder + "data/");
    inst.dataTo(c.owner);

    const auto acting = actAsDataFolderOwner(inst.folder);

    ASSERT_TRUE(acting.ok()) << acting.error().description;
    EXPECT_EQ(acting->has_value(), c.actsAs != 0);
    EXPECT_EQ(::geteuid(), c.actsAs);
    EXPECT_EQ(::getuid(), 0u) << "root is kept to come back";
  }
  EXPECT_EQ(::geteuid(), 0u);
}

}  // namespace
}  // namespace kestrova
