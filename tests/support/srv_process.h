// KestrovaSrv as a process on a program folder, for end-to-end runs: started as the service would be
// (KESTROVA_HOME, its event log copied to a file: entries of its own environment, never the test's, so
// other threads of the test may start programs meanwhile), fed an event through VexaLog, stopped by
// SIGTERM (or ended by SIGKILL, as a crash would end it).
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/net_snmp.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {

// Entries that would hold a reader's loop if it opened them as files (a named pipe no one writes, a link
// to an endless device), each with what the server's reports call it.
struct LoopHoldingEntry {
  const char* name;
  void (*make)(const std::filesystem::path&);
  std::string what;
};
inline const LoopHoldingEntry kLoopHoldingEntries[] = {
    {"a named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe"},
    {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
     "a symbolic link"},
};

// How often `part` stands in `text`.
inline std::size_t occurrencesIn(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether a check has logged an event with this message.
inline bool eventLogged(const TempDir& home, const std::string& message) {
  return !column0(home.path() / "Kestrova.mdb", "SELECT 1 FROM \"LogFiles_Event\" WHERE \"Message\" = '" + message + "'")
              .empty();
}

// Whether the agent on 127.0.0.1:`port` answers a get of sysName.
inline bool agentAnswers(std::uint16_t port) {
  return runNetSnmpTool({"snmpget", "-v2c", "-c", "public", "-t", kAnswerWait, "-r", "0",
                         "127.0.0.1:" + std::to_string(port), ".1.3.6.1.2.1.1.5.0"})
             .status == 0;
}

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

// While `server` runs on `home` with its agent on `agentPort` and a check every few seconds, `entry` is
// made under each of `files` (file name, the procedure that reads it): the checks move each unread to
// Backup/discarded-... and say so once, naming its procedure, while the agent answers and the checks go
// on (VexaLog lines are logged).
inline void expectEachSetAsideOnceWhileTheChecksGoOn(const SrvProcess& server, const TempDir& home,
                                                    const LoopHoldingEntry& entry, std::uint16_t agentPort,
                                                    const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> reports;
  for (const auto& [file, procedure] : files) {
    entry.make(home.path() / file);
    reports.push_back("[75] " + file + " is " + entry.what + ", not a file this server wrote: moved unread to "
                      "Backup/discarded-");
  }
  const auto said = [&] {
    std::size_t n = 0;
    for (const std::string& report : reports) n += occurrencesIn(server.events(), report);
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return said() == reports.size(); }, kWaitLimit)) << server.events();
  EXPECT_TRUE(agentAnswers(agentPort)) << "the agent answers";
  for (const std::string marker : {"first", "second"}) {
    ASSERT_EQ(server.dropEvent("5 - Normal", "marker", marker), 0);
    ASSERT_TRUE(waitUntil([&] { return eventLogged(home, marker); }, kWaitLimit)) << server.events();
  }
  const std::string events = server.events();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(occurrencesIn(events, reports[i]), 1u) << events;
    EXPECT_NE(events.find("(Module: " + files[i].second + ")"), std::string::npos) << events;
  }
}

}  // namespace kestrova
