#include "server/logs/log_index.h"

#include <chrono>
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

Result<DailyLogWrite> writeDailyLogRows(Db& db, const DailyLog& log, const LocalTime& indexDate,
                                        std::span<const LogRow> rows) {
  auto tx = TRY(Transaction::begin(db));

  auto settings = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  const std::int64_t c = TRY(settings.integer(log.counter));
  const std::int64_t next = c + static_cast<std::int64_t>(rows.size());
  if (c > log.maxCounter || next > log.maxCounter)
    return overflow("the day counter " + std::string(log.counter) + " (" +
                                       std::to_string(c) + ") cannot advance by " + std::to_string(rows.size()) + ".");
  TRY(settings.setInteger(log.counter, next));
  TRY(settings.update());

  DailyLogWrite out;
  out.firstNumber = static_cast<int>(c);
  std::int64_t n = c;
  for (const LogRow& row : rows) {
    if (n > kMaxLogRowsPerDay) {
      ++out.dropped;
      ++n;
      continue;
    }
    LogRow full;
    full.reserve(row.size() + 1);
    full.emplace_back(log.indexColumn, Value{std::int64_t{dailyLogIndex(indexDate, static_cast<int>(n))}});
    full.insert(full.end(), row.begin(), row.end());
    TRY(appendRow(db, log.table, std::span<const std::pair<std::string_view, Value>>(full)));
    ++out.written;
    ++n;
  }
  TRY(tx.commit());
  return out;
}

namespace {

std::string pendingKind(const DailyLog& log) {
  return std::string(log.table) + " rows (database locked by another program)";
}

}  // namespace

Result<DailyLogWrite> writeDailyLogRows(Server& s, Db& db, const DailyLog& log, int LastHour,
                                        std::span<const LogRow> rows) {
  std::vector<LogRow>& pending = s.pendingLogRows[std::string(log.table)];
  std::vector<LogRow> all;
  all.reserve(pending.size() + rows.size());
  all.insert(all.end(), pending.begin(), pending.end());
  all.insert(all.end(), rows.begin(), rows.end());
  auto written = writeDailyLogRows(db, log, logIndexDate(s.clock.now(), LastHour), all);
  if (!written) {
    if (written.error().number == kErrRecordLocked) {
      // Nothing consumed is lost for a lock: the rows wait for the next write.
      if (all.size() > kMaxPendingLogRows) {
        countDrop(s, pendingKind(log) + " beyond " + std::to_string(kMaxPendingLogRows),
                  all.size() - kMaxPendingLogRows);
        all.resize(kMaxPendingLogRows);
      }
      noteWaiting(s, pendingKind(log), all.size());
      pending = std::move(all);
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
