#include "server/distribution/dispatch.h"

#include <memory>
#include <utility>

#include "db/encodings.h"
#include "db/recordset.h"
#include "server/distribution/check_interval_row.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/result_traps.h"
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

// Delivers to the recipient and puts the message as it went out and the result back in it.
void deliverTo(Server& s, Recipient& r) {
  Delivery d = deliveryOf(r);
  if (!deliver(s, d)) return;
  // A text the delivery left as it was stays shared with the group's other rows.
  if (!(r.Mess == d.message)) r.Mess = std::move(d.message);
  r.SendStatusInt = d.status;
  r.SendStatus = std::move(d.statusText);
}

void deliverLogForward(Server& s, int r, AlarmRows& logged) {
  deliverSendRow(s, s.distribution.Send(r));
  logged.add(s, r, ListKind::SendList);
  ForwardSendStatus(s, r, ListKind::SendList);
}

// One message per event of a joined text, each with the alarm identifier of the text when it has one.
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
    if (last || n == maxMessages) break;
    p = q + 2;
  }
}

}  // namespace

Delivery deliveryOf(const Recipient& r) {
  return {.type = r.Type, .oper = r.Oper, .address = r.Addr, .name = r.Name, .message = r.Mess,
          .pagerNumMoCall = r.PagerNumMoCall, .pagerNumCode = r.PagerNumCode, .pagerNumDelay = r.PagerNumDelay,
          .status = r.SendStatusInt, .statusText = r.SendStatus};
}

void deliverSendRow(Server& s, SendRow& row) { deliverTo(s, row.Recv); }

void deliverBufferRow(Server& s, BufferRow& row) { deliverTo(s, row.BufferRecv); }

void ProcessSendList(Server& s) {
  DistributionState& d = s.distribution;
  if (!d.roundAlarmRows) d.roundAlarmRows = std::make_shared<AlarmRows>();
  AlarmRows& logged = *d.roundAlarmRows;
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
  // The rows of every round of one send list go into the alarm log in one transaction.
  if (d.laterRounds.empty()) logged.write(s);
}

}  // namespace kestrova
