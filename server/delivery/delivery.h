// One delivery (a message for one receiver and the result its routine gives it) and the table that
// picks the delivery routine of a receiver type. The send list, the off-duty buffer and the test
// messages all deliver through this table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/encodings.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {

// A message for one receiver as a delivery routine takes it, and the result the routine sets. Each list
// builds it from its row with deliveryOf; the routine may rewrite the message as it goes out (the mail
// and popup routines turn ">>" into line breaks and cut it).
struct Delivery {
  std::string type{};     // "PhoneDA", "PhoneMO", "PagerAlfa", "PagerNum", "MailSMTP" or "PopupNetSend"
  std::string oper{};     // operator profile; for "MailSMTP" the mail server, or two joined by ";"
  std::string address{};  // phone or pager number, mail address, user name or program
  std::string name{};     // the receiver's name
  std::string message{};
  bool pagerNumMoCall{};
  std::string pagerNumCode{};
  std::int16_t pagerNumDelay{};
  SendStatus status{SendStatus::NotSent};
  std::string statusText{};
};

// The delivery routine of a type word (exact comparison): the server's override when set, else the
// built-in routine. nullptr for a word outside the six.
DeliveryRoutine deliveryRoutine(const Server& s, std::string_view type);

// Delivers through the routine of d.type. False, with d unchanged, for a type word outside the six.
bool deliver(Server& s, Delivery& d);

// How the failure text of a delivery routine ends: "ERROR: Module <procedure>." for most routines; the
// mail and popup routines leave the full stop out.
enum class ModuleErrorText { FullStop, NoFullStop };

// The guard of every delivery routine: runs work (returning nothing or Result<void>) under the error
// convention (guarded). When it fails or throws, whatever it throws, the delivery has failed: status 3
// and "ERROR: Module <procedure>" as `text` says. Returns false then, so that the routine can release
// what it held.
template <class F>
bool guardedDelivery(Server& s, std::string_view procedure, ModuleErrorText text, SendStatus& status,
                     std::string& statusText, F&& work) {
  const bool done = guarded(s, procedure, [&]() -> Result<void> {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      work();
      return {};
    } else {
      return work();
    }
  });
  if (done) return true;
  status = SendStatus::Failed;
  statusText = "ERROR: Module ";
  statusText += procedure;
  if (text == ModuleErrorText::FullStop) statusText += '.';
  return false;
}

template <class F>
bool guardedDelivery(Server& s, std::string_view procedure, ModuleErrorText text, Delivery& d, F&& work) {
  return guardedDelivery(s, procedure, text, d.status, d.statusText, std::forward<F>(work));
}

}  // namespace kestrova
