#include "console/logs/log_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "console/core/qtext.h"
#include "console/core/step_job.h"
#include "db/log_indexes.h"
#include "db/schema.h"
#include "platform/text.h"
#include "platform/wildcard.h"

namespace kestrova {
namespace {

std::string q(std::string_view identifier) { return quoteIdentifier(identifier); }

std::string_view argText(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text == nullptr ? std::string_view{} : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// kestrova_match(text, pattern, literal): the text matches the pattern (letters without regard to case),
// or with literal 1 equals it (case aside). The parsed pattern is kept for the statement's run.
void matchFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view text = argText(argv[0]);
  const bool literal = sqlite3_value_int(argv[2]) != 0;
  if (literal) {
    auto* folded = static_cast<std::string*>(sqlite3_get_auxdata(ctx, 1));
    if (folded == nullptr) {
      folded = new std::string(foldCase(argText(argv[1])));
      sqlite3_set_auxdata(ctx, 1, folded, [](void* p) { delete static_cast<std::string*>(p); });
      folded = static_cast<std::string*>(sqlite3_get_auxdata(ctx, 1));
      if (folded == nullptr) {  // not kept (the pattern is no constant): compare without the cache
        sqlite3_result_int(ctx, foldCase(text) == foldCase(argText(argv[1])) ? 1 : 0);
        return;
      }
    }
    sqlite3_result_int(ctx, foldCase(text) == *folded ? 1 : 0);
    return;
  }
  auto* compiled = static_cast<CompiledPattern*>(sqlite3_get_auxdata(ctx, 1));
  std::unique_ptr<CompiledPattern> local;
  if (compiled == nullptr) {
    local = std::make_unique<CompiledPattern>(compilePattern(argText(argv[1]), CompareMode::Text));
    compiled = local.get();
  }
  if (!compiled->valid) {
    sqlite3_result_error(ctx, "Invalid pattern string", -1);
    return;
  }
  sqlite3_result_int(ctx, matchCompiled(*compiled, textKeys(text, CompareMode::Text)) ? 1 : 0);
  if (local) sqlite3_set_auxdata(ctx, 1, local.release(), [](void* p) { delete static_cast<CompiledPattern*>(p); });
}

// kestrova_time_text(stored, format): the Time cell of a stored DateAndTime.
void timeTextFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  const std::string out = logTimeText(argText(argv[0]), argText(argv[1]));
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

QString valueText(const Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return toQString(*text);
  if (const auto* number = std::get_if<std::int64_t>(&v)) return QString::number(*number);
  return {};
}

QString cellText(CellKind kind, const Value& v, const std::string& dateFormat) {
  switch (kind) {
    case CellKind::Time: {
      const auto* text = std::get_if<std::string>(&v);
      return text == nullptr ? valueText(v) : toQString(logTimeText(*text, dateFormat));
    }
    case CellKind::AckStatus: {
      const auto* number = std::get_if<std::int64_t>(&v);
      return number == nullptr ? QString() : toQString(ackStatusText(*number));
    }
    case CellKind::Text:
    case CellKind::Number: return valueText(v);
  }
  return {};
}

// Equal texts, ASCII letters without regard to case (the receiver type words).
bool sameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool sameText(const QString& a, std::string_view b) { return QString::compare(a, toQString(b), Qt::CaseInsensitive) == 0; }

// The status a status entry names (1 to 3), or 0.
int statusOf(const QString& text, FilterRule rule) {
  const auto& words = rule == FilterRule::SendStatus ? kSendStatuses : kAckStatusTexts;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (sameText(text, words[i])) return static_cast<int>(i) + 1;
  return 0;
}

// The text a pattern is matched against, for a column.
std::string filterText(const LogColumnDef& col) {
  switch (col.cell) {
    case CellKind::Time: return "kestrova_time_text(" + q(col.source) + ", ?)";
    case CellKind::Number: return "COALESCE(CAST(" + q(col.source) + " AS TEXT), '')";
    case CellKind::Text:
    case CellKind::AckStatus: break;
  }
  return "COALESCE(" + q(col.source) + ", '')";
}

std::int64_t asInteger(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return 0;
}

std::string asText(const Value& v) {
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

}  // namespace


// ---- Header ----

QString logHeaderString(const LogViewDef& view, int markedColumn) {
  QStringList titles;
  for (int i = 0; i < kLogColumns; ++i)
    titles << (i == markedColumn ? QStringLiteral("< ") : QStringLiteral("<")) + toQString(view.columns[static_cast<std::size_t>(i)].title);
  return titles.join(QLatin1Char('|'));
}

std::optional<HeaderSort> headerClickSort(const LogViewDef& view, int column, int markedColumn) {
  if (column < 0 || column >= kLogColumns) return std::nullopt;
  const LogColumnDef& col = view.columns[static_cast<std::size_t>(column)];
  if (col.sort == SortKind::None) return std::nullopt;
  const bool marked = markedColumn == column;
  return HeaderSort{LogSort{column, marked ? !col.firstDescending : col.firstDescending}, marked ? -1 : column};
}

// ---- Reads ----

Result<void> registerLogFunctions(Db& db) {
  sqlite3* h = db.handle();
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  if (sqlite3_create_function_v2(h, "kestrova_match", 3, flags, nullptr, matchFunction, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(h, "kestrova_time_text", 2, flags, nullptr, timeTextFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
    return db.lastError("register the log functions");
  return {};
}

Result<Db> openLogReader(const std::filesystem::path& database, std::atomic<bool>& stop) {
  Db db = TRY(Db::openFile(database));
  TRY(db.exec("PRAGMA query_only = 1"));
  TRY(registerLogFunctions(db));
  // Checked every thousand of the database's steps.
  sqlite3_progress_handler(db.handle(), 1000, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; },
                           &stop);
  return db;
}

Result<LogCounts> readLogCounts(Db& db, const LogViewDef& view) {
  // Three statements in one snapshot: each alone is the database's short way (the count walks the
  // smallest index, the maxima are seeks); one statement of all three would step through every row.
  const bool own = !db.inTransaction();
  if (own) TRY(db.exec("BEGIN"));
  Result<LogCounts> read = [&]() -> Result<LogCounts> {
    LogCounts out;
    Stmt count = TRY(db.prepare("SELECT COUNT(*) FROM " + q(view.table)));
    if (TRY(count.step())) out.rows = static_cast<std::int32_t>(asInteger(count.column(0)));
    Stmt highest = TRY(db.prepare("SELECT MAX(" + q(view.indexColumn) + ") FROM " + q(view.table)));
    if (TRY(highest.step()) && !isNull(highest.column(0))) out.highestIndex = asInteger(highest.column(0));
    Stmt last = TRY(db.prepare("SELECT MAX(rowid) FROM " + q(view.table)));
    if (TRY(last.step()) && !isNull(last.column(0))) out.lastRowid = asInteger(last.column(0));
    return out;
  }();
  if (own) (void)db.exec(read.ok() ? "COMMIT" : "ROLLBACK");
  return read;
}

Result<EventDayRecords> readEventDayStats(Db& db, const QString& dateFormat, std::optional<std::int64_t> rowidBound) {
  // The rows newest first through the index; a record opens wherever the date changes, and the read
  // stops where the 42nd date would begin. A date's first index is that of its oldest row, the last
  // one met going backwards.
  Stmt s = TRY(db.prepare("SELECT \"Index\", substr(COALESCE(\"DateAndTime\", ''), 1, 10), \"Priority\""
                          " FROM \"LogFiles_Event\" WHERE rowid <= ? ORDER BY \"Index\" DESC, rowid DESC"));
  TRY(s.bind(1, Value{rowidBound.value_or(std::numeric_limits<std::int64_t>::max())}));
  struct Run {
    std::int64_t firstIndex;
    std::string date;
    std::array<std::int32_t, kSeverityCount> bySeverity{};
  };
  std::vector<Run> runs;  // newest first
  std::string date, priority;
  while (TRY(s.step())) {
    date = asText(s.column(1));
    if (runs.empty() || runs.back().date != date) {
      if (runs.size() == static_cast<std::size_t>(kEventDays)) break;
      runs.push_back(Run{0, date, {}});
    }
    runs.back().firstIndex = asInteger(s.column(0));
    priority = asText(s.column(2));
    for (std::size_t i = 0; i < kSeverities.size(); ++i)
      if (sameAscii(priority, kSeverities[i])) ++runs.back().bySeverity[i];
  }
  EventDayRecords out{};
  const std::string format = dateFormat.toStdString();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[runs.size() - 1 - i];
    EventDayStat& day = out[i];
    day.firstIndex = static_cast<std::int32_t>(run.firstIndex);
    day.date = toQString(logDateText(run.date, format));
    day.bySeverity = run.bySeverity;
  }
  return out;
}

Result<AlarmSendCounts> readAlarmSendStats(Db& db, std::optional<std::int64_t> rowidBound) {
  // Counted while the rows go by: cheaper than having the database sort them into groups.
  Stmt s = TRY(db.prepare("SELECT \"SendStatusInt\", \"SendType\" FROM \"LogFiles_Alarm\""
                          " WHERE \"SendStatusInt\" IN (1, 2, 3) AND rowid <= ?"));
  TRY(s.bind(1, Value{rowidBound.value_or(std::numeric_limits<std::int64_t>::max())}));
  AlarmSendCounts out{};
  std::string type;
  while (TRY(s.step())) {
    const std::int64_t status = asInteger(s.column(0));
    if (status < 1 || status > kSendStatusCount) continue;
    type = asText(s.column(1));
    for (std::size_t t = 0; t < kReceiverTypes.size(); ++t)
      if (sameAscii(type, kReceiverTypes[t].word)) ++out[static_cast<std::size_t>(status - 1)][t];
  }
  return out;
}

std::unique_ptr<LogStatisticsRead> readStatisticsOffThread(std::filesystem::path database, LogKind kind, QString dateFormat,
                                                           std::optional<std::int64_t> rowidBound) {
  return std::make_unique<LogStatisticsRead>(
      [database = std::move(database), kind, dateFormat = std::move(dateFormat), rowidBound](std::atomic<bool>& stop) -> Result<LogStatistics> {
        Db db = TRY(openLogReader(database, stop));
        LogStatistics out;
        if (kind == LogKind::Event) out.EventDayStats = TRY(readEventDayStats(db, dateFormat, rowidBound));
        if (kind == LogKind::Alarm) out.AlarmSendStats = TRY(readAlarmSendStats(db, rowidBound));
        return out;
      });
}

namespace {

// An index of the table whose first column is `column` as stored (compared exactly).
Result<bool> hasIndexOn(Db& db, std::string_view table, std::string_view column) {
  Stmt s = TRY(db.prepare("SELECT 1 FROM pragma_index_list(?1) AS l, pragma_index_xinfo(l.name) AS i"
                          " WHERE i.seqno = 0 AND i.name = ?2 AND i.coll = 'BINARY' LIMIT 1"));
  TRY(s.bind(1, Value{std::string(table)}));
  TRY(s.bind(2, Value{std::string(column)}));
  return TRY(s.step());
}

}  // namespace

Result<QStringList> readCollectedValues(Db& db, const LogViewDef& view) {
  for (const LogColumnDef& col : view.columns) {
    if (!col.collected) continue;
    const std::string table = q(view.table), column = q(col.source);
    QStringList out;
    if (!TRY(hasIndexOn(db, view.table, col.source))) {
      Stmt s = TRY(db.prepare("SELECT DISTINCT COALESCE(" + column + ", '') FROM " + table));
      while (TRY(s.step())) out << valueText(s.column(0));
      return out;
    }
    // Each value is the smallest above the one before: one seek a value, however many rows hold it.
    Stmt first = TRY(db.prepare("SELECT MIN(" + column + ") FROM " + table));
    Stmt next = TRY(db.prepare("SELECT MIN(" + column + ") FROM " + table + " WHERE " + column + " > ?"));
    Stmt missing = TRY(db.prepare("SELECT 1 FROM " + table + " WHERE " + column + " IS NULL LIMIT 1"));
    bool empty = false;
    Value value = TRY(first.step()) ? first.column(0) : Value{};
    while (!isNull(value)) {
      const QString text = valueText(value);
      empty = empty || text.isEmpty();
      out << text;
      TRY(next.reset());
      TRY(next.bind(1, value));
      value = TRY(next.step()) ? next.column(0) : Value{};
    }
    if (!empty && TRY(missing.step())) out << QString();
    return out;
  }
  return QStringList{};
}

// ---- Rows ----

LogQuery::LogQuery(Db& db, const LogViewDef& view, LogFilter filter, LogSort sort, QString dateFormat,
                   std::optional<std::int64_t> rowidBound)
    : db_(db), view_(view), filter_(std::move(filter)), sort_(sort), dateFormat_(dateFormat.toStdString()),
      rowidBound_(rowidBound) {}

// The key as the index of its column has it (db/log_indexes.h), so that every order is a walk along
// an index: numbers as stored or as the number a text begins with, texts without regard to case, the
// action log's Status as its text.
std::string LogQuery::keyExpression() const {
  const LogColumnDef& clicked = view_.columns[static_cast<std::size_t>(sort_.column)];
  const int keyColumn = clicked.keyColumn >= 0 ? clicked.keyColumn : sort_.column;
  const LogColumnDef& key = view_.columns[static_cast<std::size_t>(keyColumn)];
  if (clicked.sort == SortKind::Number)
    return logSortKey(key.cell == CellKind::Number ? LogSortKey::Column : LogSortKey::Number, key.source);
  return logSortKey(key.cell == CellKind::AckStatus ? LogSortKey::AckStatusText : LogSortKey::NoCase, key.source);
}

std::string LogQuery::whereClause(std::vector<Value>& params) const {
  std::string where = "1";
  if (rowidBound_) {
    // Not a range of rowids to walk: the order's index is the way through the rows.
    where += " AND +rowid <= ?";
    params.emplace_back(*rowidBound_);
  }
  for (int i = 0; i < kLogColumns; ++i) {
    const LogColumnDef& col = view_.columns[static_cast<std::size_t>(i)];
    const ColumnFilter& f = filter_[static_cast<std::size_t>(i)];
    if (col.filter == FilterRule::None || f.kind == ColumnFilter::Kind::All || sameText(f.text, kAllEntry)) continue;
    if (col.filter == FilterRule::SendStatus || col.filter == FilterRule::AckStatus) {
      if (const int status = statusOf(f.text, col.filter); status > 0) {
        where += " AND " + q(col.filter == FilterRule::SendStatus ? "SendStatusInt" : col.source) + " = ?";
        params.emplace_back(std::int64_t{status});
        continue;
      }
      if (col.filter == FilterRule::AckStatus) continue;  // no other entry restricts the status
    }
    where += " AND kestrova_match(" + filterText(col) + ", ?, ?)";
    if (col.cell == CellKind::Time) params.emplace_back(dateFormat_);
    params.emplace_back(f.text.toStdString());
    params.emplace_back(std::int64_t{f.kind == ColumnFilter::Kind::Literal ? 1 : 0});
  }
  return where;
}

std::string LogQuery::selectList() const {
  std::string out = "rowid, " + keyExpression();
  for (const LogColumnDef& col : view_.columns) out += ", " + q(col.source);
  return out;
}

LogGridRow LogQuery::rowOf(const Stmt& s) const {
  LogGridRow row;
  row.rowid = asInteger(s.column(0));
  row.key = s.column(1);
  for (int c = 0; c < kLogColumns; ++c)
    row.cells[static_cast<std::size_t>(c)] = cellText(view_.columns[static_cast<std::size_t>(c)].cell, s.column(2 + c), dateFormat_);
  return row;
}

Result<std::int64_t> LogQuery::count() {
  std::vector<Value> params;
  const std::string where = whereClause(params);
  Stmt s = TRY(db_.prepare("SELECT COUNT(*) FROM " + q(view_.table) + " WHERE " + where));
  for (std::size_t i = 0; i < params.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, params[i]));
  if (!TRY(s.step())) return std::int64_t{0};
  return asInteger(s.column(0));
}

// The rows passing the filter and `condition` (its parameters after the filter's), in `order`.
Result<void> LogQuery::select(const std::string& condition, std::vector<Value> params, const std::string& order,
                              int limit, std::vector<LogGridRow>& out) {
  std::vector<Value> all;
  const std::string sql = "SELECT " + selectList() + " FROM " + q(view_.table) + " WHERE " + whereClause(all) + condition +
                          " ORDER BY " + order + " LIMIT ?";
  all.insert(all.end(), std::make_move_iterator(params.begin()), std::make_move_iterator(params.end()));
  all.emplace_back(std::int64_t{limit});
  Stmt s = TRY(db_.prepare(sql));
  for (std::size_t i = 0; i < all.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, all[i]));
  while (TRY(s.step())) out.push_back(rowOf(s));
  return {};
}

// A read of one of the two parts of the order: the rows with a key, or those without (by rowid). In
// ascending order the rows without a key come first, in descending order last, as SQLite orders them.
// From a key, first the rows of that key beyond its rowid, then those of the keys beyond it: two seeks
// along the key's index (one statement comparing key and rowid together would walk the index from its
// start, the comparison being without regard to case).
Result<void> LogQuery::readSegment(bool nullKeys, const std::optional<LogRowKey>& from, bool descending, KeyBound bound,
                                   int limit, std::vector<LogGridRow>& out) {
  const std::string key = keyExpression();
  const std::string dir = descending ? " DESC" : " ASC";
  const bool fromHere = from && isNull(from->key) == nullKeys;
  const std::string beyond = descending ? (bound == KeyBound::Inclusive ? " <= ?" : " < ?") : (bound == KeyBound::Inclusive ? " >= ?" : " > ?");
  if (nullKeys) {
    if (!fromHere) return select(" AND " + key + " IS NULL", {}, "rowid" + dir, limit, out);
    return select(" AND " + key + " IS NULL AND rowid" + beyond, {Value{from->rowid}}, "rowid" + dir, limit, out);
  }
  if (!fromHere) return select(" AND " + key + " IS NOT NULL", {}, key + dir + ", rowid" + dir, limit, out);
  const std::size_t before = out.size();
  TRY(select(" AND " + key + " = ? AND rowid" + beyond, {from->key, Value{from->rowid}}, "rowid" + dir, limit, out));
  const int left = limit - static_cast<int>(out.size() - before);
  if (left <= 0) return {};
  return select(" AND " + key + (descending ? " < ?" : " > ?"), {from->key}, key + dir + ", rowid" + dir, left, out);
}

Result<std::vector<LogGridRow>> LogQuery::read(const std::optional<LogRowKey>& from, ReadDirection direction,
                                               KeyBound bound, int limit) {
  const bool descending = sort_.descending != (direction == ReadDirection::Backward);
  std::vector<LogGridRow> rows;
  if (!from) {  // from an end: one statement, whose ORDER BY puts the rows without a key where a read by key does
    std::vector<Value> params;
    const std::string key = keyExpression();
    const char* dir = descending ? " DESC" : " ASC";
    Stmt s = TRY(db_.prepare("SELECT " + selectList() + " FROM " + q(view_.table) + " WHERE " + whereClause(params) +
                             " ORDER BY " + key + dir + ", rowid" + dir + " LIMIT ?"));
    params.emplace_back(std::int64_t{limit});
    for (std::size_t i = 0; i < params.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, params[i]));
    while (TRY(s.step())) rows.push_back(rowOf(s));
    return rows;
  }
  // The two parts in the order of this read; a part that lies wholly before `from` is skipped.
  const bool nullsFirst = !descending;
  const bool fromNull = isNull(from->key);
  for (const bool nullKeys : {nullsFirst, !nullsFirst}) {
    const int left = limit - static_cast<int>(rows.size());
    if (left <= 0) break;
    if (nullKeys == nullsFirst && fromNull != nullKeys) continue;  // the part before from's
    TRY(readSegment(nullKeys, from, descending, bound, left, rows));
  }
  return rows;
}

Result<std::optional<LogRowKey>> LogQuery::keyAt(std::int64_t offset, ReadDirection direction) {
  std::vector<Value> params;
  const std::string key = keyExpression();
  const char* dir = sort_.descending != (direction == ReadDirection::Backward) ? " DESC" : " ASC";
  Stmt s = TRY(db_.prepare("SELECT rowid, " + key + " FROM " + q(view_.table) + " WHERE " + whereClause(params) +
                           " ORDER BY " + key + dir + ", rowid" + dir + " LIMIT 1 OFFSET ?"));
  params.emplace_back(offset);
  for (std::size_t i = 0; i < params.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, params[i]));
  if (!TRY(s.step())) return std::optional<LogRowKey>{};
  return std::optional<LogRowKey>{LogRowKey{s.column(1), asInteger(s.column(0))}};
}

Result<LogQuery::RowsAt> LogQuery::readAt(std::int64_t start, std::int64_t matching, int limit,
                                          const std::optional<LogRowKey>& startKey) {
  RowsAt out;
  start = std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(0, matching - 1));
  const int want = static_cast<int>(std::min<std::int64_t>(limit, matching - start));
  if (want <= 0) return out;
  if (start == 0) {
    out.rows = TRY(read(std::nullopt, ReadDirection::Forward, KeyBound::Exclusive, want));
    return out;
  }
  if (start + want >= matching) {  // the end of the order: read from there
    out.rows = TRY(read(std::nullopt, ReadDirection::Backward, KeyBound::Exclusive, want));
    std::reverse(out.rows.begin(), out.rows.end());
    out.first = matching - static_cast<std::int64_t>(out.rows.size());
    return out;
  }
  std::optional<LogRowKey> key = startKey;
  if (!key) {
    const bool fromEnd = start > matching / 2;
    key = fromEnd ? TRY(keyAt(matching - 1 - start, ReadDirection::Backward)) : TRY(keyAt(start, ReadDirection::Forward));
    if (!key) return out;  // rows deleted since the count: nothing there now
  }
  out.first = start;
  out.rows = TRY(read(key, ReadDirection::Forward, KeyBound::Inclusive, want));
  return out;
}

Result<void> LogQuery::forEachRow(const std::function<Result<void>(const LogGridRow&)>& row) {
  std::vector<Value> params;
  const std::string key = keyExpression();
  const char* dir = sort_.descending ? " DESC" : " ASC";
  Stmt s = TRY(db_.prepare("SELECT " + selectList() + " FROM " + q(view_.table) + " WHERE " + whereClause(params) +
                           " ORDER BY " + key + dir + ", rowid" + dir));
  for (std::size_t i = 0; i < params.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, params[i]));
  while (TRY(s.step())) TRY(row(rowOf(s)));
  return {};
}

bool passesEveryRow(const LogFilter& filter) {
  return std::all_of(filter.begin(), filter.end(),
                     [](const ColumnFilter& f) { return f.kind == ColumnFilter::Kind::All || sameText(f.text, kAllEntry); });
}

Result<LogRows> readLogRows(Db& db, const LogViewDef& view, const LogRowsOrder& order) {
  LogRows out;
  // The rows counted are the rows shown: those the server adds later stand above the newest rowid.
  out.counts = order.counts ? *order.counts : TRY(readLogCounts(db, view));
  LogQuery query(db, view, order.filter, order.sort, order.dateFormat, out.counts.lastRowid.value_or(0));
  if (order.matching) out.matching = *order.matching;
  else out.matching = passesEveryRow(order.filter) ? out.counts.rows : TRY(query.count());
  out.page = TRY(query.readAt(order.start, out.matching, order.limit));
  return out;
}

std::unique_ptr<LogRowsRead> readRowsOffThread(std::filesystem::path database, const LogViewDef& view, LogRowsOrder order) {
  return std::make_unique<LogRowsRead>(
      [database = std::move(database), view = &view, order = std::move(order)](std::atomic<bool>& stop) -> Result<LogRows> {
        Db db = TRY(openLogReader(database, stop));
        TRY(db.exec("BEGIN"));
        Result<LogRows> read = readLogRows(db, *view, order);
        (void)db.exec("COMMIT");
        return read;
      });
}

}  // namespace kestrova
