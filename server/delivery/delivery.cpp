#include "server/delivery/delivery.h"

#include <array>
#include <optional>
#include <tuple>
#include <string_view>
#include <utility>

#include "db/recordset.h"
#include "server/delivery/dialup.h"
#include "server/delivery/mail.h"
#include "server/delivery/pager_num.h"
#include "server/delivery/phone_mo.h"
#include "server/delivery/popup.h"

namespace kestrova {
namespace {

Result<void> readOperator(Recordset& row, Recipient& r) {
  r.Oper = TRY(requiredText(row, "Operator"));
  return {};
}

Result<void> readNumericCall(Recordset& row, Recipient& r) {
  r.PagerNumMoCall = TRY(row.boolean("MoCalling"));
  r.PagerNumCode = TRY(row.text("SendCode"));
  r.PagerNumDelay = TRY(requiredInt16Text(row, "DelayTime"));
  return {};
}

// The mail servers, the second after a ";" when it is used.
Result<void> readMailServers(Recordset& row, Recipient& r) {
  r.Oper = TRY(requiredText(row, "MailServer1"));
  if (TRY(row.boolean("UseMailServer2"))) r.Oper += ";" + TRY(row.text("MailServer2"));
  return {};
}

// One line per receiver type, in the order of kReceiverTypes. The routines read the columns of the
// Recipient that their channel uses:
//   PhoneDA, PagerAlfa  Type, Oper, Addr, Name, Mess
//   PhoneMO             Oper, Addr, Name, Mess
//   PagerNum            Addr, Name, PagerNumMoCall, PagerNumCode, PagerNumDelay
//   MailSMTP            Oper (mail servers), Name, Addr, Mess
//   PopupNetSend        Name, Addr, Mess
constexpr std::array<DeliveryKind, kReceiverTypes.size()> kDeliveryKinds{{
    {receiverType(kRecvTypePhoneDA), SendToPhoneDA_PagerAlfa, readOperator},
    {receiverType(kRecvTypePhoneMO), SendToPhoneMO, readOperator},
    {receiverType(kRecvTypePagerAlfa), SendToPhoneDA_PagerAlfa, readOperator},
    {receiverType(kRecvTypePagerNum), SendToPagerNum, readNumericCall},
    {receiverType(kRecvTypeMailSMTP), SendMailSMTP, readMailServers},
    {receiverType(kRecvTypePopupNetSend), NetSend, nullptr},
}};

constexpr bool everyTypeDelivered() {
  for (std::size_t i = 0; i < kReceiverTypes.size(); ++i)
    if (kDeliveryKinds[i].type != &kReceiverTypes[i] || kDeliveryKinds[i].routine == nullptr) return false;
  return true;
}
static_assert(everyTypeDelivered(), "every receiver type has its delivery kind, in the order of kReceiverTypes");

// The result of a delivery that the stop kept from its receiver, and the recipient as it was handed
// over, with that result, kept for the next start.
void keepAtStop(Server& s, Recipient& r, Recipient asHanded, std::string_view text) {
  r.SendStatusInt = asHanded.SendStatusInt = SendStatus::NotSent;
  r.SendStatus = asHanded.SendStatus = text;
  s.delivery.keptAtStop.push_back(std::move(asHanded));
}

bool reachedReceiver(const Recipient& r) {
  return r.SendStatusInt == SendStatus::Sent || r.SendStatusInt == SendStatus::Unconfirmed;
}

// The delivery whose answer deliveryAnswered reports, for the routine's run; what was watched before
// comes back after it, however the routine ends.
class WatchAnswer {
 public:
  WatchAnswer(Server& s, const DeliveryAnswered* answered, Recipient& r,
              std::optional<std::pair<SendStatus, std::string>>& told)
      : w_(s.delivery.answer), saved_(w_) {
    w_ = AnswerWatch{answered, &r, false, &told};
  }
  ~WatchAnswer() { w_ = saved_; }
  WatchAnswer(const WatchAnswer&) = delete;
  WatchAnswer& operator=(const WatchAnswer&) = delete;

 private:
  AnswerWatch& w_;
  AnswerWatch saved_;
};

}  // namespace

const DeliveryKind* deliveryKind(std::string_view type) {
  for (const DeliveryKind& k : kDeliveryKinds)
    if (k.type->word == type) return &k;
  return nullptr;
}

Result<void> readRecipient(const DeliveryKind& kind, Recordset& row, Recipient& r) {
  r.Addr = TRY(requiredText(row, kind.type->addressColumn));
  if (kind.readDetails != nullptr) TRY(kind.readDetails(row, r));
  return {};
}

DeliveryRoutine deliveryRoutine(const Server& s, std::string_view type) {
  const DeliveryKind* kind = deliveryKind(type);
  if (kind == nullptr) return nullptr;
  if (const auto o = s.delivery.overrides.find(type); o != s.delivery.overrides.end() && o->second != nullptr)
    return o->second;
  return kind->routine;
}

bool deliver(Server& s, Recipient& r, const DeliveryAnswered& answered) {
  const DeliveryRoutine routine = deliveryRoutine(s, r.Type);
  if (routine == nullptr) return false;
  Recipient asHanded = r;
  if (s.loop.stopRequested()) {
    keepAtStop(s, r, std::move(asHanded), kTextNotSentAtStop);
    return true;
  }
  s.delivery.cutShort = false;
  std::optional<std::pair<SendStatus, std::string>> told;  // the result the caller was told
  {
    const WatchAnswer watch(s, answered ? &answered : nullptr, r, told);
    routine(s, r);
  }
  const bool cutShort = std::exchange(s.delivery.cutShort, false);
  if (told) {
    std::tie(r.SendStatusInt, r.SendStatus) = std::move(*told);
    return true;
  }
  if (cutShort && !reachedReceiver(r)) {
    keepAtStop(s, r, std::move(asHanded), kTextCutShortAtStop);
    return true;
  }
  if (answered) answered(r);
  return true;
}

void deliveryAnswered(Server& s) {
  AnswerWatch& w = s.delivery.answer;
  if (w.answered == nullptr || w.recipient == nullptr || w.told) return;
  w.told = true;
  if (w.result != nullptr) *w.result = {w.recipient->SendStatusInt, w.recipient->SendStatus};
  (*w.answered)(*w.recipient);
}

bool stopCutsDelivery(Server& s) {
  if (!s.loop.stopRequested()) return false;
  s.delivery.cutShort = true;
  return true;
}

}  // namespace kestrova
