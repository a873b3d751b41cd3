#include "console/logs/log_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "console/core/qtext.h"
#include "db/schema.h"
#include "platform/text.h"
#include "platform/wildcard.h"

namespace kestrova {
namespace {

constexpr std::array<const char*, kReceiverTypes> kReceiverTypeWords = {"PhoneDA", "PhoneMO", "PagerAlfa",
                                                                         "PagerNum", "MailSMTP", "PopupNetSend"};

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
      return number == nullptr ? QString() : ackStatusText(*number);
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

bool sameText(const QString& a, const char* b) { return QString::compare(a, QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The status a status entry names (1 to 3), or 0.
int statusOf(const QString& text, FilterRule rule) {
  const std::array<const char*, 3> send = {"OK", "Unknown", "Failed"};
  const std::array<const char*, 3> ack = {"1 - Unknown", "2 - WorkInProgress", "3 - ProblemSolved"};
  const auto& words = rule == FilterRule::SendStatus ? send : ack;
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

const std::array<const char*, kReceiverTypes>& receiverTypeWords() { return kReceiverTypeWords; }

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

Result<LogCounts> readLogCounts(Db& db, const LogViewDef& view) {
  Stmt s = TRY(db.prepare("SELECT COUNT(*), MAX(" + q(view.indexColumn) + ") FROM " + q(view.table)));
  LogCounts out;
  if (TRY(s.step())) {
    out.rows = static_cast<std::int32_t>(asInteger(s.column(0)));
    const Value highest = s.column(1);
    if (!isNull(highest)) out.highestIndex = asInteger(highest);
  }
  return out;
}

Result<EventDayRecords> readEventDayStats(Db& db, const QString& dateFormat) {
  // The rows in index order through the index, a record opened wherever the date changes; only the
  // newest 41 records are kept. (Runs of dates grouped by the database took ten times as long.)
  Stmt s = TRY(db.prepare("SELECT \"Index\", substr(COALESCE(\"DateAndTime\", ''), 1, 10), \"Priority\""
                          " FROM \"LogFiles_Event\" ORDER BY \"Index\", rowid"));
  struct Run {
    std::int64_t firstIndex;
    std::string date;
    std::array<std::int32_t, kSeverities> bySeverity{};
  };
  static constexpr std::array<std::string_view, kSeverities> kWords = {"1 - critical", "2 - major", "3 - minor",
                                                                         "4 - warning", "5 - normal"};
  std::vector<Run> runs;  // the newest kEventDays, oldest first (the front dropped as newer ones come)
  std::size_t first = 0;
  std::string date, priority;
  while (TRY(s.step())) {
    date = asText(s.column(1));
    if (runs.size() == first || runs.back().date != date) {
      runs.push_back(Run{asInteger(s.column(0)), date, {}});
      if (runs.size() - first > static_cast<std::size_t>(kEventDays)) ++first;
    }
    priority = asText(s.column(2));
    for (std::size_t i = 0; i < kWords.size(); ++i)
      if (sameAscii(priority, kWords[i])) ++runs.back().bySeverity[i];
  }
  EventDayRecords out{};
  const std::string format = dateFormat.toStdString();
  for (std::size_t i = first; i < runs.size(); ++i) {
    EventDayStat& day = out[i - first];
    day.firstIndex = static_cast<std::int32_t>(runs[i].firstIndex);
    day.date = toQString(logDateText(runs[i].date, format));
    day.bySeverity = runs[i].bySeverity;
  }
  return out;
}

Result<AlarmSendCounts> readAlarmSendStats(Db& db) {
  // Counted while the rows go by: cheaper than having the database sort them into groups.
  Stmt s = TRY(db.prepare("SELECT \"SendStatusInt\", \"SendType\" FROM \"LogFiles_Alarm\" WHERE \"SendStatusInt\" IN (1, 2, 3)"));
  AlarmSendCounts out{};
  std::string type;
  while (TRY(s.step())) {
    const std::int64_t status = asInteger(s.column(0));
    if (status < 1 || status > kSendStatuses) continue;
    type = asText(s.column(1));
    for (std::size_t t = 0; t < kReceiverTypeWords.size(); ++t)
      if (sameAscii(type, kReceiverTypeWords[t])) ++out[static_cast<std::size_t>(status - 1)][t];
  }
  return out;
}

Result<QStringList> readCollectedValues(Db& db, const LogViewDef& view) {
  for (const LogColumnDef& col : view.columns) {
    if (!col.collected) continue;
    Stmt s = TRY(db.prepare("SELECT DISTINCT COALESCE(" + q(col.source) + ", '') FROM " + q(view.table)));
    QStringList out;
    while (TRY(s.step())) out << valueText(s.column(0));
    return out;
  }
  return QStringList{};
}

// ---- Rows ----

LogQuery::LogQuery(Db& db, const LogViewDef& view, LogFilter filter, LogSort sort, QString dateFormat)
    : db_(db), view_(view), filter_(std::move(filter)), sort_(sort), dateFormat_(dateFormat.toStdString()) {}

std::string LogQuery::keyExpression() const {
  const LogColumnDef& clicked = view_.columns[static_cast<std::size_t>(sort_.column)];
  const int keyColumn = clicked.keyColumn >= 0 ? clicked.keyColumn : sort_.column;
  const LogColumnDef& key = view_.columns[static_cast<std::size_t>(keyColumn)];
  if (clicked.sort == SortKind::Number)
    return key.cell == CellKind::Number ? q(key.source) : "CAST(" + q(key.source) + " AS INTEGER)";
  if (key.cell == CellKind::AckStatus)
    return "(CASE " + q(key.source) +
           " WHEN 1 THEN '1 - Unknown' WHEN 2 THEN '2 - WorkInProgress' WHEN 3 THEN '3 - ProblemSolved' ELSE '' END)"
           " COLLATE NOCASE";
  return q(key.source) + " COLLATE NOCASE";
}

std::string LogQuery::whereClause(std::vector<Value>& params) const {
  std::string where = "1";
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

Result<std::int64_t> LogQuery::count() {
  std::vector<Value> params;
  const std::string where = whereClause(params);
  Stmt s = TRY(db_.prepare("SELECT COUNT(*) FROM " + q(view_.table) + " WHERE " + where));
  for (std::size_t i = 0; i < params.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, params[i]));
  if (!TRY(s.step())) return std::int64_t{0};
  return asInteger(s.column(0));
}

Result<std::vector<LogGridRow>> LogQuery::nextPage(int limit) {
  std::vector<LogGridRow> rows;
  if (atEnd_) return rows;
  std::vector<Value> params;
  std::string sql = "SELECT rowid, " + keyExpression();
  for (const LogColumnDef& col : view_.columns) sql += ", " + q(col.source);
  sql += " FROM " + q(view_.table) + " WHERE " + whereClause(params);
  const std::string key = keyExpression();
  const char* dir = sort_.descending ? "DESC" : "ASC";
  if (after_) {
    // After the last row read: by key, then by rowid; a missing key stands before every other in
    // ascending order (SQLite's order), after every other in descending order.
    const std::size_t k = params.size() + 1, r = params.size() + 2;
    const std::string K = "?" + std::to_string(k), R = "?" + std::to_string(r);
    if (sort_.descending)
      sql += " AND (" + key + " < " + K + " OR (" + key + " IS " + K + " AND rowid < " + R + ") OR (" + K +
             " IS NOT NULL AND " + key + " IS NULL))";
    else
      sql += " AND (" + key + " > " + K + " OR (" + key + " IS " + K + " AND rowid > " + R + ") OR (" + K +
             " IS NULL AND " + key + " IS NOT NULL))";
    params.push_back(after_->first);
    params.emplace_back(after_->second);
  }
  sql += " ORDER BY " + key + " " + dir + ", rowid " + dir + " LIMIT ?" + std::to_string(params.size() + 1);
  params.emplace_back(std::int64_t{limit});
  Stmt s = TRY(db_.prepare(sql));
  for (std::size_t i = 0; i < params.size(); ++i) TRY(s.bind(static_cast<int>(i) + 1, params[i]));
  while (TRY(s.step())) {
    LogGridRow row;
    row.rowid = asInteger(s.column(0));
    row.key = s.column(1);
    for (int c = 0; c < kLogColumns; ++c)
      row.cells[static_cast<std::size_t>(c)] = cellText(view_.columns[static_cast<std::size_t>(c)].cell, s.column(2 + c), dateFormat_);
    rows.push_back(std::move(row));
  }
  if (static_cast<int>(rows.size()) < limit) atEnd_ = true;
  if (!rows.empty()) after_ = std::make_pair(rows.back().key, rows.back().rowid);
  return rows;
}

Result<void> LogQuery::forEachRow(const std::function<Result<void>(const LogGridRow&)>& row, int pageSize) {
  after_.reset();
  atEnd_ = false;
  while (!atEnd_) {
    const std::vector<LogGridRow> page = TRY(nextPage(pageSize));
    for (const LogGridRow& r : page) TRY(row(r));
  }
  return {};
}

}  // namespace kestrova
