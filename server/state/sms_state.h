// The SMS input's state held by the server: the settings kept from Event_SMS when "smsServer" is
// opened, which the reading of the terminal's message store (ReadSms) uses.
#pragma once

#include <optional>
#include <string>

namespace kestrova {

// A message of the terminal's store whose line the reading wrote and whose delete the terminal did not
// confirm: its index in the listing and its unit.
struct SmsWrittenNotDeleted {
  int index{};
  std::string unit;
};

struct SmsInputState {
  bool SmsEnabled{};        // the SMS input is open: the check reads the store once a minute
  std::string SmsStorage;   // "ME" (phone memory) or "SM" (SIM card)
  std::string SmsProtocol;  // from Protocol
  // The message the last reading wrote to SmsCmd.log and could not delete: the next reading that lists it
  // again only deletes it, so that its line is not written twice.
  std::optional<SmsWrittenNotDeleted> writtenNotDeleted;
};

}  // namespace kestrova
