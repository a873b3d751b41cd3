#include "server/delivery/delivery.h"

#include <array>

#include "server/delivery/mail.h"
#include "server/delivery/pager_num.h"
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
    {kRecvTypePhoneDA, channelNotAvailable, &DeliveryOverrides::PhoneDA},
    {kRecvTypePhoneMO, channelNotAvailable, &DeliveryOverrides::PhoneMO},
    {kRecvTypePagerAlfa, channelNotAvailable, &DeliveryOverrides::PagerAlfa},
    {kRecvTypePagerNum, SendToPagerNum, &DeliveryOverrides::PagerNum},
    {kRecvTypeMailSMTP, SendMailSMTP, &DeliveryOverrides::MailSMTP},
    {kRecvTypePopupNetSend, NetSend, &DeliveryOverrides::PopupNetSend},
}};

// The channel a result text begins with, by type word.
std::string_view channelOf(std::string_view type) {
  if (type == kRecvTypePhoneMO) return "MO-SMS: ";
  if (type == kRecvTypePagerNum) return "PAGER NUM: ";
  if (type == kRecvTypeMailSMTP) return "SMTP: ";
  if (type == kRecvTypePopupNetSend) return "NET SEND: ";
  return "MODEM: ";
}

}  // namespace

void channelNotAvailable(Server&, Delivery& d) {
  d.status = SendStatus::Failed;
  d.statusText = std::string(channelOf(d.type)) + "Delivery channel " + d.type + " is not available.";
}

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
