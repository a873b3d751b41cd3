// The daily log index of the event, alarm and action logs: a running number per day kept in a
// Settings_General counter, at most 3000 rows a day, the index date one hour back while the hour is
// below LastHour, and the counter and the rows written in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "server/state/log_rows.h"

namespace kestrova {

struct Server;

// One daily log: its table, the index column, the day counter in Settings_General, the largest value
// that counter may take, the kind under which rows beyond 3000 a day are reported, and the procedure
// that writes it (named in its reports).
struct DailyLog {
  std::string_view table;
  std::string_view indexColumn;
  std::string_view counter;
  std::string_view dropKind;
  std::int64_t maxCounter;
  std::string_view writer;
};

// The event and alarm counters are 16-bit numbers; the action-log counter fills its 32-bit column.
inline constexpr std::int64_t kMaxShortLogCounter = std::numeric_limits<std::int16_t>::max();
inline constexpr std::int64_t kMaxLongLogCounter = std::numeric_limits<std::int32_t>::max();

inline constexpr DailyLog kEventLog{"LogFiles_Event", "Index", "LogIndexEvent", "Event log (3000 rows a day)",
                                    kMaxShortLogCounter, "UpdateEventLog"};
inline constexpr DailyLog kAlarmLog{"LogFiles_Alarm", "Index", "LogIndexAlarm", "Alarm log (3000 rows a day)",
                                    kMaxShortLogCounter, "UpdateAlarmLog"};
inline constexpr DailyLog kActionLog{"LogFiles_ReqAck", "Indexx", "LogIndexReqAck", "Action log (3000 rows a day)",
                                     kMaxLongLogCounter, "UpdateReqAckLog"};

inline constexpr int kMaxLogRowsPerDay = 3000;

// --- the index ---

// (last digit of the year) x 100000000 + month x 1000000 + day x 10000 + n.
std::int32_t dailyLogIndex(const LocalTime& date, int n);
// The date that numbers a row written at `now`: the moment one hour earlier while the hour of `now`
// is below LastHour (the first check after midnight, before its hourly step has reset the counters),
// else `now` itself. Pass LastHour 0 for "always today".
LocalTime logIndexDate(WallTime now, int LastHour);

// --- writing ---

struct DailyLogWrite {
  int firstNumber{};  // the running number the first row got (the counter before the call)
  int written{};      // rows written (numbers up to 3000)
  int dropped{};      // rows not written because the day already has 3000
  // The table's largest rowid before the call's rows (0: it was empty); given to `inTransaction` only.
  // The rows written are the ones right after it.
  std::int64_t lastRowidBefore{};
};

// How many of `rows` rows numbered from `firstNumber` on a day gets (those numbered up to 3000).
std::int64_t rowsWrittenOfDay(std::int64_t firstNumber, std::int64_t rows);
// The largest rowid of a log's table; 0 when it is empty.
Result<std::int64_t> largestRowid(Db& db, std::string_view table);

// In one BEGIN IMMEDIATE transaction: reads the counter c, stores c + rows.size(), and appends the
// rows numbered c, c + 1, ... up to 3000 with their index for `indexDate`. The counter advances by
// the full count even when rows are dropped. A counter that would pass log.maxCounter fails with an
// overflow (kErrOverflow) and changes nothing; any failure rolls back the counter and every row of the call.
// `inTransaction`, when given, runs last inside the transaction with what the call has done (the counter
// as it was read, c, and the table's largest rowid before the rows): what it records commits with the
// rows, and its failure rolls them back.
Result<DailyLogWrite> writeDailyLogRows(Db& db, const DailyLog& log, const LocalTime& indexDate,
                                        std::span<const LogRow> rows,
                                        const std::function<Result<void>(const DailyLogWrite& done)>& inTransaction = {});

// The same for a server: the index date from the server's clock and LastHour, and rows beyond 3000 a
// day counted under log.dropKind for the check's report. The rows that wait (below) go first, in the
// same transaction, each numbered as the write that kept it would have numbered it: those of the write's
// own day on its counter, those of another day (a day change while they waited) after the last row of
// their day in the table, leaving the counter to its day. When the write fails in a way that may pass
// (keepsRowsWaiting), the call's rows join the waiting ones, dated by this write; the error is still
// returned for the caller's report. While the day's reset of the counters is due (LogCountersResetDue),
// nothing is written: the rows wait for the reset in the same way. A day counter that cannot advance is
// no error of the call: it is said as noteDayCounterOverflow says it, and the call's rows count as
// dropped (none written; rows that wait keep waiting). The result counts every row of the transaction.
Result<DailyLogWrite> writeDailyLogRows(Server& s, Db& db, const DailyLog& log, int LastHour,
                                        std::span<const LogRow> rows);
// The same on the server's connection (serverDb): a connection that cannot be opened is a failed write
// like any other, whose rows wait when it may pass (a missing file).
Result<DailyLogWrite> writeDailyLogRows(Server& s, const DailyLog& log, int LastHour, std::span<const LogRow> rows);

// --- rows that wait ---

// Whether a failed write keeps its rows waiting for the next write of their log: the database as a
// whole could not be written (a full disk, an I/O error, a read-only or missing file, another
// program's lock), which may pass; not a value of a row (too long, out of range) nor a table or column
// the file lacks, which would fail again and hold every later row behind it.
bool keepsRowsWaiting(const Error& e);

// Rows of a log wait in memory, in their order, at most 3000 of one day (a day's log holds no more; the
// rows beyond are counted under log.dropKind as the day's own drops). While rows wait, each check says
// once for each log how many and why (107 "LogFiles_Event rows (database or disk is full): 2 wait for the next
// check."; for a lock "... (database locked by another program): ..."). A kill loses them; a stop keeps
// them in Stop_Queue.log.

// Keeps `rows` waiting after those that wait, dated as a write now would date them (LastHour as for
// writeDailyLogRows), and `why` (the write's failure) as what the check's report says.
void keepLogRowsWaiting(Server& s, const DailyLog& log, int LastHour, std::span<const LogRow> rows, const Error& why);
// The rows that wait, by table, taken out (nothing waits afterwards): what a stop keeps.
PendingLogRows takeWaitingLogRows(Server& s);
// How many rows of `log` wait.
std::size_t waitingLogRows(const Server& s, const DailyLog& log);

// Whether an error of writeDailyLogRows is its day counter that cannot advance.
bool isDayCounterOverflow(const Error& e);
// A day counter that cannot advance refuses every write of its log until the daily reset, so it is
// said once a check rather than once a write: the first of a check by the error convention as the
// log's writer would report it ("[6] Overflow: the day counter LogIndexEvent (32767) cannot advance by
// 1. (Module: UpdateEventLog)"), and the rows it and every later one of the check refuse are counted
// under dayCounterAtTopKind(log) for the check's report ("LogFiles_Event rows (day counter LogIndexEvent
// at its top, 32767): 50 dropped since the last check.").
void noteDayCounterOverflow(Server& s, const DailyLog& log, const Error& overflow, std::size_t rows);
std::string dayCounterAtTopKind(const DailyLog& log);

// A step of the check, before anything else writes a log: the rows that wait are written (each log in
// its own transaction), before the check's own rows. Failures are reported as "WritePendingLogRows";
// rows whose write fails again wait for the next check, and the check says so.
void WritePendingLogRows(Server& s);

}  // namespace kestrova
