#include "server/distribution/buffer_delivery.h"

#include <chrono>
#include <cstddef>
#include <string_view>

#include "server/distribution/dispatch.h"
#include "server/distribution/result_traps.h"
#include "server/logs/alarm_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/group_match.h"

namespace kestrova {
namespace {

inline constexpr std::string_view kExpiredDrop = "Off-duty buffer list (messages older than 3 days)";
inline constexpr int kMaxWaitMidnights = 3;

std::chrono::sys_days civilDay(const LocalTime& t) {
  return std::chrono::year_month_day{std::chrono::year{t.year}, std::chrono::month{static_cast<unsigned>(t.month)},
                                     std::chrono::day{static_cast<unsigned>(t.day)}};
}

// Midnights passed between two moments of the local calendar, whatever their times of day.
long midnightsBetween(const LocalTime& from, const LocalTime& to) {
  return static_cast<long>((civilDay(to) - civilDay(from)).count());
}

// The copied mask of a weekday (0 = Sunday); the row keeps them Monday first.
std::int32_t maskOf(const BufferRow& row, int weekday) {
  const std::size_t index = weekday == 0 ? 6 : static_cast<std::size_t>(weekday - 1);
  return row.BufferRecvDutyTime.at(index);
}

}  // namespace

void ProcessBufferList(Server& s) {
  guarded(s, "ProcessBufferList", [&]() -> Result<void> {
    BufferListTable& list = s.distribution.Buffer;
    const LocalTime now = localNow(s.clock);
    for (int r = 1; r <= list.size(); ++r) {
      BufferRow& row = list(r);
      if (!row.inUse()) continue;
      if (midnightsBetween(row.BufferRecvDateAdded, now) > kMaxWaitMidnights) {
        row = BufferRow{};
        countDrop(s, kExpiredDrop);
      }
    }
    for (int r = 1; r <= list.size(); ++r) {
      if (!list(r).inUse() || !DutyTimeCheck(s, maskOf(list(r), now.weekday))) continue;
      deliverBufferRow(s, list(r));
      UpdateAlarmLog(s, r, ListKind::BufferList);
      ForwardSendStatus(s, r, ListKind::BufferList);
      list(r) = BufferRow{};
    }
    return {};
  });
}

}  // namespace kestrova
