// SendMessage_TAP: the TAP dialogue with a paging or SMS service centre on a connected modem line. It
// wakes the centre with CR until it asks for an identity, logs on, waits for the go-ahead, sends the one
// block FormatMessage made, reads the centre's answer and ends the transaction with EOT. It never dials,
// hangs up or closes the port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/vocabulary.h"
#include "server/runtime/server.h"

namespace kestrova {

// Sends `block` (from FormatMessage) after logging on with LogonID ("PG1" when empty) and LogonPassword.
// status and statusText, with the operator name in capitals before ": ":
//   1  the centre's answer to the block, converted by IA5IntTAP_Rev, when it holds ACK
//   3  the same when it holds NAK only (EOT is still sent)
//   3  "Login rejected." when the logon got NAK only
//   3  "Response Time Out." when the centre stays silent at any step (no EOT then)
//   3  "ERROR: Module SendMessage_TAP." after a failure of the port (reported by the error convention)
// The password is traced as one "*" per character.
void SendMessage_TAP(Server& s, std::string_view block, std::string_view LogonID, std::string_view LogonPassword,
                     std::string_view OperName, SendStatus& status, std::string& statusText);

}  // namespace kestrova
