/*
 * Starts a program with posix_spawnp, collects its standard output through a pipe, and ends and
 * reaps it. readUntil and finish both pull output through readSome, which appends to output_ and
 * sets out_ to -1 once the pipe ends. Standard error goes to an unlinked temporary file instead,
 * so it can be read at any time and cannot block the program on a full pipe. A positive pid_ means
 * a process that is still to be reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/wait.h"

extern char** environ;

namespace kestrova {

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string errPattern = (std::filesystem::temp_directory_path() / "kestrova-stderr-XXXXXX").string();
  err_ = ::mkostemp(errPattern.data(), O_CLOEXEC);
  if (err_ < 0) return;
  ::unlink(errPattern.c_str());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  out_ = fds[0];

  // Keyed by name so that an entry of `env` replaces the inherited one: A=1 in environ and A=2 in
  // `env` give the program only A=2.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    vars[s.substr(0, s.find('='))] = s;
  }
  for (const std::string& s : env) vars[s.substr(0, s.find('='))] = s;
  std::vector<char*> envp;
  for (auto& [name, entry] : vars) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = args;
  std::vector<char*> argv;
  for (std::string& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec, so the program keeps 1 and 2 but not the original
  // descriptors. The parent must close its own write end after the spawn, or reading would never
  // see the end of the output.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the program leader of a new group numbered by its pid, which lets the destructor
  // signal -pid_ and reach its children too.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    // SIGTERM ends every peer the tests start; a peer that ignores it is killed after 10 s.
    if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(10))) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::string ChildProcess::errorOutput() const {
  std::string text;
  if (err_ < 0) return text;
  char buf[4096];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone; the program shares it and writes at it.
    const ssize_t n = ::pread(err_, buf, sizeof buf, at);
    if (n <= 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A quiet interval counts as true: only the end of the output or a failed read gives false.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool ChildProcess::readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(output_)) {
    // At least one look at the output, also with no time left.
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  deadline - std::chrono::steady_clock::now()));
    // With 250 ms the waits are at most 100, 100 and 50 ms, then one look without waiting.
    if (!readSome(std::min(left, std::chrono::milliseconds(100))) || left.count() == 0) return done(output_);
  }
  return true;
}

int ChildProcess::finish(std::chrono::milliseconds timeout) {
  // Never satisfied, so this reads until the output ends or time runs out; out_ tells which.
  readUntil([](const std::string&) { return false; }, timeout);
  if (pid_ <= 0 || out_ >= 0) return -1;  // still running after the timeout
  int status = 0;
  // The output has ended: the program is ending (or handed its output to a child of its own).
  if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, timeout)) return -1;
  // Reaped: the destructor must not signal a pid the system may reuse.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrova
