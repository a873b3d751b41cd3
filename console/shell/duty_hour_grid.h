// DutyHourGrid: the week of duty hours as a frame of 7 x 24 hour cells with day and hour marks and the
// Select All and Clear All labels, over the seven hidden duty boxes Text2(0..6) that its host binds to
// its data control (DutyTimeMon .. DutyTimeSun). The grid never touches the database: a click on the
// cells, Select All and Clear All write the boxes and enable Undo and Update (Select All and Clear All
// when a box changed), and the host's commit stores them. By keyboard: the grid takes the focus, the
// arrow keys move over the cells and the space bar clicks the cell; Select All and Clear All take the
// focus and answer the space bar and Enter. Receiver panes, the support-group pane
// and the node-status collections carry one each.
#pragma once

#include <QGroupBox>
#include <array>

#include "console/core/binding.h"
#include "console/core/duty_week.h"

class QFocusEvent;
class QKeyEvent;
class QLabel;

namespace kestrova {

class Console;

class DutyHourGrid final : public QGroupBox {
 public:
  // The frame's caption and name: "DutyTime" fraDutyTime, or "Time" fraTime. The boxes are the grid's
  // children, bound to the columns DutyTimeMon .. DutyTimeSun.
  DutyHourGrid(Console& c, QWidget* parent, const QString& caption = QStringLiteral("DutyTime"),
               const QString& name = QStringLiteral("fraDutyTime"));

  // The seven boxes, Monday first, for the host to bind to its data control.
  const std::array<HiddenField*, kDutyDays>& boxes() const { return Text2; }

  // ShowDutyTime: the cells from the boxes; a box that holds no 32-bit number receives "0" (pending
  // like an edit) and shows its day all off.
  void ShowDutyTime();
  // EnableDutyTime: the cells, Select All and Clear All enabled or disabled together.
  void EnableDutyTime(bool on);
  // BlankDutyTime: every cell shown off; the boxes stay as they are.
  void BlankDutyTime();

  const DutyWeek& week() const { return week_; }
  const DutyPresses& presses() const { return presses_; }
  // The cell the keyboard is on: the arrow keys move it, the space bar clicks it.
  int keyCell() const { return keyCell_; }

  std::array<HiddenField*, kDutyDays> Text2{};
  std::array<QLabel*, kDutyCells> Label1{};
  QLabel* lblSelectAll{};
  QLabel* lblClearAll{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // StoreDutyTime: the seven boxes from the cells.
  void StoreDutyTime();
  void paintCells();
  void Label1_MouseDown(int index, MouseButton button);
  void Label1_MouseUp(MouseButton button, HeldKeys held);
  void lblSelectAll_Click();
  void lblClearAll_Click();
  void setAllCells(bool on);

  void markKeyCell();

  Console& c_;
  DutyWeek week_;
  DutyPresses presses_;
  int keyCell_{};
  bool editing_{true};
};

// The colours of the cells: on is green, off the button face.
QColor dutyOnColour();
QColor dutyOffColour();

}  // namespace kestrova
