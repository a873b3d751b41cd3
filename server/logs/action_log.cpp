#include "server/logs/action_log.h"

#include "db/database.h"
#include "platform/text.h"
#include "server/logs/log_index.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::size_t kAckInfoChars = 200;

Result<void> writeActionRow(Server& s, std::int16_t alarmId, const std::string& receiver, std::int16_t status,
                            const std::string& info) {
  const LogRow row{{"DateAndTime", Value{formatDateTime(localNow(s.clock))}},
                   {"AlarmID", Value{std::int64_t{alarmId}}},
                   {"Receiver", Value{receiver}},
                   {"AckStatus", Value{std::int64_t{status}}},
                   {"AckInfo", Value{leftChars(info, kAckInfoChars)}}};
  const DailyLogWrite written = TRY(writeDailyLogRows(s, kActionLog, s.cycle.LastHour, {&row, 1}));
  if (written.written > 0) s.cycle.LogsChanged = true;
  return {};
}

}  // namespace

void UpdateReqAckLog(Server& s, std::int16_t alarmId, const std::string& receiver, std::int16_t status,
                     const std::string& info) {
  guarded(s, "UpdateReqAckLog", [&] { return writeActionRow(s, alarmId, receiver, status, info); });
}

}  // namespace kestrova
