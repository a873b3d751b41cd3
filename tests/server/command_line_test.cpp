/*
 * Checks how the command-line text selects a command, then runs the install and uninstall commands
 * inside the test process. The fixture gives them a server on a temporary program folder, a
 * separate unit folder, string streams in place of message boxes, a recording event log and a fake
 * systemctl. The tests then compare the exit code, both streams, the log entries, the unit file
 * and the systemctl calls. A successful install needs makeDatabase first. The fake is steered
 * through environment variables, which belong to the whole process and so are reset around each
 * test.
 */
#include "server/app/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "fakes/recording_event_log.h"
#include "support/server_test.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineTest, OptionsAreComparedExactly) {
  struct Case {
    const char* text;
    CommandLine command;
  };
  // "-install" has 8 characters and matches as a prefix, so "-instal" with 7 is invalid. The other
  // options must match as a whole, which is why "-uninstall now" and "--help -install" are
  // rejected. Case matters throughout.
  const Case kCases[] = {
      {"", CommandLine::Run},
      {"-install", CommandLine::Install},
      {"-install_noMsg", CommandLine::InstallNoMsg},
      {"-installEverything", CommandLine::Install},  // the first 8 characters decide
      {"-install_nomsg", CommandLine::Install},      // not exactly "-install_noMsg": with the message
      {"-install extra", CommandLine::Install},
      {"-uninstall", CommandLine::Uninstall},
      {"-uninstall now", CommandLine::Invalid},
      {"-INSTALL", CommandLine::Invalid},
      {"-Uninstall", CommandLine::Invalid},
      {"-instal", CommandLine::Invalid},
      {"start", CommandLine::Invalid},
      {"-h", CommandLine::Help},
      {"--help", CommandLine::Help},
      {"-help", CommandLine::Invalid},
      {"--HELP", CommandLine::Invalid},
      {"--help -install", CommandLine::Invalid},
  };
  for (const auto& c : kCases) EXPECT_EQ(parseCommandLine(c.text), c.command) << '"' << c.text << '"';
}

TEST(CommandLineTest, DatabaseMessageLinesAreJoinedByLineFeeds) {
  const std::string text = databaseMessage();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this passage.
  EXPECT_EQ(text.rfind("Error when accessing the Database.\n\nThe Microsoft Data Access Components (MDAC) 2.5 or "
                       "greater must be\ninstalled on the computer. The MDAC 2.5 could be found on:\n\n",
                       0),
            0u);
  EXPECT_TRUE(text.ends_with("\n\nor on the Kestrova CD-ROM in the MDAC directory."));
}

// "-install" and "-uninstall" in the process, against the recording fake systemctl.
class ServiceCommandTest : public ::testing::Test {
 protected:
  ServiceCommandTest() {
    // The members are already built when this body runs, so unitDir and calls can be used here.
    // The folder must exist before an install, as a missing unit folder makes the command fail.
    fs::create_directories(unitDir);
    ::setenv("FAKE_SYSTEMCTL_LOG", calls.c_str(), 1);
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
  }
  // The environment outlives the fixture, so a verb set to fail here would otherwise still fail in
  // a later test of the same process.
  ~ServiceCommandTest() override {
    ::unsetenv("FAKE_SYSTEMCTL_LOG");
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
  }
  int install(bool showMessage) { return installCommand(s, sc, box, exe, showMessage); }
  int uninstall() { return uninstallCommand(s, sc, box); }
  std::string unitFile() const { return (unitDir / "kestrova.service").string(); }

  TempDir dir;   // the program folder
  TempDir work;  // unit folder and the fake's call log
  // Members are initialised in the order they are declared: work must stand before unitDir and
  // calls, clock before runner, and the two streams before box.
  fs::path unitDir = work.path() / "units";
  std::string calls = work.file("calls");
  std::string exe = testBinDir() + "/KestrovaSrv";
  SystemClock clock;
  RecordingEventLog log;
  Server s{clock, log, dir.path()};
  RealProcessRunner runner{clock};
  ServiceControl sc{runner, clock, testSourceDir() + "/tools/fake-systemctl", unitDir.string()};
  std::ostringstream out, err;
  MessageBoxes box{out, err};
};

TEST_F(ServiceCommandTest, InstallWritesTheUnitAndEnablesIt) {
  makeDatabase(dir);
  ASSERT_EQ(install(true), 0);
  EXPECT_EQ(out.str(), "Kestrova Service installed successfully.\n");
  EXPECT_EQ(err.str(), "");
  // The whole call log is compared, so an extra call fails the test as well: install enables the
  // service but does not start it.
  EXPECT_EQ(TempDir::readFile(calls), "daemon-reload\nenable kestrova.service\n");
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0], (RecordedEvent{EventType::Information, EventId::Notice, "The service was installed."}));

  const std::string unit = TempDir::readFile(unitFile());
  for (const std::string& line : std::vector<std::string>
       {"Type=simple", "ExecStart=\"" + exe + "\"", "WorkingDirectory=" + dir.path().string(),
        "Environment=\"KESTROVA_HOME=" + dir.path().string() + "\"", "Restart=on-failure", "User=" + ownerName(dir.path().string()).valueOr("?"),
        "WantedBy=multi-user.target"})
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << unit;

  // systemd's own check of the unit, where the tool is installed.
  const std::string analyze = findOnPath("systemd-analyze");
  // A result without a slash is taken as not found. The skip leaves the test at once, so this part
  // has to come after all the checks that need no tool.
  if (analyze.find('/') == std::string::npos) GTEST_SKIP() << "systemd-analyze is not installed";
  SpawnRequest verify{analyze, {"verify", unitFile()}, "", work.file("verify.out"), work.file("verify.err")};
  auto pid = runner.start(verify);
  ASSERT_TRUE(pid.ok());
  // The status is an optional inside a result, so both layers are checked before the double
  // dereference below.
  const auto status = waitForExit(runner, *pid, clock, 30000);
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ((*status)->code, 0) << TempDir::readFile(work.file("verify.err"));
  // Exit status 0 alone is not enough: a warning printed about the unit fails the test too.
  EXPECT_EQ(TempDir::readFile(work.file("verify.err")), "");
}

TEST_F(ServiceCommandTest, InstallWithoutMessageStillLogsTheEntry) {
  makeDatabase(dir);
  ASSERT_EQ(install(false), 0);
  // The flag silences the success message only; the log entry and the unit file are still made.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(log.withId(EventId::Notice).size(), 1u);
  EXPECT_TRUE(fs::exists(unitFile()));
}

// The expected hint says that KESTROVA_HOME is not set, so the variable is cleared first. The
// refusal comes before any effect: no unit file, no systemctl call and no log entry.
TEST_F(ServiceCommandTest, InstallRefusesWithoutADatabase) {
  ::unsetenv("KESTROVA_HOME");
  EXPECT_EQ(install(true), 1);
  const std::string home = dir.path().string();
  EXPECT_EQ(err.str(), "Kestrova.mdb does not exits.\nHint: the program folder " + home +
                           " (the folder of KestrovaSrv: KESTROVA_HOME is not set) holds no Kestrova.mdb. Make one "
                           "with \"KestrovaDb create " + home + "\", or set KESTROVA_HOME to the folder that holds it.\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(unitFile()));
  EXPECT_FALSE(fs::exists(calls)) << "systemctl was not called";
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(ServiceCommandTest, InstallWithAnUnreadableDatabaseShowsTheDatabaseMessage) {
  // The file exists, so this is not the refusal for a missing database: the failure shows another
  // message and, unlike that refusal, is logged.
  dir.write("Kestrova.mdb", "this is no database");
  EXPECT_EQ(install(true), 1);
  EXPECT_EQ(err.str(), databaseMessage() + "\n");
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].text.ends_with(" (Module: Form_Load)")) << log.entries[0].text;
  EXPECT_EQ(s.errors.InternalErrorCount, 0) << "the program start does not count its error";
  EXPECT_FALSE(fs::exists(unitFile()));
}

TEST_F(ServiceCommandTest, AFailedInstallSaysWhy) {
  struct Case {
    const char* name;
    const char* failing;     // verbs the fake systemctl fails
    bool unitFolderMissing;
    std::string reason;      // what follows "The Kestrova Service failed to install: "
  };
  const Case kCases[] = {
      {"enable refused", "enable", false,
       "[5] " + testSourceDir() + "/tools/fake-systemctl enable kestrova.service failed with exit status 5."},
      {"no unit folder", "", true,
       "[2] The unit folder " + (work.path() / "none").string() + ": No such file or directory"},
  };
  makeDatabase(dir);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ::setenv("FAKE_SYSTEMCTL_FAIL", c.failing, 1);
    // This folder is never created, so installing through this control fails at the unit folder.
    ServiceControl other{runner, clock, testSourceDir() + "/tools/fake-systemctl", (work.path() / "none").string()};
    // All cases share the fixture's streams and log, so what the case before left is cleared for
    // the exact comparisons below.
    out.str("");
    err.str("");
    log.entries.clear();
    EXPECT_EQ(installCommand(s, c.unitFolderMissing ? other : sc, box, exe, true), 1);
    EXPECT_EQ(err.str(), "The Kestrova Service failed to install: " + c.reason + "\n");
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(log.entries.size(), 1u);
    // The same reason reaches both places: the message puts a sentence before it, the log entry
    // the module name after it.
    EXPECT_EQ(log.entries[0].text, c.reason + " (Module: Form_Load)");
  }
}

TEST_F(ServiceCommandTest, UninstallStopsDisablesAndRemovesTheUnitWithoutADatabase) {
  makeDatabase(dir);
  ASSERT_EQ(install(false), 0);
  // With the database gone, uninstall has to work without one. Removing the call log as well
  // leaves only the calls of uninstall to compare.
  fs::remove(dir.path() / "Kestrova.mdb");
  fs::remove(calls);
  ::setenv("FAKE_SYSTEMCTL_FAIL", "stop", 1);  // a stop that fails does not keep the service
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(out.str(), "Kestrova Service uninstalled successfully.\n");
  EXPECT_EQ(TempDir::readFile(calls), "stop kestrova.service\ndisable kestrova.service\ndaemon-reload\n");
  EXPECT_FALSE(fs::exists(unitFile()));
  // The entry written by install comes first in the same log, so the last one is compared.
  EXPECT_EQ(log.entries.back(), (RecordedEvent{EventType::Information, EventId::Notice, "The service was uninstalled."}));
}

TEST_F(ServiceCommandTest, UninstallOfAServiceThatIsNotThereFails) {
  EXPECT_EQ(uninstall(), 1);
  // The message gives no reason here, unlike that of a failed install; the bracketed code goes to
  // the event log only.
  EXPECT_EQ(err.str(), "The Kestrova Service failed to uninstall.\n");
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text.rfind("[1060] ", 0), 0u) << log.entries[0].text;
}

}  // namespace
}  // namespace kestrova
