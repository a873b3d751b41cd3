#include "server/delivery/pdu.h"

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace kestrova {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char32_t kReplacement = 0xFFFD;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view withoutPlus(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return number;
}

// First octet, message reference, destination address; after it the protocol identifier.
std::string submitHead(std::string_view phoneNumber) {
  const std::string_view digits = withoutPlus(phoneNumber);
  return "0100" + hexOctet(static_cast<unsigned>(digits.size())) + "91" + semiOctets(digits) + "00";
}

// Seven bits a code, the first code in the low bits of the first octet.
std::string packSeptets(std::string_view codes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : codes) {
    buffer |= (static_cast<unsigned>(static_cast<unsigned char>(c)) & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      out += hexOctet(buffer & 0xFF);
      buffer >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out += hexOctet(buffer & 0xFF);
  return out;
}

std::vector<char16_t> utf16Units(std::string_view text) {
  std::vector<char16_t> units;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = nextChar(text, pos);
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return units;
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// ---- SMS-SUBMIT units ----

std::string CodeMessageToEtsiPduMode(std::string_view gsmCodes, std::string_view phoneNumber) {
  const std::string text = cutSeptets(gsmCodes, kMaxSeptets);
  return submitHead(phoneNumber) + "00" + hexOctet(static_cast<unsigned>(text.size())) + packSeptets(text);
}

std::string CodeMessageToUniCodePduMode(std::string_view text, std::string_view phoneNumber) {
  const std::string userData = ucs2Hex(text);
  return submitHead(phoneNumber) + "08" + hexOctet(static_cast<unsigned>(userData.size() / 2)) + userData;
}

std::string ucs2Hex(std::string_view text) {
  std::vector<char16_t> units = utf16Units(text);
  if (units.size() > kMaxUcs2Units) {
    units.resize(kMaxUcs2Units);
    if (isHighSurrogate(units.back())) units.pop_back();
  }
  std::string out;
  out.reserve(units.size() * 4);
  for (const char16_t u : units) out += hexOctet(u >> 8) + hexOctet(u & 0xFF);
  return out;
}

// ---- Pieces of the coding ----

std::string cutSeptets(std::string_view gsmCodes, std::size_t septets) {
  std::size_t end = 0;
  std::size_t width = 0;
  while (end < gsmCodes.size()) {
    width = gsmCodes[end] == kEsc && end + 1 < gsmCodes.size() ? 2 : 1;
    if (end + width > septets) break;
    end += width;
  }
  // An ESC that ends the input leads nothing.
  if (end > 0 && width == 1 && end == gsmCodes.size() && gsmCodes[end - 1] == kEsc) --end;
  return std::string(gsmCodes.substr(0, end));
}

std::string semiOctets(std::string_view digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out += i + 1 < digits.size() ? digits[i + 1] : 'F';
    out += digits[i];
  }
  return out;
}

std::string serviceCentreField(std::string_view number) {
  const std::string digits = semiOctets(withoutPlus(number));
  return hexOctet(static_cast<unsigned>(digits.size() / 2 + 1)) + "91" + digits;
}

std::string hexOctet(unsigned value) {
  std::string out(2, '0');
  out[0] = kHexDigits[(value >> 4) & 0x0F];
  out[1] = kHexDigits[value & 0x0F];
  return out;
}

// ---- Decoding received messages ----

std::optional<std::string> hexToBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string unpackSeptets(std::string_view userData, std::size_t septets) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t next = 0;
  while (out.size() < septets) {
    if (bits < 7) {
      if (next >= userData.size()) break;
      buffer |= static_cast<unsigned>(static_cast<unsigned char>(userData[next++])) << bits;
      bits += 8;
    }
    out += static_cast<char>(buffer & 0x7F);
    buffer >>= 7;
    bits -= 7;
  }
  return out;
}

std::string ucs2ToText(std::string_view userData) {
  std::string out;
  std::vector<char32_t> units;
  for (std::size_t i = 0; i + 1 < userData.size(); i += 2)
    units.push_back((static_cast<char32_t>(static_cast<unsigned char>(userData[i])) << 8) |
                    static_cast<unsigned char>(userData[i + 1]));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      appendChar(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      appendChar(out, isHighSurrogate(u) || isLowSurrogate(u) ? kReplacement : u);
    }
  }
  if (userData.size() % 2 != 0) appendChar(out, kReplacement);
  return out;
}

std::string semiOctetDigits(std::string_view addressBytes, std::size_t digits) {
  std::string out;
  for (const char c : addressBytes) {
    const unsigned b = static_cast<unsigned char>(c);
    for (const unsigned nibble : {b & 0x0Fu, b >> 4u}) {
      if (out.size() >= digits) return out;
      out += kHexDigits[nibble];
    }
  }
  return out;
}

// ---- Conversions between hex digits, binary digits and numbers ----

std::string HexToBin(std::string_view hex) {
  std::string padded = hex.size() == 1 ? "0" + std::string(hex) : std::string(hex.substr(0, 2));
  std::string out;
  for (const char c : padded) {
    const int v = hexValue(c);
    if (v < 0) continue;
    for (int bit = 3; bit >= 0; --bit) out += (v >> bit) & 1 ? '1' : '0';
  }
  return out;
}

std::optional<int> BinToDec(std::string_view bits) {
  if (bits.size() > 8) return std::nullopt;
  int value = 0;
  for (const char c : bits) value = value * 2 + (c == '1' ? 1 : 0);
  return value;
}

char BinToChr(std::string_view bits) {
  int value = 0;
  for (std::size_t i = 0; i < 7; ++i) value = value * 2 + (i < bits.size() && bits[i] == '1' ? 1 : 0);
  return static_cast<char>(value);
}

}  // namespace kestrova
