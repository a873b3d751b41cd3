// The header row of a log grid, which the keyboard reaches, and the keyboard's request for a grid's
// pop-up menu: what the log views and the statistics' grids share; and what a log view's columns need
// in the fonts on screen.
#pragma once

#include <QHeaderView>
#include <QString>
#include <array>

#include "console/logs/log_views.h"

class QEvent;
class QTableView;

namespace kestrova {

// The header row of a log grid, which the keyboard can reach: with the focus, Left, Right, Home and
// End choose a column (framed in the highlight colour), Space and Enter click it. Its titles stand at
// the left; a click sorts, a drag of a border widens a column.
class LogGridHeader final : public QHeaderView {
 public:
  explicit LogGridHeader(QWidget* parent = nullptr);
  int focusedSection() const { return focused_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  int shown(int visual, int by, int fallback) const;
  int focused_{};
};

// A press of the Menu key or Shift+F10, or the context-menu request the window system makes of either:
// the keyboard asking for a grid's pop-up menu.
bool asksForMenuByKeyboard(const QEvent* event);

// What each column of a log view's grid needs in the fonts on screen: its design width, or more where
// its whole header (with room for the sort mark) or its widest known cell in `dateFormat` needs it.
std::array<ColumnNeed, kLogColumns> logColumnNeeds(const QTableView& grid, const LogViewDef& view, const QString& dateFormat);

}  // namespace kestrova
