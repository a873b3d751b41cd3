// The rows of a log view for its grid: a table model over a LogQuery that fetches the rows a page at a
// time as the grid scrolls (fetchMore), with the view's header titles and sort mark. A new filter or
// sort runs a new query; nothing of the table is copied beyond the pages shown.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "console/logs/log_query.h"

namespace kestrova {

class LogTableModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kPageRows = 200;

  LogTableModel(Db& db, const LogViewDef& view, QObject* parent = nullptr);

  const LogViewDef& view() const { return view_; }

  // Runs the query anew: its count (unless the caller knows it) and its first page. On failure the model
  // holds no rows and the error is returned. The first run also gives the grid its column titles.
  Result<void> run(const LogFilter& filter, const LogSort& sort, const QString& dateFormat,
                   std::optional<std::int64_t> knownCount = std::nullopt);
  // Down to the header row: no rows and nothing more to fetch until the next run.
  void clear();
  // The header's sort mark (-1 for none).
  void setMarkedColumn(int column);
  // Rows passing the filter of the last run.
  std::int64_t matchingRows() const { return matching_; }
  // The text of a cell of the rows fetched; empty outside them.
  QString cell(int row, int column) const;
  // The query of the last run from its start (exports of the filtered rows).
  std::unique_ptr<LogQuery> query() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  // A page could not be read while the grid scrolled; no further pages are read.
  void fetchFailed(const QString& description);

 private:
  Db& db_;
  const LogViewDef& view_;
  std::unique_ptr<LogQuery> query_;
  LogFilter filter_{};
  LogSort sort_{kLoadSort};
  QString dateFormat_;
  std::vector<LogGridRow> rows_;
  std::int64_t matching_{};
  int marked_{-1};
  bool titled_{};
  bool functions_{};  // the SQL functions are registered on the connection
};

}  // namespace kestrova
