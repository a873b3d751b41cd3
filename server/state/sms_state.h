// The SMS input's state held by the server: the settings kept from Event_SMS when "smsServer" is
// opened, which the reading of the terminal's message store (ReadSms) uses.
#pragma once

#include <string>

namespace kestrova {

struct SmsInputState {
  bool SmsEnabled{};        // the SMS input is open: the check reads the store once a minute
  std::string SmsStorage;   // "ME" (phone memory) or "SM" (SIM card)
  std::string SmsProtocol;  // from Protocol
};

}  // namespace kestrova
