// E-mail delivery: SendMailSMTP, the delivery routine of receivers of type "MailSMTP".
#pragma once

#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

struct Delivery;

// Delivers one alarm text (d.message) as a mail to one receiver (d.name, d.address).
// d.oper: a Settings_Mail_SMTP name, or two joined by ";" (the second record gives the standby host).
// d.message: ">>" marks line breaks; once the first record is found it holds the text with CR LF instead.
// d.status, d.statusText: 1 "SMTP: Message sent successfully.", or 3 and the failure text.
void SendMailSMTP(Server& s, Delivery& d);

// Replaces every ">>" by CR LF.
std::string lineBreaksFromMarks(std::string_view text);

}  // namespace kestrova
