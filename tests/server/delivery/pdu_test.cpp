// SMS-SUBMIT units of both codings: fixed examples digit for digit, and texts that a handset must read
// back (python-gammu decodes them); the length limits; the pieces the reader of received messages uses.
#include "server/delivery/pdu.h"

#include <gtest/gtest.h>

#include "server/delivery/char_tables.h"
#include "support/pdu_decoder.h"

namespace kestrova {
namespace {

TEST(Pdu, UnitsDigitForDigit) {
  struct Case {
    const char* name;
    std::string pdu, expected;
  };
  const Case cases[] = {
      {"7-bit abc to 1234567", CodeMessageToEtsiPduMode("abc", "1234567"), "01000791214365F700000361F118"},
      {"UCS-2 abc to 1234567", CodeMessageToUniCodePduMode("abc", "1234567"), "01000791214365F7000806006100620063"},
      {"an empty text has no user data", CodeMessageToEtsiPduMode("", "1234567"), "01000791214365F7000000"},
      {"an empty number: length 00, type 91", CodeMessageToEtsiPduMode("abc", ""), "0100009100000361F118"},
      {"an even count of digits has no F", CodeMessageToEtsiPduMode("abc", "123456"), "0100069121436500000361F118"},
      {"eight characters fill seven octets", CodeMessageToEtsiPduMode("abcdefgh", "1234567"),
       "01000791214365F7000008" "61F1985C369FD1"},
      {"nine characters take eight octets", CodeMessageToEtsiPduMode("abcdefghi", "1234567"),
       "01000791214365F7000009" "61F1985C369FD169"},
      {"a code above 7F loses its top bit", CodeMessageToEtsiPduMode("\xE4", "1"), "01000191F1000001" "64"},
      {"a leading + is not a digit of the address", CodeMessageToEtsiPduMode("a", "+41791234567"),
       "01000B911497214365F7000001" "61"},
      {"UCS-2 writes a character outside the BMP as a surrogate pair",
       CodeMessageToUniCodePduMode("\xF0\x9F\x98\x80", "1"), "01000191F1000804D83DDE00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.pdu, c.expected);
  }
}

TEST(Pdu, HandsetReadsNumberAndText) {
  const std::string ascii200 = [] {
    std::string t;
    for (int i = 0; i < 200; ++i) t += static_cast<char>('A' + i % 26);
    return t;
  }();
  const std::string greek200 = [] {
    std::string t;
    for (int i = 0; i < 200; ++i) t += "\xCE\xA9";  // Ω
    return t;
  }();
  struct Case {
    const char* name;
    std::string pdu;
    std::string number, coding, text;
  };
  const Case cases[] = {
      {"the example", CodeMessageToEtsiPduMode("abc", "1234567"), "+1234567", "Default_No_Compression", "abc"},
      {"@ is code 00, kept by the length field", CodeMessageToEtsiPduMode(GSM338Default7Bit("@"), "+41791234567"),
       "+41791234567", "Default_No_Compression", "@"},
      {"eight septets ending in @ (seven octets, the last septet zero)",
       CodeMessageToEtsiPduMode(GSM338Default7Bit("link up@"), "41791234567"), "+41791234567",
       "Default_No_Compression", "link up@"},
      {"national letters of the default alphabet",
       CodeMessageToEtsiPduMode(GSM338Default7Bit("$_ÄÖÜäöüÅåÆæØø"), "4670123"), "+4670123", "Default_No_Compression",
       "$_ÄÖÜäöüÅåÆæØø"},
      {"the extended alphabet as escape pairs",
       CodeMessageToEtsiPduMode(GSM338Default7BitExt("a[b]c{d}e~f^g|h\\"), "4670123"), "+4670123",
       "Default_No_Compression", "a[b]c{d}e~f^g|h\\"},
      {"UCS-2 beyond Latin", CodeMessageToUniCodePduMode("Störung Ωδ 漢字 😀", "+4670123"), "+4670123",
       "Unicode_No_Compression", "Störung Ωδ 漢字 😀"},
      {"200 characters are cut to 160 septets", CodeMessageToEtsiPduMode(ascii200, "1234567"), "+1234567",
       "Default_No_Compression", ascii200.substr(0, 160)},
      {"an escape pair that would pass 160 septets is left out",
       CodeMessageToEtsiPduMode(std::string(159, 'x') + GSM338Default7BitExt("["), "1234567"), "+1234567",
       "Default_No_Compression", std::string(159, 'x')},
      {"200 UCS-2 characters are cut to 70", CodeMessageToUniCodePduMode(greek200, "1234567"), "+1234567",
       "Unicode_No_Compression", greek200.substr(0, 140)},
  };
  std::vector<std::string> pdus;
  for (const Case& c : cases) pdus.push_back(c.pdu);
  const std::vector<DecodedPdu> decoded = decodePdus(pdus);
  ASSERT_EQ(decoded.size(), std::size(cases));
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const DecodedPdu& d = decoded[i];
    ASSERT_TRUE(d.ok) << d.error << " for " << cases[i].pdu;
    EXPECT_EQ(d.type, "Submit");
    EXPECT_EQ(d.number, cases[i].number);
    EXPECT_EQ(d.coding, cases[i].coding);
    EXPECT_EQ(d.text, cases[i].text);
  }
}

TEST(Pdu, CutSeptetsNeverEndsInALoneEscape) {
  const std::string esc = "\x1B";
  struct Case {
    const char* name;
    std::string codes;
    std::size_t septets;
    std::string expected;
  };
  const Case cases[] = {
      {"shorter than the limit", "abc", 160, "abc"},
      {"a plain cut", "abcdef", 4, "abcd"},
      {"a pair that fits whole", "ab" + esc + "<", 4, "ab" + esc + "<"},
      {"a pair the cut would split goes", "abc" + esc + "<", 4, "abc"},
      {"an ESC at the very end leads nothing", "ab" + esc, 160, "ab"},
      {"two pairs in a row", esc + "<" + esc + ">", 3, esc + "<"},
      {"nothing", "", 160, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutSeptets(c.codes, c.septets), c.expected);
  }
}

TEST(Pdu, ServiceCentreField) {
  EXPECT_EQ(serviceCentreField("+1234567"), "0591214365F7");
  EXPECT_EQ(serviceCentreField("1234567"), "0591214365F7") << "type 91 also without +";
  EXPECT_EQ(serviceCentreField("+41794999000"), "07911497949900F0");
  EXPECT_EQ(serviceCentreField(""), "0191");
  EXPECT_EQ(serviceCentreField("+"), "0191");
}

TEST(Pdu, ConversionsOfDigits) {
  EXPECT_EQ(HexToBin("A"), "00001010");
  EXPECT_EQ(HexToBin("a3"), "10100011");
  EXPECT_EQ(HexToBin("7F9"), "01111111") << "characters after the second are ignored";
  EXPECT_EQ(HexToBin("G1"), "0001") << "no digits for a character that is no hex digit";
  EXPECT_EQ(BinToDec("101"), 5);
  EXPECT_EQ(BinToDec("11111111"), 255);
  EXPECT_EQ(BinToDec(""), 0);
  EXPECT_EQ(BinToDec("100000000"), std::nullopt);
  EXPECT_EQ(BinToChr("1000001"), 'A');
  EXPECT_EQ(BinToChr("10000011"), 'A') << "only the first seven count";
  EXPECT_EQ(BinToChr("x100001"), '!') << "a character other than 1 counts as 0";
}

TEST(Pdu, DecodingPiecesUndoTheCoders) {
  // Every length from 0 to 160 packs and unpacks to the same codes, 00 (@) and 7F included.
  for (std::size_t n = 0; n <= 160; ++n) {
    std::string codes;
    for (std::size_t i = 0; i < n; ++i) {
      const auto code = static_cast<char>((i * 37) % 128);
      codes += code == '\x1B' ? '\x7F' : code;  // no escape pairs: the coder would keep them whole
    }
    const std::string pdu = CodeMessageToEtsiPduMode(codes, "");
    const auto userData = hexToBytes(pdu.substr(std::string("01000091000000").size()));
    ASSERT_TRUE(userData.has_value());
    EXPECT_EQ(unpackSeptets(*userData, n), codes) << n << " septets";
  }
  const std::string text = "Störung Ωδ 漢字 😀";
  const auto ucs2 = hexToBytes(CodeMessageToUniCodePduMode(text, "").substr(std::string("01000091000800").size()));
  ASSERT_TRUE(ucs2.has_value());
  EXPECT_EQ(ucs2ToText(*ucs2), text);
  EXPECT_EQ(ucs2ToText(std::string("\xD8\x3D\x00\x41", 4)), "\xEF\xBF\xBD" "A") << "an unpaired surrogate";
  EXPECT_EQ(ucs2ToText(std::string("\x00\x41\x00", 3)), "A\xEF\xBF\xBD") << "a last odd byte";
  EXPECT_EQ(semiOctetDigits(*hexToBytes("214365F7"), 7), "1234567");
  EXPECT_EQ(semiOctetDigits(*hexToBytes("2143"), 7), "1234") << "fewer when the bytes run out";
  EXPECT_EQ(hexToBytes("0G"), std::nullopt);
  EXPECT_EQ(hexToBytes("ABC"), std::nullopt);
  EXPECT_EQ(hexToBytes("aBcD"), std::string("\xAB\xCD"));
  EXPECT_EQ(unpackSeptets(*hexToBytes("61F118"), 10), "abc") << "a count past the data stops where it runs out";
}

}  // namespace
}  // namespace kestrova
