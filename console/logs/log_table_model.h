// The rows of a log view for its grid: a table model over a LogQuery that knows how many rows pass the
// filter and holds only a window of them, read a page at a time by key as the grid asks for them: on
// from the row before or after the window, from either end, or (a jump into the middle, the scroll
// bar dragged) from the key of the page's first row, which the database finds by counting along the
// index from the nearer end. Rows far from the grid are dropped and read again when it comes back. A
// new filter or sort runs a new query; nothing of the table is copied beyond the window.
#pragma once

#include <QAbstractTableModel>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "console/logs/log_query.h"

namespace kestrova {

class LogTableModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kPageRows = 200;
  // The rows the model keeps at most: ten pages.
  static constexpr int kWindowRows = 10 * kPageRows;

  LogTableModel(Db& db, const LogViewDef& view, QObject* parent = nullptr);

  const LogViewDef& view() const { return view_; }

  // Runs the query anew: the table's count and newest rowid (`known` when the caller has just read
  // them), which bound the rows to those counted, the count of the rows passing a filter, and the
  // first page. On failure the model holds no
  // rows and the error is returned. The first run also gives the grid its column titles.
  Result<void> run(const LogFilter& filter, const LogSort& sort, const QString& dateFormat,
                   std::optional<LogCounts> known = std::nullopt);
  // Down to the header row: no rows until the next run.
  void clear();
  // The header's sort mark (-1 for none).
  void setMarkedColumn(int column);
  // Rows passing the filter of the last run (fewer once reading found rows deleted since).
  std::int64_t matchingRows() const { return rowCount_; }
  // The text of a cell; its page is read when the window does not hold it; empty outside the rows.
  QString cell(int row, int column) const;
  // The rows held now, and how many statements have read rows since the last run.
  int residentRows() const { return static_cast<int>(window_.size()); }
  int pageReads() const { return pageReads_; }
  // What the last run asked for, for a query of its own (the exports): filter, sort, date format and
  // the newest rowid counted.
  const LogFilter& filter() const { return filter_; }
  const LogSort& sort() const { return sort_; }
  const QString& dateFormat() const { return dateFormat_; }
  std::optional<std::int64_t> rowidBound() const { return rowidBound_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  // A page could not be read while the grid scrolled; no further pages are read until the next run.
  void fetchFailed(const QString& description);

 private:
  const LogGridRow* rowAt(int row) const;
  Result<void> load(int row);
  Result<void> extendForward(int row);
  Result<void> extendBackward(int row);
  Result<void> jump(int row);
  void trim(bool keepEnd);
  // Rows [first, first + count) were found not to be there (deleted since the count): removed from the
  // model once the grid is no longer painting.
  void dropRowsLater(int first, int count);
  void applyDrops();

  Db& db_;
  const LogViewDef& view_;
  std::unique_ptr<LogQuery> query_;
  LogFilter filter_{};
  LogSort sort_{kLoadSort};
  QString dateFormat_;
  std::optional<std::int64_t> rowidBound_;
  int rowCount_{};
  // The window: rows [first_, first_ + window_.size()) of the order, read by key.
  std::deque<LogGridRow> window_;
  int first_{};
  std::map<int, LogRowKey> pageStarts_;               // where pages reached by a jump begin (a few)
  std::vector<std::pair<int, int>> drops_;             // (first, count) waiting for applyDrops
  int run_{};                                          // counts runs, so drops of an older run are forgotten
  int pageReads_{};
  bool failed_{};
  int marked_{-1};
  bool titled_{};
  bool functions_{};  // the SQL functions are registered on the connection
};

}  // namespace kestrova
