// KestrovaUpg: brings the installation in a folder up to the current release, reinstalls the service of
// a current one, or (with "-uninstall") removes the service before the package is removed. With a
// display it shows its windows; without one (a server reached over ssh, scripts/install.sh), with one
// that cannot be opened, or on a platform whose windows no one sees (offscreen), the same sequences run
// on the terminal, each line there beginning with the program's name; a sequence whose window system
// goes away while it runs goes on there. One KestrovaUpg works on a folder at a time. The exit status is
// 0 only when the sequence succeeded (or the operator chose Exit before anything was done).
#include <QApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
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

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What the program holds while it runs, for the ends that do not return through main: the folder's
// lock (released, and its file removed, also at exit), and the sequence's window while it is open.
struct Running {
  std::optional<UpgradeLock> lock;
  SequenceWindow* window{};
  const UpgStartUp* start{};
  bool upgrade{};
};
Running running;

// Ends the program at once, the lock released (no destructor of a thread that may still run is called).
[[noreturn]] void endNow(int status) {
  running.lock.reset();
  std::fflush(nullptr);
  std::_Exit(status);
}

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
    endNow(kExitFailed);
  }
  if (qtMessages != nullptr) qtMessages(type, context, text);
}

// Qt's words when the connection to the window system broke (a dropped ssh -X, a display server that
// ended): its platform plugin ends the program with exit status 1 right after them.
bool connectionBroke(const QString& text) {
  return text.startsWith("The X11 connection broke") || text.startsWith("The Wayland connection broke") ||
         text.startsWith("The Wayland connection experienced a fatal error");
}

void sayReplaced(const UpgStartUp& start);

// The end of a sequence on the terminal: what failed, or the line of the programs replaced.
int sayOutcome(const SequenceResult& result, const UpgStartUp& start) {
  if (!result.ok) {
    sayError(result.failure);
    return kExitFailed;
  }
  sayReplaced(start);
  return kExitOk;
}

// The sequence of a window that can show nothing more goes on to its end with its status lines on the
// terminal, from the one it is at (its last one, when it has ended), and the program ends as on the
// terminal.
[[noreturn]] void endOnTheTerminal(SequenceWindow& window) {
  SystemClock clock;
  TerminalDisplay terminal(clock, [](const std::string& line) { say(stdout, line); }, sleepMs);
  const std::optional<SequenceResult> result = window.goOnWithout(terminal);
  endNow(result ? sayOutcome(*result, *running.start) : kExitFailed);
}

// The window system went away. Before a sequence began nothing was changed; a sequence that began goes on
// in the terminal, instead of ending where Qt would end it.
[[noreturn]] void windowSystemLost(const std::string& qtWords) {
  if (running.window != nullptr && running.window->begun()) {
    sayError("the window system went away (" + qtWords + ")" +
             (running.window->outcome() ? "."
                                        : std::string("; the ") + (running.upgrade ? "upgrade" : "installation of the service") +
                                              " goes on in the terminal."));
    endOnTheTerminal(*running.window);
  }
  sayError("the window system went away (" + qtWords + "). " + std::string(kNothingChanged) +
           " Start KestrovaUpg again, without DISPLAY and WAYLAND_DISPLAY to work in the terminal.");
  endNow(kExitFailed);
}

// Messages of the running application: a connection to the window system that broke is taken over
// from Qt; the rest goes on to Qt's own handler.
QtMessageHandler qtRunMessages = nullptr;
void runMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && connectionBroke(text)) windowSystemLost(text.toStdString());
  if (qtRunMessages != nullptr) qtRunMessages(type, context, text);
}

// Should the program end by any other way while its sequence's window is open (Qt ends it over a window
// system it lost in words not known here): a sequence that ended says its outcome on the terminal;
// of one that runs, the terminal says that it was interrupted and how to go on. Its thread is not waited
// for then: the folder is as a kill leaves it.
void interruptedAtExit() {
  if (running.window == nullptr || !running.window->begun()) return;
  if (running.window->outcome()) endOnTheTerminal(*running.window);
  sayError(running.upgrade
               ? "the upgrade was interrupted: KestrovaUpg was ended while it ran. Run KestrovaUpg again: it completes "
                 "the upgrade, or restores the previous installation and its service when the upgrade fails."
               : "the installation of the service was interrupted: KestrovaUpg was ended while it ran. Run KestrovaUpg "
                 "again to install and start the service.");
  std::fflush(nullptr);
  std::_Exit(kExitFailed);
}

// The application of the windows, made under windowSystemMessages (installed first, as a base), then
// run under runMessages. A write to a window system whose connection broke fails (and Qt then says that
// it broke) instead of ending the program by SIGPIPE without a word; the programs KestrovaUpg starts get
// the default again.
struct WindowSystemWatch {
  WindowSystemWatch() {
    std::signal(SIGPIPE, SIG_IGN);
    qtMessages = qInstallMessageHandler(windowSystemMessages);
  }
};
class Application : private WindowSystemWatch {
 public:
  Application(int& argc, char** argv) : app_(argc, argv) {
    qInstallMessageHandler(qtMessages);
    qtRunMessages = qInstallMessageHandler(runMessages);
  }

 private:
  QApplication app_;
};

// A sequence's window, shown until it is closed; the program's status.
int showSequence(SequenceWindow& window, const UpgStartUp& start, bool upgrade) {
  bool ok = false;
  QObject::connect(&window, &SequenceWindow::sequenceEnded, [&](bool done) { ok = done; });
  running.window = &window;
  running.start = &start;
  running.upgrade = upgrade;
  static const bool watched = std::atexit(interruptedAtExit) == 0;
  (void)watched;
  window.exec();
  running.window = nullptr;
  return ok ? kExitOk : kExitFailed;
}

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

int onTerminal(const UpgStartUp& start, UpgradeTools& tools, TerminalDisplay& display) {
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
  return sayOutcome(result, start);
}

// The start-up runs off the window's thread, its window saying what it looks at; then the start window
// and the sequence's window. A refusal at start-up is a message box: nothing was changed.
int inWindows(int argc, char** argv, const UpgCommandLine& cl, UpgradeTools& tools) {
  Application app(argc, argv);
  DesktopDialogs dialogs;
  // Run by root: the programs' folder root's alone, and the work in the data folder done as its owner
  // from here on (the window system was opened as root).
  auto acting = actAsDataFolderOwner(cl.InstallFolder);
  if (!acting.ok()) {
    sayError(acting.error().description);
    dialogs.message(DialogService::Icon::Critical, QString::fromUtf8(kMessageTitle.data(), kMessageTitle.size()),
                    QString::fromStdString(acting.error().description));
    return kExitFailed;
  }
  StartUpWindow looking([&](StartUpProbe& probe) { return startUp(cl.InstallFolder, probe); });
  auto found = looking.run();
  if (!found.ok()) {
    dialogs.message(DialogService::Icon::Critical, QString::fromUtf8(kMessageTitle.data(), kMessageTitle.size()),
                    QString::fromStdString(startUpRefusalText(cl, found.error())));
    return kExitFailed;
  }
  UpgStartUp& start = *found;
  showStartUpWarning(start, dialogs);
  if (start.reinstallOnly()) {
    SequenceWindow window(SequenceWindow::Kind::Reinstall,
                          [&](SequenceDisplay& d) { return runReinstall(start, tools, d); }, dialogs);
    return showSequence(window, start, false);
  }
  StartWindow startWindow(start);
  if (startWindow.exec() != QDialog::Accepted) return kExitOk;
  SequenceWindow window(SequenceWindow::Kind::Upgrade, [&](SequenceDisplay& d) { return runUpgrade(start, tools, d); },
                        dialogs);
  return showSequence(window, start, true);
}

// Another KestrovaUpg on the folder (or a lock that cannot be taken): said on the terminal, and in a box
// when the windows are shown.
int refusedBeside(const Error& refusal, bool inWindows, int argc, char** argv) {
  sayError(refusal.description);
  if (inWindows) {
    Application app(argc, argv);
    DesktopDialogs dialogs;
    dialogs.message(DialogService::Icon::Critical, QString::fromUtf8(kMessageTitle.data(), kMessageTitle.size()),
                    QString::fromStdString(refusal.description));
  }
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  ServiceControl service = ServiceControl::fromEnvironment(runner, clock);

  // Its own folder: $KESTROVA_HOME, else the folder it lies in (an installation's, whose data lies in
  // its folder data, or a folder that holds both).
  std::string ownFolder;
  if (const char* home = std::getenv("KESTROVA_HOME"); home != nullptr && *home != '\0') {
    ownFolder = home;
  } else {
    std::error_code ec;
    ownFolder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
  }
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

  // SQLite's sort files and statement journals (the log indexes' build) go into the data folder, beside
  // the database, whose free space the start-up checks, instead of /var/tmp; and the server that
  // registers the service finds its data there.
  const std::string data = dataFolderOf(cl.InstallFolder);
  ::setenv("SQLITE_TMPDIR", data.c_str(), 1);
  ::setenv("KESTROVA_HOME", data.c_str(), 1);
  UpgradeTools tools{service, runner};
  // Before anything looks at the folder: one KestrovaUpg at a time works on it.
  auto lock = UpgradeLock::take(cl.InstallFolder);
  const bool windows = inWindowsHere(argc, argv);
  if (!lock.ok()) return refusedBeside(lock.error(), windows, argc, argv);
  running.lock.emplace(std::move(*lock));
  if (windows) return inWindows(argc, argv, cl, tools);
  auto acting = actAsDataFolderOwner(cl.InstallFolder);
  if (!acting.ok()) {
    sayError(acting.error().description);
    return kExitFailed;
  }
  // On the terminal, each step of the start-up that reads a whole file is said before it begins, and its
  // share while it runs.
  TerminalDisplay display(clock, [](const std::string& line) { say(stdout, line); }, sleepMs);
  StartUpProbe probe;
  probe.say = [&](const std::string& text) { display.status(text); };
  probe.share = [&](int percent) { display.share(percent); };
  auto start = startUp(cl.InstallFolder, probe);
  if (!start.ok()) {
    sayError(startUpRefusalText(cl, start.error()));
    return kExitFailed;
  }
  return onTerminal(*start, tools, display);
}
