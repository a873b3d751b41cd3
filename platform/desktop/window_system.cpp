/*
 * Tries Qt's window system out in a forked child and turns the outcome into a reason or nothing.
 * The child builds a QGuiApplication and writes the platform's name into a pipe; the parent polls
 * for its end up to a deadline, then judges the exit status first and the name second. It belongs
 * before the program starts threads, since a forked child has only the calling thread and any lock
 * another one held stays locked there.
 */
#include "platform/desktop/window_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fd.h"

namespace kestrova {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// In the child: Qt's end of a window system it cannot open becomes a plain exit status.
void childMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
  // Qt calls the handler before it aborts, so leaving here gives status 1 instead of a SIGABRT;
  // messages of other types are dropped.
  if (type == QtFatalMsg) ::_exit(1);
}

// The child: opens the window system, writes the name of Qt's platform to `answer` and ends. Its output
// goes nowhere; nothing of the parent's is run at its end.
[[noreturn]] void openAndEnd(int argc, char** argv, int answer) {
  if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  // Has to precede the QGuiApplication, whose constructor raises the fatal message.
  qInstallMessageHandler(childMessages);
  // QGuiApplication keeps a reference to the count and may remove arguments it knows, so it gets a
  // variable that lives as long as it does. The changes to argv stay in the child's memory.
  int args = argc;
  QGuiApplication app(args, argv);
  const QByteArray name = QGuiApplication::platformName().toUtf8();
  if (::write(answer, name.constData(), static_cast<std::size_t>(name.size())) != name.size()) ::_exit(1);
  ::_exit(0);
}

// What the child wrote before it ended.
std::string answerOf(int fd) {
  std::string answer;
  char buffer[256];
  // Zero means that every write end is closed. Should some process still hold one, the
  // non-blocking pipe gives EAGAIN and the loop ends with what it has.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  return answer;
}

bool unseenWindowsWanted() {
  const char* wanted = std::getenv(kUnseenWindowsVariable);
  return wanted != nullptr && std::string_view(wanted) == "1";
}

}  // namespace

bool showsWindowsToNoOne(std::string_view platformName) {
  for (std::string_view unseen : {"offscreen", "minimal", "minimalegl", "vnc"})
    if (platformName == unseen) return true;
  return false;
}

std::string windowSystemNamed() {
  std::string named;
  // A variable set to an empty string counts as not set.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
  return named.empty() ? "no DISPLAY or WAYLAND_DISPLAY" : named;
}

std::optional<std::string> windowSystemProblem(int argc, char** argv, std::chrono::milliseconds bound) {
  std::fflush(nullptr);  // nothing buffered is written twice
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  Fd reading(ends[0]), writing(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) openAndEnd(argc, argv, writing.get());
  // Without this the parent would hold a write end itself, and answerOf would never see the end of
  // the pipe.
  writing.reset();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    // With no child left to wait for (ECHILD, as when SIGCHLD is ignored) there is no status to
    // judge, so no problem is reported.
    if (ended < 0 && errno != EINTR) return std::nullopt;
    // Tested after waitpid, so a child that has just ended still counts, and even a bound of zero
    // gets one look.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      // Reaps the killed child, so that no zombie stays behind.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      // Whole seconds, rounded down: a bound of 2500 ms reads "2 s".
      return "did not answer within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // A child ended by a signal, such as a crash in a platform plugin, counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("could not be opened");
  // The pipe keeps the name after the child has ended, so it can be read this late.
  if (showsWindowsToNoOne(answerOf(reading.get())) && !unseenWindowsWanted())
    return std::string("shows no window to anyone");
  return std::nullopt;
}

}  // namespace kestrova
