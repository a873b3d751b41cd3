/*
 * Starts programs in sessions of their own, follows them until they are reaped, and searches the
 * running processes by executable path. children_ ties the runner's methods together: a successful
 * start adds the pid, and poll or kill takes it out, after which the runner refuses that pid. It
 * has no lock, so calls on one runner must not overlap. Both forms of waitForExit are loops around
 * poll that differ in how they pass the time. TaskExist is a visitor on anyProcess and needs no
 * runner.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/loop.h"
#include "platform/syserror.h"
#include "platform/text.h"

extern char** environ;

namespace kestrova {

namespace {

using std::chrono::milliseconds;

ExitStatus statusOf(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) s.code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) s.signal = WTERMSIG(wstatus);
  return s;
}

// True once the program has ended, without reaping it (its pid, and so its group id, stay taken).
bool hasEnded(Pid pid) {
  // Zeroed first: with WNOHANG, waitid also returns 0 while the program still runs, and only
  // si_pid tells the two apart. A failing waitid counts as still running.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void reap(Pid pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  // Kept apart from current, so that "" still counts as an argument though it adds no character.
  bool inArgument = false;
  bool inQuotes = false;
  for (const char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      inArgument = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current.push_back(c);
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  const auto changeOf = [&](std::string_view entry) {
    return std::find_if(changes.begin(), changes.end(), [&](const std::string& c) { return nameOf(c) == nameOf(entry); });
  };
  std::vector<std::string> out;
  // Entries that changes names are all left out here, and new values follow the rest: A=1, B=2
  // with the change A=3 gives B=2, A=3.
  for (char** e = environ; *e != nullptr; ++e)
    if (changeOf(*e) == changes.end()) out.emplace_back(*e);
  for (auto c = changes.begin(); c != changes.end(); ++c) {
    if (c->find('=') == std::string::npos || c->back() == '=') continue;  // removed (or no entry)
    if (changeOf(*c) == c) out.push_back(*c);                              // the first of a name counts
  }
  return out;
}

RealProcessRunner::RealProcessRunner(const Clock& clock, milliseconds grace) : clock_(clock), grace_(grace) {}

RealProcessRunner::~RealProcessRunner() {
  // A copy, because kill erases from children_ while this loop runs. The programs are ended one
  // after another, so each one that ignores SIGTERM adds a full grace.
  const std::set<Pid> left = children_;
  for (const Pid pid : left) kill(pid);
}

Result<Pid> RealProcessRunner::start(const SpawnRequest& request) { return startWithEnvironment(request, {}); }

Result<Pid> RealProcessRunner::startWithEnvironment(const SpawnRequest& request, const std::vector<std::string>& changes) {
  if (request.program.empty()) return Error{ENOENT, "posix_spawn: no program given"};
  std::error_code ec;
  // Made absolute here because the child changes to workDir before it runs the program, and a
  // relative path would be looked up there.
  const std::string program = std::filesystem::absolute(request.program, ec).string();
  if (ec) return Error{ec.value(), "posix_spawn " + request.program + ": " + ec.message()};

  FileActions actions;
  posix_spawn_file_actions_t* fa = &actions.fa;
  // The child carries out the actions in the order they are added: the outputs are opened before
  // the change to workDir, so relative output paths start from our current folder too.
  const char* out = request.stdoutPath.empty() ? "/dev/null" : request.stdoutPath.c_str();
  const char* err = request.stderrPath.empty() ? "/dev/null" : request.stderrPath.c_str();
  constexpr int kOutFlags = O_WRONLY | O_CREAT | O_TRUNC;
  // No descriptor of ours beyond these three reaches the program (a terminal that this process was
  // given on another number among them).
  if (posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(fa, 1, out, kOutFlags, 0640) != 0 ||
      posix_spawn_file_actions_addopen(fa, 2, err, kOutFlags, 0640) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(fa, 3) != 0 ||
      (!request.workDir.empty() && posix_spawn_file_actions_addchdir_np(fa, request.workDir.c_str()) != 0))
    return sysError("posix_spawn_file_actions " + request.program);

  SpawnAttr spawnAttr;
  posix_spawnattr_t* attr = &spawnAttr.attr;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A session of its own, and so a process group of its own and no controlling terminal: a terminal
  // that this process has (root's, when root started it by hand) never becomes the program's.
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The strings must outlive the spawn, as envp only points into them. With changes given, envp
  // holds at least its closing null, so an empty envp means "no changes", not "no variables".
  std::vector<std::string> ownEnvironment;
  std::vector<char*> envp;
  if (!changes.empty()) {
    ownEnvironment = environmentWith(changes);
    for (std::string& entry : ownEnvironment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  Pid pid = 0;
  if (const int rc = ::posix_spawn(&pid, program.c_str(), fa, attr, argv.data(), envp.empty() ? environ : envp.data());
      rc != 0)
    return sysError("posix_spawn " + request.program, rc);
  children_.insert(pid);
  return pid;
}

Result<std::optional<ExitStatus>> RealProcessRunner::poll(Pid pid) {
  // Checked before waitpid, which would take 0 or -1 for a whole set of children and could reap
  // one that another call asks about.
  if (children_.count(pid) == 0) return Error{ECHILD, "waitpid " + std::to_string(pid) + ": not a running program of ours"};
  int status = 0;
  Pid r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return std::optional<ExitStatus>{};
  // Let go on an error too: if it were kept, the number could later belong to an unrelated
  // process, and kill would signal that group.
  children_.erase(pid);
  if (r < 0) return sysError("waitpid " + std::to_string(pid));
  return std::optional<ExitStatus>{statusOf(status)};
}

bool RealProcessRunner::kill(Pid pid) {
  if (pid <= 0 || children_.count(pid) == 0) return false;
  children_.erase(pid);
  if (hasEnded(pid)) {
    reap(pid);
    return false;
  }
  // The leader stays unreaped until the end, so its pid cannot be reused as a group id meanwhile.
  ::kill(-pid, SIGTERM);
  // Blocks the caller for about the grace at most. The wait watches the leader alone: once it has
  // ended, the other members of its group get no more time before SIGKILL.
  const MonoTime deadline = clock_.monotonic() + grace_;
  while (!hasEnded(pid) && clock_.monotonic() < deadline) std::this_thread::sleep_for(milliseconds(5));
  ::kill(-pid, SIGKILL);  // the leader if it ignored SIGTERM, and whatever else is left in its group
  reap(pid);
  return true;
}

Result<std::optional<ExitStatus>> waitForExit(ProcessRunner& runner, Pid pid, const Clock& clock, int ms) {
  const MonoTime deadline = clock.monotonic() + milliseconds(std::max(ms, 0));
  for (;;) {
    auto status = TRY(runner.poll(pid));
    // The poll comes before the look at the deadline, so an ms of 0 or less still gives one look.
    // At the deadline the runner still holds the program, which a later poll or kill must reap.
    if (status || clock.monotonic() >= deadline) return status;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

Result<std::optional<ExitStatus>> waitForExit(ProcessRunner& runner, Pid pid, Loop& loop, int ms) {
  const Clock& clock = loop.clock();
  const MonoTime deadline = clock.monotonic() + milliseconds(std::max(ms, 0));
  for (;;) {
    auto status = TRY(runner.poll(pid));
    const MonoTime now = clock.monotonic();
    if (status || now >= deadline) return status;
    // Rounded up, because 0.4 ms cut down to 0 would make the last passes spin without waiting.
    // With 35 ms left, a pass waits at most 20 ms.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    loop.runOnce(static_cast<int>(std::min<decltype(left)>(left, 20)));
  }
}

Result<bool> anyProcess(const std::string& procRoot, const std::function<bool(const ProcEntry&)>& visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
  if (!dir) return sysError("opendir " + procRoot);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view id = entry->d_name;
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    ProcEntry process{procRoot + "/" + std::string(id), {}};
    char buf[4096];
    const ssize_t n = ::readlink((process.folder + "/exe").c_str(), buf, sizeof buf);
    // readlink adds no closing zero, so n gives the length. exe points into buf, which lasts for
    // this pass only: a visitor that keeps the path must copy it.
    if (n > 0) process.exe = std::string_view(buf, static_cast<std::size_t>(n));
    if (visit(process)) return true;
  }
  return false;
}

Result<bool> TaskExist(std::string_view name1, std::string_view name2, TaskTrace* trace, const std::string& procRoot) {
  if (trace) trace->begin();
  const std::string want1 = foldCase(name1);
  const std::string want2 = foldCase(name2);
  // The whole path is searched, so a folder's name matches too: "sleep" finds /opt/sleepers/run.
  // Empty names need their own check, since find would place them at 0 in every path. The first
  // match ends the walk, and with it the trace.
  return anyProcess(procRoot, [&](const ProcEntry& process) {
    if (process.exe.empty()) return false;  // not ours to read
    if (trace) trace->process(process.exe);
    const std::string name = foldCase(process.exe);
    return (!want1.empty() && name.find(want1) != std::string::npos) ||
           (!want2.empty() && name.find(want2) != std::string::npos);
  });
}

}  // namespace kestrova
