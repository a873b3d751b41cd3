#include "console/logs/log_table_model.h"

#include <QMetaObject>
#include <algorithm>

#include "console/core/qtext.h"

namespace kestrova {

namespace {
constexpr int kPage = LogTableModel::kPageRows;
}  // namespace

LogTableModel::LogTableModel(Db& db, const LogViewDef& view, QObject* parent)
    : QAbstractTableModel(parent), db_(db), view_(view) {
  functions_ = registerLogFunctions(db_).ok();  // else again at the first run, which reports the failure
}

Result<void> LogTableModel::run(const LogFilter& filter, const LogSort& sort, const QString& dateFormat,
                                std::optional<LogCounts> known) {
  beginResetModel();
  ++run_;
  titled_ = true;
  filter_ = filter;
  sort_ = sort;
  dateFormat_ = dateFormat;
  window_.clear();
  first_ = 0;
  pageStarts_.clear();
  drops_.clear();
  failed_ = false;
  pageReads_ = 0;
  rowCount_ = 0;
  query_.reset();
  Result<void> done = [&]() -> Result<void> {
    if (!functions_) {
      TRY(registerLogFunctions(db_));
      functions_ = true;
    }
    // The rows counted are the rows shown: those the server adds later stand above the newest rowid.
    const LogCounts counts = known ? *known : TRY(readLogCounts(db_, view_));
    rowidBound_ = counts.lastRowid.value_or(0);
    query_ = std::make_unique<LogQuery>(db_, view_, filter_, sort_, dateFormat_, rowidBound_);
    const bool everyRow = std::all_of(filter_.begin(), filter_.end(), [](const ColumnFilter& f) {
      return f.kind == ColumnFilter::Kind::All || QString::compare(f.text, QLatin1String(kAllEntry), Qt::CaseInsensitive) == 0;
    });
    rowCount_ = static_cast<int>(everyRow ? counts.rows : TRY(query_->count()));
    std::vector<LogGridRow> page = TRY(query_->read(std::nullopt, ReadDirection::Forward, KeyBound::Exclusive, kPage));
    ++pageReads_;
    window_.assign(std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (static_cast<int>(window_.size()) < std::min(rowCount_, kPage)) rowCount_ = static_cast<int>(window_.size());
    return {};
  }();
  if (!done.ok()) {
    window_.clear();
    rowCount_ = 0;
    query_.reset();
  }
  endResetModel();
  return done;
}

void LogTableModel::setMarkedColumn(int column) {
  marked_ = column;
  emit headerDataChanged(Qt::Horizontal, 0, kLogColumns - 1);
}

void LogTableModel::clear() {
  beginResetModel();
  ++run_;
  window_.clear();
  first_ = 0;
  rowCount_ = 0;
  pageStarts_.clear();
  drops_.clear();
  query_.reset();
  endResetModel();
}

QString LogTableModel::cell(int row, int column) const {
  if (column < 0 || column >= kLogColumns) return {};
  const LogGridRow* r = rowAt(row);
  return r != nullptr ? r->cells[static_cast<std::size_t>(column)] : QString();
}

// The row from the window, its page read first when the window does not hold it. Reading changes only
// what the model holds, never its rows, so the grid may ask while it paints.
const LogGridRow* LogTableModel::rowAt(int row) const {
  if (row < 0 || row >= rowCount_) return nullptr;
  auto* self = const_cast<LogTableModel*>(this);
  const auto held = [&]() -> const LogGridRow* {
    return row >= first_ && row < first_ + static_cast<int>(window_.size()) ? &window_[static_cast<std::size_t>(row - first_)]
                                                                            : nullptr;
  };
  if (const LogGridRow* r = held()) return r;
  if (failed_ || query_ == nullptr) return nullptr;
  if (const Result<void> loaded = self->load(row); !loaded.ok()) {
    self->failed_ = true;
    const QString description = toQString(loaded.error().description);
    QMetaObject::invokeMethod(self, [self, description] { emit self->fetchFailed(description); }, Qt::QueuedConnection);
    return nullptr;
  }
  return held();
}

// Close to the window the rows are read on from its edge; farther away the window starts again.
Result<void> LogTableModel::load(int row) {
  const int end = first_ + static_cast<int>(window_.size());
  if (!window_.empty() && row >= end && row < end + 2 * kPage) return extendForward(row);
  if (!window_.empty() && row < first_ && row >= first_ - 2 * kPage) return extendBackward(row);
  return jump(row);
}

Result<void> LogTableModel::extendForward(int row) {
  while (row >= first_ + static_cast<int>(window_.size())) {
    const int end = first_ + static_cast<int>(window_.size());
    const int want = std::min(kPage, rowCount_ - end);
    std::vector<LogGridRow> page = TRY(query_->read(rowKeyOf(window_.back()), ReadDirection::Forward, KeyBound::Exclusive, want));
    ++pageReads_;
    const int got = static_cast<int>(page.size());
    for (LogGridRow& r : page) window_.push_back(std::move(r));
    trim(true);
    if (got < want) {  // the last row comes sooner than counted: rows were deleted since
      dropRowsLater(end + got, rowCount_ - (end + got));
      break;
    }
  }
  return {};
}

Result<void> LogTableModel::extendBackward(int row) {
  while (row < first_) {
    const int want = std::min(kPage, first_);
    std::vector<LogGridRow> page = TRY(query_->read(rowKeyOf(window_.front()), ReadDirection::Backward, KeyBound::Exclusive, want));
    ++pageReads_;
    const int got = static_cast<int>(page.size());
    for (LogGridRow& r : page) window_.push_front(std::move(r));
    first_ -= got;
    trim(false);
    if (got < want) {  // the first row comes sooner than counted
      dropRowsLater(0, first_);
      break;
    }
  }
  return {};
}

// A new window at the page of `row`: the first page from the start, the last from the end, any other
// from its first row's key, found from the nearer end.
Result<void> LogTableModel::jump(int row) {
  window_.clear();
  const int page = row / kPage;
  const int lastPage = (rowCount_ - 1) / kPage;
  std::vector<LogGridRow> rows;
  if (page == 0) {
    first_ = 0;
    rows = TRY(query_->read(std::nullopt, ReadDirection::Forward, KeyBound::Exclusive, std::min(kPage, rowCount_)));
    if (static_cast<int>(rows.size()) < std::min(kPage, rowCount_)) dropRowsLater(static_cast<int>(rows.size()), rowCount_ - static_cast<int>(rows.size()));
  } else if (page == lastPage || row >= rowCount_ - kPage) {
    const int want = rowCount_ - page * kPage;
    rows = TRY(query_->read(std::nullopt, ReadDirection::Backward, KeyBound::Exclusive, want));
    std::reverse(rows.begin(), rows.end());
    first_ = rowCount_ - static_cast<int>(rows.size());
  } else {
    const int start = page * kPage;
    auto known = pageStarts_.find(page);
    if (known == pageStarts_.end()) {
      const bool fromEnd = start > rowCount_ / 2;
      const std::optional<LogRowKey> key = fromEnd ? TRY(query_->keyAt(rowCount_ - 1 - start, ReadDirection::Backward))
                                                   : TRY(query_->keyAt(start, ReadDirection::Forward));
      if (!key) return {};  // rows deleted since the count: nothing there now
      constexpr std::size_t kKeptStarts = 64;
      if (pageStarts_.size() >= kKeptStarts) pageStarts_.erase(pageStarts_.begin());
      known = pageStarts_.emplace(page, *key).first;
    }
    first_ = start;
    rows = TRY(query_->read(known->second, ReadDirection::Forward, KeyBound::Inclusive, std::min(kPage, rowCount_ - start)));
  }
  ++pageReads_;
  window_.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return {};
}

// Keeps the window within kWindowRows, dropping from the end away from the rows just read.
void LogTableModel::trim(bool keepEnd) {
  while (static_cast<int>(window_.size()) > kWindowRows) {
    if (keepEnd) {
      window_.pop_front();
      ++first_;
    } else {
      window_.pop_back();
    }
  }
}

void LogTableModel::dropRowsLater(int first, int count) {
  if (count <= 0) return;
  drops_.emplace_back(first, count);
  const int run = run_;
  QMetaObject::invokeMethod(
      this, [this, run] { if (run == run_) applyDrops(); }, Qt::QueuedConnection);
}

void LogTableModel::applyDrops() {
  std::vector<std::pair<int, int>> drops;
  drops.swap(drops_);
  // From the last rows up, so the earlier positions stay valid.
  std::sort(drops.begin(), drops.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto [first, count] : drops) {
    count = std::min(count, rowCount_ - first);
    if (first < 0 || count <= 0) continue;
    beginRemoveRows({}, first, first + count - 1);
    rowCount_ -= count;
    if (first_ >= first + count) first_ -= count;
    else if (first_ + static_cast<int>(window_.size()) > first) window_.clear();
    pageStarts_.clear();
    endRemoveRows();
  }
}

int LogTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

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

}  // namespace kestrova
