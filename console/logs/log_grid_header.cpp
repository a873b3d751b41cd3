/*
 * Gives a grid header a keyboard position, and holds two helpers: one recognises a keyboard
 * request for a menu, the other measures the widths a log's columns need. Key presses move the
 * focused section, kept as a logical index, over the shown sections and repaint; paintSection()
 * frames it while the header has the focus. Space and Enter emit the same signal as a mouse click,
 * so one connected handler serves both.
 */
#include "console/logs/log_grid_header.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QTableView>
#include <algorithm>

#include "console/core/layout.h"
#include "console/core/qtext.h"

namespace kestrova {

LogGridHeader::LogGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("grdLogFilesHeader"));
  // Tab reaches the header, while a mouse click on it does not take the focus.
  setFocusPolicy(Qt::TabFocus);
  // Titles at the left; a click sorts, a drag of a border widens a column.
  setSectionsClickable(true);
  setHighlightSections(false);
  setStretchLastSection(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setSectionResizeMode(QHeaderView::Interactive);
}

// The first shown section from the visual place `visual` on in steps of `by`; `fallback` when none.
int LogGridHeader::shown(int visual, int by, int fallback) const {
  // Steps in visual order but returns a logical index. With section 1 hidden, Right from 0 tries 1
  // and lands on 2; Left from the first section starts at -1, so the loop ends at once and the
  // fallback keeps the focus there.
  for (int v = visual; v >= 0 && v < count(); v += by)
    if (const int logical = logicalIndex(v); !isSectionHidden(logical)) return logical;
  return fallback;
}

void LogGridHeader::keyPressEvent(QKeyEvent* event) {
  if (count() == 0) return QHeaderView::keyPressEvent(event);
  // The focused section may have been hidden since the last key, so start again from the first
  // shown one.
  if (isSectionHidden(focused_)) focused_ = shown(0, 1, 0);
  switch (event->key()) {
    case Qt::Key_Left: focused_ = shown(visualIndex(focused_) - 1, -1, focused_); break;
    case Qt::Key_Right: focused_ = shown(visualIndex(focused_) + 1, 1, focused_); break;
    case Qt::Key_Home: focused_ = shown(0, 1, focused_); break;
    case Qt::Key_End: focused_ = shown(count() - 1, -1, focused_); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    // Returns without a repaint, as the focus has not moved.
    case Qt::Key_Enter: emit sectionClicked(focused_); return;
    default: return QHeaderView::keyPressEvent(event);
  }
  // Repaints the whole viewport, since the old section must lose its frame as the new one gains
  // it.
  viewport()->update();
}

void LogGridHeader::focusInEvent(QFocusEvent* event) {
  QHeaderView::focusInEvent(event);
  // The frame depends on hasFocus(), so a change of focus needs a repaint; focusOutEvent() does
  // the same.
  viewport()->update();
}

void LogGridHeader::focusOutEvent(QFocusEvent* event) {
  QHeaderView::focusOutEvent(event);
  viewport()->update();
}

// The focused section framed in the highlight colour. The section is drawn on a painter of its own
// state: the style leaves the painter clipped to nothing after a section, so a frame drawn after it
// never showed.
void LogGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  if (!hasFocus() || logicalIndex != focused_) return;
  constexpr int kFrame = 2;
  painter->save();
  painter->setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kFrame));
  painter->setBrush(Qt::NoBrush);
  // The pen is centred on the outline, so the rectangle is inset by half its width. A section from
  // 0 to 100 is outlined from 1 to 99, and the 2 pixel line stays inside.
  painter->drawRect(QRectF(rect).adjusted(kFrame / 2.0, kFrame / 2.0, -kFrame / 2.0, -kFrame / 2.0));
  painter->restore();
}

bool asksForMenuByKeyboard(const QEvent* event) {
  // A request made with the mouse gives false here.
  if (event->type() == QEvent::ContextMenu) return static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  // F10 needs Shift and no other modifier, while the Menu key counts with any.
  return key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
}

std::array<ColumnNeed, kLogColumns> logColumnNeeds(const QTableView& grid, const LogViewDef& view, const QString& dateFormat) {
  std::array<ColumnNeed, kLogColumns> needs{};
  const QHeaderView& header = *grid.horizontalHeader();
  const QFontMetrics cells = grid.fontMetrics(), titles = header.fontMetrics();
  // Room on both sides of the text: a style margin of 2 gives 2 * (2 + 1) + 4 = 10 pixels.
  const int cellRoom = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1) + 4;
  const int titleRoom = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + 4;
  const std::string format = toStdString(dateFormat);
  for (int i = 0; i < kLogColumns; ++i) {
    const LogColumnDef& col = view.columns[static_cast<std::size_t>(i)];
    // A design width of 0 marks a hidden column, whose need stays at its zero default.
    if (col.defaultWidth == 0) continue;
    // Measured with a leading blank, as the marked column's title has one in logHeaderString(), so
    // marking a column does not cut its title.
    const int title = titles.horizontalAdvance(QStringLiteral(" ") + toQString(col.title)) + titleRoom;
    int widest = 0;
    for (const QString& text : widestCellTexts(view, i, format)) widest = std::max(widest, cells.horizontalAdvance(text) + cellRoom);
    const int wants = std::max({toPixels(col.defaultWidth), title, widest});
    // The second figure drops to the title's width for a free-text column. With 200 wanted and a
    // title of 75, that column gets 200 and 75, another one 200 and 200.
    needs[static_cast<std::size_t>(i)] = ColumnNeed{wants, freeTextColumn(view, i) ? title : wants};
  }
  return needs;
}

}  // namespace kestrova
