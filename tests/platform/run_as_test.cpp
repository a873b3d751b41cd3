#include "platform/run_as.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "tests/support/accounts.h"
#include "tests/support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Runs `checks` in a child process (credentials are the whole process's) and gives back what it
// returned: 0 for all right, else the number of the first check that failed.
int inChild(const std::function<int()>& checks) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(checks());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool opens(const std::string& path, int flags) {
  const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  return fd.valid();
}

// Whether a TCP socket binds a port below 1024 on 127.0.0.1 (a port in use counts: the right was there).
bool bindsLowPort() {
  const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(1001);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 || errno == EADDRINUSE;
}

class RunAsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives a folder to another account";
    ::chmod(dir_.path().c_str(), 0755);
    fs::create_directory(dir_.path() / "account");
    ASSERT_EQ(::chown((dir_.path() / "account").c_str(), kAccount, kAccount), 0);
    dir_.write("secret", "root's own");
    ::chmod(dir_.file("secret").c_str(), 0600);
  }
  TempDir dir_;
};

TEST_F(RunAsTest, TheAccountToActAsIsTheOwnerOfAFolderOfAnotherAccountOrOfItsNearestParent) {
  struct Case {
    const char* name;
    std::string folder;
    bool account;
  };
  const Case cases[] = {
      {"a folder of root's: root stays itself", dir_.path().string(), false},
      {"a folder of the account's", dir_.file("account"), true},
      {"a folder not made yet counts as its nearest parent", dir_.file("account/not/yet"), true},
      {"a folder not made yet under root's folder", dir_.file("not/yet"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto account = accountOfFolder(c.folder);
    ASSERT_TRUE(account.ok()) << account.error().description;
    ASSERT_EQ(account->has_value(), c.account);
    if (!c.account) continue;
    EXPECT_EQ((*account)->uid, kAccount);
    EXPECT_EQ((*account)->name, userNamed(kAccount));
    EXPECT_NE(std::ranges::find((*account)->groups, (*account)->gid), (*account)->groups.end());
  }
}

TEST_F(RunAsTest, BecomingTheAccountLeavesNoWayBackToRootAndKeepsTheLowPortsOnlyWhenAsked) {
  for (const LowPorts lowPorts : {LowPorts::Drop, LowPorts::Keep}) {
    SCOPED_TRACE(lowPorts == LowPorts::Keep ? "low ports kept" : "low ports dropped");
    EXPECT_EQ(inChild([&] {
                if (!actAsFolderOwner(dir_.file("account"), "KestrovaSrv", lowPorts).ok()) return 1;
                if (::getuid() != kAccount || ::geteuid() != kAccount || ::getegid() != ::getgid()) return 2;
                if (::setuid(0) == 0 || ::seteuid(0) == 0) return 3;
                if (opens(dir_.file("secret"), O_RDONLY)) return 4;
                if (bindsLowPort() != (lowPorts == LowPorts::Keep)) return 5;
                // What it makes in the account's folder is the account's.
                const Fd made(::open(dir_.file("account/made").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
                struct stat st{};
                if (!made.valid() || ::fstat(made.get(), &st) != 0 || st.st_uid != kAccount) return 6;
                return 0;
              }),
              0);
    fs::remove(dir_.file("account/made"));
  }
  // On root's own folder a root program stays root.
  EXPECT_EQ(inChild([&] { return actAsFolderOwner(dir_.path().string(), "VexaLog").ok() && ::geteuid() == 0 ? 0 : 1; }), 0);
}

TEST_F(RunAsTest, ActingAsTheAccountForAWhileTakesRootBackOnlyWithinAsRootAndAtItsEnd) {
  EXPECT_EQ(inChild([&] {
              auto acting = actingAsFolderOwner(dir_.file("account"));
              if (!acting.ok() || !*acting) return 1;
              if (::geteuid() != kAccount || ::getuid() != 0) return 2;
              if (opens(dir_.file("secret"), O_RDONLY)) return 3;
              {
                const AsRoot root;
                if (::geteuid() != 0 || !opens(dir_.file("secret"), O_RDONLY)) return 4;
                const AsRoot again;  // within root's scope: nothing more
                if (::geteuid() != 0) return 5;
              }
              if (::geteuid() != kAccount || opens(dir_.file("secret"), O_RDONLY)) return 6;
              acting->reset();
              if (::geteuid() != 0 || ::getegid() != 0 || !opens(dir_.file("secret"), O_RDONLY)) return 7;
              return 0;
            }),
            0);
  // Outside such a process AsRoot changes nothing: root stays root, and an account stays itself.
  EXPECT_EQ(inChild([&] {
              { const AsRoot root; }
              if (::geteuid() != 0) return 1;
              if (!actAsFolderOwner(dir_.file("account"), "x").ok()) return 2;
              const AsRoot root;
              return ::geteuid() == kAccount ? 0 : 3;
            }),
            0);
}

TEST_F(RunAsTest, OnlyAPathThatRootAloneMayChangeIsRootsAlone) {
  fs::create_directories(dir_.path() / "root/programs");
  fs::create_directories(dir_.path() / "account/roots");
  fs::create_directories(dir_.path() / "group");
  ::chmod(dir_.file("group").c_str(), 0775);
  fs::create_directories(dir_.path() / "sticky/programs");
  ::chmod(dir_.file("sticky").c_str(), 01777);
  fs::create_directory_symlink(dir_.path() / "account", dir_.path() / "root/link");
  struct Case {
    const char* name;
    std::string path;
    std::string why;  // empty: root's alone
  };
  const Case cases[] = {
      {"root's folders all the way up", dir_.file("root/programs"), ""},
      {"a folder of the account's", dir_.file("account"), dir_.file("account") + " belongs to " + userNamed(kAccount)},
      {"root's folder within the account's", dir_.file("account/roots"),
       dir_.file("account") + " belongs to " + userNamed(kAccount)},
      {"a folder its group may write", dir_.file("group"), dir_.file("group") + " may be written by its group"},
      {"root's entry of a sticky folder", dir_.file("sticky/programs"), ""},
      {"root's link to the account's folder", dir_.file("root/link"),
       dir_.file("account") + " belongs to " + userNamed(kAccount)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notRootsAlone(c.path).value_or(""), c.why);
  }
}

TEST(ThisCommandTest, QuotesWhatAShellWouldReadOtherwise) {
  const char* argv[] = {"VexaLog", "--priority", "1 - Critical", "--message", "it's down", "--node", "r1"};
  const std::string command = thisCommand(7, argv);
  EXPECT_TRUE(command.ends_with(" --priority '1 - Critical' --message 'it'\\''s down' --node r1")) << command;
}

}  // namespace
}  // namespace kestrova
