#include "server/distribution/dispatch.h"

#include <utility>

#include "db/encodings.h"
#include "db/recordset.h"
#include "server/distribution/alarm_log.h"
#include "server/distribution/cycle_access.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/result_traps.h"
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

// Delivers the row and puts the message as it went out and the result back in its columns.
template <class Row>
void deliverRow(Server& s, Row& row, SharedText Row::*message, SendStatus Row::*status,
                std::string Row::*statusText) {
  Delivery d = deliveryOf(row);
  if (!deliver(s, d)) return;
  // A text the delivery left as it was stays shared with the group's other rows.
  if (!(row.*message == d.message)) row.*message = std::move(d.message);
  row.*status = d.status;
  row.*statusText = std::move(d.statusText);
}

void deliverLogForward(Server& s, int r, AlarmRows& logged) {
  deliverSendRow(s, s.distribution.Send(r));
  logged.add(s, r, ListKind::SendList);
  ForwardSendStatus(s, r, ListKind::SendList);
}

// One message per event of a joined text, each with the alarm identifier of the text when it has one.
void deliverSplit(Server& s, int r, int maxMessages, AlarmRows& logged) {
  SendRow& row = s.distribution.Send(r);
  const std::string prefix(leadingAlarmIdPrefix(row.RecvMess));
  const std::string rest = row.RecvMess.str().substr(prefix.size());
  std::size_t p = 0;
  for (int n = 1;; ++n) {
    const std::size_t q = rest.find(">>", p);
    const bool last = q == std::string::npos;
    row.RecvMess = prefix + rest.substr(p, last ? std::string::npos : q - p);
    deliverLogForward(s, r, logged);
    if (last || n == maxMessages) break;
    p = q + 2;
  }
}

}  // namespace

Delivery deliveryOf(const SendRow& r) {
  return {.type = r.RecvType, .oper = r.RecvOper, .address = r.RecvAddr, .name = r.RecvName, .message = r.RecvMess,
          .pagerNumMoCall = r.RecvPagerNumMoCall, .pagerNumCode = r.RecvPagerNumCode,
          .pagerNumDelay = r.RecvPagerNumDelay, .status = r.RecvSendStatusInt, .statusText = r.RecvSendStatus};
}

Delivery deliveryOf(const BufferRow& r) {
  return {.type = r.BufferRecvType, .oper = r.BufferRecvOper, .address = r.BufferRecvAddr, .name = r.BufferRecvName,
          .message = r.BufferRecvMess, .pagerNumMoCall = r.BufferRecvPagerNumMoCall,
          .pagerNumCode = r.BufferRecvPagerNumCode, .pagerNumDelay = r.BufferRecvPagerNumDelay,
          .status = r.BufferRecvSendStatusInt, .statusText = r.BufferRecvSendStatus};
}

void deliverSendRow(Server& s, SendRow& row) {
  deliverRow(s, row, &SendRow::RecvMess, &SendRow::RecvSendStatusInt, &SendRow::RecvSendStatus);
}

void deliverBufferRow(Server& s, BufferRow& row) {
  deliverRow(s, row, &BufferRow::BufferRecvMess, &BufferRow::BufferRecvSendStatusInt, &BufferRow::BufferRecvSendStatus);
}

void ProcessSendList(Server& s) {
  AlarmRows logged;
  guarded(s, "ProcessSendList", [&]() -> Result<void> {
    const DispatchSettings settings = TRY(readDispatchSettings(s));
    for (int r = 1; r <= kSendListRows; ++r) {
      const SendRow& row = s.distribution.Send(r);
      if (!row.inUse()) continue;
      if (settings.OneMessOneEvent && row.RecvMess.str().find(">>") != std::string::npos)
        deliverSplit(s, r, settings.MaxMessages, logged);
      else
        deliverLogForward(s, r, logged);
    }
    return {};
  });
  logged.write(s);
}

}  // namespace kestrova
