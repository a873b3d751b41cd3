// The character tables code by code: each encoder over all 256 Windows-1252 codes and each decoder over
// all 256 input codes, against the tables written out here in their published column form, then the
// cases where the walk itself matters (escapes, code page 437 input, characters outside Windows-1252).
#include "server/delivery/char_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

#include "platform/text.h"

namespace kestrova {
namespace {

// The UTF-8 text of one Windows-1252 code.
std::string ansi(unsigned char code) {
  std::string out;
  // The encoders take UTF-8, so code 0xE4 (ä) is passed to them as the two bytes C3 A4, not as one
  // raw byte.
  appendChar(out, windows1252Char(code));
  return out;
}

std::string hex2(unsigned char b) {
  // Two digits and the terminating zero; an unsigned char never needs more. The digits are upper
  // case, which the UCP comparisons rely on.
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// Builds strings that a literal handles badly: a 0x00 inside would end a C string, and a hex
// escape swallows any hex digits that follow it.
std::string bytes(std::initializer_list<int> codes) {
  std::string out;
  for (int c : codes) out += static_cast<char>(c);
  return out;
}

// Table A: the national characters, their GSM 03.38 position, and whether each encoder maps them
// (D GSM default, E GSM extended, T both TAP encoders, U the UCP form).
struct NationalRow {
  unsigned char ansi, gsm;
  bool d, e, t, u;
};
// A false flag does not mean that the character is kept. Ç (0xC7) becomes 0x09 in TAP, but the GSM
// encoders write a blank for it and the UCP form "20", through the last steps of expected().
const NationalRow kTableA[] = {
    {0xA3, 0x01, false, false, true, true},  {0xA7, 0x5F, false, false, true, true},
    {0xC4, 0x5B, true, true, true, true},    {0xC5, 0x0E, true, true, true, true},
    {0xC6, 0x1C, true, true, true, true},    {0xC7, 0x09, false, false, true, false},
    {0xC9, 0x1F, false, false, true, true},  {0xD1, 0x5D, false, false, true, true},
    {0xD6, 0x5C, true, true, true, true},    {0xD8, 0x0B, true, true, true, true},
    {0xDC, 0x5E, true, true, true, true},    {0xDF, 0x1E, false, false, true, false},
    {0xE0, 0x7F, false, false, true, true},  {0xE4, 0x7B, true, true, true, true},
    {0xE5, 0x0F, true, true, true, true},    {0xE6, 0x1D, true, true, true, true},
    {0xE8, 0x04, false, false, true, true},  {0xE9, 0x05, false, false, true, true},
    {0xEC, 0x07, false, false, true, true},  {0xF1, 0x7D, false, false, true, true},
    {0xF2, 0x08, false, false, false, true}, {0xF6, 0x7C, true, true, true, true},
    {0xF8, 0x0C, true, true, true, true},    {0xF9, 0x06, false, false, true, true},
    {0xFC, 0x7E, true, true, true, true},
};

// Table B: ASCII characters some encoders change; -1 unchanged; E as (escaped, code).
struct AsciiRow {
  unsigned char code;
  int d;
  // True when the extended encoder writes ESC (0x1B) before the code in e.
  bool eEscaped;
  int e;
  // The hex digits as the UCP form writes them. Every row has them, so this column needs no
  // "unchanged" value.
  const char* u;
};
// For "[" (0x5B) the default encoder keeps the character, the extended one writes 1B 3C and the
// UCP form writes "28". The TAP encoders do not use this table: there "$" stays 0x24.
const AsciiRow kTableB[] = {
    {0x24, 0x02, false, 0x02, "02"}, {0x40, 0x00, false, 0x00, "00"}, {0x5B, -1, true, 0x3C, "28"},
    {0x5C, -1, true, 0x2F, "2F"},    {0x5D, -1, true, 0x3E, "29"},    {0x5E, -1, true, 0x14, "20"},
    {0x5F, 0x11, false, 0x11, "20"}, {0x60, -1, false, -1, "20"},     {0x7B, -1, true, 0x28, "28"},
    {0x7C, -1, true, 0x40, "2F"},    {0x7D, -1, true, 0x29, "29"},    {0x7E, -1, true, 0x3D, "20"},
};

// Table C: code page 437 letters taken by GSM338Default7BitExt and IA5SweTAP.
const std::map<unsigned char, unsigned char> kTableC = {{0x84, 0x7B}, {0x86, 0x0F}, {0x8E, 0x5B},
                                                        {0x8F, 0x0E}, {0x94, 0x7C}, {0x99, 0x5C}};

// Table D: ANSItoASCII.
const std::map<unsigned char, unsigned char> kTableD = {
    {0xA3, 0x9C}, {0xC4, 0x8E}, {0xC5, 0x8F}, {0xC6, 0x92}, {0xC7, 0x80}, {0xC9, 0x90}, {0xD1, 0xA5}, {0xD6, 0x99},
    {0xD8, 0x4F}, {0xDC, 0x9A}, {0xE0, 0x85}, {0xE4, 0x84}, {0xE5, 0x86}, {0xE6, 0x91}, {0xE8, 0x8A}, {0xE9, 0x82},
    {0xEC, 0x8D}, {0xF1, 0xA4}, {0xF6, 0x94}, {0xF8, 0x6F}, {0xF9, 0x97}, {0xFC, 0x81}};

// T and SweT share the t column of Table A, and SweT adds Table C. Ansi takes its changes from
// Table D alone.
enum class Member { D, E, T, SweT, U, Ansi };

// What the tables say a member writes for one code.
std::string expected(Member m, unsigned char c) {
  // The order of the steps decides: national characters first, then the ASCII changes, then the
  // code page 437 letters, and last the rule for everything left. A row that does not apply to the
  // member falls through to the later steps.
  for (const NationalRow& r : kTableA) {
    if (r.ansi != c) continue;
    const bool mapped = m == Member::D ? r.d : m == Member::E ? r.e : m == Member::U ? r.u : m == Member::Ansi ? false : r.t;
    if (mapped) return m == Member::U ? hex2(r.gsm) : std::string(1, static_cast<char>(r.gsm));
  }
  if (m == Member::D || m == Member::E || m == Member::U) {
    for (const AsciiRow& r : kTableB) {
      if (r.code != c) continue;
      if (m == Member::U) return r.u;
      const int out = m == Member::D ? r.d : r.e;
      // The test is >= 0 because 0x00 is a real result: "@" becomes a string of one zero byte.
      // With -1 the code falls through and, being ASCII, comes back unchanged at the end.
      if (out >= 0) return (m == Member::E && r.eEscaped ? std::string("\x1B") : std::string()) + static_cast<char>(out);
    }
  }
  // The Windows-1252 code is read here as if it were code page 437: 0x94 is a closing quotation
  // mark in the one and ö in the other, so these two members write 0x7C for it.
  if ((m == Member::E || m == Member::SweT) && kTableC.count(c)) return std::string(1, static_cast<char>(kTableC.at(c)));
  if (m == Member::Ansi && kTableD.count(c)) return std::string(1, static_cast<char>(kTableD.at(c)));
  if (m == Member::U) {
    // The gaps in these ranges, 0x24, 0x40, 0x5B to 0x60 and 0x7B to 0x7E, are the codes of Table
    // B and were answered above. Control codes, the blank, 0x7F and unmapped codes from 0x80 up
    // all give "20".
    const bool own = (c >= 0x21 && c <= 0x23) || (c >= 0x25 && c <= 0x3F) || (c >= 0x41 && c <= 0x5A) ||
                     (c >= 0x61 && c <= 0x7A);
    return own ? hex2(c) : "20";
  }
  // Control codes pass unchanged in these members; only codes from 0x80 up that no table maps
  // become a blank.
  return c < 0x80 ? std::string(1, static_cast<char>(c)) : " ";
}

struct EncoderCase {
  const char* name;
  Member member;
  // The pointer type picks the overload without a framing argument for the two TAP encoders, which
  // also have one that takes it.
  std::string (*encode)(std::string_view);
};
const EncoderCase kEncoders[] = {
    {"GSM338Default7Bit", Member::D, GSM338Default7Bit},   {"GSM338Default7BitExt", Member::E, GSM338Default7BitExt},
    {"IA5IntTAP", Member::T, IA5IntTAP},                   {"IA5SweTAP", Member::SweT, IA5SweTAP},
    {"IA5IntUCP", Member::U, IA5IntUCP},                   {"ANSItoASCII", Member::Ansi, ANSItoASCII},
};

TEST(CharTablesTest, EveryEncoderCodeByCode) {
  for (const EncoderCase& enc : kEncoders) {
    SCOPED_TRACE(enc.name);
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c) {
      const auto code = static_cast<unsigned char>(c);
      EXPECT_EQ(enc.encode(ansi(code)), expected(enc.member, code)) << "code " << hex2(code);
    }
  }
}

TEST(CharTablesTest, NationalLettersNeverBecomeTheFramingCodesOfTheirProtocol) {
  using Encode = std::string (*)(std::string_view, PagingFraming);
  struct Case {
    const char* name;
    Encode encode;
    std::string (*plain)(std::string_view);
    PagingFraming framing;
    // The codes that a letter must not turn into under this framing. They differ by protocol: 0x09
    // is listed for TAP but not for ESPA, 0x01 and 0x05 the other way round.
    std::string framingCodes;
    std::string out;  // of kText
  };
  // Each letter tests one code. ß would be 0x1E and becomes "s" in both protocols; Ç would be
  // 0x09, which is "C" in TAP but stays in ESPA; £ would be 0x01, which stays in TAP but is a
  // blank in ESPA.
  const std::string kText = "Störung Straße 5, ÉCOLE, è, ù, Ç, £, é";
  const Case cases[] = {
      {"TAP: EOT, ACK, HT, RS and US go as base letters; SOH and ENQ stay", IA5IntTAP, IA5IntTAP, PagingFraming::Tap,
       bytes({0x02, 0x03, 0x04, 0x06, 0x09, 0x0D, 0x15, 0x17, 0x1A, 0x1B, 0x1E, 0x1F}),
       "St\x7Crung Strase 5, ECOLE, e, u, C, \x01, \x05"},
      {"ESPA: SOH, EOT, ENQ, ACK, RS and US go as base letters or a blank; HT stays", IA5IntTAP, IA5IntTAP,
       PagingFraming::Espa, bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x15, 0x1E, 0x1F}),
       "St\x7Crung Strase 5, ECOLE, e, u, \x09,  , e"},
      {"ESPA Swedish: the same", IA5SweTAP, IA5SweTAP, PagingFraming::Espa,
       bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x15, 0x1E, 0x1F}), "St\x7Crung Strase 5, ECOLE, e, u, \x09,  , e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(kText, c.framing), c.out);
    // The plain encoder shows which code a letter would get, and that decides which rule applies.
    // The loop starts at 0x80, so control codes given as ASCII input are not compared here.
    for (int code = 0x80; code < 0x100; ++code) {
      const std::string in = ansi(static_cast<unsigned char>(code));
      const std::string plain = c.plain(in), out = c.encode(in, c.framing);
      // One byte is enough to look at, as the TAP encoders write a single byte for each of these
      // characters.
      if (c.framingCodes.find(plain[0]) == std::string::npos) {
        EXPECT_EQ(out, plain) << "the other codes stay: " << hex2(static_cast<unsigned char>(code));
      } else {
        ASSERT_EQ(out.size(), 1u);
        // The cast is needed: isalpha is undefined for a negative char, which a byte from 0x80 up
        // can be.
        EXPECT_TRUE(out[0] == ' ' || std::isalpha(static_cast<unsigned char>(out[0]))) << hex2(static_cast<unsigned char>(code));
      }
    }
  }
}

TEST(CharTablesTest, EncoderWalks) {
  struct Case {
    const char* name;
    std::string (*encode)(std::string_view);
    std::string in, out;
  };
  // U+201D is the character of Windows-1252 code 0x94, so it reaches the code page 437 step, which
  // only some encoders have. The literal with the stray byte is split in two because "\xFFb" would
  // be read as one longer hex escape.
  const Case cases[] = {
      {"plain letters stay", GSM338Default7Bit, "abc", "abc"},
      {"plain letters stay in TAP", IA5IntTAP, "abc", "abc"},
      {"UCP writes two digits a character", IA5IntUCP, "abc", "616263"},
      {"UCP keeps two digits below 16", IA5IntUCP, "Øø", "0B0C"},
      {"brackets stay in the default alphabet", GSM338Default7Bit, "[x]", "[x]"},
      {"brackets are escape pairs in the extension", GSM338Default7BitExt, "[x]", bytes({0x1B, 0x3C, 'x', 0x1B, 0x3E})},
      {"the euro sign is a blank", GSM338Default7BitExt, "5€", "5 "},
      {"the euro sign is 20 in UCP", IA5IntUCP, "€", "20"},
      {"a character outside Windows-1252 is a blank", IA5IntTAP, "aΩb", "a b"},
      {"a character outside Windows-1252 is 20 in UCP", IA5IntUCP, "Ω", "20"},
      {"a form feed passes", GSM338Default7BitExt, "\f", "\f"},
      {"code page 437 ö (Windows-1252 94) in Swedish TAP", IA5SweTAP, "\u201D", "\x7C"},
      {"code page 437 ö is a blank in international TAP", IA5IntTAP, "\u201D", " "},
      {"code page 437 ö is a blank in the default alphabet", GSM338Default7Bit, "\u201D", " "},
      {"mixed text", IA5IntTAP, "Störung £5", bytes({'S', 't', 0x7C, 'r', 'u', 'n', 'g', ' ', 0x01, '5'})},
      {"Ø and ø become O and o in code page 437", ANSItoASCII, "Øø", "Oo"},
      {"a stray byte is one blank", GSM338Default7Bit, std::string("a\xFF" "b"), "a b"},
      {"empty", GSM338Default7BitExt, "", ""},
      {"empty in UCP", IA5IntUCP, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(c.in), c.out);
  }
}

TEST(CharTablesTest, LongTextsHaveNoLengthLimit) {
  // The length is above 32767, so a signed 16-bit length or index would not hold it. The UCP form
  // writes two digits for each character, hence 80000.
  const std::string text(40000, 'a');
  EXPECT_EQ(GSM338Default7Bit(text), text);
  EXPECT_EQ(IA5IntUCP(text).size(), 80000u);
  EXPECT_EQ(IA5defIncom(text), text);
}

// Decoder tables: code -> Windows-1252 code.
const std::map<unsigned char, unsigned char> kGsmIncoming = {
    {0x00, 0x40}, {0x02, 0x24}, {0x0B, 0xD8}, {0x0C, 0xF8}, {0x0E, 0xC5}, {0x0F, 0xE5}, {0x11, 0x5F}, {0x1C, 0xC6},
    {0x1D, 0xE6}, {0x5B, 0xC4}, {0x5C, 0xD6}, {0x5E, 0xDC}, {0x60, 0xBF}, {0x7B, 0xE4}, {0x7C, 0xF6}, {0x7E, 0xFC},
    {0x7F, 0xE0}};  // à, the default alphabet's last letter
// This is not the exact reverse of Table A: the TAP encoder writes 0x06 for ù, but on the way back
// 0x06 is a blank, as is 0x0D, because a TAP reply carries them as ACK and CR.
const std::map<unsigned char, unsigned char> kTapIncoming = {
    {0x01, 0xA3}, {0x04, 0xE8}, {0x05, 0xE9}, {0x06, 0x20}, {0x07, 0xEC}, {0x09, 0xC7}, {0x0B, 0xD8},
    {0x0C, 0xF8}, {0x0D, 0x20}, {0x0E, 0xC5}, {0x0F, 0xE5}, {0x1C, 0xC6}, {0x1D, 0xE6}, {0x1E, 0xDF},
    {0x1F, 0xC9}, {0x5B, 0xC4}, {0x5C, 0xD6}, {0x5D, 0xD1}, {0x5E, 0xDC}, {0x5F, 0xA7}, {0x7B, 0xE4},
    {0x7C, 0xF6}, {0x7D, 0xF1}, {0x7E, 0xFC}, {0x7F, 0xE0}};
// Keys and values are digit pairs because this decoder returns hex digits, not characters: "0B"
// becomes "D8". Here "06" does come back as ù ("F9"), unlike in the TAP table.
const std::map<std::string, std::string> kUcpIncoming = {
    {"00", "40"}, {"01", "A3"}, {"02", "24"}, {"04", "E8"}, {"05", "E9"}, {"06", "F9"}, {"07", "EC"},
    {"08", "F2"}, {"0B", "D8"}, {"0C", "F8"}, {"0E", "C5"}, {"0F", "E5"}, {"1C", "C6"}, {"1D", "E6"},
    {"1F", "C9"}, {"5B", "C4"}, {"5C", "D6"}, {"5D", "D1"}, {"5E", "DC"}, {"5F", "A7"}, {"7B", "E4"},
    {"7C", "F6"}, {"7D", "F1"}, {"7E", "FC"}, {"7F", "E0"}};

TEST(CharTablesTest, EveryDecoderCodeByCode) {
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<unsigned char>(c);
    SCOPED_TRACE("code " + hex2(code));
    const std::string in(1, static_cast<char>(code));
    // A lone ESC gives an empty result, which the table cannot express; DecoderWalks covers ESC
    // instead.
    if (code != 0x1B) {
      // The input is one raw byte and the result UTF-8. A code without an entry keeps its
      // Windows-1252 meaning, so 0x41 gives "A" and 0xE4 gives the two bytes of ä.
      EXPECT_EQ(IA5defIncom(in), ansi(kGsmIncoming.count(code) ? kGsmIncoming.at(code) : code));
    }
    EXPECT_EQ(IA5IntTAP_Rev(in), ansi(kTapIncoming.count(code) ? kTapIncoming.at(code) : code));
    const std::string pair = hex2(code);
    // A pair without an entry comes back as it was, "41" as "41". As hex2 writes upper case,
    // lower-case pairs are left to DecoderWalks.
    EXPECT_EQ(IA5IntUCP_Rev(pair), kUcpIncoming.count(pair) ? kUcpIncoming.at(pair) : pair);
  }
}

TEST(CharTablesTest, DecoderWalks) {
  struct Case {
    const char* name;
    std::string (*decode)(std::string_view);
    std::string in, out;
  };
  // After two ESCs the slash still counts as escaped and gives a backslash, while a slash alone
  // would stay. The UCP decoder walks in steps of two digits: "0B4" is the pair "0B", which
  // becomes "D8", and a single "4" that is copied.
  const Case cases[] = {
      {"ESC solidus is a backslash", IA5defIncom, "a\x1B/b", "a\\b"},
      {"ESC before another character is dropped", IA5defIncom, "\x1B<", "<"},
      {"ESC ( gives a parenthesis", IA5defIncom, "\x1B(", "("},
      {"a last ESC is dropped", IA5defIncom, "ab\x1B", "ab"},
      {"two ESCs: the second is the follower and dropped too", IA5defIncom, "\x1B\x1B/", "\\"},
      {"GSM letters to UTF-8", IA5defIncom, bytes({'S', 't', 0x7C, 'r', 0x00}), "Stör@"},
      {"ACK and CR of a TAP reply are blanks", IA5IntTAP_Rev, bytes({'1', '1', '0', 0x06, 0x0D}), "110  "},
      {"08 stays 08 in TAP replies", IA5IntTAP_Rev, bytes({0x08}), bytes({0x08})},
      {"UCP pairs", IA5IntUCP_Rev, "0B41", "D841"},
      {"lower-case pairs are not recognised", IA5IntUCP_Rev, "0b41", "0b41"},
      {"a last single digit stays", IA5IntUCP_Rev, "0B4", "D84"},
      {"empty", IA5IntUCP_Rev, "", ""},
      {"empty text", IA5defIncom, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.in), c.out);
  }
}

}  // namespace
}  // namespace kestrova
