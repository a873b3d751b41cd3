// The SMS input "smsServer": its opening from Event_SMS, which keeps the message store and protocol the
// reading of the GSM terminal on the delivery's modem port uses (its state is sms_state.h; the reading is ReadSms).
#pragma once

#include "server/state/sms_state.h"

namespace kestrova {

struct InputDescription;

// The input "smsServer": the store ("Phone": the phone's memory, else the SIM card) and the protocol
// kept, and the messages already in the store read and deleted unread, so that only those arriving
// from now on count. It has no socket: nothing to close and no failed receives.
const InputDescription& smsInput();

}  // namespace kestrova
