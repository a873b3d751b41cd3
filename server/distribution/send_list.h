// Send-list building: every receiver slot of every group with an alarm text becomes a send-list row
// when the receiver is enabled and on duty (rows numbered by slot), repeated deliveries removed; the
// receiver look-up that also keeps messages of off-duty receivers in the buffer list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/distribution/dumps.h"
#include "server/state/distribution_lists.h"
#include "server/runtime/server.h"

namespace kestrova {

// What the look-up answers for one receiver.
struct SendParameters {
  Recipient recv;         // name, type and message as asked; address, operator and pager settings as found
  bool bufferMessages{};  // BufferMessages of the four device types
  bool sendNow{};         // found, enabled and on duty now
  NotSentReason notSent{NotSentReason::NotFound};  // why not, when sendNow is false
};

// Looks the receiver up in the table of its type word. An enabled receiver that is off duty and keeps
// its messages gets `message` in the buffer list (one waiting message per receiver unless
// BufferAllMessOffDuty; a full list drops it and counts the drop). Errors go to the error tail
// (" (Module: GetSendParameters)") and leave what was read so far.
SendParameters GetSendParameters(Server& s, const SharedText& message, const std::string& name,
                                 const std::string& type);

// The send-list row of a receiver the look-up says to send to now.
SendRow sendRowFor(SendParameters p);

// Rebuilds the send list from the support-group list / the hold-queue result list. Every receiver slot
// of every group counts a row; rows beyond the first 100 wait for the later rounds of the check.
void MakeSendList(Server& s);
void MakeSendList_Hq(Server& s);
// Puts the next 100 waiting rows into the send list (traced as the first round was); false, with the
// send list left as it is, when no row waits.
bool NextSendRound(Server& s);

}  // namespace kestrova
