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

// One line per receiver type. The routines read the columns of the Delivery that their channel uses:
//   PhoneDA, PagerAlfa  type, oper, address, name, message
//   PhoneMO             oper, address, name, message
//   PagerNum            address, name, pagerNumMoCall, pagerNumCode, pagerNumDelay
//   MailSMTP            oper (mail servers), name, address, message
//   PopupNetSend        name, address, message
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

bool deliver(Server& s, Delivery& d) {
  const DeliveryRoutine routine = deliveryRoutine(s, d.type);
  if (routine == nullptr) return false;
  routine(s, d);
  return true;
}

}  // namespace kestrova
