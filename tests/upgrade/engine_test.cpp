/*
 * Runs the upgrade, the reinstall, the folder lock and the removal against installations built in
 * temporary folders, with a fake service manager and display that record what was asked of them. A
 * test builds an Installation, puts old and new files and a service state in it, runs one
 * sequence, then compares the recorded calls, statuses, waits and server runs with exact expected
 * text. The logs are read whole, so a fresh Installation per case keeps one case's calls out of
 * the next. Failure cases also compare the files and the database with what was there before. The
 * lock and reinstall tests start real processes and wait until these hold the file or folder
 * before the code under test runs.
 */
#include "upgrade/engine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/create.h"
#include "db/migrate.h"
#include "installation_fixture.h"
#include "legacy_fixture.h"
#include "support/accounts.h"
#include "support/file_holder.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "upgrade/removal.h"

namespace kestrova {
namespace {

using testing::Installation;
using testing::leftovers;
using testing::RecordingDisplay;
using testing::makeLegacyDatabase;
namespace fs = std::filesystem;

// These are the lines the fake service manager logs, compared as exact text. A change in the
// wording or the order of the properties asked for breaks the tests even where the behaviour stays
// the same.
const std::string kShow = "show -p LoadState,ActiveState,SubState kestrova.service";
const std::string kIsInstalled = "show -p LoadState kestrova.service";
const std::string kStopNoBlock = "stop --no-block kestrova.service";
const std::string kStart = "start --no-block kestrova.service";
// Three calls in one string, with no newline after the last because lines() adds it. One element
// of a calls list can therefore stand for three lines of the log.
const std::string kRemove = "stop kestrova.service\ndisable kestrova.service\ndaemon-reload";

// Ends every part with a newline, the last too, as the log does. An empty list gives an empty
// string, the same as a log nobody wrote to.
std::string lines(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p + "\n";
  return s;
}

// Gives 1, 2, ... up to last, so comparing it with the recorded steps demands that none is
// skipped, repeated or out of order. upTo(6) is 1 to 6.
std::vector<int> upTo(int last) {
  std::vector<int> v;
  for (int i = 1; i <= last; ++i) v.push_back(i);
  return v;
}

// ---- The upgrade ----

struct SequenceCase {
  const char* name;
  int state;                  // the service before the upgrade
  const char* activeAfter;    // how the newly registered service comes up
  // In the order made. An element may hold several log lines, as kRemove does.
  std::vector<std::string> calls;
  std::vector<std::string> statuses;
  // The lengths of the pauses the sequence asks of the display, in order.
  std::vector<int> waits;
};

// A missing or stopped service shortens the list of statuses but not the progress: the same eleven
// steps are shown in all four rows. The rows differ in what is found before the upgrade and in how
// the new service comes up.
TEST(UpgradeTest, OlderDatabaseIsMigratedFilesReplacedServiceReinstalledAndStarted) {
  const std::string kStop = "Attempting to stop the service...";
  const std::string kUninstall = "Attempting to uninstall the service...";
  const std::string kCopy = "Copying program files...";
  const std::string kDb = "Upgrading database...";
  const std::string kInstall = "Attempting to install the service...";
  const std::string kStarting = "Attempting to start the service...";
  const std::string kDone = "Kestrova upgraded successfully. The service is started.";
  // The waits grow with the work. With no service there are eight; a service to uninstall puts
  // 5000 in front of them, and a running one puts 3000 before that, which gives ten. The last 500
  // goes with the start request, so the row whose new service is already active ends at 1000. In
  // the calls, the first kShow asks for the old service, kIsInstalled checks the registration, and
  // the second kShow decides whether kStart is needed.
  const SequenceCase kCases[] = {
      {"not installed: nothing to stop or remove", 0, "inactive",
       {kShow, kIsInstalled, kShow, kStart},
       {kCopy, kDb, kInstall, kStarting, kDone},
       {500, 500, 500, 500, 1000, 3000, 1000, 500}},
      {"stopped: removed without a stop", 1, "inactive",
       {kShow, kRemove, kIsInstalled, kShow, kStart},
       {kUninstall, kCopy, kDb, kInstall, kStarting, kDone},
       {5000, 500, 500, 500, 500, 1000, 3000, 1000, 500}},
      {"running: stopped, removed", 4, "inactive",
       {kShow, kStopNoBlock, kRemove, kIsInstalled, kShow, kStart},
       {kStop, kUninstall, kCopy, kDb, kInstall, kStarting, kDone},
       {3000, 5000, 500, 500, 500, 500, 1000, 3000, 1000, 500}},
      {"registered service already running: no start requested", 4, "active",
       {kShow, kStopNoBlock, kRemove, kIsInstalled, kShow},
       {kStop, kUninstall, kCopy, kDb, kInstall, kDone},
       {3000, 5000, 500, 500, 500, 500, 1000, 3000, 1000}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new installation for each row, as the call and server logs are compared from their first
    // line.
    Installation inst;
    // An ASSERT that fails here ends the whole test and not only this row, so the rows after it
    // are not run.
    ASSERT_TRUE(makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
    inst.oldFiles();
    inst.newFiles();
    inst.service(c.state);
    ::setenv("FAKE_SRV_ACTIVE", c.activeAfter, 1);
    // Kept as a named object because runUpgrade writes the version it reached back into it, which
    // is checked below.
    UpgStartUp start = inst.startUpAs("8.20");
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runUpgrade(start, inst.tools, display);

    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(display.steps, upTo(11));
    EXPECT_EQ(display.statuses, c.statuses);
    EXPECT_EQ(display.waits, c.waits);
    EXPECT_EQ(Installation::read(inst.calls), lines(c.calls));
    // Exactly one line: the new server ran once, and the old one was not asked to register
    // anything.
    EXPECT_EQ(Installation::read(inst.srvLog), "new -install_noMsg " + inst.dir.file("inst") + "\n");
    // The version is checked both in the caller's object and in the database, since one could be
    // brought up to date without the other.
    EXPECT_EQ(start.DatabaseVersion, "9.02");
    // valueOr turns a version that cannot be read into an empty string, so a damaged database
    // shows as a plain mismatch.
    EXPECT_EQ(readStoredVersion(inst.folder).valueOr(""), "9.02");
    EXPECT_EQ(Installation::read(inst.folder + "Kestrova"), "#!/bin/sh\n# new console\n");
    EXPECT_EQ(Installation::read(inst.folder + "VexaLog"), "#!/bin/sh\n# new VexaLog\n");
    EXPECT_EQ(Installation::read(inst.folder + "KestrovaDb"), "#!/bin/sh\n# new KestrovaDb\n");
    EXPECT_EQ(Installation::read(inst.folder + "Readme.txt"), "new notes\n");
    // The old installation has no KestrovaDb, so there is no earlier file whose mode could have
    // been kept. The execute permission has to come with the new file.
    EXPECT_EQ(::access((inst.folder + "KestrovaDb").c_str(), X_OK), 0) << "programs stay executable";
    EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
    EXPECT_EQ(testing::filesIn(inst.temp), std::vector<std::string>{}) << "the installed programs' copies went";
  }
}

// A fix release: the database is current, but Temp/ holds other programs. They are installed under the
// journal as an upgrade installs them, and leave Temp/; a database with every log index is left as it is.
TEST(UpgradeTest, AFixReleaseOnACurrentDatabaseInstallsItsProgramsAndLeavesTheDatabase) {
  Installation inst;
  ASSERT_TRUE(createDatabase(inst.folder).ok());
  inst.oldFiles();
  inst.newFiles();
  inst.service(4);
  // The whole file is compared later, which is stricter than comparing the version: a rewrite that
  // leaves the same content in other bytes would be noticed.
  const std::string bytes = Installation::read(inst.folder + "Kestrova.mdb");
  // Read before the run, because the upgrade empties Temp/ and nothing would be left there to
  // compare with.
  const std::string newServer = Installation::read(inst.temp + "KestrovaSrv");
  // The start goes through startUp itself here, because its decision is part of the test: other
  // programs in Temp/ must rule out a mere reinstall although the database is current.
  auto start = startUp(inst.folder);
  ASSERT_TRUE(start.ok()) << start.error().description;
  ASSERT_FALSE(start->reinstallOnly());
  RecordingDisplay display(inst.runner);

  const SequenceResult r = runUpgrade(*start, inst.tools, display);

  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(display.steps, upTo(11));
  // The same seven statuses as for an older database and a running service, except that "The
  // database is current." stands where "Upgrading database..." would.
  EXPECT_EQ(display.statuses,
            (std::vector<std::string>{"Attempting to stop the service...", "Attempting to uninstall the service...",
                                      "Copying program files...", "The database is current.",
                                      "Attempting to install the service...", "Attempting to start the service...",
                                      "Kestrova upgraded successfully. The service is started."}));
  EXPECT_EQ(Installation::read(inst.folder + "KestrovaSrv"), newServer);
  EXPECT_EQ(Installation::read(inst.folder + "Kestrova"), "#!/bin/sh\n# new console\n");
  EXPECT_EQ(Installation::read(inst.folder + "VexaLog"), "#!/bin/sh\n# new VexaLog\n");
  EXPECT_EQ(Installation::read(inst.srvLog), "new -install_noMsg " + inst.dir.file("inst") + "\n");
  EXPECT_EQ(Installation::read(inst.calls), lines({kShow, kStopNoBlock, kRemove, kIsInstalled, kShow, kStart}));
  EXPECT_EQ(Installation::read(inst.folder + "Kestrova.mdb"), bytes);
  EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
  // The full listing of the folder, so a file left over under an unexpected name fails the test
  // too.
  EXPECT_EQ(testing::filesIn(inst.folder),
            (std::vector<std::string>{"Kestrova", "Kestrova.key", "Kestrova.mdb", "KestrovaDb", "KestrovaSrv",
                                      "Readme.txt", "Temp", "VexaLog"}))
      << "no copy of a database that was not migrated";
  EXPECT_EQ(testing::filesIn(inst.temp), std::vector<std::string>{}) << "the installed programs' copies went";
  // Asking again shows that the decision follows the files: with Temp/ emptied, the same folder
  // now calls for a reinstall only.
  auto again = startUp(inst.folder);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->reinstallOnly()) << "the installed programs are those of Temp/ now";
}

TEST(UpgradeTest, MissingNewFileStopsBeforeAnythingIsTouched) {
  struct Case {
    const char* name;
    const char* removed;   // taken out of Temp/
  };
  const Case kCases[] = {
      {"the server is always needed", "KestrovaSrv"},
      {"the console is needed where one is installed", "Kestrova"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
    inst.oldFiles();
    inst.newFiles();
    // Taken away after newFiles() made the full set, so exactly one program is missing.
    fs::remove(inst.temp + c.removed);
    // The service runs, so a sequence that stopped it before looking at the files would leave a
    // call in the log.
    inst.service(4);
    UpgStartUp start = inst.startUpAs("8.20");
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runUpgrade(start, inst.tools, display);

    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find("Temp/" + std::string(c.removed)), std::string::npos) << r.failure;
    EXPECT_EQ(Installation::read(inst.calls), "") << "the service was not even asked";
    EXPECT_TRUE(display.steps.empty());
    EXPECT_EQ(Installation::read(inst.folder + "Kestrova"), "#!/bin/sh\n# old console\n");
    // The database is still the old one, so the same upgrade can be run once the file is there.
    EXPECT_EQ(readStoredVersion(inst.folder).valueOr(""), "8.20");
  }

  // The counterpart of the second row: the same file is missing from Temp/, but here the upgrade
  // must succeed and must not create a console.
  Installation serverOnly;  // no console installed: none needed
  ASSERT_TRUE(makeLegacyDatabase(serverOnly.folder, 8, 20, "8.20").ok());
  serverOnly.server(serverOnly.folder + "KestrovaSrv", "old");
  serverOnly.server(serverOnly.temp + "KestrovaSrv", "new");
  UpgStartUp start = serverOnly.startUpAs("8.20");
  RecordingDisplay display(serverOnly.runner);
  EXPECT_TRUE(runUpgrade(start, serverOnly.tools, display).ok);
  EXPECT_FALSE(fs::exists(serverOnly.folder + "Kestrova"));
}

// A failure after the service was removed puts the old installation back and has the old server
// register its service again, started as it was.
TEST(UpgradeTest, FailureAfterTheServiceWasRemovedRestoresTheOldInstallation) {
  // Each row breaks the sequence at one place, either by a folder where a file is to be replaced
  // or by an error from the migration, never both.
  struct Case {
    const char* name;
    const char* version;     // the stored version; 9.02: a fix release's programs on a current database
    bool breakReplacement;   // VexaLog cannot be replaced (a folder of that name)
    int failMigrationStep;   // 0: the migration runs
    // Only the beginning of the message is fixed here, as the rest depends on paths. The parts
    // that matter are searched for separately.
    std::string failureStart;
  };
  const Case kCases[] = {
      {"replacement fails after the console and server were replaced", "8.20", true, 0, "Cannot keep "},
      {"migration fails after two versions were written", "8.20", false, 27, "Error [5]  when upgrade the database: "},
      {"a fix release whose replacement fails", "9.02", true, 0, "Cannot keep "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    // Made a std::string so that == compares the text. On the const char* of the case it would
    // compare addresses.
    const std::string version = c.version;
    ASSERT_TRUE((version == "9.02" ? createDatabase(inst.folder) : makeLegacyDatabase(inst.folder, 8, 20, c.version)).ok());
    const std::string bytesBefore = Installation::read(inst.folder + "Kestrova.mdb");
    // Taken beside the bytes because a database put back after a migration is held only to the
    // same schema and version, not to the same bytes.
    const std::string schemaBefore = testing::schemaOf(fs::path(inst.folder) / "Kestrova.mdb");
    inst.oldFiles();
    inst.newFiles();
    // The old file has to go first, as a folder cannot be made under a name that a file has. The
    // folder is given content so that a plain remove cannot clear it away either.
    if (c.breakReplacement) {
      fs::remove(inst.folder + "VexaLog");
      fs::create_directories(inst.folder + "VexaLog/inside");
    }
    if (c.failMigrationStep != 0) {
      // Called with the number of each migration step before its work. Steps other than the chosen
      // one go on, so with 27 the earlier steps have really changed the database. The 5 comes back
      // in the message as "Error [5]".
      inst.tools.migrationHooks.beforeWork = [&](int step, std::string_view) -> Result<void> {
        if (step == c.failMigrationStep) return Error{5, "disk on fire"};
        return {};
      };
    }
    inst.service(4);
    UpgStartUp start = inst.startUpAs(version);
    // Set by hand, so that the three rows name the same five programs. KestrovaDb is among them
    // although the old installation has none, which lets the restore be checked for a file that
    // has to disappear.
    start.changedPrograms = {"Kestrova", "KestrovaSrv", "KestrovaDb", "VexaLog", "Readme.txt"};
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runUpgrade(start, inst.tools, display);

    EXPECT_FALSE(r.ok);
    // rfind with position 0 tries the start of the text only, so this tests for a prefix.
    EXPECT_EQ(r.failure.rfind(c.failureStart, 0), 0u) << r.failure;
    EXPECT_NE(r.failure.find("The previous installation was restored and its service installed again."),
              std::string::npos)
        << r.failure;
    // Compares two truths: the copy is named when the migration failed and not named otherwise. In
    // the 8.20 row whose replacement fails, the sequence ends before a migration, so no copy may
    // be mentioned.
    EXPECT_EQ(r.failure.find(".pre-8.20") != std::string::npos, c.failMigrationStep != 0)
        << "the copy made before the migration is named: " << r.failure;
    EXPECT_EQ(display.statuses.back(), "The previous installation was restored.");
    EXPECT_EQ(Installation::read(inst.folder + "Kestrova"), "#!/bin/sh\n# old console\n");
    // The fake server's script echoes its own tag, so the tag in its text tells which of the two
    // servers lies there.
    EXPECT_NE(Installation::read(inst.folder + "KestrovaSrv").find("echo \"old "), std::string::npos)
        << "the old server is back";
    EXPECT_FALSE(fs::exists(inst.folder + "KestrovaDb")) << "a file the old installation did not have goes";
    EXPECT_EQ(leftovers(inst.folder), std::vector<std::string>{});
    EXPECT_EQ(readStoredVersion(inst.folder).valueOr(""), version);
    EXPECT_EQ(testing::schemaOf(fs::path(inst.folder) / "Kestrova.mdb"), schemaBefore);
    // With no migration the database file must not have been written at all, so here the bytes
    // have to match.
    if (c.failMigrationStep == 0) {
      EXPECT_EQ(Installation::read(inst.folder + "Kestrova.mdb"), bytesBefore);
    }
    // The caller's object must agree with the restored database. A new version left in it would
    // mislead whoever reads it after the failure.
    EXPECT_EQ(start.DatabaseVersion, version);
    EXPECT_EQ(Installation::read(inst.temp + "Kestrova"), "#!/bin/sh\n# new console\n") << "kept for another run";
    // These are the endings SQLite gives the files it keeps beside a database. One left beside the
    // copy would show that the copy was opened in a way that writes.
    for (const char* besideTheCopy : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(fs::exists(inst.folder + "Kestrova.mdb.pre-8.20" + besideTheCopy))
          << "reading the copy for the restore leaves nothing beside it: " << besideTheCopy;
    // Only the old server ran: the failures come before the new one would be asked to register.
    EXPECT_EQ(Installation::read(inst.srvLog), "old -install_noMsg " + inst.dir.file("inst") + "\n");
    EXPECT_EQ(Installation::read(inst.calls), lines({kShow, kStopNoBlock, kRemove, kIsInstalled, kStart}))
        << "the old service registered again and started, as it ran before";
  }
}

// Each row fails one call or one program and checks the exact message and the exact calls. The
// calls show how far the sequence came and whether it tried to start the service again.
TEST(UpgradeTest, ServiceControlFailuresEndTheSequence) {
  struct Case {
    const char* name;
    // A value with a space in it is no verb: it names a condition the test sets up itself, and the
    // fake is then told to fail nothing.
    const char* failing;     // verbs the fake systemctl fails
    int state;               // the service before the upgrade
    bool registers;          // the new server registers its service
    // "%/" stands for the installation folder with its slash, and a "%" alone for the service
    // manager's command. Both are known only once the row's Installation exists.
    std::string failure;
    std::string calls;
  };
  // A refused stop ends the run at once, with nothing to put right. A refused disable comes after
  // the stop, so kStart follows to bring the service back, and daemon-reload, the last part of
  // kRemove, is not reached. The server that never registers gives one kShow and then ten times
  // kIsInstalled. Its message has no error number, since the server itself ended without an error.
  const Case kCases[] = {
      {"stop refused", "stop", 4, true, "Error [5]  when stop the service: % stop --no-block kestrova.service failed "
       "with exit status 5.", lines({kShow, kStopNoBlock})},
      {"removal refused: the stopped service is started again", "disable", 4, true,
       "Error [5]  when uninstall the service: % disable kestrova.service failed with exit status 5.",
       lines({kShow, kStopNoBlock, "stop kestrova.service", "disable kestrova.service", kStart})},
      {"the service removed by another program after it was asked for: said in words", "unit gone", 4, true,
       "Error [1060]  when uninstall the service: the service kestrova is not installed.",
       lines({kShow, kStopNoBlock, kStart})},
      {"the new server cannot be started: said in words", "server gone", 0, true,
       "Error [0]  when install the service: ", lines({kShow})},
      {"the new server never registers: ten answers are awaited", "", 0, false,
       "Error when install the service\n\n%/KestrovaSrv -install_noMsg ended without an error, but the service "
       "manager does not report the service installed.\n\nExit now, and run KestrovaUpg again from the installation "
       "folder.",
       lines({kShow, kIsInstalled, kIsInstalled, kIsInstalled, kIsInstalled, kIsInstalled,
              kIsInstalled, kIsInstalled, kIsInstalled, kIsInstalled, kIsInstalled})},
      {"start refused", "start", 4, true, "Error [5]  when start the service: % start --no-block kestrova.service failed "
       "with exit status 5.", lines({kShow, kStopNoBlock, kRemove, kIsInstalled, kShow, kStart})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(makeLegacyDatabase(inst.folder, 8, 23, "8.23").ok());
    inst.oldFiles();
    inst.newFiles();
    // Written over the server that newFiles() made, to choose whether it registers the service
    // when it runs.
    inst.server(inst.temp + "KestrovaSrv", "new", c.registers);
    inst.service(c.state);
    const std::string failing = c.failing;
    // Only the unit file goes. The state set just before is still reported, so the stop is asked
    // for and the loss shows at the uninstall.
    if (failing == "unit gone") fs::remove(inst.unitDir + "/kestrova.service");
    // The file exists and can be found by the checks made before the run, but its interpreter does
    // not exist, so the system refuses to execute it.
    if (failing == "server gone") Installation::program(inst.temp + "KestrovaSrv", "#!/no/such/shell\n");
    ::setenv("FAKE_SYSTEMCTL_FAIL", failing.find(' ') == std::string::npos ? c.failing : "", 1);
    UpgStartUp start = inst.startUpAs("8.23");
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runUpgrade(start, inst.tools, display);

    EXPECT_FALSE(r.ok);
    std::string failure = c.failure;
    // The longer mark is looked for first, because a search for "%" alone would find it too and
    // leave a stray slash. The folder brings its own closing slash, so "%/KestrovaSrv" becomes the
    // full path.
    if (const std::size_t folderAt = failure.find("%/"); folderAt != std::string::npos)
      failure.replace(folderAt, 2, inst.folder);
    else if (const std::size_t at = failure.find('%'); at != std::string::npos)
      failure.replace(at, 1, inst.sc.command());
    // The system's own words follow the fixed beginning, so the test asks only that something
    // follows.
    if (failing == "server gone")
      EXPECT_TRUE(r.failure.starts_with(failure) && r.failure.size() > failure.size()) << r.failure;
    else
      EXPECT_EQ(r.failure, failure);
    EXPECT_EQ(Installation::read(inst.calls), c.calls);
  }
}

// Run by root, KestrovaUpg installs no new program and runs no server that another user may change: the
// sequence refuses before it touches the service, naming the file, with nothing changed. A new program
// put in place of one of the plan after the plan was made is not installed either: the file is looked at
// through the descriptor it would be copied from.
TEST(UpgradeTest, RunByRootNoProgramAnotherUserMayChangeIsInstalledOrRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives files to another account";
  struct Case {
    const char* name;
    // Chooses both the database that is made and the sequence that is run.
    const char* version;          // the database's: "9.02" takes the reinstall
    const char* file;             // given to the account, or opened to its group
    // As an octal mode, 0775 gives the group the right to write while the file still belongs to
    // root. The refusal must then name the group and not an owner.
    mode_t mode;                  // 0: given to the account
    std::string said;
  };
  const std::string account = userNamed(kAccount);
  const Case kCases[] = {
      {"a new server of another user", "8.20", "Temp/KestrovaSrv", 0,
       "install %/Temp/KestrovaSrv as %/KestrovaSrv, but %/Temp/KestrovaSrv belongs to " + account},
      {"a new console its group may write", "8.20", "Temp/Kestrova", 0775,
       "install %/Temp/Kestrova as %/Kestrova, but %/Temp/Kestrova may be written by its group (" +
           groupNamed(0) + ")"},
      {"the installed server of another user, for a reinstall", "9.02", "KestrovaSrv", 0,
       "run %/KestrovaSrv -install_noMsg to register the service, but %/KestrovaSrv belongs to " + account},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const std::string version = c.version;
    ASSERT_TRUE((version == "9.02" ? createDatabase(inst.folder) : makeLegacyDatabase(inst.folder, 8, 20, c.version)).ok());
    inst.oldFiles();
    // The reinstall row gets no new files, as it is the installed server that would be run.
    if (version != "9.02") inst.newFiles();
    inst.service(4);
    const std::string file = inst.folder + c.file;
    if (c.mode == 0) ASSERT_EQ(::chown(file.c_str(), kAccount, kAccount), 0);
    else ::chmod(file.c_str(), c.mode);
    // Taken after the change of owner or mode, so the test's own change belongs to the state that
    // must be kept.
    const auto before = testing::stateOf(inst.folder);
    UpgStartUp start = inst.startUpAs(c.version);
    RecordingDisplay display(inst.runner);

    const SequenceResult r = version == "9.02" ? runReinstall(start, inst.tools, display) : runUpgrade(start, inst.tools, display);

    EXPECT_FALSE(r.ok);
    std::string said = c.said;
    // Replaces every mark, as the first row names the folder three times. The search starts from
    // the front each time, so it would not end if the folder's own path held "%/".
    for (std::size_t at; (at = said.find("%/")) != std::string::npos;) said.replace(at, 2, inst.folder);
    EXPECT_NE(r.failure.find("KestrovaUpg runs as root, and as root would " + said), std::string::npos) << r.failure;
    EXPECT_TRUE(r.failure.ends_with("\n\nNothing has been changed.")) << r.failure;
    EXPECT_EQ(Installation::read(inst.calls), "") << "the service was not touched";
    EXPECT_EQ(Installation::read(inst.srvLog), "") << "no server ran";
    EXPECT_EQ(testing::stateOf(inst.folder), before);
  }

  // Put in place of a new program once the plan was made.
  Installation inst;
  ASSERT_TRUE(makeLegacyDatabase(inst.folder, 8, 20, "8.20").ok());
  inst.oldFiles();
  inst.newFiles();
  const auto plan = planReplacement(inst.folder);
  ASSERT_TRUE(plan.ok()) << plan.error().description;
  // Points into the plan, which therefore has to live until the swaps below are done.
  const auto vexaLog = std::ranges::find_if(*plan, [](const Replacement& r) { return r.file->name == "VexaLog"; });
  ASSERT_NE(vexaLog, plan->end());
  // The swaps run one after the other on the same installation. The second removes the file that
  // the first gave away, so their order matters.
  const struct {
    const char* name;
    std::function<void()> swap;
    std::string said;
  } kSwaps[] = {
      {"a program of another user", [&] { ASSERT_EQ(::chown((inst.temp + "VexaLog").c_str(), kAccount, kAccount), 0); },
       inst.temp + "VexaLog belongs to " + account},
      {"a link to a program of root's", [&] {
         // The link leads to a program that belongs to root, so a look at the owner of the file it
         // names would find nothing wrong. It has to be refused for being a link.
         Installation::program(inst.dir.file("root-program"), "#!/bin/sh\n# root's\n");
         fs::remove(inst.temp + "VexaLog");
         fs::create_symlink(inst.dir.file("root-program"), inst.temp + "VexaLog");
       }, "it is a symbolic link"},
  };
  for (const auto& swap : kSwaps) {
    SCOPED_TRACE(swap.name);
    swap.swap();
    const Result<void> replaced = replaceProgramFile(inst.folder, *vexaLog);
    ASSERT_FALSE(replaced.ok());
    // The closing words about another user fit only the refusal for the owner. The one for a link
    // begins with "it " and ends without them.
    EXPECT_EQ(replaced.error().description, "KestrovaUpg runs as root and does not install " + inst.temp + "VexaLog: " +
                                                swap.said + (swap.said.starts_with("it ") ? "" :
                                                ", so that another user could have put a program of its choice there."));
    EXPECT_EQ(Installation::read(inst.folder + "VexaLog"), "#!/bin/sh\n# old VexaLog\n");
    // Nothing half copied stays beside the program either.
    EXPECT_FALSE(fs::exists(inst.folder + "VexaLog.new"));
    // The undo must succeed even where nothing was replaced, and it readies the folder for the
    // next swap.
    ASSERT_TRUE(undoReplacement(inst.folder).ok());
  }
}

// The server that registers the service says why it could not, and KestrovaUpg passes its words on: here
// the server of the build, whose unit folder is missing.
TEST(ReinstallTest, ARegistrationThatFailsSaysWhy) {
  Installation inst;
  ASSERT_TRUE(createDatabase(inst.folder).ok());
  fs::copy_file(testBinDir() + "/KestrovaSrv", inst.folder + "KestrovaSrv");
  // Only a path: the folder is not created, and that is what makes the registration fail.
  const std::string missing = inst.dir.file("no-units");
  ::setenv("KESTROVA_UNIT_DIR", missing.c_str(), 1);
  ::setenv("KESTROVA_SYSTEMCTL", (testSourceDir() + "/tools/fake-systemctl").c_str(), 1);
  ::setenv("KESTROVA_EVENTLOG_FILE", inst.dir.file("events").c_str(), 1);
  ::setenv("KESTROVA_SYSLOG_SOCKET", inst.dir.file("no-syslog").c_str(), 1);
  ::setenv("KESTROVA_HOME", inst.folder.c_str(), 1);
  RecordingDisplay display(inst.runner);

  const SequenceResult r = runReinstall(inst.startUpAs("9.02"), inst.tools, display);

  for (const char* name : {"KESTROVA_SYSTEMCTL", "KESTROVA_EVENTLOG_FILE", "KESTROVA_SYSLOG_SOCKET", "KESTROVA_HOME"})
    ::unsetenv(name);
  EXPECT_FALSE(r.ok);
  // What follows "exit status 1: " is the server's own text. The 2 in brackets is the system's
  // error number for "No such file or directory".
  EXPECT_EQ(r.failure, "Error when install the service\n\n" + inst.folder +
                           "KestrovaSrv -install_noMsg ended with exit status 1: The Kestrova Service failed to install: "
                           "[2] The unit folder " + missing + ": No such file or directory.\n\nExit now, and run "
                           "KestrovaUpg again from the installation folder.");
  EXPECT_FALSE(fs::exists(missing)) << "nothing is made in its place";
}

// ---- The reinstall ----

TEST(ReinstallTest, CurrentDatabaseOnlyReinstallsAndStartsTheService) {
  const std::string kDone = "The Kestrova Service started successfully.";
  // A reinstall waits less than an upgrade: three pauses with no service, one of 2000 more for the
  // uninstall and another 2000 for the stop, which makes five for a running service. The calls are
  // those of the upgrade for the same state.
  const SequenceCase kCases[] = {
      {"not installed", 0, "inactive", {kShow, kIsInstalled, kShow, kStart},
       {"Attempting to install the service...", "Attempting to start the service...", kDone}, {3000, 1000, 500}},
      {"stopped", 1, "inactive", {kShow, kRemove, kIsInstalled, kShow, kStart},
       {"Attempting to uninstall the service...", "Attempting to install the service...",
        "Attempting to start the service...", kDone},
       {2000, 3000, 1000, 500}},
      {"running", 4, "inactive", {kShow, kStopNoBlock, kRemove, kIsInstalled, kShow, kStart},
       {"Attempting to stop the service...", "Attempting to uninstall the service...",
        "Attempting to install the service...", "Attempting to start the service...", kDone},
       {2000, 2000, 3000, 1000, 500}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(createDatabase(inst.folder).ok());
    inst.oldFiles();
    inst.newFiles();  // not used by a reinstall
    inst.service(c.state);
    RecordingDisplay display(inst.runner);

    // A temporary is enough, because nothing is read back from it. The upgrade tests keep the
    // object to see the version it was given.
    const SequenceResult r = runReinstall(inst.startUpAs("9.02"), inst.tools, display);

    ASSERT_TRUE(r.ok) << r.failure;
    // Six steps for the three states, whether or not there is something to stop or uninstall.
    EXPECT_EQ(display.steps, upTo(6));
    EXPECT_EQ(display.statuses, c.statuses);
    EXPECT_EQ(display.waits, c.waits);
    EXPECT_EQ(Installation::read(inst.calls), lines(c.calls));
    // The tag "old" shows that the installed server registered the service, although a new one
    // lies in Temp/.
    EXPECT_EQ(Installation::read(inst.srvLog), "old -install_noMsg " + inst.dir.file("inst") + "\n");
    EXPECT_EQ(Installation::read(inst.folder + "Kestrova"), "#!/bin/sh\n# old console\n");
  }

  // Only a database and a running service. Removing that service would leave nothing able to
  // register it again, so the refusal has to come before the first call.
  Installation noServer;
  ASSERT_TRUE(createDatabase(noServer.folder).ok());
  noServer.service(4);
  RecordingDisplay display(noServer.runner);
  const SequenceResult r = runReinstall(noServer.startUpAs("9.02"), noServer.tools, display);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Installation::read(noServer.calls), "") << "without a server program the service stays";
}

// A result that is ok but holds no valid lock means that someone else has it. An error counts as
// not locked, so a caller that polls simply asks again.
bool folderLocked(const std::string& folder) {
  auto lock = lockInstance(folder);
  return lock.ok() && !lock->valid();
}

// A KestrovaSrv started by hand on the folder holds the database open and the folder's instance lock; a
// reinstall would remove the service and then fail to register it. It is refused before the service is
// touched, naming the process. Another KestrovaUpg holds them while its upgrade runs: it is named as
// what runs.
TEST(ReinstallTest, RefusedBesideAProgramThatHoldsTheDatabaseOrTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> holder;   // the program started by hand ($0 is the installation folder)
    // Tells the wait below whether to look for the lock as well as for the open file.
    bool locksTheFolder;
    std::string failure;               // then the process
  };
  const Case kCases[] = {
      {"the database open", {"-c", "exec 3<\"$0/Kestrova.mdb\"; exec sleep 600"}, false,
       "Kestrova.mdb is open in sleep (process "},
      {"the folder's instance lock held", {"-c", "exec 3<\"$0\"; flock -x 3; exec sleep 600"}, true,
       " outside the service manager (sleep (process "},
      {"the folder's instance lock held by another KestrovaUpg",
       {"-c", "exec 3<\"$0\"; flock -x 3; exec \"${0%/*}/bin/KestrovaUpg\" 600"}, true,
       "Another KestrovaUpg runs on %/ (KestrovaUpg (process "},
      {"the database open in another KestrovaUpg",
       {"-c", "exec 3<\"$0/Kestrova.mdb\"; exec \"${0%/*}/bin/KestrovaUpg\" 600"}, false,
       "Another KestrovaUpg runs on %/ (KestrovaUpg (process "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ASSERT_TRUE(createDatabase(inst.folder).ok());
    inst.oldFiles();
    inst.service(1);
    // A program named KestrovaUpg that waits.
    fs::create_directories(inst.dir.file("bin"));
    // A running program is listed under the name of the file it was started from, so a copy of
    // sleep passes for KestrovaUpg.
    fs::copy_file("/bin/sleep", inst.dir.file("bin") + "/KestrovaUpg");
    std::string failure = c.failure;
    if (const std::size_t at = failure.find("%/"); at != std::string::npos) failure.replace(at, 2, inst.folder);
    SystemClock clock;
    RealProcessRunner runner(clock);
    SpawnRequest byHand;
    byHand.program = "/bin/sh";
    byHand.args = c.holder;
    byHand.args.push_back(inst.dir.file("inst"));
    const auto holder = runner.start(byHand);
    ASSERT_TRUE(holder.ok());
    // The start returns before the shell has opened or locked anything. Without this wait the
    // reinstall could run first and find nothing in its way.
    ASSERT_TRUE(waitUntil(
        [&] {
          return !processesUsing({inst.folder + "Kestrova.mdb", inst.dir.file("inst")}).valueOr({}).empty() &&
                 (!c.locksTheFolder || folderLocked(inst.dir.file("inst")));
        },
        kWaitLimit));
    RecordingDisplay display(inst.runner);

    const SequenceResult r = runReinstall(inst.startUpAs("9.02"), inst.tools, display);

    EXPECT_FALSE(r.ok);
    // The number is that of the shell started above, which exec kept for the program that took its
    // place.
    EXPECT_NE(r.failure.find(failure + std::to_string(*holder) + ")"), std::string::npos) << r.failure;
    EXPECT_TRUE(r.failure.ends_with("\n\nNothing has been changed.")) << r.failure;
    // A single question and no request that changes something.
    EXPECT_EQ(Installation::read(inst.calls), "show -p MainPID kestrova.service\n") << "the service was not touched";
    EXPECT_TRUE(fs::exists(inst.unitDir + "/kestrova.service"));
    EXPECT_EQ(Installation::read(inst.srvLog), "");
    // The holder would otherwise sleep on for up to ten minutes.
    runner.kill(*holder);
  }
}

// ---- One KestrovaUpg per folder ----

// KestrovaUpg's own lock on the folder: one holder at a time; a second is refused with the words of
// another KestrovaUpg and that nothing has been changed, naming the holder; an ordinary end removes the
// file, and a kill leaves none that blocks; what lies in the lock's place is never followed or waited on.
TEST(UpgradeLockTest, OneKestrovaUpgHoldsTheFolderAtATime) {
  Installation inst;
  ASSERT_TRUE(createDatabase(inst.folder).ok());
  const std::string file = inst.folder + "KestrovaUpg.lock";
  const std::string refusedHead = "Another KestrovaUpg runs on " + inst.folder + " (";
  const std::string refusedTail = "). Let it end, then start KestrovaUpg again.\n\nNothing has been changed.";
  {
    // The block sets the lifetimes: what is still held at its end is let go by the destructors.
    auto first = UpgradeLock::take(inst.folder);
    ASSERT_TRUE(first.ok()) << first.error().description;
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fs::exists(file));
    auto second = UpgradeLock::take(inst.folder);
    ASSERT_FALSE(second.ok());
    // The holder is the test itself, so the message says which file is held and gives no process.
    EXPECT_EQ(second.error().description, refusedHead + "it holds " + file + refusedTail) << "held in this process";
    first->release();
    EXPECT_FALSE(fs::exists(file)) << "an ordinary end leaves no file";
    // Taken while first still exists, so release() alone must free the folder, without waiting for
    // the destructor.
    auto third = UpgradeLock::take(inst.folder);
    ASSERT_TRUE(third.ok()) << third.error().description;
  }
  // third was never released by hand, so its destructor must have removed the file.
  EXPECT_FALSE(fs::exists(file));

  // No installation (no folder, or no database in it, as in a program's own folder where none was
  // given): nothing to hold, and nothing made.
  for (const std::string& folder : {inst.dir.file("no-such-folder") + "/", inst.temp}) {
    SCOPED_TRACE(folder);
    auto none = UpgradeLock::take(folder);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->held());
    EXPECT_FALSE(fs::exists(folder + "KestrovaUpg.lock"));
  }
  EXPECT_FALSE(fs::exists(inst.dir.file("no-such-folder")));

  // What the folder's owner may put in the lock's place: a link is not followed (the file it names is
  // not made), a pipe not waited on.
  struct Planted {
    const char* name;
    std::function<void()> plant;
  };
  // Does not exist beforehand. Opening the link in the ordinary way with the right to create would
  // make it, and so give a wrong step away.
  const std::string target = inst.dir.file("made-through-a-link");
  const Planted kPlanted[] = {
      {"a link", [&] { fs::create_symlink(target, file); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
  };
  for (const auto& p : kPlanted) {
    SCOPED_TRACE(p.name);
    // Clears what the row before planted, and does nothing when there is no file. For a link it
    // removes the link and not its target.
    fs::remove(file);
    p.plant();
    auto planted = UpgradeLock::take(inst.folder);
    ASSERT_FALSE(planted.ok());
    EXPECT_NE(planted.error().description.find(file), std::string::npos) << planted.error().description;
    EXPECT_TRUE(planted.error().description.ends_with("\n\nNothing has been changed.")) << planted.error().description;
    EXPECT_FALSE(fs::exists(target));
  }
  fs::remove(file);
}

// A process that holds the lock is named for what it is: another KestrovaUpg, which is let end, or
// another program (a flock(1) run by hand and what it runs) that holds KestrovaUpg's lock file. One
// stopped by a signal (Ctrl+Z) never ends by itself: it is said stopped, with how to resume or end it.
// Once the holder is killed, the file it leaves blocks nothing.
TEST(UpgradeLockTest, TheHolderIsNamedForWhatItIsAndSaidStopped) {
  Installation inst;
  ASSERT_TRUE(createDatabase(inst.folder).ok());
  const std::string file = inst.folder + "KestrovaUpg.lock";
  fs::create_directories(inst.dir.file("bin"));
  const std::string upgrade = inst.dir.file("bin") + "/KestrovaUpg";   // a program named KestrovaUpg that waits
  fs::copy_file("/bin/sleep", upgrade);
  // Tries for the lock without waiting: only EWOULDBLOCK means that someone else has it, while a
  // missing file counts as not held. If the try succeeds, the lock goes again when fd closes. A
  // holder that asks at that very moment just waits for it.
  const auto lockHeld = [&] {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  };
  const std::string nothingChanged = "\n\nNothing has been changed.";
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    // Alphabetical, as the names found are sorted before they are compared.
    std::vector<std::string> holders;   // the names of the processes that hold it, in order
    bool stop;                          // stopped, as by Ctrl+Z
    // The refusal, with %P for the process started and %C for the one it runs.
    std::string refusal;
  };
  // The lock file becomes $0 and the waiting program $1. exec keeps one process from the shell to
  // the end, so there is one holder. The flock(1) row differs: flock stays and runs sleep as a
  // child that inherits the lock, which makes two.
  const std::vector<std::string> args = {"-c", "exec 3<\"$0\"; flock -x 3; exec \"$1\" 600", file, upgrade};
  const Case kCases[] = {
      {"another KestrovaUpg", "/bin/sh", args, {"KestrovaUpg"}, false,
       "Another KestrovaUpg runs on " + inst.folder + " (KestrovaUpg (process %P)). Let it end, then start KestrovaUpg "
       "again."},
      {"another KestrovaUpg, stopped", "/bin/sh", args, {"KestrovaUpg"}, true,
       "Another KestrovaUpg runs on " + inst.folder + " (KestrovaUpg (process %P, stopped)). Process %P is stopped and "
       "does not end by itself: resume it (fg in the shell that stopped it, or kill -CONT %P) and let it end, or end "
       "it (kill %P), then start KestrovaUpg again."},
      {"flock(1) by hand", "/usr/bin/flock", {file, "sleep", "600"}, {"flock", "sleep"}, false,
       "Another program holds KestrovaUpg's lock file " + file + " (flock (process %P), sleep (process %C)). Let it "
       "end or end it, then start KestrovaUpg again."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The shell opens the file for reading only, which does not create it. The row before has
    // removed it with its last lock.
    Installation::write(file, "");   // as a KestrovaUpg that holds it made it
    SystemClock clock;
    RealProcessRunner runner(clock);
    SpawnRequest holder;
    holder.program = c.program;
    holder.args = c.args;
    const auto pid = runner.start(holder);
    ASSERT_TRUE(pid.ok()) << pid.error().description;
    std::vector<FileUser> found;
    // Waits for the exact set of names and not just for the lock, because the shell holds the file
    // under its own name for a moment before exec. It leaves the processes it saw in found, which
    // is used below.
    const auto holding = [&](bool stopped) {
      return waitUntil(
          [&] {
            found = processesUsing({file}).valueOr({});
            std::vector<std::string> names;
            for (const FileUser& u : found) names.push_back(u.name);
            std::ranges::sort(names);
            return lockHeld() && names == c.holders &&
                   std::ranges::all_of(found, [&](const FileUser& u) { return u.stopped == stopped; });
          },
          kWaitLimit);
    };
    ASSERT_TRUE(holding(false)) << describeProcesses(found);
    if (c.stop) {
      // The signal takes effect a little later, so the state is waited for again before the lock
      // is tried.
      ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
      ASSERT_TRUE(holding(true)) << describeProcesses(found);
    }
    // Picks the process that is not the one started. With a single holder both ends of the list
    // are the same and this gives its own number, which does no harm as those rows have no %C.
    const pid_t child = found.front().pid == *pid ? found.back().pid : found.front().pid;
    std::string refusal = c.refusal + nothingChanged;
    // Named in the order of their numbers, which a wrap of the numbers turns round.
    if (const std::string inOrder = "flock (process %P), sleep (process %C)"; child < *pid && refusal.find(inOrder) != std::string::npos)
      refusal.replace(refusal.find(inOrder), inOrder.size(), "sleep (process %C), flock (process %P)");
    // Fills in each mark as often as it occurs: the row for a stopped holder has %P four times.
    // Numbers contain no mark, so the search comes to an end.
    for (const auto& [mark, process] : {std::pair{"%P", *pid}, std::pair{"%C", child}})
      for (std::size_t at; (at = refusal.find(mark)) != std::string::npos;) refusal.replace(at, 2, std::to_string(process));

    auto refused = UpgradeLock::take(inst.folder);

    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description, refusal);
    // A stopped process acts on most signals only once it is resumed, so it is set going before it
    // is ended.
    if (c.stop) ::kill(*pid, SIGCONT);
    ASSERT_TRUE(runner.kill(*pid));
    // The holders of its group end with it, each in its own time (flock's sleep holds the lock too).
    ASSERT_TRUE(waitUntil([&] { return !lockHeld(); }, kWaitLimit));
    // Tried only after the lock is seen free, with the lock file possibly still in place: the lock
    // and not the file decides who holds the folder.
    auto after = UpgradeLock::take(inst.folder);
    ASSERT_TRUE(after.ok()) << after.error().description;
    EXPECT_TRUE(after->held()) << "the file a kill left blocks nothing";
  }
}

// ---- Removal ----

TEST(RemovalTest, StopsAndDeletesTheServiceThenStartsTheRemovalCommand) {
  Installation inst;
  const std::string recorder = inst.dir.file("remove");
  // Stands in for the removal program and writes down the arguments it was given.
  Installation::program(recorder, "#!/bin/sh\necho \"$*\" > \"$FAKE_SRV_LOG\"\n");
  inst.service(4);
  std::vector<int> waits;
  // Notes the length asked for instead of sleeping. The list keeps growing over the later calls,
  // so it is compared right after the first one.
  const auto wait = [&](int ms) {
    waits.push_back(ms);
    inst.runner.settle();
  };

  // The quotes around the path mark it as one word, so a space in it would not split it. "--purge"
  // follows as its own argument.
  RemovalResult r = runRemoval(inst.sc, inst.runner, wait, "{1A2B}", "\"" + recorder + "\" --purge");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(waits, (std::vector<int>{2000, 2000}));
  EXPECT_EQ(Installation::read(inst.calls), lines({kShow, kStopNoBlock, kRemove}));
  // The command is started and not waited for. The shell creates the log empty before it writes to
  // it, so the wait is for content and not for the file.
  waitUntil([&] { return !Installation::read(inst.srvLog).empty(); }, kWaitLimit);
  EXPECT_EQ(Installation::read(inst.srvLog), "--purge {1A2B}\n") << "arguments kept apart, code last";

  inst.service(0);
  r = runRemoval(inst.sc, inst.runner, wait, "{1A2B}", "");
  EXPECT_EQ(r.exitCode, 0) << "nothing installed and no removal command: nothing to do";

  // A removal command that cannot be started is reported in a message that is not marked as an
  // error.
  r = runRemoval(inst.sc, inst.runner, wait, "{1A2B}", inst.dir.file("no-such-remover"));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_FALSE(r.messages[0].error);
  EXPECT_EQ(r.messages[0].text.rfind("Error when running ", 0), 0u);

  // A service that refuses to stop is a real failure: the exit code is 1, and the single message
  // has the same words as the upgrade's refused stop.
  inst.service(4);
  ::setenv("FAKE_SYSTEMCTL_FAIL", "stop", 1);
  r = runRemoval(inst.sc, inst.runner, wait, "{1A2B}", recorder);
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text,
            "Error [5]  when stop the service: " + inst.sc.command() + " stop --no-block kestrova.service failed with "
            "exit status 5.");
}

}  // namespace
}  // namespace kestrova
