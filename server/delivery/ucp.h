// The UCP (EMI) senders on a connected modem line: operation 01 (call input) directly or through an
// X.28 PAD, and operation 30 (SMS message transfer) with or without a delivery notification. Each
// writes the one frame FormatMessage made, collects the service centre's answer until ETX, reads the
// acknowledgement field (position 16: "A" or not) and the error code, and sets a send status and a
// result text. They never dial, hang up or close the port.
#pragma once

#include <string>
#include <string_view>

#include "db/vocabulary.h"
#include "server/runtime/server.h"

namespace kestrova {

// ---- The senders ----
// Every result text begins with the operator name in capitals and ": ". A response frame is the
// received text from its first STX through the next ETX; it is traced ("    Response: ") and shown in
// texts with its control characters written out ("<STX>"). Negative responses (position 16 anything
// but "A") give status 3 and, by their code at positions 18-19:
//   "Error[01] Checksum error."  "Error[02] Syntax error."  "Error[03] Operation not supported by
//   system."  "Error[04] Operation not allowed."  "Error[05] Call barring active."  "Error[06] Receiver
//   number invalid."  "Error[07] Authentication failure."  any other code: "Error[<code>] <response>"
// A received text with an ETX but no STX, or a failure of the port, is reported by the error convention
// under the sender's name and gives status 3 and "ERROR: Module <sender>.". The frame is traced with
// its authentication code (AC) as one "*" per character.

// Operation 01: waits 15 s for the response; 1 "Message sent to receiver.", 3 negative, or 3
// "Response Time Out.".
void SendMessage_UCP_01(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                        std::string& statusText);

// Operation 01 through an X.28 PAD: wakes the PAD ("..." after its "*" prompt, or after 10 s of
// silence; then 5 s for the next prompt), asks for the centre with "ACCESS MINICALLUCP", discards the
// PAD's answer, writes the frame, lets it leave the port for at most 3 s and then runs the exchange of
// operation 01. Activity texts "Logon PAD in progress..." and "Sending message...".
void SendMessage_UCP_01_PAD(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                            std::string& statusText);

// Operation 30 without a delivery notification: waits 30 s for the response. An accepted response is
// read for its delivery texts (see ucpDeliveryTexts); holding none it gives 2 and the response.
// No response: 3 "Response Time Out.".
void SendMessage_UCP_30_NoConf(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                               std::string& statusText);

// Operation 30 with a delivery notification: as the unconfirmed sender, with the time-out 3 "Response1
// Time Out."; an accepted response without a delivery text is followed by a wait of 30 s for the
// centre's notification (an operation 01 frame): 1 and its text, decoded (UCP alphabet, UTF-8), and
// the notification acknowledged on the line with its own TRN; or 2 "Delivery status unknown." and
// nothing more written.
void SendMessage_UCP_30_Conf(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                             std::string& statusText);

// ---- Pieces ----

// A frame as traced: the authentication code (from the character after the sixth "/") written as one
// "*" per character. The mask reaches up to the last "/3/", "/0//////" or "/1//////" of the frame (what
// follows the code in operations 01 and 30), so that a "/" inside the logon identity or the password
// widens it instead of showing part of the password.
std::string ucpTracedFrame(std::string_view frame);

// The acknowledgement of a delivery notification with transaction reference `trn`: STX, trn, "/",
// "00019/R/01/A//", the checksum, ETX.
std::string ucpNotificationAck(std::string_view trn);

// The delivery texts an accepted operation 30 response may hold, in the order they are looked for.
struct UcpDeliveryText {
  std::string_view found;
  SendStatus status;
  std::string_view text;
};
inline constexpr UcpDeliveryText ucpDeliveryTexts[] = {
    {"ATTEMPTED DELIVERED", SendStatus::Sent, "Message delivered to receiver."},
    {"NOT DELIVERED REASON:", SendStatus::Unconfirmed, "No contact with receiver. New attempts will be done by Service Center."},
    {"NOT_ATTEMPTED REASON:", SendStatus::Failed, "Message can not be delivered by Service Center."},
};

}  // namespace kestrova
