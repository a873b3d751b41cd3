// Kestrova: the operator console of one program folder ($KESTROVA_HOME when set, else the folder of
// this program). It edits the configuration in Kestrova.mdb there and shows the server's state.
#include <QApplication>

#include "console/core/qtext.h"
#include "console/core/snmp_link.h"
#include "console/core/startup.h"
#include "console/groups/group_pane.h"
#include "console/groups/journal_pane.h"
#include "console/logs/log_stats_pane.h"
#include "console/logs/log_view_pane.h"
#include "console/modem/modem_pane.h"
#include "console/receivers/receiver_pane.h"
#include "console/settings/settings_panes.h"
#include "console/shell/main_window.h"
#include "console/sources/check_interval_pane.h"
#include "console/sources/comm_port_pane.h"
#include "console/sources/mib_compile_pane.h"
#include "console/sources/mib_files.h"
#include "console/sources/node_status_pane.h"
#include "console/sources/sms_input_pane.h"
#include "console/sources/smtp_listener_pane.h"
#include "console/sources/syslog_panes.h"
#include "console/sources/trap_action_pane.h"
#include "console/sources/trap_receiver_pane.h"
#include "console/web/web_panes.h"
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
  PaneRegistry panes;
  registerReceiverPanes(panes);
  registerGroupPane(panes);
  registerJournalPane(panes);
  registerMibCompilePane(panes);
  registerTrapActionPane(panes);
  registerModemPane(panes, clock);
  registerWebPanes(panes);
  registerLogViewPanes(panes);
  registerTrapReceiverPane(panes);
  registerCheckIntervalPane(panes);
  registerSyslogPanes(panes);
  registerCommPortPanes(panes);
  registerSmtpListenerPane(panes);
  registerSmsInputPane(panes);
  registerNodeStatusPane(panes);
  registerSettingsPanes(panes);
  registerLogStatsPanes(panes);

  const Result<AppPaths> paths = AppPaths::locate();
  if (!paths.ok()) {
    dialogs.message(DialogService::Icon::Information, kConsoleTitle, startUpErrorText({}, paths.error()));
    return 1;
  }
  MainWindow window(c, panes);
  if (window.Form_Load(toQString(paths->home())) != MainWindow::StartUp::Run) return 1;
  // A program folder without mibfiles gets the MIB files the console brings.
  if (const auto installed = installMibFiles(c.shell.AppPath); !installed.ok())
    dialogs.message(DialogService::Icon::Warning, kConsoleTitle,
                    QStringLiteral("The MIB files could not be copied into the folder mibfiles.\r\n\r\n") +
                        toQString(installed.error().description));
  dialogs.setParent(&window);
  window.show();
  return QApplication::exec();
}
