// Programs the server starts: command texts split into arguments, posix_spawn of an executable file
// (never a shell) in its own session, bounded waits, KillTask, and TaskExist over /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"

namespace kestrova {

class Loop;

using Pid = pid_t;

// A configured command text split into arguments: blanks (spaces, TABs) separate them, double quotes
// group blanks into one argument and are removed ("a b"c gives one argument a bc; "" gives an empty
// one), an unclosed quote runs to the end. Placeholders are substituted afterwards, inside each
// argument, so substituted text can never add arguments.
std::vector<std::string> splitCommandLine(std::string_view text);

struct SpawnRequest {
  std::string program;            // an executable file; a relative path is taken from the current folder
  std::vector<std::string> args;  // the arguments after the program name
  std::string workDir;            // the started program's working folder; empty: ours
  std::string stdoutPath;         // where its output goes (created or truncated); empty: /dev/null
  std::string stderrPath;         // the same for its error output
};

// This process's environment with `changes`: an entry "NAME=value" replaces NAME's or is added, "NAME="
// removes NAME. The entries in the order of the environment, the added ones after them.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// How a program ended: its exit code, or the signal that ended it (code -1 then).
struct ExitStatus {
  int code{-1};
  int signal{0};
  bool operator==(const ExitStatus&) const = default;
};

// Starts programs and ends them. A program started here is always reaped: by poll() once it has
// ended, by KillTask, or when the runner goes.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program in a session (and so a process group) of its own without a controlling
  // terminal, stdin from /dev/null, no descriptor of ours beyond its three standard ones, signal
  // dispositions and mask reset to the defaults (the server blocks SIGTERM for its signalfd).
  virtual Result<Pid> start(const SpawnRequest& request) = 0;
  // Looks without waiting: the exit status once the program has ended (and it is then reaped),
  // nothing while it runs. A pid this runner does not hold (never started, or already reaped) is an error.
  virtual Result<std::optional<ExitStatus>> poll(Pid pid) = 0;
  // KillTask: SIGTERM to the program's group, a short grace, then SIGKILL to the group, and the
  // program reaped. True when it was running and has been ended; false for a pid this runner does not
  // hold or a program that had already ended (reaped all the same): "found nothing to terminate".
  virtual bool kill(Pid pid) = 0;
};

// The runner on posix_spawn. The grace between SIGTERM and SIGKILL runs on the clock's monotonic time
// (give it a SystemClock).
class RealProcessRunner final : public ProcessRunner {
 public:
  explicit RealProcessRunner(const Clock& clock, std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  ~RealProcessRunner() override;  // ends every program still running
  RealProcessRunner(const RealProcessRunner&) = delete;
  RealProcessRunner& operator=(const RealProcessRunner&) = delete;

  Result<Pid> start(const SpawnRequest& request) override;
  // The same with changes to this process's environment for the program alone (environmentWith): a
  // program gets an environment of its own, and no thread changes the process's (setenv) while others
  // start programs or read it.
  Result<Pid> startWithEnvironment(const SpawnRequest& request, const std::vector<std::string>& changes);
  Result<std::optional<ExitStatus>> poll(Pid pid) override;
  bool kill(Pid pid) override;

 private:
  const Clock& clock_;
  std::chrono::milliseconds grace_;
  std::set<Pid> children_;  // started and not yet reaped
};

// Ends a started program (see ProcessRunner::kill).
inline bool KillTask(ProcessRunner& runner, Pid pid) { return runner.kill(pid); }

// Waits at most `ms` for the program to end, sleeping in 10 ms steps (blocks the thread; for
// command-line runs). Nothing when it still runs at the deadline.
Result<std::optional<ExitStatus>> waitForExit(ProcessRunner& runner, Pid pid, const Clock& clock, int ms);
// The same inside the server: the waiting is done in loop passes of at most 20 ms, as WaitMs does,
// so sockets and timers stay served; the deadline is on the loop's monotonic clock.
Result<std::optional<ExitStatus>> waitForExit(ProcessRunner& runner, Pid pid, Loop& loop, int ms);

// One process as /proc shows it: its folder ("/proc/<pid>") and the path its executable link names,
// empty when the link cannot be read (a kernel thread, another user's process, one that just ended).
struct ProcEntry {
  std::string folder;
  std::string_view exe;
};
// Walks the processes under `procRoot` (tests give another folder) and calls `visit` for each until
// it answers true; answers whether one did. An unreadable `procRoot` is an error.
Result<bool> anyProcess(const std::string& procRoot, const std::function<bool(const ProcEntry&)>& visit);

// The trace of TaskExist ("Debug\Task.txt", written by the trace layer).
class TaskTrace {
 public:
  virtual ~TaskTrace() = default;
  // Every call starts a fresh trace (the old file is deleted whatever the debug mode).
  virtual void begin() = 0;
  // One running program looked at (its executable path, never empty); written when the debug mode asks.
  virtual void process(std::string_view exePath) = 0;
};

// True when a running process's executable path contains name1 or name2, letters compared without
// regard to case ("sleep" finds /tmp/x/SLeeP). Empty names match nothing. Processes whose executable
// cannot be read (kernel threads, other users') are passed over. `procRoot` is for tests.
Result<bool> TaskExist(std::string_view name1, std::string_view name2, TaskTrace* trace = nullptr,
                       const std::string& procRoot = "/proc");

}  // namespace kestrova
