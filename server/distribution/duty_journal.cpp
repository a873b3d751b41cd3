#include "server/distribution/duty_journal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/encodings.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/distribution/alarm_log.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

inline constexpr std::string_view kOnDutyNotice = ": On Duty List";
inline constexpr std::string_view kOffDutyNotice = ": Off Duty List";

// A run of 1 to `maxDigits` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view t, std::size_t& pos, std::size_t maxDigits) {
  int value = 0;
  std::size_t n = 0;
  while (pos < t.size() && n < maxDigits && t[pos] >= '0' && t[pos] <= '9') {
    value = value * 10 + (t[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return value;
}

bool take(std::string_view t, std::size_t& pos, char c) {
  if (pos >= t.size() || t[pos] != c) return false;
  ++pos;
  return true;
}

// Three numbers separated by `sep` and nothing after them: widths 4, 2, 2 or 2, 2, 4.
std::optional<std::chrono::year_month_day> threeParts(std::string_view t, char sep, bool yearFirst, bool dayFirst) {
  std::size_t pos = 0;
  const auto a = digits(t, pos, yearFirst ? 4 : 2);
  if (!a || !take(t, pos, sep)) return std::nullopt;
  const auto b = digits(t, pos, 2);
  if (!b || !take(t, pos, sep)) return std::nullopt;
  const auto c = digits(t, pos, yearFirst ? 2 : 4);
  if (!c || pos != t.size()) return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (yearFirst) {
    y = *a, m = *b, d = *c;
  } else {
    y = *c;
    m = dayFirst ? *b : *a;
    d = dayFirst ? *a : *b;
  }
  if (y < 1000) return std::nullopt;  // a four-digit year only
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// The journal's Date: the form the console writes (the configured date format), or "YYYY-MM-DD",
// which reads the same in every setting. A text that is neither is no date.
std::optional<std::chrono::year_month_day> journalDate(std::string_view text, std::string_view dateFormat) {
  const std::string t = trim(text);
  if (auto iso = threeParts(t, '-', true, false)) return iso;
  if (dateFormat == "DD/MM/YYYY") return threeParts(t, '/', false, true);
  if (dateFormat == "MM/DD/YYYY") return threeParts(t, '/', false, false);
  return std::nullopt;
}

// The hour of the journal's Time: "HH:MM", "H:MM" or "HH:MM:SS".
std::optional<int> journalHour(std::string_view text) {
  const std::string t = trim(text);
  std::size_t pos = 0;
  const auto h = digits(t, pos, 2);
  if (!h || !take(t, pos, ':')) return std::nullopt;
  const std::size_t minuteStart = pos;
  const auto m = digits(t, pos, 2);
  if (!m || pos - minuteStart != 2) return std::nullopt;
  if (pos != t.size()) {
    if (!take(t, pos, ':')) return std::nullopt;
    const std::size_t secondStart = pos;
    const auto sec = digits(t, pos, 2);
    if (!sec || pos - secondStart != 2 || pos != t.size() || *sec > 59) return std::nullopt;
  }
  if (*h > 23 || *m > 59) return std::nullopt;
  return *h;
}

// One notice to one receiver: looked up (and buffered when off duty and asked for), counted, and put
// in send-list row n when it goes out now. A "None" slot holds no receiver: counted, not looked up.
void addNotice(Server& s, int& n, const std::string& text, const std::string& name, const std::string& type) {
  ++n;
  if (name == kNoReceiver) return;
  const SendParameters p = GetSendParameters(s, text, name, type);
  if (n > kSendListRows || !p.sendNow) return;
  s.distribution.Send(n) = sendRowFor(name, type, text, p);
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
