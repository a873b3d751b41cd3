// KestrovaUpg: brings the installation in a folder up to the current release, reinstalls the service of
// a current one, or (with "-uninstall") removes the service before the package is removed. With a
// display it shows its windows; without one (a server reached over ssh, scripts/install.sh), with one
// that cannot be opened, or on a platform whose windows no one sees (offscreen), the same sequences run
// on the terminal, each line there beginning with the program's name. The exit status is 0 only when
// the sequence succeeded (or the operator chose Exit before anything was done).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/desktop/desktop_dialogs.h"
#include "platform/desktop/window_system.h"
#include "platform/paths.h"
#include "upgrade/removal.h"
#include "upgrade/windows.h"

using namespace kestrova;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// How long the window system may take to open before KestrovaUpg goes on without it.
constexpr std::chrono::seconds kWindowSystemBound{10};

// Each line of the text with "KestrovaUpg: " before it (a text's blank lines between paragraphs are left
// out, and so is a CR before a line end), so that every line of the terminal says whose it is.
void say(std::FILE* stream, const std::string& text) {
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) std::fprintf(stream, "%s: %s\n", kProgramName.data(), line.c_str());
    start = end + 1;
  }
  std::fflush(stream);
}
// On standard error.
void sayError(const std::string& text) { say(stderr, text); }

// The removal path runs from the package manager, without a window: its messages go to the terminal.
int removal(const UpgCommandLine& cl, ServiceControl& service, ProcessRunner& runner) {
  const char* command = std::getenv("KESTROVA_REMOVE_COMMAND");
  const RemovalResult r = runRemoval(
      service, runner, [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }, cl.productCode,
      command != nullptr ? command : "");
  for (const RemovalMessage& m : r.messages) sayError(m.text);
  return r.exitCode;
}

bool displayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
  return false;
}

// The windows when a display is named and opens; the terminal otherwise, saying so when one was named.
bool inWindowsHere(int argc, char** argv) {
  if (!displayNamed()) return false;
  const std::optional<std::string> problem = windowSystemProblem(argc, argv, kWindowSystemBound);
  if (!problem) return true;
  sayError("the window system " + *problem + " (" + windowSystemNamed() + "); going on in the terminal.");
  return false;
}

// Should Qt still fail to open the window system as the application is made (it went away since it was
// looked at), its end is this line and exit status 1 instead of an abort: nothing has been changed then.
QtMessageHandler qtMessages = nullptr;
void windowSystemMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    sayError("the window system could not be opened (" + windowSystemNamed() + "). " + std::string(kNothingChanged) +
             " Run KestrovaUpg without DISPLAY and WAYLAND_DISPLAY to work in the terminal.");
    std::fflush(nullptr);
    std::_Exit(kExitFailed);
  }
  if (qtMessages != nullptr) qtMessages(type, context, text);
}

// The application of the windows, made under windowSystemMessages (installed first, as a base).
struct WindowSystemWatch {
  WindowSystemWatch() { qtMessages = qInstallMessageHandler(windowSystemMessages); }
};
class Application : private WindowSystemWatch {
 public:
  Application(int& argc, char** argv) : app_(argc, argv) { qInstallMessageHandler(qtMessages); }

 private:
  QApplication app_;
};

// The windows' status line and progress on the terminal, one line per change of the status.
class TerminalDisplay final : public SequenceDisplay {
 public:
  void progress(int) override {}
  void status(const std::string& text) override {
    if (text == last_) return;
    last_ = text;
    say(stdout, text);
  }
  void WaitMs(int ms) override { ::usleep(static_cast<useconds_t>(ms) * 1000); }

 private:
  std::string last_;
};

// An answer from the operator when one sits at the terminal; a script's run goes on.
bool confirmed(const std::string& question) {
  if (::isatty(STDIN_FILENO) != 1) return true;
  std::printf("%s: %s [y/N] ", kProgramName.data(), question.c_str());
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The line that names what a sequence that succeeded replaced, for scripts (scripts/install.sh repeats it).
void sayReplaced(const UpgStartUp& start) {
  std::string names;
  for (const std::string& name : start.newPrograms) names += (names.empty() ? "" : " ") + name;
  say(stdout, std::string(kReplacedLine) + (names.empty() ? "none" : names));
}

int onTerminal(const UpgStartUp& start, UpgradeTools& tools) {
  TerminalDisplay display;
  if (!start.consoles.empty()) {
    sayError(consoleRunningText(start.consoles));
    if (::isatty(STDIN_FILENO) == 1) {
      std::string line;
      std::getline(std::cin, line);
    }
  }
  UpgStartUp run = start;
  SequenceResult result;
  say(stdout, upgradePlanText(start));  // flushed before what follows on standard error, also in one file
  if (start.reinstallOnly()) {
    result = runReinstall(run, tools, display);
  } else {
    if (!confirmed("Upgrade now?")) return kExitOk;
    result = runUpgrade(run, tools, display);
  }
  if (!result.ok) {
    sayError(result.failure);
    return kExitFailed;
  }
  sayReplaced(start);
  return kExitOk;
}

// The start-up runs off the window's thread, its window saying what it looks at; then the start window
// and the sequence's window. A refusal at start-up is a message box: nothing was changed.
int inWindows(int argc, char** argv, const UpgCommandLine& cl, UpgradeTools& tools) {
  Application app(argc, argv);
  DesktopDialogs dialogs;
  StartUpWindow looking([&](StartUpProbe& probe) { return startUp(cl.InstallFolder, probe); });
  auto found = looking.run();
  if (!found.ok()) {
    dialogs.message(DialogService::Icon::Critical, QString::fromUtf8(kMessageTitle.data(), kMessageTitle.size()),
                    QString::fromStdString(startUpRefusalText(cl, found.error())));
    return kExitFailed;
  }
  UpgStartUp& start = *found;
  showStartUpWarning(start, dialogs);
  bool ok = false;
  if (start.reinstallOnly()) {
    SequenceWindow window(SequenceWindow::Kind::Reinstall,
                          [&](SequenceDisplay& d) { return runReinstall(start, tools, d); }, dialogs);
    QObject::connect(&window, &SequenceWindow::sequenceEnded, [&](bool done) { ok = done; });
    window.exec();
    return ok ? kExitOk : kExitFailed;
  }
  StartWindow startWindow(start);
  if (startWindow.exec() != QDialog::Accepted) return kExitOk;
  SequenceWindow window(SequenceWindow::Kind::Upgrade, [&](SequenceDisplay& d) { return runUpgrade(start, tools, d); },
                        dialogs);
  QObject::connect(&window, &SequenceWindow::sequenceEnded, [&](bool done) { ok = done; });
  window.exec();
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  ServiceControl service = ServiceControl::fromEnvironment(runner, clock);

  std::string ownFolder;
  if (auto paths = AppPaths::locate(); paths.ok()) ownFolder = paths->home();
  const UpgCommandLine cl = parseUpgCommandLine(argumentsOf(argc, argv), ownFolder);
  if (cl.help) {
    std::fputs(upgUsageText().c_str(), stdout);
    return kExitOk;
  }
  if (!cl.unknownOption.empty()) {
    std::fprintf(stderr, "%s\n", unknownOptionText(cl).c_str());
    return kExitUsage;
  }
  if (cl.removal) return removal(cl, service, runner);

  // SQLite's sort files and statement journals (the log indexes' build) go into the installation
  // folder, whose free space the start-up checks, instead of /var/tmp.
  ::setenv("SQLITE_TMPDIR", cl.InstallFolder.c_str(), 1);
  UpgradeTools tools{service, runner};
  if (inWindowsHere(argc, argv)) return inWindows(argc, argv, cl, tools);
  // On the terminal, each step of the start-up that reads a whole file is said before it begins.
  StartUpProbe probe;
  probe.say = [](const std::string& text) { say(stdout, text); };
  auto start = startUp(cl.InstallFolder, probe);
  if (!start.ok()) {
    sayError(startUpRefusalText(cl, start.error()));
    return kExitFailed;
  }
  return onTerminal(*start, tools);
}
