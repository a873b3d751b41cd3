#include "console/core/console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "console/core/link_display.h"
#include "console/core/qtext.h"
#include "platform/paths.h"

namespace kestrova {

Console::Console(DialogService& d, ServerLink& l) : dialogs(d), serverLink(l) {
  panels_ = {QString(kStatusFirstText), QString(), QStringLiteral("0:00")};
  connectPaneDisplay(*this);
  connectServerLink(*this);
}

const QString& Console::statusText(int panel) const {
  static const QString kNone;
  if (panel < 1 || panel > 3) return kNone;
  return panels_[static_cast<std::size_t>(panel - 1)];
}

void Console::setStatusText(int panel, const QString& text) {
  if (panel < 1 || panel > 3) return;
  QString& p = panels_[static_cast<std::size_t>(panel - 1)];
  if (p == text) return;
  p = text;
  emit statusTextChanged(panel, text);
}

void Console::setCommandEnabled(Command command, bool enabled) {
  bool& c = commands_[static_cast<std::size_t>(command)];
  if (c == enabled) return;
  c = enabled;
  emit commandEnabledChanged(command, enabled);
}

void Console::setLinkImageVisible(LinkImage image, bool visible) {
  bool& i = images_[static_cast<std::size_t>(image)];
  if (i == visible) return;
  i = visible;
  emit linkImageChanged(image, visible);
}

void SetUndoUpdateEnabled(Console& c, bool enabled) {
  c.setCommandEnabled(Console::Command::Undo, enabled);
  c.setCommandEnabled(Console::Command::Update, enabled);
}

QString statusRowsText(const Console& c) {
  QString rows;
  for (int panel = 1; panel <= 3; ++panel)
    rows += QStringLiteral("StatusRow(%1): ").arg(panel) + c.statusText(panel) + QStringLiteral("\r\n");
  return rows;
}

void ShowModuleError(Console& c, const QString& fullName, const QString& reason) {
  const QString because = reason.isEmpty() ? QString() : reason + QStringLiteral("\r\n\r\n");
  c.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                    QStringLiteral("An Error Occured in Module: ") + fullName + QStringLiteral("\r\n\r\n") + because +
                        statusRowsText(c));
}

QString installedFile(const Console& c, const QString& name) {
  if (auto found = findFileNoCase(toStdString(c.shell.AppPath), toStdString(name))) return toQString(*found);
  // An installation keeps the documents that come with the programs (readme.txt) beside them, apart from
  // its data.
  if (QCoreApplication::instance() != nullptr)
    if (auto found = findFileNoCase(toStdString(QCoreApplication::applicationDirPath()), toStdString(name)))
      return toQString(*found);
  return QDir(c.shell.AppPath).filePath(name);
}

void openInstalledDocument(Console& c, const QString& name) {
  const QString path = installedFile(c, name);
  if (!QFileInfo(path).isFile()) {
    c.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kDocumentMissingText).arg(path));
    return;
  }
  c.dialogs.openExternally(path);
}

bool EndConsole(Console& c, Ending ending) {
  if (c.window == nullptr) return false;
  if (ending != Ending::AtOnce) {
    if (!UpdateBeforeFormChange(c)) {
      if (ending == Ending::Idle) {
        c.shell.IdleSeconds = 0;
        return false;
      }
      if (c.dialogs.ask(DialogService::Icon::Question, kConsoleTitle, QString::fromLatin1(kQuitWithoutEditsText),
                        DialogService::Buttons::YesNo, DialogService::Answer::No) != DialogService::Answer::Yes)
        return false;
    }
    c.window->UnLoadAllForms();
  }
  c.window->endProgram();
  return true;
}

}  // namespace kestrova
