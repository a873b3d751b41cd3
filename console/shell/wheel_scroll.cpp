#include "console/shell/wheel_scroll.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>

#include "console/core/console.h"
#include "console/shell/pane_form.h"

namespace kestrova {
namespace {

// The grid of the pane on display, when its descriptor lets the wheel scroll it.
QTableView* wheelGrid(Console& c) {
  const PaneDef* shown = c.shell.CurrentForm;
  if (shown == nullptr || !shown->wheelScroll()) return nullptr;
  auto* pane = dynamic_cast<QWidget*>(c.forms.find(shown));
  return pane != nullptr ? pane->findChild<QTableView*>(QStringLiteral("grdLogFiles")) : nullptr;
}

}  // namespace

bool WheelScrollGrid(Console& c, int distance) {
  QTableView* grid = wheelGrid(c);
  if (grid == nullptr || grid->model() == nullptr) return false;
  const int rows = grid->model()->rowCount();
  if (rows == 0) return true;
  const int top = std::max(0, grid->rowAt(0));
  const int next = distance <= 0 ? std::min(top + kWheelRows, rows - 1) : std::max(top - kWheelRows, 0);
  grid->scrollTo(grid->model()->index(next, 0), QAbstractItemView::PositionAtTop);
  return true;
}

WheelHook::WheelHook(Console& c, QWidget* window) : QObject(window), c_(c), window_(window) {
  qApp->installEventFilter(this);
}

WheelHook::~WheelHook() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool WheelHook::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || window_ == nullptr) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != window_) return false;
  auto* wheel = static_cast<QWheelEvent*>(event);
  // A box of several lines under the pointer (a log row's Message) scrolls itself.
  for (QWidget* under = window_->childAt(window_->mapFromGlobal(wheel->globalPosition().toPoint())); under != nullptr;
       under = under->parentWidget())
    if (qobject_cast<QPlainTextEdit*>(under) != nullptr || qobject_cast<QTextEdit*>(under) != nullptr) return false;
  return WheelScrollGrid(c_, wheel->angleDelta().y());
}

}  // namespace kestrova
