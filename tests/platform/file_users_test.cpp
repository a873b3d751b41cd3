/*
 * Checks how processes using given files are found and described, in two ways. The first test
 * starts a real process holding a file open and polls until the lookup reports it. The second
 * builds a small imitation of the proc tree, so that lock rows, process names and states are fixed
 * in advance and no real process is needed.
 */
#include "platform/file_users.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/file_holder.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(FileUsersTest, AProcessWithTheFileOpenIsNamedAndOthersAreNot) {
  TempDir dir;
  dir.write("Kestrova.mdb", "x");
  dir.write("other", "y");
  SystemClock clock;
  RealProcessRunner runner(clock);
  // fd 3 stays open in sleep, which the shell becomes.
  const auto pid = testing::startFileHolder(runner, dir.file("Kestrova.mdb"));
  ASSERT_TRUE(pid.ok()) << pid.error().description;

  const std::vector<FileUser> expected{{*pid, "sleep"}};
  std::vector<FileUser> found;
  // Polled because the shell needs time to open the file and become sleep; until then the list may
  // be empty or carry another name.
  EXPECT_TRUE(waitUntil(
      [&] {
        found = processesUsing({dir.file("missing"), dir.file("Kestrova.mdb")}).valueOr({});
        return found == expected;
      },
      kWaitLimit))
      << describeProcesses(found);
  EXPECT_EQ(describeProcesses(expected), "sleep (process " + std::to_string(*pid) + ")");

  // The fallback entry makes a failed lookup differ from the expected empty list.
  EXPECT_EQ(processesUsing({dir.file("other")}).valueOr({{0, "error"}}), std::vector<FileUser>{});
  EXPECT_EQ(processesUsing({dir.file("missing")}).valueOr({{0, "error"}}), std::vector<FileUser>{});
  std::ifstream mine(dir.file("other"));  // this process's own use does not count
  EXPECT_EQ(processesUsing({dir.file("other")}).valueOr({{0, "error"}}), std::vector<FileUser>{});
  runner.kill(*pid);
}

TEST(FileUsersTest, LockHoldersOfEveryUserAreFoundThroughTheLockList) {
  TempDir dir, proc;
  dir.write("Kestrova.lock", "");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("Kestrova.lock").c_str(), &st), 0);
  char id[64];
  // Same form as the lock list: device numbers in hex, inode in decimal, so major 8, minor 1,
  // inode 1234 gives "08:01:1234".
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
  const std::string lock(id);
  // Row 2 names another inode, row 3 has no process id (-1), row 4 is a waiter that still counts,
  // and the last row must be skipped without failing the call.
  proc.write("locks", "1: FLOCK  ADVISORY  WRITE 4711 " + lock + " 0 EOF\n"
                      "2: POSIX  ADVISORY  READ 4712 00:00:1 0 EOF\n"
                      "3: OFDLCK ADVISORY  WRITE -1 " + lock + " 0 EOF\n"
                      "4: -> FLOCK  ADVISORY  WRITE 4713 " + lock + " 0 EOF\n"
                      "garbage\n");
  for (const char* pid : {"4711", "4712", "4713"}) fs::create_directories(proc.path() / pid);
  fs::create_symlink("/opt/kestrova/Kestrova (deleted)", proc.path() / "4711" / "exe");
  proc.write("4713/comm", "KestrovaSrv\n");  // another user's: only its name can be read
  // The state follows the process name's last ")": 4711 is stopped (Ctrl+Z), 4713 sleeps under a name
  // that looks like a stopped state.
  proc.write("4711/stat", "4711 (Kestrova) T 1 4711 4711 34817 4711 1077936128 0 0\n");
  proc.write("4713/stat", "4713 (x) T (y) S 1 4713 4713 0 -1 4194560 0 0\n");

  const auto found = processesUsing({dir.file("Kestrova.lock")}, proc.path().string());
  ASSERT_TRUE(found.ok()) << found.error().description;
  EXPECT_EQ(*found, (std::vector<FileUser>{{4711, "Kestrova", true}, {4713, "KestrovaSrv", false}}));
  // An unreadable process tree is an error, whereas a missing file just has no users.
  EXPECT_FALSE(processesUsing({dir.file("Kestrova.lock")}, "/no/such/proc").ok());
}

}  // namespace
}  // namespace kestrova
