// Kestrova: the operator console of one program folder ($KESTROVA_HOME when set, else the folder data
// beside this program on an installation, else its own folder). It edits the configuration in
// Kestrova.mdb there and shows the server's state.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/all_panes.h"
#include "console/core/command_line.h"
#include "console/core/qtext.h"
#include "console/core/snmp_link.h"
#include "console/core/startup.h"
#include "console/shell/main_window.h"
#include "console/mib/mib_files.h"
#include "platform/desktop/desktop_dialogs.h"
#include "platform/paths.h"
#include "platform/run_as.h"

using namespace kestrova;

namespace {

// What the console says when Qt cannot open the window system, with its exit status, and Qt's own
// handler of its messages.
std::string windowSystemFailure;
int windowSystemFailureStatus = kExitNoWindow;
QtMessageHandler qtMessages = nullptr;

// A message of Qt's, held while the application is made.
struct HeldMessage {
  QtMsgType type;
  QByteArray file, function, category;
  int line;
  QString text;
};
std::mutex heldLock;
std::vector<HeldMessage> held;

// Qt's platform plugin says in its own lines (category "qt.qpa....") that it could not open the window
// system, then ends the program (abort, status 134, advising to reinstall it). While the application
// is made, Qt's messages are held: that end is the console's line alone and status 1 instead, as its
// line says the same (or, for arguments no Qt option accounts for, their refusal and status 2); other
// messages held go out before it. Once the application is made, the held messages go to Qt's handler
// in their order.
void windowSystemMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    {
      const std::lock_guard lock(heldLock);
      for (const HeldMessage& m : held)
        if (!m.category.startsWith("qt.qpa.")) {
          const bool named = !m.category.isEmpty() && m.category != "default";
          std::fprintf(stderr, "%s%s%s\n", named ? m.category.constData() : "", named ? ": " : "", qPrintable(m.text));
        }
    }
    std::fprintf(stderr, "%s\n", windowSystemFailure.c_str());
    std::fflush(nullptr);
    std::_Exit(windowSystemFailureStatus);
  }
  const std::lock_guard lock(heldLock);
  held.push_back({type, context.file, context.function, context.category, context.line, text});
}

// The messages held while the application was made, to Qt's handler.
void passHeldMessages() {
  std::vector<HeldMessage> messages;
  {
    const std::lock_guard lock(heldLock);
    messages.swap(held);
  }
  if (qtMessages == nullptr) return;
  for (const HeldMessage& m : messages) {
    const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                     m.function.isNull() ? nullptr : m.function.constData(),
                                     m.category.isNull() ? nullptr : m.category.constData());
    qtMessages(m.type, context, m.text);
  }
}

std::span<char* const> argumentsOf(int argc, char** argv) {
  return {argv + 1, static_cast<std::size_t>(argc > 1 ? argc - 1 : 0)};
}

}  // namespace

int main(int argc, char** argv) {
  // The usage and a missing display are answered before anything needs a display.
  if (usageAsked(argumentsOf(argc, argv))) {
    std::fputs(kConsoleUsage, stdout);
    return 0;
  }
  const WindowSystem windows = windowSystem(argumentsOf(argc, argv), std::getenv("QT_QPA_PLATFORM"),
                                            std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  // Without a window system Qt takes none of its options out of the arguments: what none of them
  // accounts for is refused all the same, with the status of an unknown option.
  const std::optional<std::string> refused = refusedWithoutWindowSystem(argumentsOf(argc, argv));
  if (const std::optional<std::string> none = noDisplayText(windows)) {
    std::fprintf(stderr, "%s\n", refused.value_or(*none).c_str());
    return refused ? kExitUsage : kExitNoWindow;
  }
  // A user other than root whom the program folder shuts out (an installation's data folder, mode 0750)
  // is told whom to run the console as, on the standard error as a missing display is, before any
  // window opens.
  if (::geteuid() != 0 && !refused) {
    if (const Result<AppPaths> at = AppPaths::locate(); at.ok()) {
      if (const Result<void> may = mayEnterFolder(at->home(), thisCommand(argc, argv)); !may.ok()) {
        std::fprintf(stderr, "Kestrova: %s\n", may.error().description.c_str());
        return 1;
      }
    }
  }
  windowSystemFailure = refused.value_or(windowSystemFailedText(windows));
  if (refused) windowSystemFailureStatus = kExitUsage;
  qtMessages = qInstallMessageHandler(windowSystemMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(qtMessages);
  passHeldMessages();
  // Qt has taken its own options out of argv: what is left the console does not know.
  if (const std::optional<std::string> leftOver = refusedArgumentText(argumentsOf(argc, argv))) {
    std::fprintf(stderr, "%s\n", leftOver->c_str());
    return kExitUsage;
  }
  QApplication::setApplicationName(QStringLiteral("Kestrova"));
  DesktopDialogs dialogs;
  SystemClock clock;
  QtLinkTimer timer;
  SnmpServerLink link(timer, clock);
  Console c(dialogs, link);

  const Result<AppPaths> paths = AppPaths::locate();
  if (!paths.ok()) {
    dialogs.message(DialogService::Icon::Information, kConsoleTitle, startUpErrorText({}, paths.error()));
    return 1;
  }
  // Run by root (its window system opened as root's) on the folder of the service's account, the console
  // works there as that account.
  if (const Result<void> as = actAsFolderOwner(paths->home(), thisCommand(argc, argv)); !as.ok()) {
    dialogs.message(DialogService::Icon::Critical, kConsoleTitle, toQString(as.error().description));
    return 1;
  }
  MainWindow window(c, allPanes());
  if (window.Form_Load(toQString(paths->home())) != MainWindow::StartUp::Run) return 1;
  dialogs.setStartFolder(c.shell.AppPath);  // Save As opens in the program folder
  // A program folder without mibfiles gets the MIB files the console brings.
  if (const auto installed = installMibFiles(c.shell.AppPath); !installed.ok())
    dialogs.message(DialogService::Icon::Warning, kConsoleTitle,
                    QStringLiteral("The MIB files could not be copied into the folder mibfiles.\r\n\r\n") +
                        toQString(installed.error().description));
  dialogs.setParent(&window);
  window.show();
  return QApplication::exec();
}
