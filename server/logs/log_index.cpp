#include "server/logs/log_index.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "db/recordset.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {

std::int32_t dailyLogIndex(const LocalTime& date, int n) {
  const int yearDigit = ((date.year % 10) + 10) % 10;
  return yearDigit * 100000000 + date.month * 1000000 + date.day * 10000 + n;
}

LocalTime logIndexDate(WallTime now, int LastHour) {
  const LocalTime local = toLocal(now);
  if (local.hour < LastHour) return toLocal(now - std::chrono::hours(1));
  return local;
}

namespace {

// The rows of one write appended through one statement, prepared for the columns of the first row:
// appendRow makes its statement's text from the row's columns again for each row, which cost an alarm
// row a third of its write. The rows are stored as appendRow stores them; a row that names other
// columns than the table has in the file goes through appendRow itself (which gives the columns it
// does not name their defaults).
class RowAppender {
 public:
  static Result<RowAppender> make(Db& db, const DailyLog& log, const LogRow& first) {
    RowAppender a(db, log);
    const TableDef* table = findTable(log.table);
    if (table == nullptr) return a;
    a.defs_.push_back(table->column(log.indexColumn));
    for (const auto& [name, value] : first) a.defs_.push_back(table->column(name));
    if (std::find(a.defs_.begin(), a.defs_.end(), nullptr) != a.defs_.end()) return a;
    std::size_t known = 0;
    for (const std::string& column : *TRY(db.fileColumns(quoteIdentifier(table->name)))) {
      if (table->column(column) == nullptr) continue;  // not the schema's: appendRow leaves it out too
      if (std::none_of(a.defs_.begin(), a.defs_.end(), [&](const ColumnDef* d) { return d->name == column; })) return a;
      ++known;
    }
    if (known != a.defs_.size()) return a;
    std::string names, marks;
    for (const ColumnDef* d : a.defs_) {
      names += (names.empty() ? "" : ", ") + quoteIdentifier(d->name);
      marks += marks.empty() ? "?" : ", ?";
    }
    a.insert_ = TRY(db.prepare("INSERT INTO " + quoteIdentifier(table->name) + " (" + names + ") VALUES (" + marks + ")"));
    return a;
  }

  Result<void> append(Value index, const LogRow& row) {
    if (!insert_ || !sameColumns(row)) return appendAlone(std::move(index), row);
    TRY(bindStored(0, index));
    for (std::size_t i = 0; i < row.size(); ++i) TRY(bindStored(i + 1, row[i].second));
    const auto ran = insert_->run();
    TRY(insert_->reset());
    return ran;
  }

 private:
  RowAppender(Db& db, const DailyLog& log) : db_(db), log_(log) {}

  // The value of the column at `place`, checked and protected as appendRow stores it. A value stored
  // as Null is bound as Null, which is what appendRow's leaving it out gives: the tables have no
  // DEFAULT clauses.
  Result<void> bindStored(std::size_t place, const Value& value) {
    const Value stored = TRY(storedValue(db_, *defs_[place], value));
    return insert_->bind(static_cast<int>(place) + 1, stored);
  }

  bool sameColumns(const LogRow& row) const {
    if (row.size() + 1 != defs_.size()) return false;
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i].first != defs_[i + 1]->name) return false;
    return true;
  }

  Result<void> appendAlone(Value index, const LogRow& row) {
    LogRow full;
    full.reserve(row.size() + 1);
    full.emplace_back(log_.indexColumn, std::move(index));
    full.insert(full.end(), row.begin(), row.end());
    TRY(appendRow(db_, log_.table, std::span<const std::pair<std::string_view, Value>>(full)));
    return {};
  }

  Db& db_;
  const DailyLog& log_;
  std::vector<const ColumnDef*> defs_;  // the index column's, then those of the first row's columns
  std::optional<Stmt> insert_;          // none: every row goes through appendRow
};

std::string pendingKind(const DailyLog& log) {
  return std::string(log.table) + " rows (database locked by another program)";
}

constexpr std::string_view kCounterOverflow = "the day counter ";

}  // namespace

Result<std::int64_t> largestRowid(Db& db, std::string_view table) {
  Stmt* last = TRY(db.cachedStatement("SELECT max(rowid) FROM " + quoteIdentifier(table)));
  const bool found = TRY(last->step());
  const Value v = found ? last->column(0) : Value{};
  TRY(last->reset());
  const auto* n = std::get_if<std::int64_t>(&v);
  return n != nullptr ? *n : 0;
}

std::int64_t rowsWrittenOfDay(std::int64_t firstNumber, std::int64_t rows) {
  return std::clamp<std::int64_t>(kMaxLogRowsPerDay - firstNumber + 1, 0, std::max<std::int64_t>(rows, 0));
}

Result<DailyLogWrite> writeDailyLogRows(Db& db, const DailyLog& log, const LocalTime& indexDate,
                                        std::span<const LogRow> rows,
                                        const std::function<Result<void>(const DailyLogWrite& done)>& inTransaction) {
  auto tx = TRY(Transaction::begin(db));

  auto settings = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  const std::int64_t c = TRY(settings.integer(log.counter));
  const std::int64_t next = c + static_cast<std::int64_t>(rows.size());
  if (c > log.maxCounter || next > log.maxCounter)
    return overflow(std::string(kCounterOverflow) + std::string(log.counter) + " (" + std::to_string(c) +
                    ") cannot advance by " + std::to_string(rows.size()) + ".");
  TRY(settings.setInteger(log.counter, next));
  TRY(settings.update());

  DailyLogWrite out;
  out.firstNumber = static_cast<int>(c);
  if (inTransaction) out.lastRowidBefore = TRY(largestRowid(db, log.table));
  std::int64_t n = c;
  std::optional<RowAppender> appender;
  for (const LogRow& row : rows) {
    if (n > kMaxLogRowsPerDay) {
      ++out.dropped;
      ++n;
      continue;
    }
    if (!appender) appender.emplace(TRY(RowAppender::make(db, log, row)));
    TRY(appender->append(Value{std::int64_t{dailyLogIndex(indexDate, static_cast<int>(n))}}, row));
    ++out.written;
    ++n;
  }
  if (inTransaction) TRY(inTransaction(out));
  TRY(tx.commit());
  return out;
}

bool isDayCounterOverflow(const Error& e) {
  return e.number == kErrOverflow && e.description.starts_with(overflow(kCounterOverflow).description);
}

std::string dayCounterAtTopKind(const DailyLog& log) {
  return std::string(log.table) + " rows (day counter " + std::string(log.counter) + " at its top, " +
         std::to_string(log.maxCounter) + ")";
}

void noteDayCounterOverflow(Server& s, const DailyLog& log, const Error& overflow, std::size_t rows) {
  const std::string kind = dayCounterAtTopKind(log);
  // The kind's count, kept until the check's report, tells that this check has said it.
  if (!s.drops.counts.contains(kind)) LogProcError(s, overflow, log.writer);
  countDrop(s, kind, rows);
}

Result<DailyLogWrite> writeDailyLogRows(Server& s, Db& db, const DailyLog& log, int LastHour,
                                        std::span<const LogRow> rows) {
  const std::size_t callersRows = rows.size();
  std::vector<LogRow>& pending = s.pendingLogRows[std::string(log.table)];
  // The rows that wait go first; without any, the caller's rows are written as they are.
  std::vector<LogRow> waitingFirst;
  if (!pending.empty()) {
    waitingFirst.reserve(pending.size() + rows.size());
    waitingFirst.insert(waitingFirst.end(), pending.begin(), pending.end());
    waitingFirst.insert(waitingFirst.end(), rows.begin(), rows.end());
    rows = waitingFirst;
  }
  auto written = writeDailyLogRows(db, log, logIndexDate(s.clock.now(), LastHour), rows);
  if (!written) {
    if (written.error().number == kErrRecordLocked) {
      // Nothing consumed is lost for a lock: the rows wait for the next write.
      std::vector<LogRow> all(rows.begin(), rows.end());
      if (all.size() > kMaxPendingLogRows) {
        countDrop(s, pendingKind(log) + " beyond " + std::to_string(kMaxPendingLogRows),
                  all.size() - kMaxPendingLogRows);
        all.resize(kMaxPendingLogRows);
      }
      noteWaiting(s, pendingKind(log), all.size());
      pending = std::move(all);
    }
    if (isDayCounterOverflow(written.error())) {
      noteDayCounterOverflow(s, log, written.error(), callersRows);
      DailyLogWrite none;
      none.dropped = static_cast<int>(callersRows);
      return none;
    }
    return written.error();
  }
  pending.clear();
  countDrop(s, log.dropKind, static_cast<std::uint64_t>(written->dropped));
  return *written;
}

void WritePendingLogRows(Server& s) {
  for (const DailyLog* log : {&kEventLog, &kAlarmLog, &kActionLog}) {
    const auto found = s.pendingLogRows.find(log->table);
    if (found == s.pendingLogRows.end() || found->second.empty()) continue;
    guarded(s, "WritePendingLogRows", [&]() -> Result<void> {
      Db& db = TRY(serverDb(s));
      // Before the check's hourly step: the numbering of the hour after midnight (LastHour).
      const DailyLogWrite written = TRY(writeDailyLogRows(s, db, *log, s.cycle.LastHour, {}));
      if (written.written > 0 && log != &kEventLog) s.cycle.LogsChanged = true;  // the published pages
      return {};
    });
  }
}

}  // namespace kestrova
