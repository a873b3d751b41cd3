#include "server/distribution/daily_test_message.h"

#include <string>

#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/intake/event_list.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

Result<void> raiseDailyTest(Server& s) {
  Db& db = TRY(serverDb(s));
  auto rs = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  if (!TRY(rs.boolean("TestUse"))) return {};
  // A missing hour would read as 0 and raise the test at midnight.
  const std::int32_t hour = TRY(requiredInteger(rs, "TestSendTime"));
  const LocalTime now = localNow(s.clock);
  if (hour != now.hour) return {};
  const std::string today = formatDate(now);
  // The date part: a value the console wrote with a time of day still names its day.
  if (leftChars(trim(TRY(rs.text("TestLastSent"))), 10) == today) return {};
  Event e{formatDateTime(now), TRY(rs.text("TestSeverity")), TRY(rs.text("TestSource")), TRY(rs.text("TestMessage")),
          std::string(kSourceInternal)};
  appendEvent(s, std::move(e));
  TRY(rs.setText("TestLastSent", today));
  TRY(rs.update());
  return {};
}

}  // namespace

void ProcessDailyTestMessage(Server& s) {
  guarded(s, "ProcessDailyTestMessage", [&] { return raiseDailyTest(s); });
}

}  // namespace kestrova
