/*
 * Starts, waits for, finds and ends programs, mostly real ones: scripts written into a temporary
 * folder run through RealProcessRunner, and what they did is read back from the files they leave
 * or from /proc. The pid that start returns links the steps: waitForExit and KillTask take it, and
 * gone() then checks that the program was reaped as well as ended. A script that sets a trap makes
 * a file afterwards, and the test waits for that file before it sends a signal. The last test uses
 * FakeProcessRunner and a ManualClock, so its waits take no real time.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_process_runner.h"
#include "fakes/manual_clock.h"
#include "platform/loop.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "platform/fd.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A program that is neither running nor a zombie of ours.
bool gone(Pid pid) {
  // Only ECHILD counts. A running child gives 0, and a zombie gives its own pid (and is reaped by
  // this very call), so a program the runner forgot to reap makes the answer false.
  const bool notOurChild = ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
  return notOurChild && !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The state letter of /proc/<pid>/stat ('Z' zombie), or 0 when the process is gone.
char stateOf(Pid pid) {
  const std::string stat = TempDir::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself hold blanks or a ')', so the last ')'
  // is the one to look for. In "12 (sleep) S 1" it is at index 9 and the state letter at 11.
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Waits (bounded, generously for a loaded machine) until `done` holds; returns whether it did.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  return waitUntil(done, limit, [] { std::this_thread::sleep_for(2ms); });
}

// The runner executes the file directly, so it needs both the shebang line (else ENOEXEC) and the
// execute permission (else EACCES).
std::string writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.write(name, "#!/bin/sh\n" + body);
  ::chmod(dir.file(name).c_str(), 0755);
  return dir.file(name);
}

struct SplitCase {
  const char* name;
  const char* text;
  Args args;
};

// A quote only turns splitting at blanks off or on and does not end the word: x"a b"y stays one
// argument, "xa by".
TEST(ProcessTest, SplitCommandLineSplitsAtBlanksAndGroupsQuotes) {
  const SplitCase kCases[] = {
      {"blanks and TABs separate, runs of them once", "a  b\tc", {"a", "b", "c"}},
      {"quotes group blanks and are removed", "\"a b\" c", {"a b", "c"}},
      {"quotes inside a word", "x\"a b\"y", {"xa by"}},
      {"empty quotes give an empty argument", "a \"\" b", {"a", "", "b"}},
      {"an unclosed quote runs to the end", "a \"b  c", {"a", "b  c"}},
      {"shell characters are plain text", "; rm -rf $HOME `id` |", {";", "rm", "-rf", "$HOME", "`id`", "|"}},
      {"only blanks give nothing", "   ", {}},
      {"placeholders stay inside their argument", "-n $A \"$M here\"", {"-n", "$A", "$M here"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitCommandLine(c.text), c.args);
  }
}

// Members are destroyed in reverse order, so the runner ends its programs while the clock and the
// folder they work in still exist.
class RealRunnerTest : public ::testing::Test {
 protected:
  SystemClock clock;
  TempDir dir;
  RealProcessRunner runner{clock, 10000ms};  // only bounds the wait for a program that ends on SIGTERM
};

TEST_F(RealRunnerTest, ArgumentsArriveLiterallyInTheWorkingFolderAndTheExitCodeComesBack) {
  const std::string work = dir.file("work");
  std::filesystem::create_directory(work);
  const std::string script = writeScript(dir, "show-args", "printf '%s\\n' \"$@\" > args.txt\npwd > pwd.txt\necho out; echo err >&2\nexit 7\n");
  // A shell that parsed these would leave a trace: the touch commands would make "injected", the
  // star would expand and the empty argument would vanish. The script prints one argument a line,
  // so the lines of args.txt must equal this list.
  const Args args = {"; rm -rf " + work, "say \"hi\"", "$(touch injected)", "`touch injected`", "a b", "", "*"};
  SpawnRequest request{script, args, work, dir.file("out.txt"), dir.file("err.txt")};

  auto pid = runner.start(request);
  ASSERT_TRUE(pid.ok()) << pid.error().description;
  auto status = waitForExit(runner, *pid, clock, 20000);
  ASSERT_TRUE(status.ok()) << status.error().description;
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ(**status, (ExitStatus{7, 0}));
  // The wait that reported the exit has also reaped the program; no KillTask is needed after it.
  EXPECT_TRUE(gone(*pid));

  EXPECT_EQ(splitLines(TempDir::readFile(work + "/args.txt")), args);
  EXPECT_EQ(TempDir::readFile(work + "/pwd.txt"), std::filesystem::canonical(work).string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(work + "/injected"));
  EXPECT_EQ(dir.read("out.txt"), "out\n");
  EXPECT_EQ(dir.read("err.txt"), "err\n");
}

TEST_F(RealRunnerTest, StartFailuresAreReportedAndNeverFallBackToAShell) {
  dir.write("no-shebang", "touch ran-by-a-shell\n");
  ::chmod(dir.file("no-shebang").c_str(), 0755);
  dir.write("not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* name;
    std::string program;
    long error;
  } kCases[] = {
      {"missing file", dir.file("missing"), ENOENT},
      {"file without execute permission", dir.file("not-executable"), EACCES},
      {"script without a shebang", dir.file("no-shebang"), ENOEXEC},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The error must come from start itself, not later as an exit code. For ENOEXEC some exec
    // functions, such as execvp, hand the file to /bin/sh; the file ran-by-a-shell would show
    // that.
    auto pid = runner.start(SpawnRequest{c.program, {}, dir.path(), {}, {}});
    ASSERT_FALSE(pid.ok());
    EXPECT_EQ(pid.error().number, c.error) << pid.error().description;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran-by-a-shell")));
}

TEST_F(RealRunnerTest, KillTaskEndsAProgramThatOutlivesItsWaitAndItsWholeGroup) {
  // The script leaves a grandchild in its group: both must go.
  const std::string script = writeScript(dir, "hang", "sleep 30 &\necho $! > child.pid\nwait\n");
  auto pid = runner.start(SpawnRequest{script, {}, dir.path(), {}, {}});
  ASSERT_TRUE(pid.ok()) << pid.error().description;
  // Running out of time is no error: the result is ok but holds no exit status, and the program
  // goes on running.
  auto status = waitForExit(runner, *pid, clock, 100);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  // The shell creates child.pid before echo fills it, so the test waits for content, which stoi
  // needs, and not for the file.
  ASSERT_TRUE(eventually([&] { return !dir.read("child.pid").empty(); }));
  const Pid child = std::stoi(dir.read("child.pid"));

  EXPECT_TRUE(KillTask(runner, *pid));
  EXPECT_TRUE(gone(*pid));
  // The result is not checked here, so that a failure below can show the state letter the child
  // was left in.
  eventually([&] { return stateOf(child) == 0 || stateOf(child) == 'Z'; });
  const char childState = stateOf(child);
  EXPECT_TRUE(childState == 0 || childState == 'Z') << childState;  // ended; reaping it is init's
  EXPECT_FALSE(KillTask(runner, *pid));  // nothing left to end
  EXPECT_FALSE(runner.poll(*pid).ok());
}

TEST_F(RealRunnerTest, KillTaskFallsBackToSigkillAndReportsAProgramThatAlreadyEnded) {
  // The empty trap makes the shell ignore SIGTERM, and the sleeps it starts inherit that, so only
  // SIGKILL ends the loop.
  const std::string stubborn = writeScript(dir, "stubborn", "trap '' TERM\n: > trapped\nwhile :; do sleep 0.05; done\n");
  // A runner of its own with a short wait, else the step from SIGTERM to SIGKILL would take the
  // fixture's 10 seconds.
  RealProcessRunner quick(clock, 100ms);
  auto pid = quick.start(SpawnRequest{stubborn, {}, dir.path(), {}, {}});
  ASSERT_TRUE(pid.ok());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.file("trapped")); }));  // its trap is set
  EXPECT_TRUE(KillTask(quick, *pid));
  EXPECT_TRUE(gone(*pid));

  // Ended with 0 before the kill: nothing to terminate, but reaped all the same.
  auto done = quick.start(SpawnRequest{"/bin/true", {}, {}, {}, {}});
  ASSERT_TRUE(done.ok());
  // Looks through /proc because waitpid, as in gone(), would reap the zombie and take the exit
  // from the runner.
  ASSERT_TRUE(eventually([&] { return stateOf(*done) == 'Z'; }));
  EXPECT_FALSE(KillTask(quick, *done));
  EXPECT_TRUE(gone(*done));
  // For kill() a pid of 0 means the caller's own process group, which here is the test's.
  EXPECT_FALSE(KillTask(quick, 0));
}

TEST_F(RealRunnerTest, AProgramStartedWhileTheServerBlocksSigtermStillEndsOnSigterm) {
  Loop loop(clock);
  // From here SIGTERM is blocked in this thread, and a blocked mask passes through fork and exec:
  // unless start resets it, the script would never see the signal.
  auto signals = StopSignals::install(loop);
  ASSERT_TRUE(signals.ok());
  // The sleep runs in the background because a shell puts off its trap until a foreground command
  // ends, while a trapped signal interrupts wait at once.
  const std::string script = writeScript(dir, "polite", "trap 'echo term > got-term; exit 3' TERM\n: > trapped\nsleep 30 &\nwait\n");
  auto pid = runner.start(SpawnRequest{script, {}, dir.path(), {}, {}});
  ASSERT_TRUE(pid.ok());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.file("trapped")); }));  // its trap is set
  EXPECT_TRUE(KillTask(runner, *pid));
  EXPECT_EQ(dir.read("got-term"), "term\n");  // SIGTERM reached it; SIGKILL was not needed
}

TEST_F(RealRunnerTest, AProgramStartsInASessionOfItsOwnWithNothingOfTheStartersTerminal) {
  // The starter (a child of the test) leads a session whose controlling terminal is a pseudo-terminal,
  // which is also its standard input, output and error and one more descriptor: as root's shell is
  // for a server started by hand. The program notes its pid, session, terminal and descriptors.
  const Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid() && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0);
  const std::string terminal = ::ptsname(master.get());
  // Fields 6 and 7 of stat are the session and the controlling terminal, 0 for none. Cutting at
  // blanks works because the script's name has none. The links in fd name what each open
  // descriptor refers to.
  const std::string script = writeScript(
      dir, "where", "{ echo $$ $(cut -d' ' -f6,7 /proc/$$/stat); for f in /proc/$$/fd/*; do readlink \"$f\"; done; } >where.txt\nexit 0\n");
  const Pid starter = ::fork();
  if (starter == 0) {
    // A new session starts without a terminal, so the one opened next can become its own. Each
    // failing step leaves with its own code (2 to 5), and _exit keeps the forked copy from running
    // the fixture's destructors, which belong to the parent.
    if (::setsid() < 0) ::_exit(2);
    const int tty = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
    // Opening /dev/tty succeeds only with a controlling terminal, so this proves the setup.
    // Without it the check for terminal 0 below could pass for nothing.
    if (tty < 0 || ::open("/dev/tty", O_RDONLY) < 0) ::_exit(3);
    // Copies made by dup2 do not close on exec, so the program would inherit descriptor 5 if start
    // did not see to it.
    for (const int fd : {0, 1, 2, 5}) ::dup2(tty, fd);
    RealProcessRunner local(clock, 1000ms);
    auto pid = local.start(SpawnRequest{script, {}, dir.path(), {}, {}});
    if (!pid.ok()) ::_exit(4);
    auto status = waitForExit(local, *pid, clock, 60000);
    ::_exit(status.ok() && status->has_value() && (*status)->code == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<std::string> lines = splitLines(dir.read("where.txt"));
  ASSERT_GE(lines.size(), 2U) << dir.read("where.txt");
  const std::vector<std::string> ids = splitCommandLine(lines[0]);
  ASSERT_EQ(ids.size(), 3U) << lines[0];
  // A session's id is the pid of its leader.
  EXPECT_EQ(ids[1], ids[0]) << "the program leads a session of its own";
  EXPECT_EQ(ids[2], "0") << "the program has a controlling terminal";
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i] != terminal && !lines[i].starts_with("/dev/tty") && lines[i] != "/dev/ptmx")
        << "the program holds a descriptor of the terminal: " << dir.read("where.txt");
}

TEST_F(RealRunnerTest, TheRunnerEndsItsProgramsWhenItGoes) {
  Pid pid = 0;
  {
    RealProcessRunner local(clock, 500ms);
    auto started = local.start(SpawnRequest{"/bin/sleep", {"30"}, {}, {}, {}});
    ASSERT_TRUE(started.ok());
    // Kept outside the block, since nothing but the runner's destructor ends this sleep. The check
    // right after the block means the destructor also waits until the program is reaped.
    pid = *started;
  }
  EXPECT_TRUE(gone(pid));
}

// Records what TaskExist looked at.
struct RecordingTaskTrace final : TaskTrace {
  int begins{0};
  std::vector<std::string> names;
  void begin() override {
    ++begins;
    // Each search starts a new list, so names holds what the latest one looked at while begins
    // counts them all.
    names.clear();
  }
  void process(std::string_view exePath) override { names.emplace_back(exePath); }
};

TEST_F(RealRunnerTest, TaskExistFindsACopyOfSleepUnderAnotherNameInAnyLetterCase) {
  // The test's own pid in the name keeps a probe of another test run from being found instead.
  const std::string name = "KsTaskProbe" + std::to_string(::getpid());
  const std::string copy = dir.file(name);
  // A copy gives the process an executable path that ends in the probe's name.
  std::filesystem::copy_file("/bin/sleep", copy);
  auto pid = runner.start(SpawnRequest{copy, {"30"}, {}, {}, {}});
  ASSERT_TRUE(pid.ok()) << pid.error().description;

  RecordingTaskTrace trace;
  const std::string lower = toLower(name), upper = toUpper(name);
  struct Case {
    const char* name;
    std::string name1, name2;
    bool found;
  } kCases[] = {
      {"small letters as the first name", lower, "no-such-program", true},
      {"capitals as the second name", "no-such-program", upper, true},
      {"the full path of the copy", copy, copy, true},
      {"a name it does not contain", "no-such-program", "other-program", false},
      {"empty names match nothing", "", "", false},
  };
  // One of the two names is enough, and a full path serves as well as a bare name. Two empty names
  // must find nothing, although an empty text is contained in every path.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto found = TaskExist(c.name1, c.name2, &trace);
    ASSERT_TRUE(found.ok()) << found.error().description;
    EXPECT_EQ(*found, c.found);
  }
  EXPECT_EQ(trace.begins, 5);
  EXPECT_FALSE(trace.names.empty());  // the last call listed what it looked at

  EXPECT_TRUE(KillTask(runner, *pid));
  EXPECT_TRUE(gone(*pid));
  // The same name was found above, so the difference comes from the program having ended.
  EXPECT_FALSE(*TaskExist(lower, lower));
}

TEST(ProcessWaitTest, TheServedWaitEndsWhenTheProgramEndsInSimulatedTime) {
  ManualClock clock;
  // In place of blocking, the loop moves the clock by the time it would wait, which also makes the
  // timer and the fake program's end fall due.
  Loop loop(clock, [&](std::chrono::milliseconds d) { clock.advance(d); });
  FakeProcessRunner runner(clock);
  int ticks = 0;
  loop.addTimer(100, [&] { ++ticks; });

  runner.next.runsFor = 2500ms;
  runner.next.status = ExitStatus{4, 0};
  const Pid quick = *runner.start(SpawnRequest{"/x/notify", {"a"}, {}, {}, {}});
  MonoTime start = clock.monotonic();
  // Given the loop instead of a clock, the wait lets timers run meanwhile: 2500 ms at one tick per
  // 100 ms give the 25 ticks below.
  auto status = waitForExit(runner, quick, loop, 10000);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, std::optional<ExitStatus>(ExitStatus{4, 0}));
  EXPECT_EQ(clock.monotonic() - start, 2500ms);
  EXPECT_EQ(ticks, 25);  // the loop stayed served

  // Without a run time the fake program does not end by itself, so the wait uses up its whole 1000
  // ms.
  runner.next.runsFor.reset();
  const Pid hung = *runner.start(SpawnRequest{"/x/hang", {}, {}, {}, {}});
  start = clock.monotonic();
  status = waitForExit(runner, hung, loop, 1000);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  EXPECT_EQ(clock.monotonic() - start, 1000ms);
  // The wait that ran out left the program alive, so there is still something to end.
  EXPECT_TRUE(KillTask(runner, hung));
}

}  // namespace
}  // namespace kestrova
