// Kestrova: the operator console of one program folder ($KESTROVA_HOME when set, else the folder of
// this program). It edits the configuration in Kestrova.mdb there and shows the server's state.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "console/all_panes.h"
#include "console/core/qtext.h"
#include "console/core/snmp_link.h"
#include "console/core/startup.h"
#include "console/shell/main_window.h"
#include "console/mib/mib_files.h"
#include "platform/desktop/desktop_dialogs.h"
#include "platform/paths.h"

using namespace kestrova;

namespace {

constexpr const char* kUsage =
    "usage: Kestrova [-h | --help] [Qt options such as -platform NAME or -display DISPLAY]\n"
    "  (none)      open the console window on the program folder (it needs a desktop session or ssh -X)\n"
    "  -h, --help  this text\n"
    "The program folder is $KESTROVA_HOME, else the folder of Kestrova. The console edits the\n"
    "configuration in its Kestrova.mdb (a new one: KestrovaDb create FOLDER) and shows the state of the\n"
    "KestrovaSrv of that folder through the server's SNMP agent; one console runs per folder.\n";

// The usage is answered before anything needs a display.
bool usageAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (const std::string_view arg = argv[i]; arg == "-h" || arg == "--help") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (usageAsked(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  QApplication app(argc, argv);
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
