#include "platform/desktop/window_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// In the child: Qt's end of a window system it cannot open becomes a plain exit status.
void childMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type == QtFatalMsg) ::_exit(1);
}

// The child: opens the window system and ends. Its output goes nowhere; nothing of the parent's is run
// at its end.
[[noreturn]] void openAndEnd(int argc, char** argv) {
  if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  qInstallMessageHandler(childMessages);
  int args = argc;
  QGuiApplication app(args, argv);
  ::_exit(0);
}

}  // namespace

std::string windowSystemNamed() {
  std::string named;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
  return named.empty() ? "no DISPLAY or WAYLAND_DISPLAY" : named;
}

std::optional<std::string> windowSystemProblem(int argc, char** argv, std::chrono::milliseconds bound) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) openAndEnd(argc, argv);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return "did not answer within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return std::string("could not be opened");
}

}  // namespace kestrova
