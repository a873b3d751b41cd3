// VexaLog run as a user runs it: a separate program, its exit status and messages, the line it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "db/create.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "support/accounts.h"
#include "support/planted_entries.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

class VexaLogTest : public ::testing::Test {
 protected:
  // A program folder: one that holds the database.
  void SetUp() override {
    const auto made = createDatabase(home.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
  }
  ProgramRun vexaLog(std::vector<std::string> args, std::vector<std::string> env = {"KESTROVA_HOME="}) {
    return runProgram(vexaLogPath(), args, env, out.path().string());
  }
  TempDir home, out;
};

TEST_F(VexaLogTest, AppendsOneWholeLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<std::string> base{"--date", "2024-03-15 10:00:00", "--node", "router7", "--message", "Link down"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), base.begin(), base.end());
    return more;
  };
  const Case cases[] = {
      {"the full priority text", with({"--priority", "2 - Major"}), "2 - Major"},
      {"the digit as shorthand", with({"-p", "4"}), "4 - Warning"},
      {"the word alone, any case", with({"--priority=critical"}), "1 - Critical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.path() / "Event.log");
    auto args = c.args;
    args.insert(args.end(), {"--home", home.path().string()});
    const auto run = vexaLog(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(home.read("Event.log"), "2024-03-15 10:00:00\t" + c.line + "\trouter7\tLink down\r\n");
  }
}

TEST_F(VexaLogTest, TextsAreMadeSafeForTheLine) {
  const auto run = vexaLog({"--home", home.path().string(), "-p", "5", "-n", "a\tb\x01", "-m", "one\ntwo\r\nthree\tfour",
                            "-d", "2024-03-15 10:00:00"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(home.read("Event.log"), "2024-03-15 10:00:00\t5 - Normal\ta b \tone>>two>>three four\r\n");
}

TEST_F(VexaLogTest, DateDefaultsToNowAndHomeToTheEnvironment) {
  const auto run = vexaLog({"-p", "3", "-n", "", "-m", "hello"}, {"KESTROVA_HOME=" + home.path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::regex_match(home.read("Event.log"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t3 - Minor\t\thello\r\n)")))
      << home.read("Event.log");
}

TEST_F(VexaLogTest, SecondRunAppends) {
  const std::vector<std::string> args{"--home", home.path().string(), "-p", "1", "-n", "n", "-m", "m", "-d",
                                      "2024-03-15 10:00:00"};
  ASSERT_EQ(vexaLog(args).exitCode, 0);
  ASSERT_EQ(vexaLog(args).exitCode, 0);
  EXPECT_EQ(home.read("Event.log"),
            "2024-03-15 10:00:00\t1 - Critical\tn\tm\r\n2024-03-15 10:00:00\t1 - Critical\tn\tm\r\n");
}

TEST_F(VexaLogTest, BadInputIsRefusedWithAClearMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // part of what it prints on its error output
  };
  const std::string h = home.path().string();
  const Case cases[] = {
      {"no arguments", {}, 2, "--priority is missing"},
      {"unknown option", {"--colour", "red"}, 2, "unknown argument \"--colour\""},
      {"option without its value", {"-p", "1", "-n", "x", "-m"}, 2, "option -m needs a value"},
      {"priority outside the five", {"--home", h, "-p", "6", "-n", "x", "-m", "y"}, 2, "priority \"6\" is none of"},
      {"priority text misspelt", {"--home", h, "-p", "2 - Majr", "-n", "x", "-m", "y"}, 2, "is none of"},
      {"missing node", {"--home", h, "-p", "1", "-m", "y"}, 2, "--node is missing"},
      {"missing message", {"--home", h, "-p", "1", "-n", "x"}, 2, "--message is missing"},
      {"empty message", {"--home", h, "-p", "1", "-n", "x", "-m", "  "}, 2, "the message is empty"},
      {"date in another format", {"--home", h, "-p", "1", "-n", "x", "-m", "y", "-d", "15.03.2024 10:00"}, 2,
       "is not a date and time \"YYYY-MM-DD HH:MM:SS\""},
      {"date that does not exist", {"--home", h, "-p", "1", "-n", "x", "-m", "y", "-d", "2023-02-29 10:00:00"}, 2,
       "is not a date and time"},
      {"an option twice", {"--home", h, "-p", "1", "-p", "2", "-n", "x", "-m", "y"}, 2, "--priority is given twice"},
      {"program folder that does not exist", {"--home", h + "/missing", "-p", "1", "-n", "x", "-m", "y"}, 1,
       "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = vexaLog(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("VexaLog: ")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Event.log"));
  }
}

// A folder without Kestrova.mdb is no program folder: no server reads a line there (a server's start
// deletes a waiting drop file all the same), so VexaLog writes none, says which folder it used and why
// it took that one, and fails. Only a folder with the database gets the line. The folder of VexaLog
// itself is a copy of the program in a folder of the test's own, so nothing lands beside the build.
TEST_F(VexaLogTest, WritesOnlyIntoAFolderWithADatabase) {
  TempDir beside, bare;
  const std::string copy = beside.file("VexaLog");
  std::filesystem::copy_file(vexaLogPath(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::vector<std::string> line{"-p", "2", "-n", "router7", "-m", "Link down", "-d", "2024-03-15 10:00:00"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), line.begin(), line.end());
    return more;
  };
  const std::string h = home.path().string(), b = bare.path().string(), own = beside.path().string();
  const std::string pointer = "Give the program folder that holds Kestrova.mdb with --home DIR or KESTROVA_HOME.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string err;     // the whole standard error
    std::string folder;  // where Event.log is written, or (on a refusal) must not be
  };
  const Case cases[] = {
      {"neither --home nor KESTROVA_HOME: the folder of VexaLog, without a database", with({}), {"KESTROVA_HOME="}, 1,
       "VexaLog: no database Kestrova.mdb in the folder " + own +
           " (the folder of VexaLog, as neither --home nor KESTROVA_HOME is given): no server reads a line there, "
           "so none was written.\n" + pointer,
       own},
      {"--home naming a folder without a database", with({"--home", b}), {"KESTROVA_HOME=" + h}, 1,
       "VexaLog: no database Kestrova.mdb in the folder " + b +
           " (given with --home): no server reads a line there, so none was written.\n" + pointer,
       b},
      {"KESTROVA_HOME naming a folder without a database", with({}), {"KESTROVA_HOME=" + b}, 1,
       "VexaLog: no database Kestrova.mdb in the folder " + b +
           " (from KESTROVA_HOME): no server reads a line there, so none was written.\n" + pointer,
       b},
      {"--home naming a folder that does not exist", with({"--home", b + "/missing"}), {"KESTROVA_HOME=" + h}, 1,
       "VexaLog: the program folder \"" + b + "/missing\" (given with --home) does not exist.\n" + pointer,
       b + "/missing"},
      {"KESTROVA_HOME naming a folder that does not exist", with({}), {"KESTROVA_HOME=" + b + "/missing"}, 1,
       "VexaLog: the program folder \"" + b + "/missing\" (from KESTROVA_HOME) does not exist.\n" + pointer,
       b + "/missing"},
      {"--home naming the program folder", with({"--home", h}), {"KESTROVA_HOME="}, 0, "", h},
      {"KESTROVA_HOME naming the program folder", with({}), {"KESTROVA_HOME=" + h}, 0, "", h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.path() / "Event.log");
    const ProgramRun run = runProgram(copy, c.args, c.env, out.path().string());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    const std::filesystem::path written = std::filesystem::path(c.folder) / "Event.log";
    if (c.exitCode == 0) {
      EXPECT_EQ(TempDir::readFile(written.string()), "2024-03-15 10:00:00\t2 - Major\trouter7\tLink down\r\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(written)) << "a line where no server reads it";
    }
  }
  EXPECT_EQ(std::filesystem::directory_iterator(bare.path()), std::filesystem::directory_iterator())
      << "nothing made in a folder without a database";
}

// A lock that another program keeps past VexaLog's patience is named, with the time waited, and no line
// is written.
TEST_F(VexaLogTest, ALockHeldPastItsPatienceIsNamed) {
  const auto held = FileLock::acquire((home.path() / "Event.log.lock").string());
  ASSERT_TRUE(held.ok()) << held.error().description;
  const auto run = vexaLog({"--home", home.path().string(), "-p", "1", "-n", "router7", "-m", "fan failed"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "VexaLog: cannot write " + home.file("Event.log") +
                         ": another program holds Event.log.lock (waited 10 s)\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Event.log"));
}

// A link that the service's account put in the place of Event.log.lock (to a root-only file, to nothing)
// is never opened or locked through: VexaLog, run by root in a folder of its own or of the account,
// writes no line and names it. (Every other kind of entry the shared lock refuses alike:
// tests/platform/folder_files_test.cpp.)
TEST_F(VexaLogTest, ALockFileThatIsNoRegularFileIsRefusedByName) {
  for (const PlantedBy by : plantersHere()) {
    for (const PlantedEntry& plant : std::span(kInPlaceOfAFile).first(2)) {
      SCOPED_TRACE(std::string(describe(by)) + ": Event.log.lock is " + plant.name);
      TempDir folder;
      ASSERT_TRUE(createDatabase(folder.path()).ok());
      const OutsideFolder outside;
      plant.make(folder.path() / "Event.log.lock", outside.path());
      ASSERT_TRUE(givePlanted(folder.path(), by));
      const auto run = runProgram(vexaLogPath(), {"--home", folder.path().string(), "-p", "1", "-n", "router7", "-m", "fan"},
                                  {"KESTROVA_HOME="}, out.path().string());
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "VexaLog: cannot write " + folder.file("Event.log") + ": open " + folder.file("Event.log.lock") +
                             ": " + plant.kind + ", not a lock file\n");
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "Event.log")) << "no line written";
      EXPECT_TRUE(outside.untouched());
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(throughTheLink(outside.path()))));
    }
  }
}

TEST_F(VexaLogTest, HelpPrintsTheUsage) {
  const auto run = vexaLog({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.starts_with("Usage: VexaLog --priority")) << run.out;
  EXPECT_NE(run.out.find("--home DIR"), std::string::npos);
  EXPECT_NE(run.out.find("the folder data beside VexaLog"), std::string::npos) << "an installation's default: " << run.out;
}

// ---- On an installation: a program folder of the service's account ----

// Whether the user `uid` (with its group of the same number) may read, and with `run` run, `path`.
bool reachableBy(uid_t uid, const std::string& path, bool run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                    ::setresuid(uid, uid, uid) == 0 && ::access(path.c_str(), run ? R_OK | X_OK : R_OK) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The run of `args` as the user `uid` (its group of the same number, no other groups), as
// `setpriv --reuid --regid --clear-groups` starts it.
std::vector<std::string> asUser(uid_t uid, std::vector<std::string> args) {
  args.insert(args.begin(), {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups"});
  return args;
}

// A program folder as scripts/install.sh makes it: the database made by root, then the folder (mode
// 0755) and everything in it given to the service's account. Root runs the tests in CI; the account
// runs the programs through setpriv. The programs and the leak checker's suppressions are taken from
// where they lie when the account may reach them there, else from copies in a folder of the account's.
class VexaLogOnAnInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "gives the program folder to another account and runs programs as it: needs root";
    if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " (util-linux) is missing";
    const auto made = createDatabase(home.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_TRUE(giveTree(home.path(), kAccount));
    bin = testBinDir();
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string supp = lsan != nullptr && std::string(lsan).starts_with("suppressions=")
                                 ? std::string(lsan).substr(13, std::string(lsan).find(':') - 13)
                                 : std::string();
    if (!reachableBy(kAccount, bin + "/KestrovaSrv", true) || !reachableBy(kAccount, bin + "/VexaLog", true) ||
        (!supp.empty() && !reachableBy(kAccount, supp, false))) {
      bin = work.file("bin");
      std::filesystem::create_directory(bin);
      for (const char* program : {"KestrovaSrv", "VexaLog"})
        std::filesystem::copy_file(testBinDir() + "/" + program, bin + "/" + program);
      if (!supp.empty()) {
        std::filesystem::copy_file(supp, bin + "/lsan.supp");
        env.push_back("LSAN_OPTIONS=suppressions=" + bin + "/lsan.supp:print_suppressions=0");
      }
    }
    ASSERT_TRUE(giveTree(work.path(), kAccount));
    account = userNamed(kAccount);
    accountGroup = groupNamed(kAccount);
  }
  void TearDown() override {
    if (server) stopServer();
  }

  // VexaLog run by `uid` (0: root, as the test runs) with a line of `message` into the folder.
  ProgramRun vexaLog(uid_t uid, const std::string& message) {
    const std::vector<std::string> args{bin + "/VexaLog", "--home", home.path().string(), "-p", "2", "-n",
                                        "router7", "-m", message};
    std::vector<std::string> with = env;
    with.push_back("KESTROVA_HOME=");
    if (uid == 0) return runProgram(args[0], {args.begin() + 1, args.end()}, with, out.path().string());
    return runProgram(kSetpriv, asUser(uid, args), with, out.path().string());
  }

  // KestrovaSrv run by the account, as the service runs; true once its start has ended (event 101).
  bool startServer() {
    std::vector<std::string> with = env;
    with.insert(with.end(), {"KESTROVA_HOME=" + home.path().string(), "KESTROVA_EVENTLOG_FILE=" + work.file("events.txt")});
    auto pid = runner.startWithEnvironment(
        {kSetpriv, asUser(kAccount, {bin + "/KestrovaSrv"}), "", out.file("srv.out"), out.file("srv.err")}, with);
    if (!pid.ok()) return false;
    server = *pid;
    return waitUntil([&] { return events().find("I [101]") != std::string::npos; }, kWaitLimit);
  }
  // SIGTERM, then the wait for its end; true when it ended within the limit.
  bool stopServer() {
    ::kill(*server, SIGTERM);
    const auto ended = waitForExit(runner, *server, clock, kWaitMs);
    const bool inTime = ended.ok() && ended->has_value();
    if (!inTime) {
      ::kill(*server, SIGKILL);
      (void)waitForExit(runner, *server, clock, kWaitMs);
    }
    server.reset();
    return inTime;
  }
  std::string events() const { return TempDir::readFile(work.file("events.txt")); }
  std::string serverSaid() const { return events() + TempDir::readFile(out.file("srv.err")); }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work, out;
  std::string bin, account, accountGroup;
  std::vector<std::string> env;
  std::optional<Pid> server;
};

// Who may write into the account's folder: root and the account, each leaving files the account's; a
// third user is refused and told whom to run VexaLog as. A drop file or lock an earlier run left out of
// the account's reach keeps any line from the server: VexaLog writes none and gives the chown that
// mends it; a file of root's that the account may use is used.
TEST_F(VexaLogOnAnInstallationTest, RootAndTheAccountWriteTheAccountsFilesAndOthersAreToldWhomToRunItAs) {
  const std::string acct = std::to_string(kAccount) + ":" + std::to_string(kAccount);
  const std::string line = "\t2 - Major\trouter7\tfan failed\r\n";
  const auto rootFile = [this](const std::string& name, mode_t mode) {
    home.write(name, "");
    ASSERT_EQ(::chmod(home.file(name).c_str(), mode), 0);
  };
  const std::string mended = "\nNo line was written: the server of the folder could not take it.\n";
  struct Case {
    const char* name;
    uid_t user;
    std::function<void()> before;  // what an earlier run left, made by root
    int exitCode;
    std::string err;
    std::string lockOwner, dropFileOwner;  // "none": nothing there
  };
  const Case kCases[] = {
      {"root: its files are the account's", 0, [] {}, 0, "", acct, acct},
      {"the account", kAccount, [] {}, 0, "", acct, acct},
      {"a third user: refused, naming the account", kOtherUser, [] {}, 1,
       "VexaLog: cannot write " + home.file("Event.log") + ": " + home.file("Event.log.lock") +
           " is not made: its folder belongs to " + account + ", and what " + userNamed(kOtherUser) +
           " makes there stays " + userNamed(kOtherUser) + "'s, out of reach of " + account + ": run this program as " +
           account + " or as root\n",
       "none", "none"},
      {"root, with a lock an earlier root run left", 0, [&] { rootFile("Event.log.lock", 0640); }, 1,
       "VexaLog: Event.log.lock belongs to root, not to " + account + ", the owner of the folder " +
           home.path().string() + ", and " + account + " may not open it: chown " + account + ":" + accountGroup + " " +
           home.file("Event.log.lock") + mended,
       "0:0", "none"},
      {"the account, with that lock", kAccount, [&] { rootFile("Event.log.lock", 0640); }, 1,
       "VexaLog: Event.log.lock belongs to root, not to " + account + ", the owner of the folder " +
           home.path().string() + ", and " + account + " may not open it: chown " + account + ":" + accountGroup + " " +
           home.file("Event.log.lock") + mended,
       "0:0", "none"},
      {"root, with a drop file an earlier root run left", 0, [&] { rootFile("Event.log", 0600); }, 1,
       "VexaLog: Event.log belongs to root, not to " + account + ", the owner of the folder " + home.path().string() +
           ", and " + account + " may not open it: chown " + account + ":" + accountGroup + " " + home.file("Event.log") +
           mended,
       "none", "0:0"},
      {"root, with a lock of root's that the account may use", 0, [&] { rootFile("Event.log.lock", 0666); }, 0, "",
       "0:0", acct},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"Event.log", "Event.log.lock"}) std::filesystem::remove(home.path() / name);
    c.before();
    const std::string before = home.read("Event.log");
    const ProgramRun run = vexaLog(c.user, "fan failed");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ownerOf(home.path() / "Event.log.lock"), c.lockOwner);
    EXPECT_EQ(ownerOf(home.path() / "Event.log"), c.dropFileOwner);
    if (c.exitCode == 0) {
      EXPECT_TRUE(home.read("Event.log").ends_with(line)) << home.read("Event.log");
    } else {
      EXPECT_EQ(home.read("Event.log"), before) << "no line written";
    }
  }
}

// While the server runs as the account, as the service does: a line of root's VexaLog is taken at the
// next check, and so is a later line of the account's VexaLog; the server never meets a file it may not
// open.
TEST_F(VexaLogOnAnInstallationTest, TheServiceTakesTheLinesOfRootAndThenOfTheAccount) {
  ASSERT_TRUE(startServer()) << serverSaid();
  const ProgramRun byRoot = vexaLog(0, "written by root");
  ASSERT_EQ(byRoot.exitCode, 0) << byRoot.err;
  EXPECT_EQ(ownerOf(home.path() / "Event.log.lock"), std::to_string(kAccount) + ":" + std::to_string(kAccount));
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "written by root"); }, kWaitLimit)) << serverSaid();
  const ProgramRun byAccount = vexaLog(kAccount, "written by the account");
  ASSERT_EQ(byAccount.exitCode, 0) << byAccount.err;
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "written by the account"); }, kWaitLimit)) << serverSaid();
  EXPECT_TRUE(stopServer()) << serverSaid();
  EXPECT_EQ(events().find("[106]"), std::string::npos) << events();
}

// A lock that an earlier root run left in the account's folder keeps the service from the drop file: its
// error entry names the owner and the chown that mends it, and once that is done the line waiting is
// taken at the next check.
TEST_F(VexaLogOnAnInstallationTest, ALockRootLeftIsNamedByTheServiceWithTheChownThatMendsIt) {
  ASSERT_TRUE(startServer()) << serverSaid();
  home.write("Event.log.lock", "");
  ASSERT_EQ(::chmod(home.file("Event.log.lock").c_str(), 0640), 0);
  // A line appended without the lock by a program of the account's.
  home.write("Event.log", "2026-12-14 09:40:00\t2 - Major\trouter7\twaiting for the chown\r\n");
  ASSERT_EQ(::chown(home.file("Event.log").c_str(), kAccount, kAccount), 0);
  const std::string hint = "[13] open " + home.file("Event.log.lock") + ": Permission denied; it belongs to root, not to " +
                           account + ", the owner of its folder: chown " + account + ":" + accountGroup + " " +
                           home.file("Event.log.lock");
  ASSERT_TRUE(waitUntil([&] { return events().find(hint) != std::string::npos; }, kWaitLimit)) << serverSaid();
  ASSERT_EQ(::chown(home.file("Event.log.lock").c_str(), kAccount, kAccount), 0);
  ASSERT_TRUE(waitUntil([&] { return eventLogged(home, "waiting for the chown"); }, kWaitLimit)) << serverSaid();
  EXPECT_TRUE(stopServer()) << serverSaid();
}

}  // namespace
}  // namespace kestrova
