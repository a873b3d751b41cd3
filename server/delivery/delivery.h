// The server's row of each receiver type (db/vocabulary.h has what the console shares): its delivery
// routine and the columns of its receiver row that the routine reads; and the guard every routine runs
// under. The send list, the off-duty buffer and the test messages all deliver a Recipient (the
// receiver, its text and the result the routine sets) through this table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/vocabulary.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "server/state/recipient.h"

namespace kestrova {

class Recordset;

// How the server delivers to one receiver type.
struct DeliveryKind {
  const ReceiverType* type;  // its row of kReceiverTypes
  DeliveryRoutine routine;
  // Reads into the recipient the columns of its receiver row, beyond the address, that the routine
  // reads (the operator, the mail servers, the numeric pager's call); none for a type that reads none.
  Result<void> (*readDetails)(Recordset& row, Recipient& r);
};

// The delivery kind of a type word (exact comparison); nullptr for a word of no receiver type.
const DeliveryKind* deliveryKind(std::string_view type);

// The recipient's address (the type's address column) and the columns its routine reads, from the
// receiver's row of the type's table.
Result<void> readRecipient(const DeliveryKind& kind, Recordset& row, Recipient& r);

// The delivery routine of a type word (exact comparison): the server's override when set, else the
// built-in routine. nullptr for a word outside the six.
DeliveryRoutine deliveryRoutine(const Server& s, std::string_view type);

// Delivers through the routine of r.Type. False, with r unchanged, for a type word outside the six.
// Once a stop was requested no delivery begins: r gets status 0 and kTextNotSentAtStop. A delivery that
// the stop cut short (stopCutsDelivery) and that did not reach its receiver gets status 0 and
// kTextCutShortAtStop. Either way the recipient as it was handed over, with that status, goes into
// s.delivery.keptAtStop for the next start.
// `answered`, when given, is called once with r as soon as the result is known: by the routine at its
// receiver's answer (deliveryAnswered), before any pause or hang-up it makes after it, or else here
// once the routine has returned. Never for a delivery kept at the stop: that one was not made. Once
// told, the result stands: a stop or a failure in what the routine does after the answer changes
// neither r's status nor its text.
bool deliver(Server& s, Recipient& r, const DeliveryAnswered& answered = {});

// Called by a delivery routine the moment the result of its delivery is known (its status and status
// text set from the receiver's answer), before it pauses, ends its dialogue or hangs up: tells the
// caller of deliver() that asked for it, once. Nothing when nobody asked or the caller was told already.
void deliveryAnswered(Server& s);

// ---- A stop request during the deliveries ----

// The results of deliveries that a stop request kept from their receivers (status 0: not sent).
inline constexpr std::string_view kTextNotSentAtStop = "Not sent: the server stopped. Kept for its next start.";
inline constexpr std::string_view kTextCutShortAtStop = "Cut short: the server stopped. Kept for its next start.";

// True once a stop was requested, and then the delivery under way counts as cut short. Every wait of a
// delivery for its peer asks it and ends, and so does every step that would begin something new (an
// attempt, a dial, a dialogue), which is then not begun.
bool stopCutsDelivery(Server& s);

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
bool guardedDelivery(Server& s, std::string_view procedure, ModuleErrorText text, Recipient& r, F&& work) {
  return guardedDelivery(s, procedure, text, r.SendStatusInt, r.SendStatus, std::forward<F>(work));
}

}  // namespace kestrova
