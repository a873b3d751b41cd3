// An installation in a temporary folder for the upgrade tests: the fake systemctl with its state file
// and unit folder, old program files in the folder, new ones in Temp/, and a fake KestrovaSrv whose
// "-install_noMsg" registers the service with the fake and records how it was started.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <map>
#include <string>

#include "db/create.h"
#include "db/database.h"
#include "db/log_indexes.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/service.h"
#include "support/temp_dir.h"
#include "upgrade/engine.h"
#include "support/test_paths.h"

namespace kestrova::testing {

// A runner that remembers the KestrovaSrv runs it started, so a test can let them finish before the
// upgrade asks whether the service is registered (the upgrade does not wait for them).
class SettlingRunner final : public ProcessRunner {
 public:
  explicit SettlingRunner(const Clock& clock) : clock_(clock), real_(clock) {}

  Result<Pid> start(const SpawnRequest& request) override {
    auto pid = real_.start(request);
    if (pid.ok() && std::filesystem::path(request.program).filename() == "KestrovaSrv") pending_.push_back(*pid);
    return pid;
  }
  Result<std::optional<ExitStatus>> poll(Pid pid) override {
    if (auto it = ended_.find(pid); it != ended_.end()) return std::optional<ExitStatus>(it->second);
    return real_.poll(pid);
  }
  bool kill(Pid pid) override { return real_.kill(pid); }

  // Waits (at most 10 s each) for the server runs started so far; one that has not ended by then is
  // waited for again at the next call.
  void settle() {
    std::erase_if(pending_, [&](Pid pid) {
      auto status = waitForExit(real_, pid, clock_, 10000);
      if (status.ok() && *status) ended_[pid] = **status;
      return !status.ok() || status->has_value();
    });
  }

 private:
  const Clock& clock_;
  RealProcessRunner real_;
  std::vector<Pid> pending_;
  std::map<Pid, ExitStatus> ended_;
};

// Records what the window would show; every wait lets the server runs started so far finish.
class RecordingDisplay final : public SequenceDisplay {
 public:
  explicit RecordingDisplay(SettlingRunner& runner) : runner_(runner) {}
  void progress(int step) override { steps.push_back(step); }
  void status(const std::string& text) override { statuses.push_back(text); }
  void WaitMs(int ms) override {
    waits.push_back(ms);
    runner_.settle();
  }
  std::vector<int> steps;
  std::vector<std::string> statuses;
  std::vector<int> waits;

 private:
  SettlingRunner& runner_;
};

// What a replacement may leave in the installation folder (nothing may stay once a sequence ended).
inline std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".new") || name.ends_with(".old") || name.ends_with(".tmp") || name == kJournalName)
      found.push_back(name);
  }
  return found;
}

// A current database as the previous release left it: its log indexes missing, or (those a view sorts
// by text, and the pages' order) made on the earlier keys: COLLATE NOCASE, DateAndTime alone.
inline Result<void> previousReleaseDatabase(const std::string& folder) {
  TRY(createDatabase(folder));
  auto db = TRY(Db::open(folder));
  for (const LogIndexDef& index : logIndexes()) {
    TRY(db.exec("DROP INDEX \"" + std::string(index.name) + "\""));
    if (index.key == LogSortKey::NoCase || !index.then.empty())
      TRY(db.exec("CREATE INDEX \"" + std::string(index.name) + "\" ON \"" + std::string(index.table) + "\" (\"" +
                  std::string(index.column) + "\"" + (index.key == LogSortKey::NoCase ? " COLLATE NOCASE" : "") + ")"));
  }
  return {};
}

// Which release the program files of an installation folder are (those of Installation::oldFiles or
// newFiles): "old", "new", or what is mixed.
inline std::string releaseIn(const std::string& folder) {
  const std::string console = TempDir::readFile(folder + "Kestrova");
  const std::string server = TempDir::readFile(folder + "KestrovaSrv");
  const std::string vexaLog = TempDir::readFile(folder + "VexaLog");
  const bool hasDb = std::filesystem::exists(folder + "KestrovaDb");
  const bool hasNotes = std::filesystem::exists(folder + "Readme.txt");
  if (console.find("old console") != std::string::npos && server.find("echo \"old ") != std::string::npos &&
      vexaLog.find("old VexaLog") != std::string::npos && !hasDb && !hasNotes)
    return "old";
  if (console.find("new console") != std::string::npos && server.find("echo \"new ") != std::string::npos &&
      vexaLog.find("new VexaLog") != std::string::npos && hasDb && hasNotes)
    return "new";
  return "mixed: console " + console + ", server " + server + ", VexaLog " + vexaLog + ", KestrovaDb " +
         (hasDb ? "there" : "missing") + ", notes " + (hasNotes ? "there" : "missing");
}

// A run on `folder` as the program makes it (with room enough): the start-up decides between the
// upgrade and the reinstall.
inline SequenceResult runAsTheProgram(const std::string& folder, UpgradeTools& tools, SettlingRunner& runner) {
  StartUpProbe probe;
  probe.freeSpace = [](const std::string&) -> Result<std::uintmax_t> { return std::uintmax_t{1} << 40; };
  auto start = startUp(folder, probe);
  if (!start.ok()) return SequenceResult{false, "start-up: " + start.error().description};
  RecordingDisplay display(runner);
  return start->reinstallOnly() ? runReinstall(*start, tools, display) : runUpgrade(*start, tools, display);
}

// Every entry under a folder, not following links, with its owner, mode, links and (for a file) its
// bytes: what "nothing has been changed" keeps.
inline std::map<std::string, std::string> stateOf(const std::string& folder) {
  std::map<std::string, std::string> state;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string& s = state[std::filesystem::relative(e.path(), folder).string()];
    s = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode) + " " +
        std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) s += " " + TempDir::readFile(e.path().string());
  }
  return state;
}

// Gives a folder and everything in it to `uid` (its group `uid` too), not following links.
inline void giveTo(const std::filesystem::path& folder, uid_t uid) {
  (void)::lchown(folder.c_str(), uid, uid);
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) (void)::lchown(e.path().c_str(), uid, uid);
}

class Installation {
 public:
  Installation() {
    std::filesystem::create_directories(dir.path() / "inst" / "Temp");
    std::filesystem::create_directories(dir.path() / "units");
    ::setenv("FAKE_SYSTEMCTL_LOG", calls.c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATE", stateFile.c_str(), 1);
    ::setenv("KESTROVA_UNIT_DIR", unitDir.c_str(), 1);
    ::setenv("FAKE_SRV_LOG", srvLog.c_str(), 1);
    ::unsetenv("FAKE_SYSTEMCTL_FAIL");
    ::unsetenv("FAKE_SRV_ACTIVE");
  }
  ~Installation() {
    for (const char* name : {"FAKE_SYSTEMCTL_LOG", "FAKE_SYSTEMCTL_STATE", "KESTROVA_UNIT_DIR", "FAKE_SRV_LOG",
                             "FAKE_SYSTEMCTL_FAIL", "FAKE_SRV_ACTIVE"})
      ::unsetenv(name);
  }

  // The service as SvcQueryState reports it: 0 not installed, 1 stopped, 4 running.
  void service(int state) {
    std::error_code ec;
    if (state == 0) {
      std::filesystem::remove(stateFile, ec);
      std::filesystem::remove(unitDir + "/kestrova.service", ec);
      return;
    }
    write(unitDir + "/kestrova.service", "[Service]\n");
    write(stateFile, state == 4 ? "LoadState=loaded\nActiveState=active\nSubState=running\n"
                                : "LoadState=loaded\nActiveState=inactive\nSubState=dead\n");
  }

  // A fake KestrovaSrv: "-install_noMsg" writes the unit, makes the fake systemctl report the service
  // (stopped, or $FAKE_SRV_ACTIVE), and appends "<ident> <arguments> <working folder>" to $FAKE_SRV_LOG.
  void server(const std::string& path, const std::string& ident, bool registers = true) {
    std::string script = "#!/bin/sh\n";
    if (registers)
      script +=
          "printf '[Service]\\n' > \"$KESTROVA_UNIT_DIR/kestrova.service\"\n"
          "printf 'LoadState=loaded\\nActiveState=%s\\nSubState=x\\n' \"${FAKE_SRV_ACTIVE:-inactive}\" "
          "> \"$FAKE_SYSTEMCTL_STATE\"\n";
    script += "echo \"" + ident + " $* $(pwd)\" >> \"$FAKE_SRV_LOG\"\n";
    program(path, script);
  }

  // The old installation: console, server and VexaLog; the new files in Temp/.
  void oldFiles() {
    server(folder + "KestrovaSrv", "old");
    program(folder + "Kestrova", "#!/bin/sh\n# old console\n");
    program(folder + "VexaLog", "#!/bin/sh\n# old VexaLog\n");
  }
  void newFiles() {
    server(temp + "KestrovaSrv", "new");
    program(temp + "Kestrova", "#!/bin/sh\n# new console\n");
    program(temp + "VexaLog", "#!/bin/sh\n# new VexaLog\n");
    program(temp + "KestrovaDb", "#!/bin/sh\n# new KestrovaDb\n");
    write(temp + "Readme.txt", "new notes\n");
  }

  // Run by root, as scripts/install.sh lays an installation out: the folder and its programs root's (the
  // folders above it open to everyone), what lies in data/ given to `account`, the data folder 0750.
  void dataTo(uid_t account) {
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directories(folder + "data");
    giveTo(folder + "data", account);
    ::chmod((folder + "data").c_str(), 0750);
  }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static void program(const std::string& path, const std::string& text) {
    write(path, text);
    ::chmod(path.c_str(), 0755);
  }
  static std::string read(const std::string& path) { return TempDir::readFile(path); }

  UpgStartUp startUpAs(const std::string& version) const { return UpgStartUp{folder, version, {}, {}, {}, {}, {}}; }

  TempDir dir;
  std::string folder = (dir.path() / "inst").string() + "/";
  std::string temp = folder + "Temp/";
  std::string calls = dir.file("calls");
  std::string stateFile = dir.file("state");
  std::string unitDir = dir.file("units");
  std::string srvLog = dir.file("srv");
  SystemClock clock;
  SettlingRunner runner{clock};
  ServiceControl sc{runner, clock, testSourceDir() + "/tools/fake-systemctl", unitDir};
  UpgradeTools tools{sc, runner};
};

}  // namespace kestrova::testing
