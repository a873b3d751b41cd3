// The log views' reads, all done by the database: the row count and highest index that decide a
// reload, the statistics of a load (the newest 41 days of events per severity, read newest first;
// delivery attempts per send status and receiver type), the distinct values of a collected filter list
// (from its index), and the rows of a view under its filter and sort (ORDER BY and WHERE with the
// wildcard comparison as an SQL function), read by key from any row in either direction or streamed
// whole; the reads that may take long (a count, a walk to a place in the middle) on a thread of the
// pool through a connection of their own. Also the state a view keeps between its loads, which the
// statistics and tools read.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/step_job.h"
#include "console/logs/log_views.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "platform/result.h"

namespace kestrova {

// ---- What a view keeps ----

inline constexpr int kEventDays = 41;
inline constexpr int kSeverityCount = static_cast<int>(kSeverities.size());
inline constexpr int kSendStatusCount = static_cast<int>(kSendStatuses.size());  // 1 "OK", 2 "Unknown", 3 "Failed"

// One date of the event log, in ascending index order.
struct EventDayStat {
  std::int32_t firstIndex{};  // index of the date's first row; 0 in a record not in use
  QString date;               // the date in the date format; empty in a record not in use
  std::array<std::int32_t, kSeverityCount> bySeverity{};  // "1 - Critical" to "5 - Normal"
  bool operator==(const EventDayStat&) const = default;
};
using EventDayRecords = std::array<EventDayStat, kEventDays>;
// Rows per send status (OK, Unknown, Failed) and receiver type (in the order of kReceiverTypes).
using AlarmSendCounts = std::array<std::array<std::int32_t, kReceiverTypes.size()>, kSendStatuses.size()>;

// A combo's filter: every row, a pattern, or an entry picked from the collected list (the rows whose
// column equals it, case aside).
struct ColumnFilter {
  enum class Kind { All, Pattern, Literal };
  Kind kind{Kind::All};
  QString text;
  bool operator==(const ColumnFilter&) const = default;
};
using LogFilter = std::array<ColumnFilter, kLogColumns>;  // by grid column; columns without a combo stay All

// The rows' order: the key of the clicked column, and its direction.
struct LogSort {
  int column{0};  // the clicked column (its def names the key)
  bool descending{true};
  bool operator==(const LogSort&) const = default;
};
// After a load: the highest index first, no column marked.
inline constexpr LogSort kLoadSort{0, true};

struct LogCounts {
  std::int32_t rows{};
  std::optional<std::int64_t> highestIndex;  // none for an empty table
  std::optional<std::int64_t> lastRowid;     // the newest row's rowid: rows added later stand above it
  bool operator==(const LogCounts&) const = default;
};

// The state of one log view while the console runs. Count and highest index are those of the last load
// that succeeded (0 and none at start); the statistics cover the whole table at that load.
struct LogViewState {
  LogCounts loaded;                // LogCount: EventLogCount, AlarmLogCount or ActionLogCount
  EventDayRecords EventDayStats{};   // event view only
  AlarmSendCounts AlarmSendStats{};  // alarm view only
  QStringList FilterValueLists;    // the values the last load put into the collected list
  QString LogSearchText;           // "initGrid" while a load resets the combos; the search dialog's result
  std::int16_t GridMouseY{};       // the last press on the grid, twips from its top
  int markedColumn{-1};            // the column whose title carries the sort mark; -1 for none
  LogSort sort{kLoadSort};
  LogFilter filter{};
  std::int32_t LogCount() const { return loaded.rows; }
};

// The header string of a grid: the titles, each after "<", joined by "|", the marked one after "< ".
QString logHeaderString(const LogViewDef& view, int markedColumn);
// The sort a header click on `column` gives, and the mark after it: the first kind when the column is
// not marked, else the second. Nothing for a column that does not sort.
struct HeaderSort {
  LogSort sort;
  int markedColumn{-1};
};
std::optional<HeaderSort> headerClickSort(const LogViewDef& view, int column, int markedColumn);

// ---- Reads ----

// Row count, highest index and newest rowid of the view's table, in one read.
Result<LogCounts> readLogCounts(Db& db, const LogViewDef& view);
// The records of the dates met in ascending index order (a row on another date than the row before it
// opens a new record); of more than 41 dates the 41 newest. Read from the newest row backwards through
// the index, and only until the 42nd date begins. Counts compare Priority without regard to case.
// Rows above `rowidBound` (added after the count of a load) are left out.
Result<EventDayRecords> readEventDayStats(Db& db, const QString& dateFormat,
                                          std::optional<std::int64_t> rowidBound = std::nullopt);
Result<AlarmSendCounts> readAlarmSendStats(Db& db, std::optional<std::int64_t> rowidBound = std::nullopt);

// The statistics of a load: the event view's days, the alarm view's send statuses (the action view
// has none).
struct LogStatistics {
  EventDayRecords EventDayStats{};
  AlarmSendCounts AlarmSendStats{};
};
// A read on a thread of the pool through a connection of its own (openLogReader), so the window goes
// on while the database counts or walks a long way; a job of the view awaits work(). stop() ends it at
// the database's next steps (it then fails); destroying it stops it and waits for its work.
template <typename T>
class LogRead {
 public:
  using Work = std::function<Result<T>(std::atomic<bool>& stop)>;
  explicit LogRead(Work read) {
    work_ = startOffThread([this, read = std::move(read)] { result_ = read(stop_); });
  }
  LogRead(const LogRead&) = delete;
  LogRead& operator=(const LogRead&) = delete;
  ~LogRead() {
    stop();
    work_.waitForFinished();
  }
  const QFuture<void>& work() const { return work_; }
  bool finished() const { return work_.isFinished(); }
  void stop() { stop_ = true; }
  // What was read, once the read has ended (waits for it).
  Result<T> result() {
    work_.waitForFinished();
    return *result_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::optional<Result<T>> result_;  // set by the work before it ends
  QFuture<void> work_;
};

// The statistics of a load read off the thread, so a view shows its rows without waiting for a pass
// over a long log.
using LogStatisticsRead = LogRead<LogStatistics>;
std::unique_ptr<LogStatisticsRead> readStatisticsOffThread(std::filesystem::path database, LogKind kind, QString dateFormat,
                                                           std::optional<std::int64_t> rowidBound);
// The distinct values of the view's collected column, exactly (a missing value as the empty text):
// one seek a value through the column's index, or a scan of the table where the index is missing.
Result<QStringList> readCollectedValues(Db& db, const LogViewDef& view);

// One row of a view: its cells as the grid shows them.
struct LogGridRow {
  std::int64_t rowid{};
  Value key;  // the sort key, where a read by key goes on from
  std::array<QString, kLogColumns> cells;
};

// Where a row stands in a view's order: its sort key, then its rowid (the order has no ties).
struct LogRowKey {
  Value key;
  std::int64_t rowid{};
  bool operator==(const LogRowKey&) const = default;
};
inline LogRowKey rowKeyOf(const LogGridRow& row) { return {row.key, row.rowid}; }

// Which way a read goes: in the view's order, or against it (the rows come back in that order).
enum class ReadDirection { Forward, Backward };
// Whether a read by key starts with the row of the key itself or just beyond it.
enum class KeyBound { Exclusive, Inclusive };

// The rows of one view under a filter and a sort. Every read is one statement that seeks to a key
// (where the last read ended) through the sort column's index where there is one, so rows the server
// adds or deletes between two reads neither repeat nor shift a row. Rows above `rowidBound` (added
// after the count the view shows) are left out.
class LogQuery {
 public:
  LogQuery(Db& db, const LogViewDef& view, LogFilter filter, LogSort sort, QString dateFormat,
           std::optional<std::int64_t> rowidBound = std::nullopt);

  // The rows passing the filter.
  Result<std::int64_t> count();
  // At most `limit` rows after `from` (from the first row of that direction when there is none), in
  // the direction's order.
  Result<std::vector<LogGridRow>> read(const std::optional<LogRowKey>& from, ReadDirection direction, KeyBound bound,
                                       int limit);
  // The key of the row `offset` rows from the first of that direction (a jump into the middle: the
  // database counts along the sort column's index), none beyond the last.
  Result<std::optional<LogRowKey>> keyAt(std::int64_t offset, ReadDirection direction);
  // At most `limit` rows from place `start` of the order of `matching` rows: from the start or from the
  // end where the page touches one, else from the key of the row at `start` (`startKey` when it is
  // known, else found by counting from the nearer end). Fewer, or none, where rows were deleted since
  // the count; `first` is the place of the first row read.
  struct RowsAt {
    std::int64_t first{};
    std::vector<LogGridRow> rows;
  };
  Result<RowsAt> readAt(std::int64_t start, std::int64_t matching, int limit,
                        const std::optional<LogRowKey>& startKey = std::nullopt);
  // Every row from the first, in order, in one statement (one snapshot of the table); `row` may end
  // the pass with an error of its own.
  Result<void> forEachRow(const std::function<Result<void>(const LogGridRow&)>& row);

 private:
  std::string keyExpression() const;
  Result<void> select(const std::string& condition, std::vector<Value> params, const std::string& order, int limit,
                      std::vector<LogGridRow>& out);
  std::string whereClause(std::vector<Value>& params) const;
  std::string selectList() const;
  LogGridRow rowOf(const Stmt& s) const;
  Result<void> readSegment(bool nullKeys, const std::optional<LogRowKey>& from, bool descending, KeyBound bound,
                           int limit, std::vector<LogGridRow>& out);

  Db& db_;
  const LogViewDef& view_;
  LogFilter filter_;
  LogSort sort_;
  std::string dateFormat_;
  std::optional<std::int64_t> rowidBound_;
};

// Whether a filter lets every row through (every combo at " All ").
bool passesEveryRow(const LogFilter& filter);

// What a read off the window's thread finds for a view's grid: the rows counted (afresh, or those
// given), the rows passing the filter (counted unless given) and a page of them from a place.
struct LogRowsOrder {
  LogFilter filter{};
  LogSort sort{kLoadSort};
  QString dateFormat;
  std::optional<LogCounts> counts;       // the table's rows the grid shows; none: counted afresh
  std::optional<std::int64_t> matching;  // of those, the rows passing the filter; none: counted
  std::int64_t start{};                  // the place of the page's first row
  int limit{};
};
struct LogRows {
  LogCounts counts;
  std::int64_t matching{};
  LogQuery::RowsAt page;
};
// The read of an order on the connection `db` (its SQL functions registered).
Result<LogRows> readLogRows(Db& db, const LogViewDef& view, const LogRowsOrder& order);

// A read of an order off the thread: the count and the rows from one snapshot.
using LogRowsRead = LogRead<LogRows>;
std::unique_ptr<LogRowsRead> readRowsOffThread(std::filesystem::path database, const LogViewDef& view, LogRowsOrder order);

// A connection of its own to the database file for a read off the window's thread: read only, the
// SQL functions of the queries registered, its statements ended at their next steps once `stop` is set.
Result<Db> openLogReader(const std::filesystem::path& database, std::atomic<bool>& stop);

// Registers the SQL functions the queries use on the connection, once per connection (the table model
// does it; a query on a connection without them fails): kestrova_match(text, pattern, literal) and
// kestrova_time_text(stored, format).
Result<void> registerLogFunctions(Db& db);

}  // namespace kestrova
