// E-mail delivery: SendMailSMTP, the delivery routine of receivers of type "MailSMTP".
#pragma once

#include <cstdint>
#include <string>

#include "server/runtime/server.h"

namespace kestrova {

// Delivers one alarm text as a mail to one receiver.
// servers: a Settings_Mail_SMTP name, or two joined by ";" (the second record gives the standby host).
// message: ">>" marks line breaks; once the first record is found it holds the text with CR LF instead.
// status, statusText: 1 "SMTP: Message sent successfully.", or 3 and the failure text.
void SendMailSMTP(Server& s, const std::string& servers, const std::string& name, const std::string& address,
                  std::string& message, std::int16_t& status, std::string& statusText);

// Replaces every ">>" by CR LF.
std::string lineBreaksFromMarks(std::string_view text);

}  // namespace kestrova
