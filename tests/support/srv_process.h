// KestrovaSrv as a process on a program folder, for end-to-end runs: started as the service would be
// (KESTROVA_HOME, its event log copied to a file: entries of its own environment, never the test's, so
// other threads of the test may start programs meanwhile), fed an event through VexaLog, stopped by
// SIGTERM (or ended by SIGKILL, as a crash would end it).
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {

class SrvProcess {
 public:
  // Starts KestrovaSrv on `home` and waits for its start entry (a sanitizer build on a loaded machine
  // starts slowly); the start sets a waiting drop file aside, so events go in after it. Its output and
  // event-log copy go to `work`. `env`: further entries of its environment ("NAME=value"; "NAME="
  // removes one), such as a preload library.
  SrvProcess(RealProcessRunner& runner, const TempDir& home, const TempDir& work, std::vector<std::string> env = {})
      : runner_(runner), home_(home), work_(work) {
    env.insert(env.end(), {"KESTROVA_HOME=" + home.path().string(), "KESTROVA_EVENTLOG_FILE=" + work.file("events.txt")});
    auto pid = runner.startWithEnvironment({testBinDir() + "/KestrovaSrv", {}, "", work.file("out"), work.file("err")}, env);
    if (!pid.ok()) return;
    pid_ = *pid;
    waitUntil([&] { return events().find("I [101]") != std::string::npos; }, kWaitLimit);
  }
  ~SrvProcess() {
    if (pid_) stop();
  }
  SrvProcess(const SrvProcess&) = delete;
  SrvProcess& operator=(const SrvProcess&) = delete;

  std::optional<Pid> pid() const { return pid_; }
  bool started() const { return pid_.has_value() && events().find("I [101]") != std::string::npos; }
  std::string events() const { return TempDir::readFile(work_.file("events.txt")); }
  // How the server ended, once stop() saw it end.
  std::optional<ExitStatus> exitStatus() const { return exit_; }

  // Appends an event with VexaLog, dated now by the real clock unless `date` ("YYYY-MM-DD HH:MM:SS") is
  // given; its exit code.
  int dropEvent(const std::string& priority, const std::string& node, const std::string& message,
                const std::string& date = {}) const {
    std::vector<std::string> args{"--priority", priority, "--node", node, "--message", message, "--home", home_.path().string()};
    if (!date.empty()) args.insert(args.end(), {"--date", date});
    return runProgram(testBinDir() + "/VexaLog", args).exitCode;
  }
  // Waits until `table` holds `count` rows, at most `limit`.
  bool waitForRows(const std::string& table, std::int64_t count, std::chrono::milliseconds limit = kWaitLimit) const {
    return waitUntil([&] { return rows(home_, table) == count; }, limit);
  }
  // SIGKILL, as a crash would end it, then waits for the exit.
  void kill9() {
    if (!pid_) return;
    ::kill(*pid_, SIGKILL);
    SystemClock clock;
    (void)waitForExit(runner_, *pid_, clock, kWaitMs);
    pid_.reset();
  }
  // SIGTERM (or `signal`: SIGHUP, as a closing terminal sends it), then waits for the exit; true when the
  // server ended within `limit` (the shared limit unless told; one still running then is ended by
  // SIGKILL). exitStatus() then tells how it ended.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(kWaitMs), int signal = SIGTERM) {
    if (!pid_) return false;
    ::kill(*pid_, signal);
    SystemClock clock;
    const auto ended = waitForExit(runner_, *pid_, clock, static_cast<int>(limit.count()));
    const bool inTime = ended.ok() && ended->has_value();
    if (!inTime) {
      kill9();
      return false;
    }
    exit_ = **ended;
    pid_.reset();
    return true;
  }

 private:
  ProcessRunner& runner_;
  const TempDir& home_;
  const TempDir& work_;
  std::optional<Pid> pid_;
  std::optional<ExitStatus> exit_;
};

}  // namespace kestrova
