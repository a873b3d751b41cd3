// A process that root starts on a terminal and that becomes the service's account gives up what it
// holds of that terminal first: each case is a session on a pseudo-terminal of the test's, as root's
// shell would have it, whose process becomes the account and then tries, as the account, every way back
// to the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fd.h"
#include "platform/run_as.h"
#include "support/accounts.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The controlling terminal's device number of /proc/self/stat (0: none).
long controllingTerminal() {
  const std::string stat = TempDir::readFile("/proc/self/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::size_t at = close + 2;
  for (int field = 3; field < 7; ++field) at = stat.find(' ', at) + 1;  // state, ppid, pgrp, session
  return std::stol(stat.substr(at));
}

// Becomes the account, then checks as the account; 0 when all holds, else the number of the first
// check that fails.
int becomeTheAccountAndCheck() {
  if (!becomeAccount(accountOf(kAccount, kAccount)).ok()) return 1;
  if (::getuid() != kAccount) return 2;
  if (controllingTerminal() != 0) return 3;
  errno = 0;
  if (::open("/dev/tty", O_RDWR | O_NOCTTY) >= 0 || errno != ENXIO) return 4;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::isatty(fd) != 1) continue;
    if (fd == 0 || (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY) return 5;  // nothing reads root's keys
    const char c = 'x';
    if (::ioctl(fd, TIOCSTI, &c) == 0) return 6;
  }
  if (::prctl(PR_GET_DUMPABLE) != 0) return 7;  // the account cannot trace it
  // A session of the account's own cannot take the terminal as its controlling terminal through what
  // the process holds (the leader's case: the terminal then belongs to no session).
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getsid(0) != ::getpid()) ::setsid();
    for (int fd = 0; fd <= 2; ++fd)
      if (::isatty(fd) == 1 && ::ioctl(fd, TIOCSCTTY, 0) == 0) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 8;
  // What it writes still shows.
  if (::isatty(STDOUT_FILENO) == 1 && ::write(STDOUT_FILENO, "shown\n", 6) != 6) return 9;
  return 0;
}

enum class Place { ForegroundJob, SessionLeader };
enum class Descriptors { OnTheTerminal, Elsewhere };

// The process of a case: its standard descriptors set, the check's result written to `report`, then
// it waits to be ended.
[[noreturn]] void subject(int tty, Descriptors descriptors, int report) {
  const int to = descriptors == Descriptors::OnTheTerminal ? tty : ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(to, fd);
  ::close(tty);
  const unsigned char result = static_cast<unsigned char>(becomeTheAccountAndCheck());
  (void)::write(report, &result, 1);
  for (;;) ::pause();
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the process becomes another account";
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master_.valid() && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0);
    terminal_ = ::ptsname(master_.get());
    ASSERT_EQ(::pipe2(report_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    if (leader_ > 0) {
      ::kill(leader_, SIGKILL);
      ::waitpid(leader_, nullptr, 0);
    }
    for (const int fd : report_)
      if (fd >= 0) ::close(fd);
  }

  // A session with the terminal as its controlling terminal, whose leader is the case's process, or
  // runs it as a job in the foreground and ends as that job ends (with 100 and its signal).
  void start(Place place, Descriptors descriptors) {
    leader_ = ::fork();
    if (leader_ != 0) return;
    // The signals as a login gives them, whatever the test's own starter ignores (nohup, a job started
    // with & by a shell without job control).
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
    ::setsid();
    const int tty = ::open(terminal_.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) ::_exit(2);
    if (place == Place::SessionLeader) subject(tty, descriptors, report_[1]);
    int go[2];
    if (::pipe(go) != 0) ::_exit(3);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(4);  // once it is the foreground
      subject(tty, descriptors, report_[1]);
    }
    ::setpgid(job, job);
    if (::tcsetpgrp(tty, job) != 0 || ::write(go[1], "g", 1) != 1) ::_exit(5);
    int status = 0;
    ::waitpid(job, &status, 0);
    ::_exit(WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status));
  }

  // The result of the case's checks: -1 when the session ended first or none came within the limit.
  int checks() {
    int result = -1;
    waitUntil(
        [&] {
          pollfd p{report_[0], POLLIN, 0};
          unsigned char byte = 0;
          if (::poll(&p, 1, 0) == 1 && ::read(report_[0], &byte, 1) == 1) result = byte;
          siginfo_t info{};
          const bool ended = ::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == leader_;
          return result != -1 || ended;
        },
        kWaitLimit);
    return result;
  }

  // Whether the terminal showed `text` within the limit.
  bool shown(const std::string& text) {
    std::string seen;
    return waitUntil(
        [&] {
          char buf[256];
          pollfd p{master_.get(), POLLIN, 0};
          while (::poll(&p, 1, 0) == 1) {
            const ssize_t n = ::read(master_.get(), buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
          }
          return seen.find(text) != std::string::npos;
        },
        kWaitLimit);
  }

  // How the leader ended within the limit: its exit status, 1000 and the signal, or -1.
  int leaderEnd() {
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(leader_, &status, WNOHANG) == leader_; }, kWaitLimit);
    if (!ended) return -1;
    leader_ = 0;
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  Fd master_;
  std::string terminal_;
  int report_[2]{-1, -1};
  pid_t leader_{0};
};

TEST_F(TerminalTest, BecomingTheAccountGivesUpRootsTerminalAndCtrlCStillEndsAForegroundRun) {
  struct Case {
    const char* name;
    Descriptors descriptors;
  };
  const Case cases[] = {
      {"standard input, output and error on the terminal", Descriptors::OnTheTerminal},
      {"standard descriptors elsewhere: /dev/tty is the way to the terminal left", Descriptors::Elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(Place::ForegroundJob, c.descriptors);
    const int result = checks();
    EXPECT_EQ(result, 0);
    if (result == 0 && c.descriptors == Descriptors::OnTheTerminal) EXPECT_TRUE(shown("shown"));
    ASSERT_EQ(::write(master_.get(), "\x03", 1), 1);  // Ctrl-C
    EXPECT_EQ(leaderEnd(), 100 + SIGINT);
  }
}

TEST_F(TerminalTest, TheLeaderOfTheTerminalsSessionGivesItUpWithoutEndingItselfAndEndsOnSigterm) {
  start(Place::SessionLeader, Descriptors::OnTheTerminal);
  const int result = checks();
  EXPECT_EQ(result, 0);  // -1: the SIGHUP of giving the terminal up ended it
  if (result == 0) EXPECT_TRUE(shown("shown"));
  ASSERT_EQ(::kill(leader_, SIGTERM), 0);
  EXPECT_EQ(leaderEnd(), 1000 + SIGTERM);
}

}  // namespace
}  // namespace kestrova
