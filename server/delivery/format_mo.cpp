#include "server/delivery/format_mo.h"

#include <algorithm>

#include "platform/text.h"
#include "server/delivery/char_tables.h"
#include "server/delivery/modem.h"
#include "server/delivery/pdu.h"

namespace kestrova {
namespace {

enum class Alphabet { Gsm, Ucs2, Bytes, None };

Alphabet alphabetOf(std::string_view charSet) {
  if (charSet == kCharSetGsmDefault || charSet == kCharSetGsmExtended) return Alphabet::Gsm;
  if (charSet == kCharSetUniCode) return Alphabet::Ucs2;
  if (charSet == kCharSetTetra8859 || charSet == kCharSetTetraPccp437) return Alphabet::Bytes;
  return Alphabet::None;
}

std::string without(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

// Ctrl-Z ends a message body on the terminal and ESC cancels it, after which the rest of the body
// would be read as commands: the alarm text carries neither (each becomes a blank). The escape pairs
// of the extended GSM alphabet are made later, by the conversion.
std::string withoutBodyControls(std::string text) {
  for (char& c : text)
    if (c == '\x1A' || c == '\x1B') c = ' ';
  return text;
}

// A text converted to the character set (UTF-8 stays for UCS-2, which the coder takes as it is).
std::string convert(std::string_view charSet, std::string_view text) {
  if (charSet == kCharSetGsmDefault) return GSM338Default7Bit(text);
  if (charSet == kCharSetGsmExtended) return GSM338Default7BitExt(text);
  if (charSet == kCharSetTetraPccp437) return ANSItoASCII(text);
  if (charSet == kCharSetUniCode) return std::string(text);
  return windows1252Bytes(text);
}

// The converted text cut to `maxChar`: GSM codes to at most 160 septets and never inside an escape
// pair, UCS-2 texts by character, the one-byte character sets by byte.
std::string cutConverted(Alphabet alphabet, std::string_view converted, std::size_t maxChar) {
  switch (alphabet) {
    case Alphabet::Gsm: return cutSeptets(converted, std::min(maxChar, kMaxSeptets));
    case Alphabet::Ucs2: return leftChars(converted, maxChar);
    case Alphabet::Bytes:
    case Alphabet::None: return std::string(converted.substr(0, maxChar));
  }
  return {};
}

}  // namespace

bool isProtocolMO(std::string_view protocol) {
  return protocol == kProtocolPduSca || protocol == kProtocolPdu || protocol == kProtocolText ||
         protocol == kProtocolTetra;
}

void FormatMessageMO(Server& s, std::string_view Protocol, std::int16_t MaxChar, std::string_view CharSet,
                     bool MessagePrefix, std::string_view PrefixText, std::string_view phoneNumber,
                     std::string_view message, std::string& result) {
  const std::size_t maxChar = MaxChar > 0 ? static_cast<std::size_t>(MaxChar) : 0;
  const Alphabet alphabet = alphabetOf(CharSet);

  const std::string text =
      leftChars(withoutBodyControls(alphabet == Alphabet::Ucs2 ? std::string(message) : without(message, "\r")), maxChar);

  std::string converted;
  switch (alphabet) {
    case Alphabet::Gsm: converted = cutConverted(alphabet, convert(CharSet, text), maxChar); break;
    case Alphabet::Ucs2: converted = leftChars(text, kMaxUcs2Units); break;
    case Alphabet::Bytes: converted = convert(CharSet, leftChars(without(text, "\n"), maxChar)); break;
    case Alphabet::None: break;
  }
  // A UCS-2 message goes without the prefix: the 70 characters are the alarm's own.
  if (MessagePrefix && alphabet != Alphabet::Ucs2)
    converted = cutConverted(alphabet, convert(CharSet, PrefixText) + converted, maxChar);

  if (Protocol == kProtocolPduSca || Protocol == kProtocolPdu) {
    result = alphabet == Alphabet::Ucs2 ? CodeMessageToUniCodePduMode(converted, phoneNumber)
                                        : CodeMessageToEtsiPduMode(converted, phoneNumber);
  } else if (Protocol == kProtocolText) {
    // A terminal told AT+CSCS="UCS2" reads the body as hex digits, four a UTF-16 unit.
    result = alphabet == Alphabet::Ucs2 ? ucs2Hex(converted) : converted;
  } else if (Protocol == kProtocolTetra) {
    result = alphabet == Alphabet::Ucs2 ? windows1252Bytes(converted) : converted;
  }

  if (!modemTraceOn(s)) return;
  const std::string convertedText = alphabet == Alphabet::Ucs2 ? converted : decodeOutside(converted);
  modemTrace(s, {"", "    Original Message:      " + text, "    Character Conversion:  " + convertedText,
                 "    Coded Message to Send: " + TranslateControlCodes(decodeOutside(result))});
}

}  // namespace kestrova
