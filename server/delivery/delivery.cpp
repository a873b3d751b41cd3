#include "server/delivery/delivery.h"

#include <array>

#include "server/delivery/dialup.h"
#include "server/delivery/mail.h"
#include "server/delivery/pager_num.h"
#include "server/delivery/phone_mo.h"
#include "server/delivery/popup.h"

namespace kestrova {
namespace {

struct DeliveryEntry {
  std::string_view type;
  DeliveryRoutine routine;
  DeliveryRoutine DeliveryOverrides::*override;
};

// One line per receiver type. The routines read the columns of the Recipient that their channel uses:
//   PhoneDA, PagerAlfa  Type, Oper, Addr, Name, Mess
//   PhoneMO             Oper, Addr, Name, Mess
//   PagerNum            Addr, Name, PagerNumMoCall, PagerNumCode, PagerNumDelay
//   MailSMTP            Oper (mail servers), Name, Addr, Mess
//   PopupNetSend        Name, Addr, Mess
constexpr std::array<DeliveryEntry, 6> kDeliveryTable{{
    {kRecvTypePhoneDA, SendToPhoneDA_PagerAlfa, &DeliveryOverrides::PhoneDA},
    {kRecvTypePhoneMO, SendToPhoneMO, &DeliveryOverrides::PhoneMO},
    {kRecvTypePagerAlfa, SendToPhoneDA_PagerAlfa, &DeliveryOverrides::PagerAlfa},
    {kRecvTypePagerNum, SendToPagerNum, &DeliveryOverrides::PagerNum},
    {kRecvTypeMailSMTP, SendMailSMTP, &DeliveryOverrides::MailSMTP},
    {kRecvTypePopupNetSend, NetSend, &DeliveryOverrides::PopupNetSend},
}};

}  // namespace

DeliveryRoutine deliveryRoutine(const Server& s, std::string_view type) {
  for (const auto& e : kDeliveryTable) {
    if (e.type != type) continue;
    if (DeliveryRoutine o = s.delivery.overrides.*(e.override)) return o;
    return e.routine;
  }
  return nullptr;
}

bool deliver(Server& s, Recipient& r) {
  const DeliveryRoutine routine = deliveryRoutine(s, r.Type);
  if (routine == nullptr) return false;
  routine(s, r);
  return true;
}

}  // namespace kestrova
