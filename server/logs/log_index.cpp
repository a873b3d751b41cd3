#include "server/logs/log_index.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/recordset.h"
#include "server/runtime/cycle_state.h"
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

constexpr std::string_view kCounterOverflow = "the day counter ";

bool sameDay(const LocalTime& a, const LocalTime& b) { return calendarDate(a) == calendarDate(b); }

// The running number after the last row of `date` in the log's table: the number a write on that day
// would have given next (1 when the table holds none of the day; past 3000 once the day has its 3000).
Result<std::int64_t> nextNumberOfDay(Db& db, const DailyLog& log, const LocalTime& date) {
  const std::int64_t base = dailyLogIndex(date, 0);
  Stmt* last = TRY(db.cachedStatement("SELECT max(" + quoteIdentifier(log.indexColumn) + ") FROM " +
                                      quoteIdentifier(log.table) + " WHERE " + quoteIdentifier(log.indexColumn) +
                                      " BETWEEN ? AND ?"));
  Result<void> done = last->bind(1, Value{base + 1});
  if (done.ok()) done = last->bind(2, Value{base + kMaxLogRowsPerDay});
  Value v;
  if (done.ok()) {
    auto found = last->step();
    if (!found) done = found.error();
    else if (*found) v = last->column(0);
  }
  TRY(last->reset());
  TRY(std::move(done));
  const auto* n = std::get_if<std::int64_t>(&v);
  return n != nullptr ? *n - base + 1 : 1;
}

// The rows a write appends, in order: those that wait, then the caller's, dated by the write. In one
// BEGIN IMMEDIATE transaction: the rows of the write's own day take the day counter's numbers (it
// advances by all of them); those of another day take the numbers after the last row of their day.
// Rows numbered past 3000 are dropped.
Result<DailyLogWrite> writeRows(Db& db, const DailyLog& log, const LocalTime& indexDate,
                                std::span<const WaitingLogRow> waiting, std::span<const LogRow> rows,
                                const std::function<Result<void>(const DailyLogWrite& done)>& inTransaction) {
  auto tx = TRY(Transaction::begin(db));

  std::int64_t ofThisDay = static_cast<std::int64_t>(rows.size());
  for (const WaitingLogRow& w : waiting) ofThisDay += sameDay(w.indexDate, indexDate) ? 1 : 0;
  auto settings = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  const std::int64_t c = TRY(settings.integer(log.counter));
  const std::int64_t next = c + ofThisDay;
  if (c > log.maxCounter || next > log.maxCounter)
    return overflow(std::string(kCounterOverflow) + std::string(log.counter) + " (" + std::to_string(c) +
                    ") cannot advance by " + std::to_string(ofThisDay) + ".");
  TRY(settings.setInteger(log.counter, next));
  TRY(settings.update());

  DailyLogWrite out;
  out.firstNumber = static_cast<int>(c);
  if (inTransaction) out.lastRowidBefore = TRY(largestRowid(db, log.table));
  std::optional<RowAppender> appender;
  const auto append = [&](const LocalTime& date, std::int64_t n, const LogRow& row) -> Result<void> {
    if (n > kMaxLogRowsPerDay) {
      ++out.dropped;
      return {};
    }
    if (!appender) appender.emplace(TRY(RowAppender::make(db, log, row)));
    TRY(appender->append(Value{std::int64_t{dailyLogIndex(date, static_cast<int>(n))}}, row));
    ++out.written;
    return {};
  };
  std::int64_t n = c;
  std::vector<std::pair<LocalTime, std::int64_t>> otherDays;  // each other day met, with its next number
  for (const WaitingLogRow& w : waiting) {
    if (sameDay(w.indexDate, indexDate)) {
      TRY(append(indexDate, n++, w.row));
      continue;
    }
    auto day = std::find_if(otherDays.begin(), otherDays.end(), [&](const auto& d) { return sameDay(d.first, w.indexDate); });
    if (day == otherDays.end()) {
      const std::int64_t first = TRY(nextNumberOfDay(db, log, w.indexDate));
      day = otherDays.emplace(otherDays.end(), w.indexDate, first);
    }
    TRY(append(w.indexDate, day->second++, w.row));
  }
  for (const LogRow& row : rows) TRY(append(indexDate, n++, row));
  if (inTransaction) TRY(inTransaction(out));
  TRY(tx.commit());
  return out;
}

// The kind under which the check's report says the rows that wait ("LogFiles_Event rows (database or
// disk is full)"), the earlier kind of the log taken back: said once a check and log, with the latest
// count and reason, and not at all once none waits.
void sayWaiting(Server& s, const DailyLog& log, WaitingLogRows& w) {
  if (!w.noted.empty()) s.drops.waiting.erase(w.noted);
  w.noted.clear();
  if (w.rows.empty()) return;
  w.noted = std::string(log.table) + " rows (" + w.why + ")";
  noteWaiting(s, w.noted, w.rows.size());
}

// The reason the check's report gives for rows that wait after `e`.
std::string waitingReason(const Error& e) {
  if (e.number == kErrRecordLocked) return "database locked by another program";
  return e.description.empty() ? "error " + std::to_string(e.number) : e.description;
}

// After those that wait, at most 3000 of their day; the rest counted as the day's drops.
void keep(Server& s, const DailyLog& log, WaitingLogRows& w, const LocalTime& date, std::span<const LogRow> rows) {
  const auto ofDay = static_cast<std::size_t>(
      std::count_if(w.rows.begin(), w.rows.end(), [&](const WaitingLogRow& r) { return sameDay(r.indexDate, date); }));
  constexpr auto perDay = static_cast<std::size_t>(kMaxLogRowsPerDay);
  const std::size_t room = ofDay < perDay ? perDay - ofDay : 0;
  const std::size_t kept = std::min(room, rows.size());
  w.rows.reserve(w.rows.size() + kept);
  for (std::size_t i = 0; i < kept; ++i) w.rows.push_back(WaitingLogRow{rows[i], date});
  countDrop(s, log.dropKind, rows.size() - kept);
}

// The rows of a write that failed in a way that may pass join those that wait, dated `date`, and the
// check's report says how many wait and why.
void keepWaiting(Server& s, const DailyLog& log, WaitingLogRows& w, const LocalTime& date, std::span<const LogRow> rows,
                 const Error& why) {
  keep(s, log, w, date, rows);
  w.why = waitingReason(why);
  sayWaiting(s, log, w);
}

const DailyLog* const kLogs[] = {&kEventLog, &kAlarmLog, &kActionLog};

constexpr std::string_view kResetDueText = "the reset of the day's log counters is due";

Result<DailyLogWrite> writeServerRows(Server& s, Result<std::reference_wrapper<Db>> db, const DailyLog& log,
                                      int LastHour, std::span<const LogRow> rows) {
  WaitingLogRows& waiting = s.waitingLogRows[std::string(log.table)];
  const LocalTime indexDate = logIndexDate(s.clock.now(), LastHour);
  // While the day's reset of the counters is due, a row of the new day would take the old day's number,
  // which the reset then gives again: the rows wait for it, as for any failure that may pass.
  auto written = s.cycle.LogCountersResetDue ? Result<DailyLogWrite>(Error{kErrDatabase, std::string(kResetDueText)})
                 : db.ok()                   ? writeRows(db->get(), log, indexDate, waiting.rows, rows, {})
                                             : Result<DailyLogWrite>(db.error());
  if (written.ok()) {
    waiting.rows.clear();
    sayWaiting(s, log, waiting);
    countDrop(s, log.dropKind, static_cast<std::uint64_t>(written->dropped));
    return written;
  }
  const Error& e = written.error();
  if (isDayCounterOverflow(e)) {
    noteDayCounterOverflow(s, log, e, rows.size());
    DailyLogWrite none;
    none.dropped = static_cast<int>(rows.size());
    return none;
  }
  if (keepsRowsWaiting(e)) keepWaiting(s, log, waiting, indexDate, rows, e);
  return e;
}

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
  return writeRows(db, log, indexDate, {}, rows, inTransaction);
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
  return writeServerRows(s, std::ref(db), log, LastHour, rows);
}

Result<DailyLogWrite> writeDailyLogRows(Server& s, const DailyLog& log, int LastHour, std::span<const LogRow> rows) {
  return writeServerRows(s, serverDb(s), log, LastHour, rows);
}

bool keepsRowsWaiting(const Error& e) {
  switch (e.number) {
    case kErrRecordLocked:  // another program's lock, past the busy time-out
    case kErrDatabase:      // the engine's own failures: a full disk, an I/O error, a read-only file ...
    case kErrFileNotFound:  // the file, or a descriptor for it, missing
    case kErrReadOnly:
      return true;
    default:
      return false;
  }
}

void keepLogRowsWaiting(Server& s, const DailyLog& log, int LastHour, std::span<const LogRow> rows, const Error& why) {
  keepWaiting(s, log, s.waitingLogRows[std::string(log.table)], logIndexDate(s.clock.now(), LastHour), rows, why);
}

PendingLogRows takeWaitingLogRows(Server& s) {
  PendingLogRows out;
  for (auto& [table, waiting] : s.waitingLogRows) {
    if (!waiting.noted.empty()) s.drops.waiting.erase(waiting.noted);
    if (waiting.rows.empty()) continue;
    std::vector<LogRow>& rows = out[table];
    rows.reserve(waiting.rows.size());
    for (WaitingLogRow& w : waiting.rows) rows.push_back(std::move(w.row));
  }
  s.waitingLogRows.clear();
  return out;
}

std::size_t waitingLogRows(const Server& s, const DailyLog& log) {
  const auto found = s.waitingLogRows.find(log.table);
  return found == s.waitingLogRows.end() ? 0 : found->second.rows.size();
}

void WritePendingLogRows(Server& s) {
  for (const DailyLog* log : kLogs) {
    if (waitingLogRows(s, *log) == 0) continue;
    guarded(s, "WritePendingLogRows", [&]() -> Result<void> {
      // Before the check's hourly step: the numbering of the hour after midnight (LastHour).
      const DailyLogWrite written = TRY(writeDailyLogRows(s, *log, s.cycle.LastHour, {}));
      if (written.written > 0 && log != &kEventLog) s.cycle.LogsChanged = true;  // the published pages
      return {};
    });
  }
}

}  // namespace kestrova
