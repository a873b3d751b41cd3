// KestrovaUpg: brings the installation in a folder up to the current release, reinstalls the service of
// a current one, or (with "-uninstall") removes the service before the package is removed.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/desktop/desktop_dialogs.h"
#include "platform/paths.h"
#include "upgrade/windows.h"

using namespace kestrova;

namespace {

// The removal path runs from the package manager, without a window: its messages go to the terminal.
int removal(const UpgCommandLine& cl, ServiceControl& service, ProcessRunner& runner) {
  const char* command = std::getenv("KESTROVA_REMOVE_COMMAND");
  const RemovalResult r = runRemoval(
      service, runner, [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }, cl.productCode,
      command != nullptr ? command : "");
  for (const RemovalMessage& m : r.messages) std::fprintf(stderr, "Kestrova: %s\n", m.text.c_str());
  return r.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  ServiceControl service = ServiceControl::fromEnvironment(runner, clock);

  const std::string commandLine = joinArguments(argc, argv);
  std::string ownFolder;
  if (auto paths = AppPaths::locate(); paths.ok()) ownFolder = paths->home();
  const UpgCommandLine cl = parseUpgCommandLine(commandLine, ownFolder);
  if (cl.removal) return removal(cl, service, runner);

  QApplication app(argc, argv);
  DesktopDialogs dialogs;
  auto start = startUp(cl.InstallFolder);
  if (!start.ok()) {
    dialogs.message(DialogService::Icon::Critical, QString::fromUtf8(kMessageTitle.data(), kMessageTitle.size()),
                    generalErrorText(start.error()));
    return 1;
  }
  showStartUpWarning(*start, dialogs);

  UpgradeTools tools{service, runner};
  if (start->reinstallOnly()) {
    SequenceWindow window(SequenceWindow::Kind::Reinstall,
                          [&](SequenceDisplay& d) { return runReinstall(*start, tools, d); }, dialogs);
    window.exec();
    return 0;
  }
  StartWindow startWindow(*start);
  if (startWindow.exec() != QDialog::Accepted) return 0;
  SequenceWindow window(SequenceWindow::Kind::Upgrade, [&](SequenceDisplay& d) { return runUpgrade(*start, tools, d); },
                        dialogs);
  window.exec();
  return 0;
}
