#include <QProcess>
#include <QStringList>

#include "platform/desktop/dialogs.h"

namespace kestrova {

// xdg-open picks the application registered for the file type (or the browser for an address). It runs
// detached, so the window never waits for the viewer and no child is left unreaped.
bool openWithDesktop(const QString& pathOrAddress) {
  return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{pathOrAddress});
}

}  // namespace kestrova
