#include "platform/run_as.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "tests/support/accounts.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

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

// Runs `says` in a child process as the user `uid` (its group of the same number, no other groups) and
// gives back the text it returned ("child failed" when the child could not become that user).
std::string childAs(uid_t uid, const std::function<std::string()>& says) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string text = ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                                     ::setresuid(uid, uid, uid) == 0
                                 ? says()
                                 : "child failed";
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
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

// Root holds root's rights in one thread (AsRoot) while another thread keeps making and opening files in
// the account's folder: that thread stays the account throughout, and every file it makes is the
// account's. The worker thread is there before the process begins to act as the account (which takes
// every thread along), and once that ends for the main thread the worker stays the account; a second
// start of acting as the account is then refused, not a failure of the whole process.
TEST_F(RunAsTest, AThreadThatWorksWhileAnotherHoldsRootStaysTheAccount) {
  EXPECT_EQ(inChild([&] {
              std::atomic<bool> go{false}, stop{false}, rootHeld{false};
              std::atomic<int> madeWhileRoot{0}, wrong{0};
              std::thread worker([&] {
                while (!go) std::this_thread::yield();
                for (long i = 0; !stop; ++i) {
                  const bool held = rootHeld;
                  const std::string path = dir_.file("account/made-" + std::to_string(i));
                  const Fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
                  struct stat st{};
                  if (!made.valid() || ::fstat(made.get(), &st) != 0 || st.st_uid != kAccount) ++wrong;
                  if (::geteuid() != kAccount || opens(dir_.file("secret"), O_RDONLY)) ++wrong;
                  ::unlink(path.c_str());
                  if (held) ++madeWhileRoot;
                }
              });
              const auto finish = [&](int code) {
                stop = go = true;
                worker.join();
                return code;
              };
              auto acting = actingAsFolderOwner(dir_.file("account"));
              if (!acting.ok() || !*acting) return finish(1);
              go = true;
              // Each round waits until the worker has made files while root is held here.
              const auto workerMakes = [&] {
                const int target = madeWhileRoot + 3;
                return waitUntil([&] { return madeWhileRoot >= target || wrong > 0; }, kWaitLimit);
              };
              for (int round = 0; round < 20; ++round) {
                const AsRoot root;
                if (::geteuid() != 0 || !opens(dir_.file("secret"), O_RDONLY)) return finish(2);
                rootHeld = true;
                const bool made = workerMakes();
                rootHeld = false;
                if (!made) return finish(3);
              }
              // The end gives root back to this thread alone.
              acting->reset();
              if (::geteuid() != 0 || !opens(dir_.file("secret"), O_RDONLY)) return finish(4);
              rootHeld = true;
              if (!workerMakes()) return finish(5);
              if (ActingAs::begin(accountOf(kAccount, kAccount)).ok()) return finish(6);
              return finish(wrong == 0 ? 0 : 7);
            }),
            0);
}

// A program that another user runs on a folder it may not enter (an installation's data folder, mode
// 0750) is told whose it is and whom to run it as; a folder it may enter, or one not made yet below
// such a folder, is no refusal.
TEST_F(RunAsTest, AUserWhomAFolderShutsOutIsToldWhomToRunTheProgramAs) {
  for (const char* name : {"closed", "rootsClosed"}) fs::create_directory(dir_.path() / name);
  ASSERT_EQ(::chown(dir_.file("closed").c_str(), kAccount, kAccount), 0);
  ::chmod(dir_.file("closed").c_str(), 0750);
  ::chmod(dir_.file("rootsClosed").c_str(), 0700);
  const std::string account = userNamed(kAccount), group = groupNamed(kAccount), other = userNamed(kOtherUser);
  const std::string command = "/opt/kestrova/VexaLog -p 1 -m 'fan failed'";
  const std::string shutOut = other + " may not enter the folder " + dir_.file("closed") + ", which belongs to " +
                              account + " (mode 0750, group " + group + ")";
  const std::string runAs = ": run this program as " + account + " or as root (as root: setsid -w runuser -u " +
                            account + " -- " + command + " </dev/null)";
  struct Case {
    const char* name;
    std::string folder;
    std::string said;  // empty: no refusal
  };
  const Case cases[] = {
      {"the account's folder it may enter", dir_.file("account"), ""},
      {"a folder not made yet where it may go", dir_.file("account/not/yet"), ""},
      {"the account's folder of mode 0750", dir_.file("closed"), shutOut + runAs},
      {"a folder within it", dir_.file("closed/data"), shutOut + ", and so not " + dir_.file("closed/data") + runAs},
      {"root's folder of mode 0700", dir_.file("rootsClosed"),
       other + " may not enter the folder " + dir_.file("rootsClosed") + ", which belongs to root (mode 0700, group " +
           groupNamed(0) + "): run this program as root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool acting : {false, true}) {
      const std::string said = childAs(kOtherUser, [&] {
        const Result<void> may = acting ? actAsFolderOwner(c.folder, command) : mayEnterFolder(c.folder, command);
        return may.ok() ? std::string() : may.error().description;
      });
      EXPECT_EQ(said, c.said) << (acting ? "actAsFolderOwner" : "mayEnterFolder");
    }
  }
  // Root is never refused.
  EXPECT_TRUE(mayEnterFolder(dir_.file("closed/data"), command).ok());
}

// The account the system's look-up gives (name, primary group, groups), and the command root types to
// run as it: for a uid that no name service knows, which runuser cannot take, setpriv with the numbers.
// The command is run through a shell as printed, and runs as the account.
TEST_F(RunAsTest, TheCommandToRunAsAnAccountIsOneAShellRuns) {
  uid_t unknown = 4000000;
  while (::getpwuid(unknown) != nullptr && unknown < 4001000) ++unknown;
  ASSERT_EQ(::getpwuid(unknown), nullptr) << "no uid unknown to the name services near 4000000";
  const gid_t unknownsGroup = 4000123;
  struct Case {
    const char* name;
    uid_t uid;
    gid_t fallbackGid;
    std::string accountName;
    gid_t gid;
    std::string commandStart;
  };
  const passwd* nobody = ::getpwuid(kAccount);
  ASSERT_NE(nobody, nullptr);
  const std::string account = nobody->pw_name;
  const gid_t accountGid = nobody->pw_gid;
  const Case cases[] = {
      {"an account the name services know", kAccount, 4000999, account, accountGid, "setsid -w runuser -u " + account + " -- "},
      {"a uid no name service knows", unknown, unknownsGroup, "uid " + std::to_string(unknown), unknownsGroup,
       "setsid -w setpriv --reuid=" + std::to_string(unknown) + " --regid=" + std::to_string(unknownsGroup) +
           " --clear-groups -- "},
  };
  const std::string shows = "/bin/sh -c 'echo \"$(id -u) $(id -g) $(id -G)\"'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Account a = accountOf(c.uid, c.fallbackGid);
    EXPECT_EQ(a.name, c.accountName);
    EXPECT_EQ(a.gid, c.gid);
    ASSERT_FALSE(a.groups.empty());
    EXPECT_EQ(a.groups.front(), c.gid);
    const std::string command = commandAs(a, shows);
    EXPECT_EQ(command, c.commandStart + shows + " </dev/null");
    TempDir out;
    const ProgramRun run = runProgram("/bin/sh", {"-c", command}, {}, out.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The ids the command ran with are the account's, its groups those the look-up gave.
    std::istringstream said(run.out);
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(said >> uid >> gid) << run.out;
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(gid, c.gid);
    std::vector<gid_t> shown, looked = a.groups;
    for (gid_t g; said >> g;) shown.push_back(g);
    for (auto* list : {&shown, &looked}) {
      std::ranges::sort(*list);
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    EXPECT_EQ(shown, looked) << run.out;
  }
  EXPECT_EQ(groupNameOf(unknownsGroup), "gid " + std::to_string(unknownsGroup));
  EXPECT_EQ(groupNameOf(0), groupNamed(0));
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
