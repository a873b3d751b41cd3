#include "server/distribution/duty_journal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/vocabulary.h"
#include "db/journal_text.h"
#include "db/recordset.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/logs/alarm_log.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

inline constexpr std::string_view kOnDutyNotice = ": On Duty List";
inline constexpr std::string_view kOffDutyNotice = ": Off Duty List";

// One notice to one receiver: looked up (and buffered when off duty and asked for), counted, and put
// in send-list row n when it goes out now. A "None" slot holds no receiver: counted, not looked up.
void addNotice(Server& s, int& n, const std::string& text, const std::string& name, const std::string& type) {
  ++n;
  if (name == kNoReceiver) return;
  SendParameters p = GetSendParameters(s, text, name, type);
  if (n > kSendListRows || !p.sendNow) return;
  s.distribution.Send(n) = sendRowFor(std::move(p));
}

// Hands the group over to the journal row's receiver, every group row of that name in table order.
Result<void> applyRow(Server& s, int& n, const std::string& group, const std::string& incomingName,
                      const std::string& incomingType) {
  Db& db = TRY(serverDb(s));
  auto groups = TRY(Recordset::open(db, "SuppGrp_Perm", LockMode::Optimistic));
  for (groups.moveFirst(); !groups.eof(); groups.moveNext()) {
    if (TRY(groups.text("Name")) != group) continue;
    if (s.settings.NotifyDutyListOnOff) {
      const std::string outgoingName = TRY(groups.text("RecvName1"));
      const std::string outgoingType = TRY(groups.text("RecvType1"));
      addNotice(s, n, group + std::string(kOnDutyNotice), incomingName, incomingType);
      addNotice(s, n, group + std::string(kOffDutyNotice), outgoingName, outgoingType);
    }
    TRY(groups.setText("RecvName1", incomingName));
    TRY(groups.setText("RecvType1", incomingType));
    TRY(groups.update());
  }
  return {};
}

Result<void> processJournal(Server& s) {
  const LocalTime now = localNow(s.clock);
  const std::chrono::year_month_day today{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                                          std::chrono::day{static_cast<unsigned>(now.day)}};
  Db& db = TRY(serverDb(s));
  auto journal = TRY(Recordset::open(db, "SuppGrp_Jour", LockMode::Optimistic));
  int n = 0;
  for (journal.moveFirst(); !journal.eof(); journal.moveNext()) {
    const auto date = journalDate(TRY(journal.text("Date")), s.settings.DateFormat);
    if (!date) continue;  // not a date: the operators have to correct it
    const auto hour = journalHour(TRY(journal.text("Time")));
    if (*date == today && hour && *hour == now.hour) {
      const std::string group = TRY(journal.text("SupportGroup"));
      const std::string name = TRY(journal.text("RecvName1"));
      const std::string type = TRY(journal.text("RecvType1"));
      TRY(applyRow(s, n, group, name, type));
      TRY(journal.deleteCurrent());
    } else if (*date < today) {
      TRY(journal.deleteCurrent());
    }
  }
  return {};
}

}  // namespace

void ProcessJourList(Server& s) {
  s.distribution.Send.clear();
  bool walked = false;
  guarded(s, "ProcessJourList", [&]() -> Result<void> {
    TRY(processJournal(s));
    walked = true;
    return {};
  });
  if (!walked) return;  // notices of a run that failed are not sent
  for (int r = 1; r <= kSendListRows; ++r) {
    SendRow& row = s.distribution.Send(r);
    if (!row.inUse()) continue;
    deliverSendRow(s, row);
    UpdateAlarmLog(s, r, ListKind::SendList);
    ForwardSendStatus(s, r, ListKind::SendList);
  }
}

}  // namespace kestrova
