#include "server/delivery/char_tables.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/text.h"

namespace kestrova {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr char kSpace = ' ';

// A code and what a table makes of it.
struct Pair {
  unsigned char in, out;
};

// ---- Encoder tables ----

// What an encoder writes for one Windows-1252 code: nothing (not in the table), one code, or ESC and
// a code.
struct Mapped {
  std::uint8_t length{};  // 0: not in the table
  bool escaped{};
  unsigned char code{};
};
using EncodeTable = std::array<Mapped, 256>;

// The national characters and their GSM 03.38 positions, with the encoders that map them, and the
// letter sent in place of one whose position a paging protocol uses for its framing (its base letter,
// or a blank for a sign).
enum Member : unsigned { Gsm = 1, Tap = 2, Ucp = 4 };
struct National {
  unsigned char ansi, gsm;
  unsigned members;
  char base;
};
constexpr National kNational[] = {
    {0xA3, 0x01, Tap | Ucp, ' '},       // £
    {0xA7, 0x5F, Tap | Ucp, ' '},       // §
    {0xC4, 0x5B, Gsm | Tap | Ucp, 'A'}, // Ä
    {0xC5, 0x0E, Gsm | Tap | Ucp, 'A'}, // Å
    {0xC6, 0x1C, Gsm | Tap | Ucp, 'A'}, // Æ
    {0xC7, 0x09, Tap, 'C'},             // Ç
    {0xC9, 0x1F, Tap | Ucp, 'E'},       // É
    {0xD1, 0x5D, Tap | Ucp, 'N'},       // Ñ
    {0xD6, 0x5C, Gsm | Tap | Ucp, 'O'}, // Ö
    {0xD8, 0x0B, Gsm | Tap | Ucp, 'O'}, // Ø
    {0xDC, 0x5E, Gsm | Tap | Ucp, 'U'}, // Ü
    {0xDF, 0x1E, Tap, 's'},             // ß
    {0xE0, 0x7F, Tap | Ucp, 'a'},       // à
    {0xE4, 0x7B, Gsm | Tap | Ucp, 'a'}, // ä
    {0xE5, 0x0F, Gsm | Tap | Ucp, 'a'}, // å
    {0xE6, 0x1D, Gsm | Tap | Ucp, 'a'}, // æ
    {0xE8, 0x04, Tap | Ucp, 'e'},       // è
    {0xE9, 0x05, Tap | Ucp, 'e'},       // é
    {0xEC, 0x07, Tap | Ucp, 'i'},       // ì
    {0xF1, 0x7D, Tap | Ucp, 'n'},       // ñ
    {0xF2, 0x08, Ucp, 'o'},             // ò
    {0xF6, 0x7C, Gsm | Tap | Ucp, 'o'}, // ö
    {0xF8, 0x0C, Gsm | Tap | Ucp, 'o'}, // ø
    {0xF9, 0x06, Tap | Ucp, 'u'},       // ù
    {0xFC, 0x7E, Gsm | Tap | Ucp, 'u'}, // ü
};

// The control codes a paging protocol frames its blocks with, among those the tables map letters to.
// TAP: EOT ends the transaction, ACK answers, HT, RS and US belong to its block layout (with STX, ETX,
// CR, ETB, NAK, SUB and ESC, which no letter maps to). ESPA 4.4.4: SOH, EOT, ENQ and ACK run the
// poll, select and answers, RS separates the records of a block and US a record's identifier from its
// value (with STX, ETX and NAK).
struct FramingCodes {
  std::array<bool, 0x20> code{};
};
constexpr FramingCodes framingCodes(std::initializer_list<unsigned char> codes) {
  FramingCodes f;
  for (const unsigned char c : codes) f.code[c] = true;
  return f;
}
constexpr FramingCodes kTapFraming =
    framingCodes({0x02, 0x03, 0x04, 0x06, 0x09, 0x0D, 0x15, 0x17, 0x1A, 0x1B, 0x1E, 0x1F});
constexpr FramingCodes kEspaFraming = framingCodes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x15, 0x1E, 0x1F});

// ASCII characters that the GSM encoders move: $ @ _.
constexpr Pair kAsciiGsm[] = {{0x24, 0x02}, {0x40, 0x00}, {0x5F, 0x11}};
// The escape extension of GSM 03.38: [ \ ] ^ { | } ~ as ESC and a code.
constexpr Pair kAsciiGsmEscaped[] = {{0x5B, 0x3C}, {0x5C, 0x2F}, {0x5D, 0x3E}, {0x5E, 0x14},
                                     {0x7B, 0x28}, {0x7C, 0x40}, {0x7D, 0x29}, {0x7E, 0x3D}};
// ASCII characters of the UCP form: $ @ at their GSM positions, brackets as parentheses, backslash and
// bar as a solidus, ^ _ ` ~ as blanks.
constexpr Pair kAsciiUcp[] = {{0x24, 0x02}, {0x40, 0x00}, {0x5B, 0x28}, {0x5C, 0x2F}, {0x5D, 0x29}, {0x5E, 0x20},
                              {0x5F, 0x20}, {0x60, 0x20}, {0x7B, 0x28}, {0x7C, 0x2F}, {0x7D, 0x29}, {0x7E, 0x20}};
// Code page 437 letters ä å Ä Å ö Ö of texts that arrive in that code page, to their GSM positions.
constexpr Pair kCp437Letters[] = {{0x84, 0x7B}, {0x86, 0x0F}, {0x8E, 0x5B}, {0x8F, 0x0E}, {0x94, 0x7C}, {0x99, 0x5C}};
// Windows-1252 letters to code page 437; Ø and ø, which it lacks, as O and o.
constexpr Pair kAnsiToCp437[] = {{0xA3, 0x9C}, {0xC4, 0x8E}, {0xC5, 0x8F}, {0xC6, 0x92}, {0xC7, 0x80}, {0xC9, 0x90},
                                 {0xD1, 0xA5}, {0xD6, 0x99}, {0xD8, 0x4F}, {0xDC, 0x9A}, {0xE0, 0x85}, {0xE4, 0x84},
                                 {0xE5, 0x86}, {0xE6, 0x91}, {0xE8, 0x8A}, {0xE9, 0x82}, {0xEC, 0x8D}, {0xF1, 0xA4},
                                 {0xF6, 0x94}, {0xF8, 0x6F}, {0xF9, 0x97}, {0xFC, 0x81}};

template <std::size_t N>
constexpr void put(EncodeTable& t, const Pair (&pairs)[N], bool escaped = false) {
  for (const Pair& p : pairs) t[p.in] = Mapped{static_cast<std::uint8_t>(escaped ? 2 : 1), escaped, p.out};
}
constexpr void putNational(EncodeTable& t, Member member) {
  for (const National& n : kNational)
    if (n.members & member) t[n.ansi] = Mapped{1, false, n.gsm};
}

constexpr EncodeTable kGsmTable = [] {
  EncodeTable t{};
  putNational(t, Gsm);
  put(t, kAsciiGsm);
  return t;
}();
constexpr EncodeTable kGsmExtTable = [] {
  EncodeTable t = kGsmTable;
  put(t, kAsciiGsmEscaped, true);
  put(t, kCp437Letters);
  return t;
}();
constexpr EncodeTable kTapTable = [] {
  EncodeTable t{};
  putNational(t, Tap);
  return t;
}();
constexpr EncodeTable kTapSweTable = [] {
  EncodeTable t = kTapTable;
  put(t, kCp437Letters);
  return t;
}();
// A table whose national letters that land on one of `framing`'s codes go as their base letter.
constexpr EncodeTable withoutFraming(EncodeTable t, const FramingCodes& framing) {
  for (const National& n : kNational) {
    Mapped& m = t[n.ansi];
    if (m.length == 1 && !m.escaped && m.code < 0x20 && framing.code[m.code]) m.code = static_cast<unsigned char>(n.base);
  }
  return t;
}
constexpr EncodeTable kTapTableForTap = withoutFraming(kTapTable, kTapFraming);
constexpr EncodeTable kTapTableForEspa = withoutFraming(kTapTable, kEspaFraming);
constexpr EncodeTable kTapSweTableForEspa = withoutFraming(kTapSweTable, kEspaFraming);
constexpr EncodeTable kUcpTable = [] {
  EncodeTable t{};
  putNational(t, Ucp);
  put(t, kAsciiUcp);
  return t;
}();
constexpr EncodeTable kCp437Table = [] {
  EncodeTable t{};
  put(t, kAnsiToCp437);
  return t;
}();

// The Windows-1252 code of each character of a UTF-8 text; -1 for one the code page lacks.
template <class Emit>
void forEachCode(std::string_view text, Emit emit) {
  for (std::size_t pos = 0; pos < text.size();) emit(windows1252Code(nextChar(text, pos)));
}

// The common walk: a code in the table gives the table's output; any other code 00-7F stays, codes
// 80-FF (and characters outside Windows-1252) become a blank.
std::string encode(std::string_view text, const EncodeTable& table) {
  std::string out;
  out.reserve(text.size());
  forEachCode(text, [&](int code) {
    if (code < 0) {
      out += kSpace;
      return;
    }
    const Mapped& m = table[static_cast<unsigned char>(code)];
    if (m.length == 0) {
      out += code < 0x80 ? static_cast<char>(code) : kSpace;
      return;
    }
    if (m.escaped) out += static_cast<char>(kEsc);
    out += static_cast<char>(m.code);
  });
  return out;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHex(std::string& out, unsigned char b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// Printable characters that the UCP form writes as their own code: ! " # % to ? A to Z a to z.
bool ucpOwnCode(int c) {
  return (c >= 0x21 && c <= 0x23) || (c >= 0x25 && c <= 0x3F) || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
}

// ---- Decoder tables ----

// The Windows-1252 code a decoder writes for a code; -1 keeps the code.
using DecodeTable = std::array<std::int16_t, 256>;

constexpr DecodeTable decodeTable(std::initializer_list<Pair> pairs) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (const Pair& p : pairs) t[p.in] = p.out;
  return t;
}

constexpr DecodeTable kGsmIncoming = decodeTable({{0x00, 0x40}, {0x02, 0x24}, {0x0B, 0xD8}, {0x0C, 0xF8},
                                                  {0x0E, 0xC5}, {0x0F, 0xE5}, {0x11, 0x5F}, {0x1C, 0xC6},
                                                  {0x1D, 0xE6}, {0x5B, 0xC4}, {0x5C, 0xD6}, {0x5E, 0xDC},
                                                  {0x60, 0xBF}, {0x7B, 0xE4}, {0x7C, 0xF6}, {0x7E, 0xFC},
                                                  {0x7F, 0xE0}});

constexpr DecodeTable kTapIncoming = decodeTable(
    {{0x01, 0xA3}, {0x04, 0xE8}, {0x05, 0xE9}, {0x06, 0x20}, {0x07, 0xEC}, {0x09, 0xC7}, {0x0B, 0xD8}, {0x0C, 0xF8},
     {0x0D, 0x20}, {0x0E, 0xC5}, {0x0F, 0xE5}, {0x1C, 0xC6}, {0x1D, 0xE6}, {0x1E, 0xDF}, {0x1F, 0xC9}, {0x5B, 0xC4},
     {0x5C, 0xD6}, {0x5D, 0xD1}, {0x5E, 0xDC}, {0x5F, 0xA7}, {0x7B, 0xE4}, {0x7C, 0xF6}, {0x7D, 0xF1}, {0x7E, 0xFC},
     {0x7F, 0xE0}});

// UCP alphabet codes to Windows-1252 codes, as hex pairs.
constexpr Pair kUcpIncoming[] = {{0x00, 0x40}, {0x01, 0xA3}, {0x02, 0x24}, {0x04, 0xE8}, {0x05, 0xE9},
                                 {0x06, 0xF9}, {0x07, 0xEC}, {0x08, 0xF2}, {0x0B, 0xD8}, {0x0C, 0xF8},
                                 {0x0E, 0xC5}, {0x0F, 0xE5}, {0x1C, 0xC6}, {0x1D, 0xE6}, {0x1F, 0xC9},
                                 {0x5B, 0xC4}, {0x5C, 0xD6}, {0x5D, 0xD1}, {0x5E, 0xDC}, {0x5F, 0xA7},
                                 {0x7B, 0xE4}, {0x7C, 0xF6}, {0x7D, 0xF1}, {0x7E, 0xFC}, {0x7F, 0xE0}};

void appendCode(std::string& out, const DecodeTable& table, unsigned char b) {
  const int mapped = table[b];
  appendChar(out, windows1252Char(static_cast<unsigned char>(mapped < 0 ? b : mapped)));
}

int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string GSM338Default7Bit(std::string_view text) { return encode(text, kGsmTable); }
std::string GSM338Default7BitExt(std::string_view text) { return encode(text, kGsmExtTable); }
std::string IA5IntTAP(std::string_view text) { return encode(text, kTapTable); }
std::string IA5SweTAP(std::string_view text) { return encode(text, kTapSweTable); }
std::string IA5IntTAP(std::string_view text, PagingFraming framing) {
  switch (framing) {
    case PagingFraming::Tap: return encode(text, kTapTableForTap);
    case PagingFraming::Espa: return encode(text, kTapTableForEspa);
    case PagingFraming::None: break;
  }
  return encode(text, kTapTable);
}
std::string IA5SweTAP(std::string_view text, PagingFraming framing) {
  return encode(text, framing == PagingFraming::Espa ? kTapSweTableForEspa : kTapSweTable);
}
std::string ANSItoASCII(std::string_view text) { return encode(text, kCp437Table); }

std::string windows1252Bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCode(text, [&](int code) { out += code < 0 ? kSpace : static_cast<char>(code); });
  return out;
}

std::string IA5IntUCP(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  forEachCode(text, [&](int code) {
    if (code >= 0 && kUcpTable[static_cast<unsigned char>(code)].length != 0) {
      appendHex(out, kUcpTable[static_cast<unsigned char>(code)].code);
    } else {
      appendHex(out, ucpOwnCode(code) ? static_cast<unsigned char>(code) : 0x20);
    }
  });
  return out;
}

std::string IA5defIncom(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b != kEsc) {
      appendCode(out, kGsmIncoming, b);
      continue;
    }
    // ESC /: the backslash of the extension; any other ESC is dropped and its follower stands alone.
    if (i + 1 < bytes.size() && bytes[i + 1] == '/') {
      out += '\\';
      ++i;
    }
  }
  return out;
}

std::string IA5IntTAP_Rev(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) appendCode(out, kTapIncoming, static_cast<unsigned char>(c));
  return out;
}

std::string IA5IntUCP_Rev(std::string_view hex) {
  std::string out;
  out.reserve(hex.size());
  std::size_t i = 0;
  for (; i + 1 < hex.size(); i += 2) {
    const int hi = upperHexValue(hex[i]), lo = upperHexValue(hex[i + 1]);
    const Pair* found = nullptr;
    if (hi >= 0 && lo >= 0) {
      for (const Pair& p : kUcpIncoming)
        if (p.in == hi * 16 + lo) found = &p;
    }
    if (found != nullptr) appendHex(out, found->out);
    else out.append(hex.substr(i, 2));
  }
  out.append(hex.substr(i));
  return out;
}

}  // namespace kestrova
