// The filter lists over a log view's grid: a drop-down list above each column that has one, its
// entries kept sorted with the fixed ones (" All ", " Search...") first, which entry came from where
// (fixed, the column's own values, a search), the filter they choose, and their places over the
// columns. A closed list keeps its entry under the arrow keys (Alt+Down opens it).
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

#include "console/logs/log_query.h"

class QComboBox;

namespace kestrova {

// Where an entry of a filter list came from: a fixed entry, the column's own values (which select
// their rows literally) or a search.
enum class FilterOrigin { Fixed, Collected, Searched };

// The lists' height in twips; their top is 400 and the grid's 720.
inline constexpr int kFilterListHeight = 315;

class LogFilterLists final : public QWidget {
 public:
  LogFilterLists(const LogViewDef& view, QWidget* parent);

  std::array<QComboBox*, kLogColumns> combos{};  // nullptr where a column has none
  // Called with the column whose list the operator chose an entry of.
  std::function<void(int column)> chosen;

  // Empties the lists and fills them again, " All " chosen in each: the fixed entries, and
  // `collected` in the list of the collected column.
  void fill(const QStringList& collected);
  // The filter the chosen entries make.
  LogFilter filter() const;
  // Each list at the entry of `filter`, quietly.
  void show(const LogFilter& filter);
  // A searched pattern into the column's list at its sorted place and chosen, quietly; " All " chosen
  // for the pattern " All ".
  void chooseSearched(int column, const QString& pattern);
  // The left edge and width of a column's list, in the strip's pixels.
  void place(int column, int left, int width);
  // The last list in reading order.
  QComboBox* last() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const LogViewDef& view_;
};

}  // namespace kestrova
