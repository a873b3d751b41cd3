// The log views' reads, all done by the database: the row count and highest index that decide a
// reload, the statistics of a load (events per day and severity, delivery attempts per send status
// and receiver type) by GROUP BY, the distinct values of a collected filter list, and the rows of a
// view in pages under its filter and sort (ORDER BY and WHERE with the wildcard comparison as an SQL
// function). Also the state a view keeps between its loads, which the statistics and tools read.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/logs/log_views.h"
#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

// ---- What a view keeps ----

inline constexpr int kEventDays = 41;
inline constexpr int kSeverities = 5;
inline constexpr int kSendStatuses = 3;  // 1 "OK", 2 "Unknown", 3 "Failed"
inline constexpr int kReceiverTypes = 6;

// One date of the event log, in ascending index order.
struct EventDayStat {
  std::int32_t firstIndex{};  // index of the date's first row; 0 in a record not in use
  QString date;               // the date in the date format; empty in a record not in use
  std::array<std::int32_t, kSeverities> bySeverity{};  // "1 - Critical" to "5 - Normal"
  bool operator==(const EventDayStat&) const = default;
};
using EventDayRecords = std::array<EventDayStat, kEventDays>;
// Rows per send status (OK, Unknown, Failed) and receiver type (PhoneDA ... PopupNetSend).
using AlarmSendCounts = std::array<std::array<std::int32_t, kReceiverTypes>, kSendStatuses>;
// The receiver types in the order of AlarmSendCounts.
const std::array<const char*, kReceiverTypes>& receiverTypeWords();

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

// Row count and highest index of the view's table.
Result<LogCounts> readLogCounts(Db& db, const LogViewDef& view);
// The records of the dates met in ascending index order (a row on another date than the row before it
// opens a new record); of more than 41 dates the 41 newest. Counts compare Priority without regard to case.
Result<EventDayRecords> readEventDayStats(Db& db, const QString& dateFormat);
Result<AlarmSendCounts> readAlarmSendStats(Db& db);
// The distinct values of the view's collected column, exactly (a missing value as the empty text).
Result<QStringList> readCollectedValues(Db& db, const LogViewDef& view);

// One row of a view: its cells as the grid shows them.
struct LogGridRow {
  std::int64_t rowid{};
  Value key;  // the sort key, where the next page starts
  std::array<QString, kLogColumns> cells;
};

// The rows of one view under a filter and a sort, read a page at a time. Every page is one statement
// that starts after the last row read (by key and rowid), so rows the server adds or deletes between
// two pages neither repeat nor shift a row.
class LogQuery {
 public:
  LogQuery(Db& db, const LogViewDef& view, LogFilter filter, LogSort sort, QString dateFormat);

  // The rows passing the filter.
  Result<std::int64_t> count();
  // The next page of at most `limit` rows; fewer at the end.
  Result<std::vector<LogGridRow>> nextPage(int limit);
  // Every row from the start, in order, a page at a time (exports).
  Result<void> forEachRow(const std::function<Result<void>(const LogGridRow&)>& row, int pageSize = 500);
  bool atEnd() const { return atEnd_; }

 private:
  std::string whereClause(std::vector<Value>& params) const;
  std::string keyExpression() const;

  Db& db_;
  const LogViewDef& view_;
  LogFilter filter_;
  LogSort sort_;
  std::string dateFormat_;
  std::optional<std::pair<Value, std::int64_t>> after_;  // key and rowid of the last row read
  bool atEnd_{};
};

// Registers the SQL functions the queries use on the connection, once per connection (the table model
// does it; a query on a connection without them fails): kestrova_match(text, pattern, literal) and
// kestrova_time_text(stored, format).
Result<void> registerLogFunctions(Db& db);

}  // namespace kestrova
