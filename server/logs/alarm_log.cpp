#include "server/logs/alarm_log.h"

#include <chrono>
#include <cstdlib>
#include <span>

#include "db/recordset.h"
#include "platform/text.h"
#include "server/logs/log_index.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

std::string crLfToArrows(std::string text) {
  for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) text.replace(p, 2, ">>");
  return text;
}

struct LoggedResult {
  std::string receiver, message, statusText, type;
  std::int16_t status{};
};

LoggedResult loggedResult(const Recipient& r) {
  return {r.Name, r.Mess, r.SendStatus, r.Type, statusCode(r.SendStatusInt)};
}

Result<LoggedResult> resultOf(Server& s, int row, ListKind kind) {
  const DistributionState& d = s.distribution;
  switch (kind) {
    case ListKind::SendList: {
      if (row < 1 || row > kSendListRows) return makeError(9, "Subscript out of range: send list row " + std::to_string(row));
      return loggedResult(d.Send(row).Recv);
    }
    case ListKind::BufferList: {
      if (row < 1 || row > kBufferListRows) return makeError(9, "Subscript out of range: buffer list row " + std::to_string(row));
      return loggedResult(d.Buffer(row).BufferRecv);
    }
    case ListKind::TestMessage: {
      const TestMessageResult& t = d.Test;
      const std::string code = trim(t.TestRecvSendStatusInt);
      char* end = nullptr;
      const long v = code.empty() ? 0 : std::strtol(code.c_str(), &end, 10);
      if (code.empty() || *end != '\0') return typeMismatch("test status \"" + t.TestRecvSendStatusInt + "\"");
      if (v < -32768 || v > 32767) return overflow("test status " + code);
      return LoggedResult{t.TestRecvName, t.TestRecvMess, t.TestRecvSendStatus, t.TestRecvType, static_cast<std::int16_t>(v)};
    }
  }
  return makeError(kErrInvalidCall, "Invalid list kind");
}

LogRow rowOf(const LoggedResult& r, std::string time) {
  return LogRow{{"DateAndTime", Value{std::move(time)}},
                {"Receiver", Value{leftChars(r.receiver, 100)}},
                {"Message", Value{crLfToArrows(leftChars(r.message, 250))}},
                {"SendStatus", Value{leftChars(r.statusText, 100)}},
                {"SendStatusInt", Value{std::int64_t{r.status}}},
                {"SendType", Value{r.type}}};
}

Result<LogRow> logRowOf(Server& s, int row, ListKind kind, std::string time) {
  return rowOf(TRY(resultOf(s, row, kind)), std::move(time));
}

Result<void> writeRows(Server& s, std::span<const LogRow> rows) {
  const DailyLogWrite written = TRY(writeDailyLogRows(s, kAlarmLog, s.cycle.LastHour, rows));
  if (written.written > 0) s.cycle.LogsChanged = true;
  return {};
}

}  // namespace

LogRow alarmLogRow(const Recipient& r, std::string time) { return rowOf(loggedResult(r), std::move(time)); }

void UpdateAlarmLog(Server& s, int row, ListKind kind) {
  guarded(s, "UpdateAlarmLog", [&]() -> Result<void> {
    const LogRow logRow = TRY(logRowOf(s, row, kind, formatDateTime(localNow(s.clock))));
    return writeRows(s, {&logRow, 1});
  });
}

void AlarmRows::add(Server& s, int row, ListKind kind) {
  guarded(s, "UpdateAlarmLog", [&]() -> Result<void> {
    rows_.push_back(TRY(logRowOf(s, row, kind, timeText(s))));
    return {};
  });
}

std::string AlarmRows::timeText(const Server& s) {
  const auto second = std::chrono::floor<std::chrono::seconds>(s.clock.now());
  if (second != timeSecond_ || timeText_.empty()) {
    timeSecond_ = second;
    timeText_ = formatDateTime(toLocal(second));
  }
  return timeText_;
}

void AlarmRows::write(Server& s) {
  std::vector<LogRow> rows;
  rows.swap(rows_);
  if (rows.empty()) return;
  const auto written = writeRows(s, rows);
  if (written.ok()) return;
  if (keepsRowsWaiting(written.error())) {
    // The database could not be written as a whole (a full disk, another program's lock): the rows wait
    // for the next write of the log (written again one by one now, they would be there twice).
    LogProcError(s, written.error(), "UpdateAlarmLog");
    return;
  }
  reopenServerDb(s);  // the failed transaction may have left the connection unusable, as a report would
  for (const LogRow& row : rows) guarded(s, "UpdateAlarmLog", [&] { return writeRows(s, {&row, 1}); });
}

}  // namespace kestrova
