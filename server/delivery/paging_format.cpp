#include "server/delivery/paging_format.h"

#include <cstdio>

#include "db/errors.h"
#include "platform/text.h"
#include "server/delivery/char_tables.h"
#include "server/delivery/modem.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kCr = '\r';
constexpr std::string_view kTapConfirmation = ")#*&(C";

bool isUcp(std::string_view protocol) {
  return protocol == kProtocolUcp01 || protocol == kProtocolUcp01Pad || protocol == kProtocolUcp30;
}

// CRs removed. The protocols frame their messages with control characters, so for TAP, ESPA and UCP
// every other control character but LF becomes a blank (for UCP it matters with "Transparent", whose
// text goes as it stands and could otherwise end the frame and start one of its own).
std::string cleaned(std::string_view protocol, std::string_view message) {
  const bool blankControls = isUcp(protocol) || protocol == kProtocolTap || protocol == kProtocolEspa;
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    if (c == kCr) continue;
    const auto b = static_cast<unsigned char>(c);
    out += blankControls && b < 0x20 && c != '\n' ? ' ' : c;
  }
  return out;
}

// The message is the last field of a UCP frame, and UCP has no escape for the field separator: a "/"
// that a "Transparent" text carries as it stands becomes a blank, as the UCP form writes the other
// characters it cannot carry (the UCP form itself holds hex digits only).
std::string withoutFieldSeparator(std::string text) {
  for (char& c : text)
    if (c == '/') c = ' ';
  return text;
}

std::string tapBlock(bool confirmed, std::string_view number, std::string_view text) {
  std::string block;
  block += kStx;
  block += number;
  block += kCr;
  block += text;
  if (confirmed) block += kTapConfirmation;
  block += kCr;
  block += kEtx;
  return block + tapChecksum(block) + kCr;
}

// A UCP frame, and where its authentication code stands in it (for the trace).
struct UcpFrame {
  std::string frame;
  std::size_t acAt{}, acLength{}, acChars{};  // bytes and characters of the code
};

UcpFrame ucpFrame(std::string_view protocol, bool confirmed, std::string_view number, std::string_view logonId,
                  std::string_view password, std::string_view text) {
  const bool op30 = protocol == kProtocolUcp30;
  // The fields after LEN; LEN counts from TRN to the checksum: "01/" LEN "/" rest, and two digits.
  std::string rest = op30 ? "O/30/" : "O/01/";
  rest += number;
  rest += '/';
  rest += logonId;
  rest += '/';
  const std::size_t acInRest = rest.size();
  rest += password;
  if (op30) rest += confirmed ? "/1//////" : "/0//////";
  else rest += "/3/";
  rest += text;
  rest += '/';
  char len[16];
  std::snprintf(len, sizeof len, "%05zu", 3 + 5 + 1 + rest.size() + 2);
  const std::string body = "01/" + std::string(len) + "/" + rest;
  UcpFrame f;
  f.frame = kStx + body + ucpChecksum(body) + kEtx;
  f.acAt = 1 + body.size() - rest.size() + acInRest;
  f.acLength = password.size();
  f.acChars = charLength(password);
  return f;
}

struct Formatted {
  std::string original, converted, coded, traced;
};

Result<Formatted> format(std::string_view protocol, std::int16_t maxChar, std::string_view charSet, bool confirmed,
                         std::string_view logonId, std::string_view password, std::string_view number,
                         std::string_view message) {
  if (maxChar < 0)
    return Error{kErrInvalidCall, "Invalid procedure call: MaxChar " + std::to_string(maxChar)};
  Formatted f;
  f.original = leftChars(cleaned(protocol, message), static_cast<std::size_t>(maxChar));
  f.converted = convertCharSet(protocol, charSet, f.original);
  if (isUcp(protocol)) f.converted = withoutFieldSeparator(std::move(f.converted));
  if (protocol == kProtocolTap) {
    f.coded = tapBlock(confirmed, number, f.converted);
  } else if (isUcp(protocol)) {
    const UcpFrame u = ucpFrame(protocol, confirmed, number, logonId, password, f.converted);
    f.coded = u.frame;
    f.traced = u.frame;
    f.traced.replace(u.acAt, u.acLength, u.acChars, '*');
  } else if (protocol == kProtocolEspa) {
    f.coded = f.converted;
  } else {
    f.coded = f.converted + kCr;
  }
  if (f.traced.empty()) f.traced = f.coded;
  return f;
}

}  // namespace

std::string convertCharSet(std::string_view Protocol, std::string_view CharSet, std::string_view text) {
  if (CharSet == kCharSetTransparent) return windows1252Bytes(text);
  const bool known = CharSet == kCharSetIa5International || CharSet == kCharSetIa5Swedish || CharSet == kCharSetAnsiToAscii;
  if (!known) return {};
  if (Protocol == kProtocolTap) return IA5IntTAP(text, PagingFraming::Tap);
  if (isUcp(Protocol)) return IA5IntUCP(text);
  if (Protocol == kProtocolEspa) {
    if (CharSet == kCharSetIa5Swedish) return IA5SweTAP(text, PagingFraming::Espa);
    if (CharSet == kCharSetAnsiToAscii) return ANSItoASCII(text);
    return IA5IntTAP(text, PagingFraming::Espa);
  }
  return {};
}

std::string tapChecksum(std::string_view block) {
  unsigned long sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  sum &= 0xFFF;
  return {static_cast<char>('0' + (sum >> 8)), static_cast<char>('0' + ((sum >> 4) & 0xF)),
          static_cast<char>('0' + (sum & 0xF))};
}

std::string ucpChecksum(std::string_view body) {
  // Summed wide: a long frame can pass any 16-bit sum and still get its checksum.
  unsigned long sum = 0;
  for (const char c : body) sum += static_cast<unsigned char>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02lX", sum & 0xFF);
  return hex;
}

bool FormatMessage(Server& s, std::string_view Protocol, std::int16_t MaxChar, std::string_view CharSet,
                   bool ConfirmedDelivery, std::string_view LogonID, std::string_view LogonPassword,
                   std::string_view PagerNumber, std::string_view Message, std::string& CodedMessage) {
  bool done = false;
  guarded(s, "FormatMessage", [&]() -> Result<void> {
    Formatted f = TRY(format(Protocol, MaxChar, CharSet, ConfirmedDelivery, LogonID, LogonPassword, PagerNumber, Message));
    modemTrace(s, {"", "    Original Message:      " + f.original, "    Character Conversion:  " + f.converted,
                   "    Coded Message to Send: " + TranslateControlCodes(f.traced)});
    CodedMessage = std::move(f.coded);
    done = true;
    return {};
  });
  return done;
}

}  // namespace kestrova
