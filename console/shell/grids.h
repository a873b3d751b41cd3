// What the console's grids share: one stop of the tab order, the pop-up menu of a grid opened from the
// keyboard at its current row, and columns as wide as their design, their whole header and their cells.
#pragma once

#include <QPoint>
#include <functional>
#include <span>

class QAbstractItemView;
class QTableView;

namespace kestrova {

// Every grid of the console is one stop of the tab order: the arrow keys move over its cells, Tab and
// Shift+Tab go on to the next and the previous control. (A table view takes Tab for its cells and wraps
// round at the last one, so the focus would never leave it by keyboard.)
void oneTabStop(QAbstractItemView& grid);

// Shift+F10 and the Menu key, while the grid has the focus, call `open` with the global point under the
// current row's first cell (the grid's top left when no row is current or it is out of sight). The
// current row stays where it is.
void openMenuFromKeyboard(QAbstractItemView& grid, std::function<void(const QPoint& global)> open);
QPoint menuPointAtCurrentRow(const QAbstractItemView& grid);

// A column of a grid: its width in the design (twips) and whether it holds free text (names,
// messages), whose cells may be longer than any width.
struct GridColumn {
  int designTwips{};
  bool freeText{};
};
// Each shown column as wide as its design, its whole header and, unless it holds free text, its widest
// cell among the rows the grid holds now; the last shown column of free text takes the rest of the
// row (down to its whole header). Returns the least width of the grid that shows every column so,
// frame and vertical scroll bar included. Call again when the rows change.
int fitColumns(QTableView& grid, std::span<const GridColumn> columns);

}  // namespace kestrova
