#include "server/distribution/dispatch.h"

#include <cstdint>
#include <string>
#include <utility>

#include "db/vocabulary.h"
#include "db/recordset.h"
#include "server/distribution/check_interval_row.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/logs/alarm_log.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

struct DispatchSettings {
  bool OneMessOneEvent{};
  int MaxMessages{};
};

Result<DispatchSettings> readDispatchSettings(Server& s) {
  const auto row = TRY(checkIntervalRow(s));
  Recordset& rs = *row;
  DispatchSettings d;
  d.OneMessOneEvent = TRY(rs.boolean("OneMessOneEvent"));
  d.MaxMessages = TRY(readInt32(rs, "MaxMessages"));
  return d;
}

void deliverLogForward(Server& s, int r, AlarmRows& logged) {
  deliverSendRow(s, s.distribution.Send(r));
  logged.add(s, r, ListKind::SendList);
  ForwardSendStatus(s, r, ListKind::SendList);
}

// The events of a joined text from position p on: one more than the ">>" between them.
std::uint64_t partsFrom(const std::string& text, std::size_t p) {
  std::uint64_t parts = 1;
  for (std::size_t q = text.find(">>", p); q != std::string::npos; q = text.find(">>", q + 2)) ++parts;
  return parts;
}

// One message per event of a joined text, each with the alarm identifier of the text when it has one.
// The parts beyond MaxMessages are neither sent nor logged: counted for the check's report of drops.
void deliverSplit(Server& s, int r, int maxMessages, AlarmRows& logged) {
  SendRow& row = s.distribution.Send(r);
  const std::string prefix(leadingAlarmIdPrefix(row.Recv.Mess));
  const std::string rest = row.Recv.Mess.str().substr(prefix.size());
  std::size_t p = 0;
  for (int n = 1;; ++n) {
    const std::size_t q = rest.find(">>", p);
    const bool last = q == std::string::npos;
    row.Recv.Mess = prefix + rest.substr(p, last ? std::string::npos : q - p);
    deliverLogForward(s, r, logged);
    if (last) break;
    p = q + 2;
    if (n == maxMessages) {
      countDrop(s, "Send one Message for each Event, messages beyond Max Messages (" + std::to_string(maxMessages) + ")",
                partsFrom(rest, p));
      break;
    }
  }
}

// Delivers, logs and forwards the rows of the send list as it stands.
void deliverRound(Server& s, AlarmRows& logged) {
  guarded(s, "ProcessSendList", [&]() -> Result<void> {
    const DispatchSettings settings = TRY(readDispatchSettings(s));
    for (int r = 1; r <= kSendListRows; ++r) {
      const SendRow& row = s.distribution.Send(r);
      if (!row.inUse()) continue;
      if (settings.OneMessOneEvent && row.Recv.Mess.str().find(">>") != std::string::npos)
        deliverSplit(s, r, settings.MaxMessages, logged);
      else
        deliverLogForward(s, r, logged);
    }
    return {};
  });
}

}  // namespace

void deliverSendRow(Server& s, SendRow& row, const DeliveryAnswered& answered) { deliver(s, row.Recv, answered); }

void deliverBufferRow(Server& s, BufferRow& row) { deliver(s, row.BufferRecv); }

void ProcessSendList(Server& s) {
  // A send list of more than 100 rows goes out in rounds of 100; the rows of every round go into the
  // alarm log in one transaction after the last.
  AlarmRows logged;
  do deliverRound(s, logged); while (NextSendRound(s));
  logged.write(s);
}

}  // namespace kestrova
