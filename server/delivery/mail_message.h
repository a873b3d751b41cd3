// The mail our e-mail delivery sends, composed here: headers with RFC 2047 encoded words, the text in
// the configured character set (iconv), quoted-printable body with CR LF line ends. Addresses that
// reach a header are checked first, so no outside text can add a header.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace kestrova {

struct MailContent {
  std::string senderAddress;
  std::string recipientName;     // display name of the recipient
  std::string recipientAddress;
  std::string subject;
  std::string importanceCode;    // "1" high, "3" normal, "4" low; empty: no importance headers
  std::string charset;           // "ISO-8859-1" .. "ISO-8859-16", "ISO-2022-JP", "US-ASCII"; empty: ISO-8859-1
  std::string body;              // line breaks CR LF (LF or CR alone also break a line)
};

// A bare address local@domain of printable ASCII without blanks, quotes, angle brackets, commas,
// semicolons, parentheses or backslashes, and at most 254 characters.
bool isSafeMailAddress(std::string_view address);

// UTF-8 text in the named character set. Characters the set lacks become their nearest form or "?".
Result<std::string> convertCharset(std::string_view utf8, const std::string& charset);

// A header value: plain when it is printable ASCII, otherwise RFC 2047 "B" encoded words of at most
// 75 characters, joined by CR LF and a blank. Control characters are turned into blanks first.
Result<std::string> encodeHeaderText(std::string_view utf8, const std::string& charset);

// Quoted-printable lines of at most 76 characters joined by CR LF; a line's leading "." is encoded.
std::string quotedPrintable(std::string_view bytes);

std::string base64(std::string_view bytes);

// The whole message as it goes after DATA, dated `now`.
Result<std::string> composeMail(const MailContent& mail, WallTime now);

}  // namespace kestrova
