// SendToPhoneDA_PagerAlfa, the delivery routine of receivers of type "PhoneDA" (a phone reached through
// a dial-up SMS or paging service centre) and "PagerAlfa" (an alphanumeric pager): for the dial-up
// protocols it initialises the modem, dials the operator's service centre and hands the connected line
// to the protocol's dialogue; for "ESPA 4.4.4" it speaks to a paging system on a serial line directly.
// Settings are read afresh at every call; the port is closed and DTR dropped on every path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/delivery/operator_settings.h"
#include "db/vocabulary.h"
#include "server/runtime/server.h"

namespace kestrova {

struct Recipient;

// Delivers r.Mess to the receiver r.Name at r.Addr through the operator profile r.Oper (exact
// name) of the table that r.Type chooses ("PhoneDA": Settings_Oper_Phone_Dialup, else
// Settings_Oper_Pager_Alfa). r.SendStatusInt and r.SendStatus take the dialogue's result, or 3 and:
//   "OPERATOR: <oper> not found in database."           (nothing traced, the port untouched)
//   "<OPER>: Protocol <word> is not available."          (port untouched: a word without a dialogue)
//   "<OPER>: Invalid number."                            (port untouched: not digits with an optional "+")
//   "COM: Failed to open COM<n>"
//   "MODEM: Error when sending <init><CR> to modem."
//   "<OPER>: <last dial reply>"                          ("Line Busy.", "No Carrier.", ...)
//   "<OPER>: Error when sending Poll Sequence." / "... Paging Block."   (ESPA; 1 and "<OPER>: Message
//                                                        sent to receiver." when the block got ACK)
//   "ERROR: Module SendToPhoneDA_PagerAlfa."             (an unexpected error, reported by the convention)
// <OPER> is the operator name in capitals. The password is never traced.
void SendToPhoneDA_PagerAlfa(Server& s, Recipient& r);

// The dialogue of a dial-up protocol on the connected line: the coded message from FormatMessage, the
// operator's profile and name; it sets status and statusText.
using DialupSender = void (*)(Server& s, const std::string& coded, const OperSettings& o, const std::string& OperName,
                              SendStatus& status, std::string& statusText);

// The dial-up protocols, one entry a word: TAP and the three UCP words ("UCP-30" goes to the confirmed or
// the unconfirmed sender by the operator's ConfirmedDelivery). Receivers of a word outside the table, or
// of one without a sender, fail before the port is touched.
struct DialupProtocol {
  std::string_view word;
  DialupSender sender;
};
// The entry of a protocol word (exact), or nullptr.
const DialupProtocol* dialupProtocol(std::string_view word);

}  // namespace kestrova
