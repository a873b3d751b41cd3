// E-mail delivery: SendMailSMTP, the delivery routine of receivers of type "MailSMTP".
#pragma once

#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

struct Recipient;

// Delivers one alarm text (r.Mess) as a mail to one receiver (r.Name, r.Addr).
// r.Oper: a Settings_Mail_SMTP name, or two joined by ";" (the second record gives the standby host).
// r.Mess: ">>" marks line breaks; once the first record is found it holds the text with CR LF instead.
// r.SendStatusInt, r.SendStatus: 1 "SMTP: Message sent successfully.", or 3 and the failure text.
// A stop request ends the attempt under way (its look-up or transfer) and begins no other: the delivery
// is cut short (stopCutsDelivery).
void SendMailSMTP(Server& s, Recipient& r);

// Replaces every ">>" by CR LF.
std::string lineBreaksFromMarks(std::string_view text);

}  // namespace kestrova
