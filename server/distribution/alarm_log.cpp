#include "server/distribution/alarm_log.h"

#include <chrono>

#include "db/recordset.h"
#include "platform/text.h"
#include "server/distribution/cycle_access.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

inline constexpr int kMaxLogRowsPerDay = 3000;

// ---- Stand-in for the shared daily log index (event list branch); replaced by it on merge. ----
struct DailyIndex {
  int n{};               // running number taken
  std::int32_t index{};  // its log index
  bool write{};          // n within the day's 3000 rows
};
Result<DailyIndex> takeDailyLogIndexStandIn(Server& s, Db& db, std::string_view counterColumn) {
  auto rs = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  if (TRY(rs.isNull(counterColumn))) return makeError(94, "Invalid use of Null: " + std::string(counterColumn));
  const int n = static_cast<int>(TRY(rs.integer(counterColumn)));
  TRY(rs.setInteger(counterColumn, n + 1));
  TRY(rs.update());
  const WallTime now = s.clock.now();
  const LocalTime local = toLocal(now);
  const LocalTime date = local.hour < lastHour(s) ? toLocal(now - std::chrono::hours(1)) : local;
  return DailyIndex{n, logIndex(date.year, date.month, date.day, n), n <= kMaxLogRowsPerDay};
}
// ---- end of stand-in ----

std::string crLfToArrows(std::string text) {
  for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) text.replace(p, 2, ">>");
  return text;
}

struct LoggedResult {
  std::string receiver, message, statusText, type;
  std::int16_t status{};
};

Result<LoggedResult> resultOf(Server& s, int row, ListKind kind) {
  const DistributionState& d = s.distribution;
  switch (kind) {
    case ListKind::SendList: {
      if (row < 1 || row > kSendListRows) return makeError(9, "Subscript out of range: send list row " + std::to_string(row));
      const SendRow& r = d.Send(row);
      return LoggedResult{r.RecvName, r.RecvMess, r.RecvSendStatus, r.RecvType, r.RecvSendStatusInt};
    }
    case ListKind::BufferList: {
      if (row < 1 || row > kBufferListRows) return makeError(9, "Subscript out of range: buffer list row " + std::to_string(row));
      const BufferRow& r = d.Buffer(row);
      return LoggedResult{r.BufferRecvName, r.BufferRecvMess, r.BufferRecvSendStatus, r.BufferRecvType,
                     r.BufferRecvSendStatusInt};
    }
    case ListKind::TestMessage: {
      const TestMessageResult& t = d.Test;
      const std::string code = trim(t.TestRecvSendStatusInt);
      char* end = nullptr;
      const long v = code.empty() ? 0 : std::strtol(code.c_str(), &end, 10);
      if (code.empty() || *end != '\0') return makeError(13, "Type mismatch: test status \"" + t.TestRecvSendStatusInt + "\"");
      if (v < -32768 || v > 32767) return makeError(6, "Overflow: test status " + code);
      return LoggedResult{t.TestRecvName, t.TestRecvMess, t.TestRecvSendStatus, t.TestRecvType, static_cast<std::int16_t>(v)};
    }
  }
  return makeError(5, "Invalid list kind");
}

Result<void> writeRow(Server& s, int row, ListKind kind) {
  auto db = TRY(Db::open(s.AppPath));
  auto tx = TRY(Transaction::begin(db));
  const DailyIndex index = TRY(takeDailyLogIndexStandIn(s, db, "LogIndexAlarm"));
  if (!index.write) {
    TRY(tx.commit());
    countDrop(s, "Alarm log rows beyond 3000 a day");
    return {};
  }
  const LoggedResult r = TRY(resultOf(s, row, kind));
  TRY(appendRow(db, "LogFiles_Alarm",
                {{"Index", Value{std::int64_t{index.index}}},
                 {"DateAndTime", Value{formatDateTime(localNow(s.clock))}},
                 {"Receiver", Value{leftChars(r.receiver, 100)}},
                 {"Message", Value{crLfToArrows(leftChars(r.message, 250))}},
                 {"SendStatus", Value{leftChars(r.statusText, 100)}},
                 {"SendStatusInt", Value{std::int64_t{r.status}}},
                 {"SendType", Value{r.type}}}));
  TRY(tx.commit());
  setLogsChanged(s);
  return {};
}

}  // namespace

std::int32_t logIndex(int year, int month, int day, int n) {
  return (year % 10) * 100000000 + month * 1000000 + day * 10000 + n;
}

void UpdateAlarmLog(Server& s, int row, ListKind kind) {
  guarded(s, "UpdateAlarmLog", [&] { return writeRow(s, row, kind); });
}

}  // namespace kestrova
