// Mouse-wheel scrolling of the log grids: every wheel turn inside the main window moves the grid of
// the log pane on display five rows, whatever the size of the turn, by the sign of its distance
// (towards the operator: down, at most to the last row; away: up, at least to the first). The grid is
// chosen by the pane's descriptor: the event log, the event summary, the alarm log and the action log. A turn
// over a box of several lines (a row's Message in the details) scrolls that box instead.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kestrova {

class Console;

inline constexpr int kWheelRows = 5;

// WheelScrollGrid: scrolls the grid of the pane on display; only the sign of `distance` counts.
// Nothing happens on another pane. True when a grid was served.
bool WheelScrollGrid(Console& c, int distance);

// Sees the wheel events of one window's widgets (an application filter, since Qt gives a wheel event
// to the widget under the pointer). A turn that a log grid took is consumed, so the grid does not
// scroll a second time by itself; every other turn goes on as it came.
class WheelHook final : public QObject {
 public:
  WheelHook(Console& c, QWidget* window);
  ~WheelHook() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Console& c_;
  QPointer<QWidget> window_;
};

}  // namespace kestrova
