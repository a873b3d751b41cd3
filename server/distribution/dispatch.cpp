#include "server/distribution/dispatch.h"

#include <array>

#include "db/encodings.h"
#include "db/recordset.h"
#include "server/delivery/dialup.h"
#include "server/delivery/mail.h"
#include "server/delivery/pager_num.h"
#include "server/delivery/phone_mo.h"
#include "server/delivery/popup.h"
#include "server/distribution/alarm_log.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/result_traps.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

void sendMail(Server& s, Delivery& d) { SendMailSMTP(s, d.oper, d.name, d.address, d.message, d.status, d.statusText); }
void sendPopup(Server& s, Delivery& d) { NetSend(s, d.name, d.address, d.message, d.status, d.statusText); }
void sendDialup(Server& s, Delivery& d) {
  SendToPhoneDA_PagerAlfa(s, d.type, d.oper, d.address, d.name, d.message, d.status, d.statusText);
}
void sendPhoneMO(Server& s, Delivery& d) {
  SendToPhoneMO(s, d.oper, d.address, d.name, d.message, d.status, d.statusText);
}
void sendPagerNum(Server& s, Delivery& d) {
  SendToPagerNum(s, d.address, d.name, d.pagerNumMoCall, d.pagerNumCode, d.pagerNumDelay, d.status, d.statusText);
}

struct DeliveryEntry {
  std::string_view type;
  DeliveryRoutine routine;
  DeliveryRoutine DeliveryOverrides::*override;
};

// One line per delivery routine. The routines take the row's columns as Delivery holds them:
//   PhoneDA, PagerAlfa  SendToPhoneDA_PagerAlfa(type, oper, address, name, message, status, text)
//   PhoneMO             SendToPhoneMO(oper, address, name, message, status, text)
//   PagerNum            SendToPagerNum(address, name, moCall, code, delay, status, text)
//   MailSMTP            SendMailSMTP(oper (mail servers), name, address, message, status, text)
//   PopupNetSend        NetSend(name, address, message, status, text)
constexpr std::array<DeliveryEntry, 6> kDeliveryTable{{
    {kRecvTypePhoneDA, sendDialup, &DeliveryOverrides::PhoneDA},
    {kRecvTypePhoneMO, sendPhoneMO, &DeliveryOverrides::PhoneMO},
    {kRecvTypePagerAlfa, sendDialup, &DeliveryOverrides::PagerAlfa},
    {kRecvTypePagerNum, sendPagerNum, &DeliveryOverrides::PagerNum},
    {kRecvTypeMailSMTP, sendMail, &DeliveryOverrides::MailSMTP},
    {kRecvTypePopupNetSend, sendPopup, &DeliveryOverrides::PopupNetSend},
}};

struct DispatchSettings {
  bool OneMessOneEvent{};
  int MaxMessages{};
};

Result<DispatchSettings> readDispatchSettings(Server& s) {
  auto db = TRY(Db::open(s.AppPath));
  auto rs = TRY(Recordset::openFirstRow(db, "Event_CheckInterval"));
  DispatchSettings d;
  d.OneMessOneEvent = TRY(rs.boolean("OneMessOneEvent"));
  d.MaxMessages = static_cast<int>(TRY(rs.integer("MaxMessages")));
  return d;
}

void deliverLogForward(Server& s, int r) {
  deliverSendRow(s, s.distribution.Send(r));
  UpdateAlarmLog(s, r, ListKind::SendList);
  ForwardSendStatus(s, r, ListKind::SendList);
}

// One message per event of a joined text, each with the alarm identifier of the text when it has one.
void deliverSplit(Server& s, int r, int maxMessages) {
  SendRow& row = s.distribution.Send(r);
  const std::string prefix(leadingAlarmIdPrefix(row.RecvMess));
  const std::string rest = row.RecvMess.substr(prefix.size());
  std::size_t p = 0;
  for (int n = 1;; ++n) {
    const std::size_t q = rest.find(">>", p);
    const bool last = q == std::string::npos;
    row.RecvMess = prefix + rest.substr(p, last ? std::string::npos : q - p);
    deliverLogForward(s, r);
    if (last || n == maxMessages) break;
    p = q + 2;
  }
}

}  // namespace

DeliveryRoutine deliveryRoutine(const Server& s, std::string_view type) {
  for (const auto& e : kDeliveryTable) {
    if (e.type != type) continue;
    if (DeliveryRoutine o = s.distribution.deliveryOverrides.*(e.override)) return o;
    return e.routine;
  }
  return nullptr;
}

void deliverSendRow(Server& s, SendRow& row) {
  const DeliveryRoutine routine = deliveryRoutine(s, row.RecvType);
  if (routine == nullptr) return;
  Delivery d{row.RecvType,         row.RecvOper,        row.RecvAddr,          row.RecvName,
             row.RecvMess,         row.RecvPagerNumMoCall, row.RecvPagerNumCode, row.RecvPagerNumDelay,
             row.RecvSendStatusInt, row.RecvSendStatus};
  routine(s, d);
}

void deliverBufferRow(Server& s, BufferRow& row) {
  const DeliveryRoutine routine = deliveryRoutine(s, row.BufferRecvType);
  if (routine == nullptr) return;
  Delivery d{row.BufferRecvType,          row.BufferRecvOper,         row.BufferRecvAddr,
             row.BufferRecvName,          row.BufferRecvMess,         row.BufferRecvPagerNumMoCall,
             row.BufferRecvPagerNumCode,  row.BufferRecvPagerNumDelay, row.BufferRecvSendStatusInt,
             row.BufferRecvSendStatus};
  routine(s, d);
}

void ProcessSendList(Server& s) {
  guarded(s, "ProcessSendList", [&]() -> Result<void> {
    const DispatchSettings settings = TRY(readDispatchSettings(s));
    for (int r = 1; r <= kSendListRows; ++r) {
      const SendRow& row = s.distribution.Send(r);
      if (!row.inUse()) continue;
      if (settings.OneMessOneEvent && row.RecvMess.find(">>") != std::string::npos)
        deliverSplit(s, r, settings.MaxMessages);
      else
        deliverLogForward(s, r);
    }
    return {};
  });
}

}  // namespace kestrova
