#include "console/shell/menu_return.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

namespace kestrova {
namespace {

bool nothingToChoose(const QMenu& menu) {
  const QList<QAction*> entries = menu.actions();
  return std::none_of(entries.begin(), entries.end(),
                      [](const QAction* a) { return a->isEnabled() && a->isVisible() && !a->isSeparator(); });
}

void pressEscape(QObject* target) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &escape);
}

}  // namespace

MenuReturn::MenuReturn(QObject* parent) : QObject(parent) { QCoreApplication::instance()->installEventFilter(this); }

bool MenuReturn::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* menu = qobject_cast<QMenu*>(watched);
  if (menu == nullptr) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !nothingToChoose(*menu)) return false;
  // The bars it was opened from, read before the menu closes.
  QList<QMenuBar*> bars;
  for (QObject* owner : menu->menuAction()->associatedObjects())
    if (auto* bar = qobject_cast<QMenuBar*>(owner)) bars << bar;
  pressEscape(menu);
  for (QMenuBar* bar : bars) pressEscape(bar);
  return true;
}

}  // namespace kestrova
