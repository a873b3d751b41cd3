// The header row of a log grid, which the keyboard reaches, and the keyboard's request for a grid's
// pop-up menu: what the log views and the statistics' grids share.
#pragma once

#include <QHeaderView>

class QEvent;

namespace kestrova {

// The header row of a log grid, which the keyboard can reach: with the focus, Left, Right, Home and
// End choose a column (framed in the highlight colour), Space and Enter click it.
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

}  // namespace kestrova
