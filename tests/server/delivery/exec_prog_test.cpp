// RunExecProg with real programs, waiting in simulated time.
#include "server/delivery/exec_prog.h"

#include <signal.h>

#include <cerrno>

#include "delivery_fixture.h"
#include "support/wait.h"

namespace kestrova::testing {
namespace {

// Starts small shell scripts through RunExecProg and judges it by the result, the simulated time
// used, the log entries and the internal error state. Scripts live in the ExecProg folder, which
// is also their working folder, so a file they write by plain name is found there. The scripts run
// in real time while RunExecProg waits in simulated time; a test that depends on how far a script
// has got must tie the two together through duringWait.
class ExecProgTest : public DeliveryTest {};

// Whether a process has ended: gone, or a zombie its parent has not reaped yet.
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable entry means the process is gone and already reaped.
  if (!std::getline(stat, line)) return true;
  // Searched from the right because a program name may itself contain a bracket: in "12 (a) b) Z"
  // the last one is followed by a blank and then the state.
  const auto name = line.rfind(')');  // the state follows the program name in brackets
  return name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'Z';
}

TEST_F(ExecProgTest, AProgramThatNeverEndsIsEndedAtAboutElevenSecondsAndReaped) {
  // $$ is the shell's own process id, kept so the test can look for the process afterwards.
  writeProgram("never.sh", "#!/bin/sh\necho $$ > pid.txt\nwhile :; do sleep 1; done\n");
  std::int32_t result = -1;
  RunExecProg(s, "never.sh", "a b", result, ProgramOrigin::Configured);
  // 1 although the program was killed: the result tells that it was started, not how it ended.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(simulated(), 11000ms) << "tested at 1 .. 10 s, ended after one more second";
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].type, EventType::Error);
  EXPECT_EQ(log.entries[0].id, EventId::ProcError);
  EXPECT_EQ(log.entries[0].text, "[0] never.sh killed. (Module: RunExecProg: never.sh a b)");
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
  EXPECT_EQ(s.errors.LastInternalError, "2026-12-14: never.sh killed.");

  const std::string pidText = TempDir::readFile(dir.file("ExecProg/pid.txt"));
  ASSERT_FALSE(pidText.empty());
  const pid_t pid = std::stoi(pidText);
  // Signal 0 sends nothing and just tests whether the id exists. ESRCH therefore proves that the
  // process was reaped as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1) << "a zombie would still answer";
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ExecProgTest, AProgramThatEndsSoonReturnsAfterTheFirstTestThatFindsItGone) {
  writeProgram("quick.sh", "#!/bin/sh\necho $$ > pid.txt\nexit 3\n");
  // However slow the machine, the program has ended before the first test, a simulated second after its
  // start: the first slice of the wait holds until it has (a bound of real time for a program that hangs).
  bool endedBeforeTheFirstTest = false;
  duringWait = [&] {
    // Once the end has been seen, or the first test is due, the hook no longer holds up the wait.
    if (endedBeforeTheFirstTest || simulated() >= 1000ms) return;
    endedBeforeTheFirstTest = waitUntil(
        [&] {
          const std::string pidText = TempDir::readFile(dir.file("ExecProg/pid.txt"));
          // The line end shows that the id was written completely, and keeps std::stoi from being
          // given an empty text.
          return pidText.ends_with('\n') && processEnded(std::stoi(pidText));
        },
        kWaitLimit);
  };
  std::int32_t result = 0;
  RunExecProg(s, "quick.sh", "", result, ProgramOrigin::Configured);
  // Without this the 1000 ms below would say nothing about the first test.
  ASSERT_TRUE(endedBeforeTheFirstTest);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(simulated(), 1000ms);
  EXPECT_TRUE(log.entries.empty()) << "its exit code is not looked at";
}

TEST_F(ExecProgTest, ConfiguredProgramsMayNameTheirFolder) {
  std::filesystem::create_directories(dir.path() / "tools");
  // Writes its working folder to the file named by its first argument, so one run checks both the
  // folder and the passing of arguments.
  const std::string script = "#!/bin/sh\npwd > \"$1\"\n";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before it is run.
  std::ofstream(dir.path() / "tools" / "where.sh") << script;
  ::chmod((dir.path() / "tools" / "where.sh").c_str(), 0755);
  const std::string out = dir.file("where.txt");
  // One full path, and one relative to the server's folder with a backslash, which must be taken
  // as a folder separator.
  for (const std::string& program : {(dir.path() / "tools" / "where.sh").string(), std::string("tools\\where.sh")}) {
    SCOPED_TRACE(program);
    // Otherwise the second round could pass on the file the first one left.
    std::filesystem::remove(out);
    std::int32_t result = 0;
    RunExecProg(s, program, std::vector<std::string>{out}, result, ProgramOrigin::Configured);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TempDir::readFile(out), (dir.path() / "tools").string() + "\n") << "its folder is the working folder";
  }
}

TEST_F(ExecProgTest, MissingAndRefusedPrograms) {
  // Neither 0 nor 1, so the 0 expected below must have been written by the call.
  std::int32_t result = 7;
  RunExecProg(s, "missing.sh", "x", result, ProgramOrigin::Configured);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(simulated(), 0ms) << "no wait";
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "[0] (Module: RunExecProg: missing.sh could not be found)");
  EXPECT_EQ(s.errors.LastInternalError, "2026-12-14: Error running missing.sh");

  // A file that cannot be executed: the refused entry, 100 ms later the kill-failed entry.
  writeProgram("notes.txt", "just text\n");
  ::chmod((dir.path() / "ExecProg" / "notes.txt").c_str(), 0644);
  log.entries.clear();
  // Starts the error count anew. Simulated time needs no reset, since the first call used none.
  s.errors = {};
  result = 7;
  RunExecProg(s, "notes.txt", "a b", result, ProgramOrigin::Configured);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(simulated(), 100ms);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].text, "[0] (Module: RunExecProg: notes.txt a b)");
  EXPECT_EQ(log.entries[1].text,
            "[0] Error when trying to kill notes.txt. (Module: RunExecProg: notes.txt a b)");
  // Both entries count as internal errors, and the later one is kept as the last.
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
  EXPECT_EQ(s.errors.LastInternalError, "2026-12-14: Error when trying to kill notes.txt.");
}

TEST_F(ExecProgTest, HiddenFilesAndFoldersDoNotCount) {
  writeProgram(".hidden.sh", "#!/bin/sh\n");
  std::filesystem::create_directories(dir.path() / "ExecProg" / "folder");
  for (const std::string_view program : {".hidden.sh", "folder"}) {
    std::int32_t result = 1;
    // Both names exist in the folder, yet each is treated as not startable: result goes from 1 to
    // 0.
    RunExecProg(s, std::string(program), "", result, ProgramOrigin::Configured);
    EXPECT_EQ(result, 0) << program;
  }
}

TEST(SplitAtBlanks, OnlyBlanksSeparate) {
  // Quotes do not group and a semicolon has no meaning, so "c d" in quotes falls into two parts.
  // Runs of blanks and tabs give no empty parts.
  EXPECT_EQ(splitAtBlanks("  a\tb  \"c d\" ;e "), (std::vector<std::string>{"a", "b", "\"c", "d\"", ";e"}));
  EXPECT_TRUE(splitAtBlanks(" \t ").empty());
}

}  // namespace
}  // namespace kestrova::testing
