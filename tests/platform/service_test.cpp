/*
 * Tests service control without a real service manager, along with the state mapping, the unit
 * text and the instance lock. The control tests run a fake systemctl program that learns from
 * environment variables where to log its calls, where to find the unit's state and which verbs
 * must fail. A test writes the state file, calls an operation, then compares the returned number
 * and the logged command lines. The lock tests take real locks in temporary folders.
 */
#include "platform/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

TEST(ServiceStateTest, SystemdStatesMapOntoTheDesignsNumbers) {
  struct Case {
    const char* load;
    const char* active;
    const char* sub;
    int state;
  };
  // The load state is what separates the inactive/dead rows: not-found and masked give 0, loaded
  // gives 1. A failed unit counts as stopped and a reloading one as running.
  const Case kCases[] = {
      {"not-found", "inactive", "dead", 0},     // not installed
      {"masked", "inactive", "dead", 0},
      {"loaded", "inactive", "dead", 1},        // stopped
      {"loaded", "failed", "failed", 1},
      {"loaded", "activating", "start", 2},     // start pending
      {"loaded", "activating", "auto-restart", 2},
      {"loaded", "deactivating", "stop-sigterm", 3},
      {"loaded", "active", "running", 4},       // running
      {"loaded", "reloading", "reload", 4},
      {"loaded", "", "", 0},                    // an answer without a state
  };
  for (const auto& c : kCases)
    EXPECT_EQ(static_cast<int>(stateFromSystemd(c.load, c.active, c.sub)), c.state)
        << c.load << "/" << c.active << "/" << c.sub;
}

TEST(ServiceUnitTest, UnitTextQuotesWhatSystemdWouldExpand) {
  const auto text = unitFileText({"/opt/k 100%/KestrovaSrv$x", "/opt/k 100%", "ops"});
  ASSERT_TRUE(text.ok());
  // The newlines at both ends of the searched text pin the whole line, so an extra or missing
  // quote fails too. Both % and $ are doubled because systemd expands specifiers and variables in
  // ExecStart.
  EXPECT_NE(text->find("\nExecStart=\"/opt/k 100%%/KestrovaSrv$$x\"\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nWorkingDirectory=/opt/k 100%%\n"), std::string::npos);
  EXPECT_NE(text->find("\nEnvironment=\"KESTROVA_HOME=/opt/k 100%%\"\n"), std::string::npos);
  EXPECT_NE(text->find("\nUser=ops\n"), std::string::npos);
  EXPECT_NE(text->find("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos) << "the low ports as any user";

  // A newline inside the path would end the ExecStart line and start a directive of its own, so
  // the text is refused rather than quoted.
  EXPECT_FALSE(unitFileText({"/opt/k/KestrovaSrv\nExecStartPre=/bin/evil", "/opt/k", "ops"}).ok());
  EXPECT_FALSE(unitFileText({"KestrovaSrv", "/opt/k", "ops"}).ok()) << "relative paths are refused";
}

// The five operations against the recording fake systemctl.
class ServiceControlTest : public ::testing::Test {
 protected:
  ServiceControlTest() {
    ::setenv("FAKE_SYSTEMCTL_LOG", calls.c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATE", stateFile.c_str(), 1);
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
  }
  // The environment belongs to the process and outlives the fixture, so the variables are cleared
  // for whatever test runs next.
  ~ServiceControlTest() override {
    ::unsetenv("FAKE_SYSTEMCTL_LOG");
    ::unsetenv("FAKE_SYSTEMCTL_STATE");
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
  }
  // Writes the file that FAKE_SYSTEMCTL_STATE names. A test that never calls this has no such
  // file, and the fake then answers as for a unit that is not installed.
  void state(const std::string& load, const std::string& active, const std::string& sub) {
    dir.write("state", "LoadState=" + load + "\nActiveState=" + active + "\nSubState=" + sub + "\n");
  }

  // Members are initialised in this order: the two paths and sc need dir, runner needs clock, and
  // sc needs both runner and clock.
  TempDir dir;
  std::string calls = dir.file("calls");
  std::string stateFile = dir.file("state");
  SystemClock clock;
  RealProcessRunner runner{clock};
  ServiceControl sc{runner, clock, testSourceDir() + "/tools/fake-systemctl", dir.path().string()};
};

TEST_F(ServiceControlTest, QueryAndInstalledReadTheShowAnswer) {
  EXPECT_EQ(SvcQueryState(sc), 0);
  EXPECT_EQ(SvcIsInstalled(sc), kErrServiceDoesNotExist);
  state("loaded", "active", "running");
  EXPECT_EQ(SvcQueryState(sc), 4);
  EXPECT_EQ(SvcIsInstalled(sc), 0);
  // The log grows over all four calls. Each function costs one show, and the installed check asks
  // for LoadState alone.
  EXPECT_EQ(dir.read("calls"),
            "show -p LoadState,ActiveState,SubState kestrova.service\nshow -p LoadState kestrova.service\n"
            "show -p LoadState,ActiveState,SubState kestrova.service\nshow -p LoadState kestrova.service\n");
  ::setenv("FAKE_SYSTEMCTL_FAIL", "show", 1);
  // The state query has no way to report an error, so a failed show looks like a missing unit;
  // only SvcIsInstalled tells the two apart.
  EXPECT_EQ(SvcQueryState(sc), 0) << "a manager that cannot be asked";
  EXPECT_EQ(SvcIsInstalled(sc), 5);
}

// A service that ended in failure is stopped as its state says, and why it failed is read beside it:
// systemd's Result, in one show call.
TEST_F(ServiceControlTest, StatusTellsAFailedServiceFromAStoppedOne) {
  struct Case {
    const char* name;
    std::string answer;  // what show answers; none: a unit that is not there
    ServiceStatus status;
  };
  // Result counts only while ActiveState is failed: the running row still carries exit-code, yet
  // expects an empty reason. A failed unit without a Result line falls back to the word failed.
  const Case cases[] = {
      {"not installed", "", {ServiceState::Unknown, ""}},
      {"stopped on purpose", "LoadState=loaded\nActiveState=inactive\nSubState=dead\nResult=success\n",
       {ServiceState::Stopped, ""}},
      {"ended with an error", "LoadState=loaded\nActiveState=failed\nSubState=failed\nResult=exit-code\n",
       {ServiceState::Stopped, "exit-code"}},
      {"restarted too often", "LoadState=loaded\nActiveState=failed\nSubState=failed\nResult=start-limit-hit\n",
       {ServiceState::Stopped, "start-limit-hit"}},
      {"failed without a reason named", "LoadState=loaded\nActiveState=failed\nSubState=failed\n",
       {ServiceState::Stopped, "failed"}},
      {"running after an earlier failure", "LoadState=loaded\nActiveState=active\nSubState=running\nResult=exit-code\n",
       {ServiceState::Running, ""}},
      {"restarting after a failure", "LoadState=loaded\nActiveState=activating\nSubState=auto-restart\nResult=exit-code\n",
       {ServiceState::StartPending, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a row could read the previous row's answer, and the log, which is appended to,
    // would hold more than this row's call.
    std::filesystem::remove(stateFile);
    std::filesystem::remove(calls);
    if (!c.answer.empty()) dir.write("state", c.answer);
    EXPECT_EQ(SvcQueryStatus(sc), c.status);
    // Must come before SvcQueryState, which logs a show call of its own.
    EXPECT_EQ(dir.read("calls"), "show -p LoadState,ActiveState,SubState,Result kestrova.service\n");
    EXPECT_EQ(SvcQueryState(sc), static_cast<int>(c.status.state)) << "the state as the other programs read it";
  }
  ::setenv("FAKE_SYSTEMCTL_FAIL", "show", 1);
  EXPECT_EQ(SvcQueryStatus(sc), ServiceStatus{}) << "a manager that cannot be asked";
}

TEST_F(ServiceControlTest, StartAndStopAreRequestsThatDoNotWait) {
  EXPECT_EQ(SvcStart(sc), 0);
  EXPECT_EQ(SvcStop(sc), 0);
  // With --no-block systemctl queues the job and returns, so 0 means the request was accepted, not
  // that the service has started or stopped.
  EXPECT_EQ(dir.read("calls"), "start --no-block kestrova.service\nstop --no-block kestrova.service\n");
  ::setenv("FAKE_SYSTEMCTL_FAIL", "start stop", 1);
  EXPECT_EQ(SvcStart(sc), 5);
  EXPECT_EQ(SvcStop(sc), 5);
}

TEST_F(ServiceControlTest, MissingSystemctlIsAnErrorNumber) {
  ServiceControl none{runner, clock, dir.file("no-such-systemctl"), dir.path().string()};
  EXPECT_EQ(SvcQueryState(none), 0);
  // A program that cannot be started gives its errno, unlike the 5 of a systemctl that ran and
  // failed.
  EXPECT_EQ(SvcStart(none), ENOENT);
}

TEST_F(ServiceControlTest, UninstallRemovesTheUnitWhateverTheStopAnswers) {
  dir.write("kestrova.service", "[Service]\n");
  ::setenv("FAKE_SYSTEMCTL_FAIL", "stop", 1);
  EXPECT_EQ(SvcUninstall(sc), 0);
  // This stop has no --no-block, so it waits for the service to end. Its failure does not keep
  // disable and daemon-reload from running.
  EXPECT_EQ(dir.read("calls"), "stop kestrova.service\ndisable kestrova.service\ndaemon-reload\n");
  // The unit file went with the first call, so a second uninstall finds nothing to remove.
  EXPECT_EQ(SvcUninstall(sc), kErrServiceDoesNotExist);
}

TEST(InstanceLockTest, OneHolderPerLockFile) {
  TempDir dir;
  auto first = lockInstance(dir.file("KestrovaSrv.lock"));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->valid());
  auto second = lockInstance(dir.file("KestrovaSrv.lock"));
  // A lock held elsewhere is not an error: the result is ok but its handle is invalid. A failed
  // result means the path could not be opened, as with the missing folder below.
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->valid());
  first->reset();
  auto third = lockInstance(dir.file("KestrovaSrv.lock"));
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->valid()) << "free again once the holder has gone";
  EXPECT_FALSE(lockInstance(dir.file("no/such/folder/x.lock")).ok());
}

TEST(InstanceLockTest, AFolderIsLockedItselfAndNoFileIsMade) {
  TempDir dir;
  auto first = lockInstance(dir.path().string());
  ASSERT_TRUE(first.ok()) << first.error().description;
  EXPECT_TRUE(first->valid());
  auto second = lockInstance(dir.path().string());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->valid());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The program folder as the installation may name it, through a link of its own: the same folder.
  TempDir above;
  std::filesystem::create_directory_symlink(dir.path(), above.path() / "kestrova");
  auto throughLink = lockInstance(above.file("kestrova"));
  ASSERT_TRUE(throughLink.ok()) << throughLink.error().description;
  EXPECT_FALSE(throughLink->valid()) << "held already, through its own name";
  // Only a lock file, where a link in the folder may name a folder elsewhere: refused.
  std::filesystem::create_directory_symlink(above.path(), dir.path() / "Kestrova.lock");
  // Nobody holds the folder the link leads to, so the refusal comes from the link itself, and as
  // an error rather than an invalid handle.
  auto linked = lockInstance(dir.file("Kestrova.lock"), InstanceLock::File);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().description, "open " + dir.file("Kestrova.lock") + ": a symbolic link, not a lock file");
}

}  // namespace
}  // namespace kestrova
