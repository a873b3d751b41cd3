// A ProcessRunner that starts nothing: it records every request and kill, lets each program "run" for a
// set time on the injected clock, and can fail the Nth start.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

namespace kestrova {

class FakeProcessRunner final : public ProcessRunner {
 public:
  // How the programs started from now on behave.
  struct Program {
    std::optional<std::chrono::milliseconds> runsFor;  // nothing: runs until killed
    ExitStatus status{0, 0};                           // how it ends on its own
  };

  explicit FakeProcessRunner(const Clock& clock) : clock_(clock) {}

  Program next;
  int failStartOnCall{0};  // 1-based; 0 never fails
  Error startError{ENOENT, "posix_spawn: No such file or directory"};
  std::vector<SpawnRequest> started;
  std::vector<Pid> killed;

  Result<Pid> start(const SpawnRequest& request) override {
    if (++startCalls_ == failStartOnCall) return startError;
    started.push_back(request);
    const Pid pid = nextPid_++;
    std::optional<MonoTime> ends;
    if (next.runsFor) ends = clock_.monotonic() + *next.runsFor;
    running_[pid] = Running{ends, next.status};
    return pid;
  }

  Result<std::optional<ExitStatus>> poll(Pid pid) override {
    const auto it = running_.find(pid);
    if (it == running_.end()) return Error{ECHILD, "waitpid: not a running program of ours"};
    if (!ended(it->second)) return std::optional<ExitStatus>{};
    const ExitStatus status = it->second.status;
    running_.erase(it);
    return std::optional<ExitStatus>{status};
  }

  bool kill(Pid pid) override {
    killed.push_back(pid);
    const auto it = running_.find(pid);
    if (it == running_.end()) return false;
    const bool wasRunning = !ended(it->second);
    running_.erase(it);
    return wasRunning;
  }

  bool holds(Pid pid) const { return running_.count(pid) != 0; }

 private:
  struct Running {
    std::optional<MonoTime> ends;
    ExitStatus status;
  };
  bool ended(const Running& r) const { return r.ends && clock_.monotonic() >= *r.ends; }

  const Clock& clock_;
  int startCalls_{0};
  Pid nextPid_{41000};
  std::map<Pid, Running> running_;
};

}  // namespace kestrova
