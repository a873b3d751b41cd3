#include "console/logs/log_table_model.h"

#include "console/core/qtext.h"

namespace kestrova {

LogTableModel::LogTableModel(Db& db, const LogViewDef& view, QObject* parent)
    : QAbstractTableModel(parent), db_(db), view_(view) {
  functions_ = registerLogFunctions(db_).ok();  // else again at the first run, which reports the failure
}

Result<void> LogTableModel::run(const LogFilter& filter, const LogSort& sort, const QString& dateFormat,
                                std::optional<std::int64_t> knownCount) {
  beginResetModel();
  titled_ = true;
  filter_ = filter;
  sort_ = sort;
  dateFormat_ = dateFormat;
  rows_.clear();
  matching_ = 0;
  query_ = std::make_unique<LogQuery>(db_, view_, filter_, sort_, dateFormat_);
  Result<void> done = [&]() -> Result<void> {
    if (!functions_) {
      TRY(registerLogFunctions(db_));
      functions_ = true;
    }
    matching_ = knownCount ? *knownCount : TRY(query_->count());
    rows_ = TRY(query_->nextPage(kPageRows));
    return {};
  }();
  if (!done.ok()) {
    rows_.clear();
    query_.reset();
  }
  endResetModel();
  return done;
}

void LogTableModel::setMarkedColumn(int column) {
  marked_ = column;
  emit headerDataChanged(Qt::Horizontal, 0, kLogColumns - 1);
}

QString LogTableModel::cell(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kLogColumns) return {};
  return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
}

void LogTableModel::clear() {
  beginResetModel();
  rows_.clear();
  matching_ = 0;
  query_.reset();
  endResetModel();
}

std::unique_ptr<LogQuery> LogTableModel::query() const {
  return std::make_unique<LogQuery>(db_, view_, filter_, sort_, dateFormat_);
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() || !titled_ ? 0 : kLogColumns; }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return cell(index.row(), index.column());
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kLogColumns) return {};
  const QString title = toQString(view_.columns[static_cast<std::size_t>(section)].title);
  return section == marked_ ? QStringLiteral(" ") + title : title;
}

bool LogTableModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && query_ != nullptr && !query_->atEnd();
}

void LogTableModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  Result<std::vector<LogGridRow>> page = query_->nextPage(kPageRows);
  if (!page.ok()) {
    query_.reset();
    emit fetchFailed(toQString(page.error().description));
    return;
  }
  if (page->empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(page->size()) - 1);
  for (LogGridRow& r : *page) rows_.push_back(std::move(r));
  endInsertRows();
}

}  // namespace kestrova
