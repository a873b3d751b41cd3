// Test messages of the console: ProcessTestMessage delivers every queued Receiver_Test row through the
// delivery routine of its type, logs and forwards the result, and deletes the row.
#pragma once

#include "server/delivery/delivery_state.h"
#include "server/runtime/server.h"

namespace kestrova {

// Step 3 of the check, right after the changed settings were reloaded.
void ProcessTestMessage(Server& s);

// Delivers one message by its type word: "MailSMTP" and "PopupNetSend" here, the device types
// through the distribution's routers; any other word sends nothing (status 0, empty text).
void deliverTestItem(Server& s, DeliveryItem& item);

}  // namespace kestrova
