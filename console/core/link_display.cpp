#include "console/core/link_display.h"

#include <algorithm>
#include <memory>

#include "console/core/console.h"
#include "console/core/server_link.h"

namespace kestrova {
namespace {

// Panel 1: the failure while contact is lost, else the server's last activity text (the start-up's
// text stays until one comes).
void showActivity(Console& c) {
  const LinkState& link = c.serverLink.state();
  if (link.contact == LinkContact::Lost) c.setStatusText(1, QString::fromLatin1(kServerLinkFailedText));
  else if (link.ActivityText) c.setStatusText(1, *link.ActivityText);
}

void showTraffic(Console& c, LinkTraffic traffic) {
  c.setLinkImageVisible(Console::LinkImage::Send, traffic == LinkTraffic::Sent);
  c.setLinkImageVisible(Console::LinkImage::ReSend, traffic == LinkTraffic::Resent);
  c.setLinkImageVisible(Console::LinkImage::Recv, traffic == LinkTraffic::Received);
}

void showRunState(Console& c, ServerRunState runState) {
  c.setCommandEnabled(Console::Command::Start, runState == ServerRunState::Paused);
  c.setCommandEnabled(Console::Command::Pause, runState == ServerRunState::Running);
}

QString progressText(RunProgress progress) {
  switch (progress) {
    case RunProgress::Starting:
      return QString::fromLatin1(kStartingText);
    case RunProgress::Pausing:
      return QString::fromLatin1(kPausingText);
    case RunProgress::None:
      break;
  }
  return {};
}

void tellPaused(Console& c) { emit c.serverPaused(c.serverLink.state().serverPaused()); }

// Start or Pause: the pane on display committed (the command goes on whatever the commit says; the
// pane keeps what it could not store), Undo and Update off, and the hourglass until the command ends.
void commandStarting(Console& c) {
  (void)UpdateBeforeFormChange(c);
  SetUndoUpdateEnabled(c, false);
  if (c.window) c.window->setHourglass(true);
}

void commandEnded(Console& c, RunCommand command, RunOutcome outcome) {
  if (c.window) c.window->setHourglass(false);
  if (outcome != RunOutcome::Unanswered) return;
  if (command == RunCommand::Start)
    c.dialogs.message(DialogService::Icon::Information, kConsoleTitle,
                      QStringLiteral("Failed to Start the Event Check Process."));
  else
    c.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                      QStringLiteral("Failed to Pause the Event Check Process."));
}

}  // namespace

QString countdownText(int seconds) {
  const int inHour = ((seconds % 3600) + 3600) % 3600;
  return QStringLiteral("%1:%2").arg(inHour / 60).arg(inHour % 60, 2, 10, QLatin1Char('0'));
}

void connectServerLink(Console& c) {
  ServerLink& link = c.serverLink;
  QObject::connect(&link, &ServerLink::contactChanged, &c, [&c] {
    showActivity(c);
    tellPaused(c);
  });
  QObject::connect(&link, &ServerLink::activityTextChanged, &c, [&c] { showActivity(c); });
  QObject::connect(&link, &ServerLink::activityCodeChanged, &c, [&c] { tellPaused(c); });
  QObject::connect(&link, &ServerLink::trafficChanged, &c, [&c](LinkTraffic traffic) { showTraffic(c, traffic); });
  QObject::connect(&link, &ServerLink::runStateChanged, &c, [&c](ServerRunState s) { showRunState(c, s); });
  QObject::connect(&link, &ServerLink::progressChanged, &c,
                   [&c](RunProgress progress) { c.setStatusText(2, progressText(progress)); });
  QObject::connect(&link, &ServerLink::countdownChanged, &c,
                   [&c](int seconds) { c.setStatusText(3, countdownText(seconds)); });
  QObject::connect(&link, &ServerLink::polled, &c, [&c] { tellPaused(c); });
  QObject::connect(&link, &ServerLink::runCommandStarting, &c, [&c] { commandStarting(c); });
  QObject::connect(&link, &ServerLink::runCommandEnded, &c,
                   [&c](RunCommand command, RunOutcome outcome) { commandEnded(c, command, outcome); });
  QObject::connect(&link, &ServerLink::requestFailed, &c, [&c](const QString& module) { ShowModuleError(c, module); });
  QObject::connect(&link, &ServerLink::replacingDatabase, &c, [&c] { (void)EndConsole(c, Ending::AtOnce); });

  // The idle limit: a tick that finds the console idle for over an hour commits and ends it; while
  // that end runs (its commit may ask), later ticks do not start another.
  auto ending = std::make_shared<bool>(false);
  QObject::connect(&link, &ServerLink::ticked, &c, [&c, ending] {
    c.shell.IdleSeconds = static_cast<std::int16_t>(std::min(c.shell.IdleSeconds + 5, 32767));
    if (c.shell.IdleSeconds <= kIdleLimitSeconds || *ending) return;
    *ending = true;
    *ending = EndConsole(c, Ending::Idle);
    if (*ending) c.serverLink.close();
  });
}

}  // namespace kestrova
