#include "console/shell/duty_hour_grid.h"

#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "console/core/console.h"
#include "console/core/layout.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

// The frame and its contents, in twips from the frame's corner.
constexpr int kFrameWidth = 3735, kFrameHeight = 2895;
constexpr int kCellLeft = 645, kCellTop = 735, kCellStepX = 120, kCellStepY = 240;
constexpr int kCellWidth = 135, kCellHeight = 255;
constexpr int kDayLabelLeft = 240, kDayLabelWidth = 345;
constexpr int kHourLabelTop = 360;
constexpr int kTickTop = 615, kRightLine = 3525, kBottomLine = 2415;
constexpr int kButtonTop = 2520, kButtonWidth = 735, kButtonHeight = 255;
constexpr int kSelectAllLeft = 1680, kClearAllLeft = 2640;

constexpr const char* kDayNames[kDutyDays] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
struct HourMark {
  int hour, left;
};
constexpr HourMark kHourMarks[] = {{0, 600}, {6, 1320}, {12, 1980}, {18, 2700}, {24, 3405}};
constexpr int kTicks[] = {645, 1365, 2085, 2805};

QRect twips(int left, int top, int width, int height) {
  const QRect r = pixelRect({left, top, width, height});
  return QRect(r.topLeft(), QSize(std::max(1, r.width()), std::max(1, r.height())));
}

void paint(QLabel* label, const QColor& colour) {
  QPalette pal = label->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    pal.setColor(g, QPalette::Window, colour);
  label->setPalette(pal);
}

QLabel* bordered(QWidget* parent, const QString& text, const QString& name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setFrameShape(QFrame::Box);
  label->setLineWidth(1);
  label->setAutoFillBackground(true);
  return label;
}

QFrame* line(QWidget* parent, const QRect& place) {
  auto* l = new QFrame(parent);
  l->setFrameShape(QFrame::Box);
  l->setLineWidth(1);
  l->setGeometry(place);
  return l;
}

MouseButton buttonOf(Qt::MouseButton b) {
  if (b == Qt::LeftButton) return MouseButton::Left;
  if (b == Qt::RightButton) return MouseButton::Right;
  return MouseButton::Middle;
}

}  // namespace

QColor dutyOnColour() { return QColor(0, 192, 0); }
QColor dutyOffColour() { return QPalette().color(QPalette::Active, QPalette::Button); }

DutyHourGrid::DutyHourGrid(Console& c, QWidget* parent, const QString& caption, const QString& name)
    : QGroupBox(caption, parent), c_(c) {
  setObjectName(name);
  // A click in the grid takes the focus to the grid, never to the pane around it, whose focus ends an
  // edit's Undo; Tab reaches it too.
  setFocusPolicy(Qt::StrongFocus);
  resize(toPixels(kFrameWidth), toPixels(kFrameHeight));
  QFont small = font();  // the marks and labels fit their places in twips
  small.setPixelSize(10);
  setFont(small);
  for (int d = 0; d < kDutyDays; ++d) {
    auto* box = new HiddenField(QString::fromLatin1(kDutyColumns[static_cast<std::size_t>(d)]), this);
    box->setObjectName(QStringLiteral("Text2(%1)").arg(d));
    Text2[static_cast<std::size_t>(d)] = box;
    auto* day = new QLabel(QString::fromLatin1(kDayNames[d]), this);
    day->setObjectName(QStringLiteral("lblDay") + QString::fromLatin1(kDayNames[d]));
    day->setGeometry(twips(kDayLabelLeft, kCellTop + kCellStepY * d, kDayLabelWidth, kCellHeight));
  }
  for (const HourMark& m : kHourMarks) {
    auto* hour = new QLabel(QString::number(m.hour), this);
    hour->setObjectName(QStringLiteral("lblHour%1").arg(m.hour));
    hour->setGeometry(twips(m.left, kHourLabelTop, 345, 255));
  }
  for (int x : kTicks) line(this, twips(x, kTickTop, 15, kCellTop - kTickTop));
  line(this, twips(kRightLine, kTickTop, 15, kBottomLine - kTickTop));
  line(this, twips(kCellLeft, kBottomLine, kRightLine - kCellLeft, 15));
  for (int i = 0; i < kDutyCells; ++i) {
    const DutyCell cell = DutyCell::at(i);
    QLabel* label = bordered(this, QString(), QStringLiteral("Label1(%1)").arg(i));
    label->setGeometry(
        twips(kCellLeft + kCellStepX * cell.hour, kCellTop + kCellStepY * cell.day, kCellWidth, kCellHeight));
    label->installEventFilter(this);
    Label1[static_cast<std::size_t>(i)] = label;
  }
  lblSelectAll = bordered(this, QStringLiteral("Select All"), QStringLiteral("lblSelectAll"));
  lblSelectAll->setAlignment(Qt::AlignCenter);
  lblSelectAll->setGeometry(twips(kSelectAllLeft, kButtonTop, kButtonWidth, kButtonHeight));
  paint(lblSelectAll, dutyOnColour());
  lblSelectAll->installEventFilter(this);
  lblClearAll = bordered(this, QStringLiteral("Clear All"), QStringLiteral("lblClearAll"));
  lblClearAll->setAlignment(Qt::AlignCenter);
  lblClearAll->setGeometry(twips(kClearAllLeft, kButtonTop, kButtonWidth, kButtonHeight));
  paint(lblClearAll, dutyOffColour());
  lblClearAll->installEventFilter(this);
  for (QLabel* button : {lblSelectAll, lblClearAll}) button->setFocusPolicy(Qt::StrongFocus);
  setFixedSize(size());
  paintCells();
}

// ---- What the host calls ----

void DutyHourGrid::ShowDutyTime() {
  for (int d = 0; d < kDutyDays; ++d) {
    HiddenField* box = Text2[static_cast<std::size_t>(d)];
    std::optional<std::int32_t> value = dutyBoxValue(box->text());
    if (!value) {
      box->setText(QStringLiteral("0"));
      value = 0;
    }
    week_.showDay(d, *value);
  }
  paintCells();
}

void DutyHourGrid::EnableDutyTime(bool on) {
  editing_ = on;
  for (QLabel* cell : Label1) cell->setEnabled(on);
  lblSelectAll->setEnabled(on);
  lblClearAll->setEnabled(on);
}

void DutyHourGrid::BlankDutyTime() {
  week_.setAll(false);
  paintCells();
}

// ---- Inside ----

void DutyHourGrid::StoreDutyTime() {
  for (int d = 0; d < kDutyDays; ++d) Text2[static_cast<std::size_t>(d)]->setText(QString::number(week_.dayValue(d)));
}

void DutyHourGrid::paintCells() {
  for (int i = 0; i < kDutyCells; ++i)
    paint(Label1[static_cast<std::size_t>(i)], week_.on(i) ? dutyOnColour() : dutyOffColour());
}

void DutyHourGrid::Label1_MouseDown(int index, MouseButton button) { presses_.press(index, button); }

void DutyHourGrid::Label1_MouseUp(MouseButton button, HeldKeys held) {
  if (!presses_.release(week_, button, held)) return;
  paintCells();
  StoreDutyTime();
  SetUndoUpdateEnabled(c_, true);
}

void DutyHourGrid::lblSelectAll_Click() { setAllCells(true); }

void DutyHourGrid::lblClearAll_Click() { setAllCells(false); }

// Every cell on or off; a change of the boxes enables Undo and Update as a click on the cells does, so
// that Update stores it. A week that already was so changes nothing and leaves them as they were.
void DutyHourGrid::setAllCells(bool on) {
  std::array<QString, kDutyDays> before;
  for (int d = 0; d < kDutyDays; ++d) before[static_cast<std::size_t>(d)] = Text2[static_cast<std::size_t>(d)]->text();
  week_.setAll(on);
  paintCells();
  StoreDutyTime();
  for (int d = 0; d < kDutyDays; ++d) {
    if (Text2[static_cast<std::size_t>(d)]->text() != before[static_cast<std::size_t>(d)]) {
      SetUndoUpdateEnabled(c_, true);
      return;
    }
  }
}

// ---- The keyboard ----

void DutyHourGrid::keyPressEvent(QKeyEvent* event) {
  const DutyCell at = DutyCell::at(keyCell_);
  int day = at.day, hour = at.hour;
  switch (event->key()) {
    case Qt::Key_Left: hour = std::max(0, hour - 1); break;
    case Qt::Key_Right: hour = std::min(kDutyDayHours - 1, hour + 1); break;
    case Qt::Key_Up: day = std::max(0, day - 1); break;
    case Qt::Key_Down: day = std::min(kDutyDays - 1, day + 1); break;
    case Qt::Key_Space:
    case Qt::Key_Select:
      if (editing_ && !event->isAutoRepeat()) {
        Label1_MouseDown(keyCell_, MouseButton::Left);
        Label1_MouseUp(MouseButton::Left, {});
      }
      return;
    default:
      QGroupBox::keyPressEvent(event);
      return;
  }
  keyCell_ = DutyCell::of(day, hour).index;
  markKeyCell();
}

// The frame would take the space bar for a check box it does not have: the grid's keys go first.
bool DutyHourGrid::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) {
      keyPressEvent(key);
      return true;
    }
  }
  return QGroupBox::event(event);
}

void DutyHourGrid::focusInEvent(QFocusEvent* event) {
  QGroupBox::focusInEvent(event);
  markKeyCell();
}

void DutyHourGrid::focusOutEvent(QFocusEvent* event) {
  QGroupBox::focusOutEvent(event);
  markKeyCell();
}

// The keyboard's cell carries a thicker border while the grid has the focus.
void DutyHourGrid::markKeyCell() {
  for (int i = 0; i < kDutyCells; ++i)
    Label1[static_cast<std::size_t>(i)]->setLineWidth(i == keyCell_ && hasFocus() ? 2 : 1);
}

// A press and its release count as one click on the pressed cell wherever the release happens: the
// release goes to the label that took the press. Select All and Clear All also answer the space bar
// and Enter while they have the focus, which a thicker border shows.
bool DutyHourGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lblSelectAll || watched == lblClearAll) {
    auto* label = static_cast<QLabel*>(watched);
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
      if (watched == lblSelectAll) lblSelectAll_Click();
      else lblClearAll_Click();
      return true;
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
      label->setLineWidth(event->type() == QEvent::FocusIn ? 2 : 1);
  }
  const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  const bool release = event->type() == QEvent::MouseButtonRelease;
  if (!press && !release) return QGroupBox::eventFilter(watched, event);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (watched == lblSelectAll || watched == lblClearAll) {
    const auto* label = static_cast<QLabel*>(watched);
    if (release && mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
      if (watched == lblSelectAll)
        lblSelectAll_Click();
      else
        lblClearAll_Click();
    }
    return true;
  }
  const auto cell = std::find(Label1.begin(), Label1.end(), watched);
  if (cell == Label1.end()) return QGroupBox::eventFilter(watched, event);
  const MouseButton button = buttonOf(mouse->button());
  if (press) {
    Label1_MouseDown(static_cast<int>(cell - Label1.begin()), button);
  } else {
    const Qt::KeyboardModifiers keys = mouse->modifiers();
    Label1_MouseUp(
        button, {keys.testFlag(Qt::ShiftModifier), keys.testFlag(Qt::ControlModifier), keys.testFlag(Qt::AltModifier)});
  }
  return true;
}

}  // namespace kestrova
