#include "console/logs/log_table_model.h"

#include <sqlite3.h>

#include <QMetaObject>
#include <QRegularExpression>
#include <algorithm>

#include "console/core/qtext.h"

namespace kestrova {

namespace {
constexpr int kPage = LogTableModel::kPageRows;
}  // namespace

// The reads on the window's thread while it lives: the database's progress calls (one per thousand of
// its steps) counted, and the statement ended once they pass the budget.
class LogTableModel::Budget {
 public:
  explicit Budget(LogTableModel& model) : model_(model) {
    model_.steps_ = Steps{};
    sqlite3_progress_handler(model_.db_.handle(), 1000, &Budget::step, &model_.steps_);
  }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  ~Budget() {
    sqlite3_progress_handler(model_.db_.handle(), 0, nullptr, nullptr);
    model_.steps_.last = model_.steps_.now;
  }

 private:
  static int step(void* counted) {
    auto* steps = static_cast<Steps*>(counted);
    if (++steps->now <= kReadStepBudget) return 0;
    steps->spent = true;
    return 1;
  }
  LogTableModel& model_;
};

LogTableModel::LogTableModel(Db& db, const LogViewDef& view, QObject* parent)
    : QAbstractTableModel(parent), db_(db), view_(view) {
  functions_ = registerLogFunctions(db_).ok();  // else again at the first run, which reports the failure
}

// The reads off the thread are stopped and waited for (each ends at the database's next steps).
LogTableModel::~LogTableModel() { stopReads(); }

Result<void> LogTableModel::run(const LogFilter& filter, const LogSort& sort, const QString& dateFormat,
                                std::optional<LogCounts> known) {
  abandon();
  Result<LogRows> read = [&]() -> Result<LogRows> {
    if (!functions_) {
      TRY(registerLogFunctions(db_));
      functions_ = true;
    }
    LogRowsOrder order{filter, sort, dateFormat, known, std::nullopt, 0, kPage};
    return readLogRows(db_, view_, order);
  }();
  install(read.ok() ? std::optional<LogRows>(std::move(*read)) : std::nullopt, filter, sort, dateFormat);
  if (!read.ok()) return read.error();
  return {};
}

void LogTableModel::start(const LogFilter& filter, const LogSort& sort, const QString& dateFormat, Rows rows) {
  abandon();
  LogRowsOrder order{filter, sort, dateFormat, std::nullopt, std::nullopt, 0, kPage};
  if (rows == Rows::Same && query_ != nullptr) {
    order.counts = counts_;
    order.matching = rowCount_;
  }
  runOrder_ = order;
  runRead_ = readRowsOffThread(db_.file(), view_, std::move(order));
  runJob_ = awaitRun(runSeq_);
  runJob_.start();
}

StepJob<> LogTableModel::awaitRun(int seq) {
  co_await whenDone(runRead_->work());
  // What the view does at the end may start another run, which ends this job: the end runs from the
  // event loop, once this job is over.
  QMetaObject::invokeMethod(this, [this, seq] { if (seq == runSeq_) endRun(); }, Qt::QueuedConnection);
}

void LogTableModel::endRun() {
  runJob_.reset();
  const std::unique_ptr<LogRowsRead> ended = std::move(runRead_);
  Result<LogRows> rows = ended->result();
  const LogRowsOrder& order = runOrder_;
  install(rows.ok() ? std::optional<LogRows>(std::move(*rows)) : std::nullopt, order.filter, order.sort, order.dateFormat);
  emit runEnded(rows.ok(), rows.ok() ? QString() : toQString(rows.error().description));
}

Result<void> LogTableModel::sortRows(const LogSort& sort) {
  if (query_ == nullptr) {  // no rows of a last run to order
    start(filter_, sort, dateFormat_, Rows::Fresh);
    return {};
  }
  const LogFilter filter = filter_;
  const QString dateFormat = dateFormat_;
  Result<LogQuery::RowsAt> page = [&]() -> Result<LogQuery::RowsAt> {
    const Budget budget(*this);
    LogQuery query(db_, view_, filter, sort, dateFormat, rowidBound_);
    return query.readAt(0, rowCount_, kPage);
  }();
  if (!page.ok()) {
    if (steps_.spent) {
      start(filter, sort, dateFormat, Rows::Same);
      return {};
    }
    install(std::nullopt, filter, sort, dateFormat);
    return page.error();
  }
  install(LogRows{counts_, rowCount_, std::move(*page)}, filter, sort, dateFormat);
  return {};
}

void LogTableModel::abandon() {
  ++runSeq_;
  runJob_.reset();
  retire(std::move(runRead_));
}

// The rows of a run in place of the last one's; none after a failed run (nothing read until the next).
void LogTableModel::install(std::optional<LogRows> rows, const LogFilter& filter, const LogSort& sort,
                            const QString& dateFormat) {
  pageJob_.reset();
  retire(std::move(pageRead_));
  beginResetModel();
  ++run_;
  titled_ = true;
  filter_ = filter;
  sort_ = sort;
  dateFormat_ = dateFormat;
  counts_ = rows ? rows->counts : LogCounts{};
  rowidBound_ = counts_.lastRowid.value_or(0);
  query_.reset();
  if (rows) query_ = std::make_unique<LogQuery>(db_, view_, filter_, sort_, dateFormat_, rowidBound_);
  rowCount_ = rows ? static_cast<int>(rows->matching) : 0;
  window_.clear();
  first_ = 0;
  if (rows) {
    window_.assign(std::make_move_iterator(rows->page.rows.begin()), std::make_move_iterator(rows->page.rows.end()));
    first_ = static_cast<int>(rows->page.first);
  }
  pageStarts_.clear();
  drops_.clear();
  failed_ = false;
  pageReads_ = 1;
  if (first_ == 0 && static_cast<int>(window_.size()) < std::min(rowCount_, kPage)) rowCount_ = static_cast<int>(window_.size());
  endResetModel();
}

void LogTableModel::setMarkedColumn(int column) {
  marked_ = column;
  emit headerDataChanged(Qt::Horizontal, 0, kLogColumns - 1);
}

void LogTableModel::clear() {
  stopReads();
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

// A read that is no longer wanted ends at the database's next steps; nobody waits for it but the model
// when it goes. Those already ended go now.
void LogTableModel::retire(std::unique_ptr<LogRowsRead> read) {
  std::erase_if(retired_, [](const std::unique_ptr<LogRowsRead>& r) { return r->finished(); });
  if (read == nullptr) return;
  read->stop();
  retired_.push_back(std::move(read));
}

void LogTableModel::stopReads() {
  abandon();
  pageJob_.reset();
  retire(std::move(pageRead_));
}

QString LogTableModel::cell(int row, int column) const {
  if (column < 0 || column >= kLogColumns) return {};
  const LogGridRow* r = rowAt(row);
  return r != nullptr ? r->cells[static_cast<std::size_t>(column)] : QString();
}

bool LogTableModel::holds(int row) const { return row >= first_ && row < first_ + static_cast<int>(window_.size()); }

// The row from the window, its page read first when the window does not hold it. Reading changes only
// what the model holds, never its rows, so the grid may ask while it paints.
const LogGridRow* LogTableModel::rowAt(int row) const {
  if (row < 0 || row >= rowCount_) return nullptr;
  if (!holds(row)) {
    if (failed_ || query_ == nullptr) return nullptr;
    const_cast<LogTableModel*>(this)->fetch(row);
    if (!holds(row)) return nullptr;
  }
  return &window_[static_cast<std::size_t>(row - first_)];
}

// The page of a row: read at once where that is a seek within the budget, else off the thread (unless
// it is on its way already).
void LogTableModel::fetch(int row) {
  if (pageRead_ != nullptr && row >= pendingFirst_ - kPage && row < pendingFirst_ + 2 * kPage) return;
  const Result<bool> loaded = [&]() -> Result<bool> {
    const Budget budget(*this);
    return load(row);
  }();
  if (loaded.ok() ? !*loaded : steps_.spent) {
    requestPage(row);
  } else if (!loaded.ok()) {
    failed_ = true;
    failLater(toQString(loaded.error().description));
  } else if (pageRead_ != nullptr) {  // the grid is back among rows at hand: the page elsewhere is not wanted
    pageJob_.reset();
    retire(std::move(pageRead_));
  }
}

void LogTableModel::failLater(const QString& description) {
  QMetaObject::invokeMethod(this, [this, description] { emit fetchFailed(description); }, Qt::QueuedConnection);
}

// Close to the window the rows are read on from its edge; farther away the window starts again. False
// where the page is for a read off the thread.
Result<bool> LogTableModel::load(int row) {
  const int end = first_ + static_cast<int>(window_.size());
  if (!window_.empty() && row >= end && row < end + 2 * kPage) return extendForward(row);
  if (!window_.empty() && row < first_ && row >= first_ - 2 * kPage) return extendBackward(row);
  return jump(row);
}

Result<bool> LogTableModel::extendForward(int row) {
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
  return true;
}

Result<bool> LogTableModel::extendBackward(int row) {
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
  return true;
}

// A new window at the page of `row`: the first page from the start, the last from the end, a page whose
// first row's key is known from that key; any other is found off the thread (false).
Result<bool> LogTableModel::jump(int row) {
  const int page = row / kPage, start = page * kPage;
  const auto known = pageStarts_.find(page);
  const bool atTheEnd = page > 0 && row >= rowCount_ - kPage;
  if (page > 0 && !atTheEnd && known == pageStarts_.end()) return false;
  const int limit = atTheEnd ? rowCount_ - start : kPage;
  LogQuery::RowsAt at = TRY(query_->readAt(start, rowCount_, limit,
                                           known == pageStarts_.end() ? std::nullopt : std::optional<LogRowKey>(known->second)));
  ++pageReads_;
  const int got = static_cast<int>(at.rows.size());
  window_.assign(std::make_move_iterator(at.rows.begin()), std::make_move_iterator(at.rows.end()));
  first_ = static_cast<int>(at.first);
  if (page == 0 && got < std::min(kPage, rowCount_)) dropRowsLater(got, rowCount_ - got);
  return true;
}

// The page of `row` read off the thread; a read of another page under way is stopped (the latest
// place asked for wins).
void LogTableModel::requestPage(int row) {
  const int start = row / kPage * kPage;
  if (pageRead_ != nullptr) {
    if (pendingFirst_ == start) return;
    pageJob_.reset();
    retire(std::move(pageRead_));
  }
  LogRowsOrder order{filter_, sort_, dateFormat_, counts_, rowCount_, start, kPage};
  pendingFirst_ = start;
  pageRead_ = readRowsOffThread(db_.file(), view_, std::move(order));
  pageJob_ = awaitPage();
  pageJob_.start();
}

StepJob<> LogTableModel::awaitPage() {
  co_await whenDone(pageRead_->work());
  takePage();
}

// The page read off the thread becomes the window, and the grid shows its rows.
void LogTableModel::takePage() {
  const std::unique_ptr<LogRowsRead> read = std::move(pageRead_);
  Result<LogRows> rows = read->result();
  if (!rows.ok()) {
    failed_ = true;
    emit fetchFailed(toQString(rows.error().description));
    return;
  }
  ++pageReads_;
  LogQuery::RowsAt& at = rows->page;
  if (at.rows.empty()) return;  // rows deleted since the count: nothing there now
  rememberPageStart(static_cast<int>(at.first), at.rows.front());
  window_.assign(std::make_move_iterator(at.rows.begin()), std::make_move_iterator(at.rows.end()));
  first_ = static_cast<int>(at.first);
  emit dataChanged(index(first_, 0), index(first_ + static_cast<int>(window_.size()) - 1, kLogColumns - 1));
}

// The key a page begins with, so that the page is a seek when the grid comes back to it.
void LogTableModel::rememberPageStart(int first, const LogGridRow& row) {
  if (first % kPage != 0) return;
  constexpr std::size_t kKeptStarts = 64;
  if (pageStarts_.size() >= kKeptStarts) pageStarts_.erase(pageStarts_.begin());
  pageStarts_.insert_or_assign(first / kPage, rowKeyOf(row));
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

QModelIndexList LogTableModel::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                     Qt::MatchFlags flags) const {
  QModelIndexList out;
  const int held = static_cast<int>(window_.size());
  if (held == 0 || !start.isValid() || start.column() >= kLogColumns || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
    return out;
  const QString wanted = value.toString();
  const Qt::CaseSensitivity cs = flags.testFlag(Qt::MatchCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const auto kind = static_cast<Qt::MatchFlag>(flags.toInt() & 0x0F);
  const auto matches = [&](const QString& text) {
    switch (kind) {
      case Qt::MatchExactly: return text == wanted;
      case Qt::MatchContains: return text.contains(wanted, cs);
      case Qt::MatchStartsWith: return text.startsWith(wanted, cs);
      case Qt::MatchEndsWith: return text.endsWith(wanted, cs);
      case Qt::MatchRegularExpression: return QRegularExpression(wanted).match(text).hasMatch();
      case Qt::MatchWildcard: return QRegularExpression::fromWildcard(wanted, cs).match(text).hasMatch();
      default: return text.compare(wanted, cs) == 0;  // Qt::MatchFixedString
    }
  };
  const bool wrap = flags.testFlag(Qt::MatchWrap);
  const int from = holds(start.row()) ? start.row() - first_ : 0;
  for (int i = 0; i < held && (hits < 0 || out.size() < hits); ++i) {
    int at = from + i;
    if (at >= held) {
      if (!wrap) break;
      at -= held;
    }
    if (matches(window_[static_cast<std::size_t>(at)].cells[static_cast<std::size_t>(start.column())]))
      out << index(first_ + at, start.column());
  }
  return out;
}

}  // namespace kestrova
