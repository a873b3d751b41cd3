/*
 * Maps each icon kind to its static QMessageBox call, which runs a nested event loop until the
 * user closes the box.
 */
#include "upgrade/dialogs.h"

#include <QMessageBox>

namespace kestrova {

void MessageBoxService::message(Icon icon, const QString& title, const QString& text) {
  switch (icon) {
    case Icon::Information: QMessageBox::information(parent_, title, text); break;
    case Icon::Warning: QMessageBox::warning(parent_, title, text); break;
    case Icon::Critical: QMessageBox::critical(parent_, title, text); break;
  }
}

}  // namespace kestrova
