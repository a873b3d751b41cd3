// Send-list dispatch: every row in use goes to the delivery routine of its receiver type (one table),
// is logged in the alarm log and forwarded as a result trap; joined texts can go out one event per
// message, up to MaxMessages.
#pragma once

#include <string_view>

#include "server/distribution/lists.h"
#include "server/runtime/server.h"

namespace kestrova {

// The delivery routine of a type word (exact comparison): the server's override when set, else the
// built-in routine. nullptr for a word outside the six types.
DeliveryRoutine deliveryRoutine(const Server& s, std::string_view type);

// Delivers one send-list row (one buffered message) through the table; a type word outside the six
// leaves the status as it is.
void deliverSendRow(Server& s, SendRow& row);
void deliverBufferRow(Server& s, BufferRow& row);

// Delivers, logs and forwards every row of the send list.
void ProcessSendList(Server& s);

}  // namespace kestrova
