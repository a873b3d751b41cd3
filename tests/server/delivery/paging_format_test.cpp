// FormatMessage: the TAP block and the UCP frames against worked examples and sums made here, the
// character set by protocol, the cut and the cleaning of the alarm text, and its trace (the UCP
// authentication code never in clear).
#include "server/delivery/paging_format.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "modem_fixture.h"

namespace kestrova::testing {
namespace {

const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// What the formatter is asked.
struct Ask {
  std::string protocol = "TAP";
  std::int16_t maxChar = 160;
  std::string charSet = "IA5 International";
  bool confirmed = false;
  std::string logonId{}, password{}, number = "123", message{};
};

// The UCP checksum as a receiving centre computes it: the byte sum of TRN .. the "/" after AMsg.
std::string sumMod256(const std::string& body) {
  unsigned total = 0;
  for (const char c : body) total += static_cast<unsigned char>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", total % 256);
  return hex;
}

class PagingFormatTest : public ModemTest {
 protected:
  std::string format(const Ask& a) {
    std::string coded = "untouched";
    EXPECT_TRUE(FormatMessage(s, a.protocol, a.maxChar, a.charSet, a.confirmed, a.logonId, a.password, a.number,
                              a.message, coded));
    return coded;
  }
};

TEST_F(PagingFormatTest, FramesByProtocol) {
  struct Case {
    const char* name;
    Ask ask;
    std::string coded;
  };
  const Case cases[] = {
      {"TAP: the worked example, checksum 17B written 17;", {.message = "ABC"}, kStx + "123\rABC\r" + kEtx + "17;\r"},
      {"TAP with confirmed delivery: the mark before the text's CR, inside the sum",
       {.confirmed = true, .message = "ABC"},
       [] {
         const std::string block = kStx + "123\rABC)#*&(C\r" + kEtx;
         unsigned sum = 0;
         for (const char c : block) sum += static_cast<unsigned char>(c);
         return block + std::string{char('0' + (sum >> 8 & 15)), char('0' + (sum >> 4 & 15)), char('0' + (sum & 15))} +
                "\r";
       }()},
      {"TAP: an empty message field when the character set is unknown",
       {.charSet = "IA5", .message = "ABC"},
       kStx + "123\r\r" + kEtx + "0;5\r"},
      {"UCP-01: the worked example, body sum 1296, checksum 10",
       {.protocol = "UCP-01", .number = "0123", .message = "A"},
       kStx + "01/00028/O/01/0123///3/41/10" + kEtx},
      {"UCP-01 via PAD: the same frame as UCP-01",
       {.protocol = "UCP-01 via PAD", .number = "0123", .message = "A"},
       kStx + "01/00028/O/01/0123///3/41/10" + kEtx},
      {"UCP-30 with confirmation: NRq 1 and five empty fields, LEN 27 + fields",
       {.protocol = "UCP-30", .confirmed = true, .logonId = "ID", .password = "pw", .number = "0123", .message = "A"},
       kStx + "01/00037/O/30/0123/ID/pw/1//////41/" + sumMod256("01/00037/O/30/0123/ID/pw/1//////41/") + kEtx},
      {"UCP-30 without confirmation: NRq 0",
       {.protocol = "UCP-30", .number = "0123", .message = "A"},
       kStx + "01/00033/O/30/0123///0//////41/" + sumMod256("01/00033/O/30/0123///0//////41/") + kEtx},
      {"UCP with Transparent: AMsg carries the plain characters",
       {.protocol = "UCP-01", .charSet = "Transparent", .number = "0123", .message = "Hi"},
       kStx + "01/00028/O/01/0123///3/Hi/" + sumMod256("01/00028/O/01/0123///3/Hi/") + kEtx},
      {"ESPA: the converted text without any framing", {.protocol = "ESPA 4.4.4", .message = "Disk full"}, "Disk full"},
      {"another protocol word: the converted text (none) and CR", {.protocol = "XYZ", .message = "ABC"}, "\r"},
      {"another protocol word with Transparent: the text and CR",
       {.protocol = "XYZ", .charSet = "Transparent", .message = "ABC"},
       "ABC\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.ask), c.coded);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(PagingFormatTest, UcpFrameWhoseSumPassesSixteenBits) {
  // 300 characters "z" become 600 hex digits "7A" (120 a pair): the sum passes 36,000.
  const Ask a{.protocol = "UCP-01", .maxChar = 300, .logonId = "KESTROVA", .password = "pw", .number = "0790000000",
              .message = std::string(400, 'z')};
  const std::string coded = format(a);
  std::string amsg;
  for (int i = 0; i < 300; ++i) amsg += "7A";
  const std::string body = "01/" + std::string("00642") + "/O/01/0790000000/KESTROVA/pw/3/" + amsg + "/";
  ASSERT_EQ(body.size() + 2, 642u);
  EXPECT_EQ(coded, kStx + body + sumMod256(body) + kEtx);
  EXPECT_TRUE(errors().empty());
}

TEST_F(PagingFormatTest, CharacterSetByProtocol) {
  // Ä is at a national position of every IA5 table; „ (Windows-1252 84) is ä of code page 437, which
  // only the Swedish table takes.
  const std::string text = "\xC3\x84\xE2\x80\x9E";
  struct Case {
    const char* protocol;
    const char* charSet;
    std::string converted;
  };
  const Case cases[] = {
      {"TAP", "IA5 International", "\x5B "},  {"TAP", "IA5 Swedish", "\x5B "},
      {"TAP", "ANSI to ASCII", "\x5B "},      {"TAP", "Transparent", "\xC4\x84"},
      {"ESPA 4.4.4", "IA5 International", "\x5B "},
      {"ESPA 4.4.4", "IA5 Swedish", "\x5B\x7B"},
      {"ESPA 4.4.4", "ANSI to ASCII", "\x8E "},
      {"ESPA 4.4.4", "Transparent", "\xC4\x84"},
      {"UCP-01", "IA5 International", "5B20"}, {"UCP-01 via PAD", "IA5 Swedish", "5B20"},
      {"UCP-30", "ANSI to ASCII", "5B20"},     {"UCP-30", "Transparent", "\xC4\x84"},
      {"XYZ", "IA5 International", ""},       {"XYZ", "Transparent", "\xC4\x84"},
      {"TAP", "ia5 international", ""},       {"ESPA 4.4.4", "", ""},
      {"tap", "IA5 International", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " / " + c.charSet);
    EXPECT_EQ(convertCharSet(c.protocol, c.charSet, text), c.converted);
  }
  EXPECT_EQ(format({.protocol = "ESPA 4.4.4", .charSet = "IA5 Swedish", .message = text}), "\x5B\x7B")
      << "the formatter uses the table";
}

TEST_F(PagingFormatTest, TextIsCleanedAndCutBeforeConversion) {
  struct Case {
    const char* name;
    Ask ask;
    std::string converted;  // the text field of the frame
  };
  const Case cases[] = {
      {"CR removed first; the LF counts in the cut", {.protocol = "ESPA 4.4.4", .maxChar = 2, .message = "A\r\nB"},
       "A\n"},
      {"the cut counts characters, not bytes", {.protocol = "ESPA 4.4.4", .maxChar = 2, .message = "\xC3\x84\xC3\x84\xC3\x84"},
       "\x5B\x5B"},
      {"MaxChar 0 leaves nothing", {.protocol = "ESPA 4.4.4", .maxChar = 0, .message = "ABC"}, ""},
      {"the line-break mark is converted like any text", {.protocol = "ESPA 4.4.4", .message = "a>>b"}, "a>>b"},
      {"ESPA: control characters of the text become blanks, LF stays",
       {.protocol = "ESPA 4.4.4", .message = "a\x1E" "b\x1F" "c\x03" "d\te\nf"}, "a b c d e\nf"},
      {"ESPA Transparent: a US in the text cannot open a field",
       {.protocol = "ESPA 4.4.4", .charSet = "Transparent", .message = "1\x1F" "2"}, "1 2"},
      {"ESPA: a national letter at a framing code goes as its base letter", {.protocol = "ESPA 4.4.4", .message = "\xC3\x89\xC3\x9F"},
       "Es"},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.ask), c.converted);
  }
  // TAP: an ETX in a trap text cannot end the block early, nor a letter at a framing code (Ç at HT, è at EOT).
  EXPECT_EQ(format({.charSet = "Transparent", .message = "x\x03y"}).substr(0, 10), kStx + "123\rx y\r" + kEtx);
  EXPECT_EQ(format({.message = "\xC3\x87\xC3\xA8"}).substr(0, 9), kStx + "123\rCe\r" + kEtx);
  // UCP with "Transparent": ETX and STX are blanks (LF stays) and a solidus shifts no field; the frame is whole.
  const std::string body = "01/00033/O/01/0123///3/a   b\nc/";
  EXPECT_EQ(format({.protocol = "UCP-01", .charSet = "Transparent", .number = "0123", .message = "a\x03\x02/b\nc"}),
            kStx + body + sumMod256(body) + kEtx);
}

TEST_F(PagingFormatTest, TraceShowsTheStepsAndHidesTheAuthenticationCode) {
  format({.protocol = "UCP-01", .logonId = "NOC", .password = "Geheim42", .number = "0123", .message = "A\r\nB"});
  const std::string body = "01/00043/O/01/0123/NOC/Geheim42/3/412042/";
  EXPECT_EQ(traceLines(), (std::vector<std::string>{
                              "",
                              "    Original Message:      A<LF>B",
                              "    Character Conversion:  412042",
                              "    Coded Message to Send: <STX>01/00043/O/01/0123/NOC/********/3/412042/" +
                                  sumMod256(body) + "<ETX>"}));
  EXPECT_EQ(traceText().find("Geheim42"), std::string::npos);
}

TEST_F(PagingFormatTest, NoTraceWithoutItsMode) {
  s.settings.DebugMode = "No Debug";
  format({.message = "ABC"});
  EXPECT_EQ(traceText(), "");
}

TEST_F(PagingFormatTest, NegativeMaxCharIsReportedAndNothingIsMade) {
  std::string coded = "before";
  EXPECT_FALSE(FormatMessage(s, "TAP", -1, "IA5 International", false, "", "", "123", "ABC", coded));
  EXPECT_EQ(coded, "before");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: FormatMessage)"), std::string::npos) << errors()[0];
}

TEST_F(PagingFormatTest, Checksums) {
  EXPECT_EQ(tapChecksum(std::string(1, '\xFF') + std::string(15, '\x11')), "1?>") << "0x1FE: nibbles 15 and 14";
  EXPECT_EQ(tapChecksum(std::string(17, '\xF1')), "001") << "only the 12 low bits of 0x1001";
  EXPECT_EQ(ucpChecksum("\x0A"), "0A");
  EXPECT_EQ(ucpChecksum(std::string(300, '\xFF')), sumMod256(std::string(300, '\xFF')));
}

}  // namespace
}  // namespace kestrova::testing
