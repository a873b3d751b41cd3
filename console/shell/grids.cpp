#include "console/shell/grids.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>

#include "console/core/layout.h"

namespace kestrova {

void oneTabStop(QAbstractItemView& grid) { grid.setTabKeyNavigation(false); }

void openMenuFromKeyboard(QAbstractItemView& grid, std::function<void(const QPoint& global)> open) {
  auto* keys = new QAction(&grid);
  keys->setObjectName(QStringLiteral("menuKeys"));
  keys->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
  keys->setShortcutContext(Qt::WidgetShortcut);
  grid.addAction(keys);
  QObject::connect(keys, &QAction::triggered, &grid,
                   [&grid, open = std::move(open)] { open(menuPointAtCurrentRow(grid)); });
}

QPoint menuPointAtCurrentRow(const QAbstractItemView& grid) {
  const QModelIndex current = grid.currentIndex();
  const QRect cell = current.isValid() ? grid.visualRect(current.siblingAtColumn(0)) : QRect();
  const QPoint at = cell.isValid() && grid.viewport()->rect().intersects(cell) ? cell.bottomLeft() : QPoint(0, 0);
  return grid.viewport()->mapToGlobal(at);
}

int fitColumns(QTableView& grid, std::span<const GridColumn> columns) {
  grid.ensurePolished();
  QHeaderView* header = grid.horizontalHeader();
  const int count = std::min(static_cast<int>(columns.size()), header->count());
  int rest = -1;  // the column that takes the rest of the row
  for (int i = 0; i < count; ++i)
    if (!grid.isColumnHidden(i) && columns[static_cast<std::size_t>(i)].freeText) rest = i;
  int needed = 2 * grid.frameWidth() + grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid.verticalScrollBar());
  const QAbstractItemView& view = grid;  // the table's widest cell (its own override is not public)
  for (int i = 0; i < count; ++i) {
    if (grid.isColumnHidden(i)) continue;
    const GridColumn& column = columns[static_cast<std::size_t>(i)];
    const int title = header->sectionSizeHint(i);
    int width = std::max(toPixels(column.designTwips), title);
    if (!column.freeText) width = std::max(width, view.sizeHintForColumn(i));
    if (i == rest) {
      header->setSectionResizeMode(i, QHeaderView::Stretch);
      needed += title;
    } else {
      header->setSectionResizeMode(i, QHeaderView::Interactive);
      header->resizeSection(i, width);
      needed += width;
    }
  }
  return needed;
}

}  // namespace kestrova
