// Kestrova: the operator console of one program folder ($KESTROVA_HOME when set, else the folder of
// this program). It edits the configuration in Kestrova.mdb there and shows the server's state.
#include <QApplication>

#include "console/all_panes.h"
#include "console/core/qtext.h"
#include "console/core/snmp_link.h"
#include "console/core/startup.h"
#include "console/shell/main_window.h"
#include "console/mib/mib_files.h"
#include "platform/desktop/desktop_dialogs.h"
#include "platform/paths.h"

using namespace kestrova;

int main(int argc, char** argv) {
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
