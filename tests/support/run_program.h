// Runs a program of build/bin to its end, as a user would from a shell, and keeps what it printed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {

struct ProgramRun {
  int exitCode{-1};
  std::string out, err;
};

// `env` entries ("NAME=value") replace the inherited ones of the same name; "NAME=" removes it.
// With a captureDir, the program's output and error output are kept in the result. A program still
// running after `limit` (the shared wait limit, or longer for a run the test itself keeps going) is
// killed.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}, const std::string& captureDir = {},
                             std::chrono::milliseconds limit = kWaitLimit) {
  std::vector<std::string> envStrings = environmentWith(env);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProgramRun run;
  const std::string outPath = captureDir.empty() ? "/dev/null" : captureDir + "/program.out";
  const std::string errPath = captureDir.empty() ? "/dev/null" : captureDir + "/program.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  pid_t ended = 0;
  waitUntil([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, limit, [] { usleep(1000); });
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!captureDir.empty()) {
    run.out = TempDir::readFile(outPath);
    run.err = TempDir::readFile(errPath);
  }
  return run;
}

inline std::string vexaLogPath() { return testBinDir() + "/VexaLog"; }

}  // namespace kestrova
