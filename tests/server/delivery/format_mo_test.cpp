// FormatMessageMO: what reaches the submission routine for each character set and protocol (line
// breaks, the cut, the prefix, escape pairs at the limit, UCS-2 at 70 characters) and its three trace
// lines.
#include "server/delivery/format_mo.h"

#include <gtest/gtest.h>

#include "modem_fixture.h"
#include "server/delivery/char_tables.h"
#include "server/delivery/pdu.h"

namespace kestrova::testing {
namespace {

// Calls FormatMessageMO with a profile, a message and a fixed receiver number, and hands back the
// text it leaves in the result. Each case starts from a plain profile (text mode, GSM default
// alphabet, 160 characters, no prefix) and names just the settings it changes. The modem fixture
// supplies the trace file that the last test reads.
class FormatMessageMOTest : public ModemTest {
 protected:
  // Filled with designated initializers, so a case must name its settings in the order declared
  // here.
  struct Profile {
    std::string protocol{kProtocolText};
    std::int16_t maxChar{160};
    std::string charSet{kCharSetGsmDefault};
    bool prefix{};
    std::string prefixText{};
  };
  // The result is taken by value as starting content, which lets a test see whether the call left
  // it untouched.
  std::string format(const Profile& p, const std::string& message, std::string result = {}) {
    FormatMessageMO(s, p.protocol, p.maxChar, p.charSet, p.prefix, p.prefixText, "41791234567", message, result);
    return result;
  }
};

const std::string kEsc = "\x1B";

TEST_F(FormatMessageMOTest, ResultByCharacterSetAndProfile) {
  // Longer than the 160 septets of one message, so a missing limit shows.
  const std::string x200(200, 'x');
  struct Case {
    const char* name;
    Profile profile;
    // Where "@" is expected as code 0, the string is built with an explicit length, as a plain
    // literal would end at the zero byte.
    std::string message, expected;
  };
  // An extended character takes two places: 158 letters and "[" make exactly 160 and fit, while
  // 159 and "[" would make 161, so the pair is dropped whole. The prefix counts too: "ALARM: " is
  // 7 characters, leaving 3 of "link down" at MaxChar 10. In the TETRA case with MaxChar 4, the
  // line feed has used one of the four places, which leaves "abc". Beyond the 16-bit range a
  // character becomes a surrogate pair, as in D834DD1E.
  const Case cases[] = {
      {"GSM: CR removed, LF kept", {}, "link\r\ndown", "link\ndown"},
      {"GSM: @ and national letters become their codes", {}, "@ Ä $", std::string("\0 \x5B \x02", 5)},
      {"GSM: >> between two events goes as it stands", {}, "a>>b", "a>>b"},
      {"Ctrl-Z and ESC of the alarm text never end the body early", {.charSet = std::string(kCharSetTetra8859)},
       "a\x1A" "ATD0900;\x1B" "b", "a ATD0900; b"},
      {"... nor in UCS-2 text, which keeps its CRs and goes as hex UTF-16", {.charSet = std::string(kCharSetUniCode)},
       "a\x1A" "AT\r", "0061002000410054000D"},
      {"GSM: cut to MaxChar", {.maxChar = 5}, "link down", "link "},
      {"GSM: 200 characters and MaxChar 160", {}, x200, std::string(160, 'x')},
      {"GSM: never past 160 septets, whatever MaxChar says", {.maxChar = 250}, x200, std::string(160, 'x')},
      {"extended: a pair is two codes", {.charSet = std::string(kCharSetGsmExtended)}, "a[b", "a" + kEsc + "<b"},
      {"extended: a pair at the limit fits whole", {.charSet = std::string(kCharSetGsmExtended)},
       std::string(158, 'x') + "[", std::string(158, 'x') + kEsc + "<"},
      {"extended: a pair the limit would split is left out, no lone ESC",
       {.charSet = std::string(kCharSetGsmExtended)}, std::string(159, 'x') + "[", std::string(159, 'x')},
      {"TETRA 8859-1: CR and LF removed, Latin-1 as bytes", {.charSet = std::string(kCharSetTetra8859)},
       "Störung\r\nB", "St\xF6rungB"},
      {"TETRA PCCP437: code page 437", {.charSet = std::string(kCharSetTetraPccp437)}, "ä\nÄ", "\x84\x8E"},
      {"TETRA: cut after the line feeds are gone", {.maxChar = 4, .charSet = std::string(kCharSetTetra8859)},
       "ab\ncd", "abc"},
      {"UCS-2 in text mode: CR kept, hex UTF-16 high octet first", {.charSet = std::string(kCharSetUniCode)},
       "a\r\nб𝄞", "0061000D000A0431D834DD1E"},
      {"UCS-2 in text mode: the first 70 characters", {.charSet = std::string(kCharSetUniCode)},
       std::string(75, 'a'), [] { std::string h; for (int i = 0; i < 70; ++i) h += "0061"; return h; }()},
      {"UCS-2 in TETRA text: the bytes as before", {.protocol = std::string(kProtocolTetra), .charSet = std::string(kCharSetUniCode)},
       "ab", "ab"},
      {"prefix in front, the whole cut to MaxChar", {.maxChar = 10, .prefix = true, .prefixText = "ALARM: "},
       "link down", "ALARM: lin"},
      {"the prefix is converted like the text", {.prefix = true, .prefixText = "@NOC "}, "x",
       std::string("\0NOC x", 6)},
      {"prefix off: PrefixText unused", {.prefixText = "ALARM: "}, "x", "x"},
      {"an unknown character set sends only the prefix", {.charSet = "EBCDIC", .prefix = true, .prefixText = "P:"},
       "link down", "P:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.profile, c.message), c.expected);
  }
}

// The expected units come from the coding functions themselves, so this test fixes which text and
// number reach them, not the coding.
TEST_F(FormatMessageMOTest, PduProtocolsCodeTheConvertedText) {
  // Omega takes more than one byte in UTF-8 but one unit in UCS-2, so a cut that counted bytes
  // would not give the 70 expected.
  std::string omega80;
  for (int i = 0; i < 80; ++i) omega80 += "Ω";
  std::string omega70;
  for (int i = 0; i < 70; ++i) omega70 += "Ω";
  const std::string number = "41791234567";
  struct Case {
    const char* name;
    Profile profile;
    std::string message, expected;
  };
  // "@" has to be converted before coding, while "link", LF and "down" have the same codes in both
  // alphabets and can be given directly. In UCS-2 the prefix is left out although it is switched
  // on.
  const Case cases[] = {
      {"7-bit unit with the receiver's number", {.protocol = std::string(kProtocolPdu)}, "@ down",
       CodeMessageToEtsiPduMode(GSM338Default7Bit("@ down"), number)},
      {"the SCA protocol codes the same unit", {.protocol = std::string(kProtocolPduSca)}, "link\r\ndown",
       CodeMessageToEtsiPduMode("link\ndown", number)},
      {"UCS-2 at 70 characters and without the prefix",
       {.protocol = std::string(kProtocolPdu), .charSet = std::string(kCharSetUniCode), .prefix = true,
        .prefixText = "ALARM: "},
       omega80, CodeMessageToUniCodePduMode(omega70, number)},
      {"UCS-2 keeps CR and LF", {.protocol = std::string(kProtocolPdu), .charSet = std::string(kCharSetUniCode)},
       "a\r\nb", CodeMessageToUniCodePduMode("a\r\nb", number)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.profile, c.message), c.expected);
  }
  // Two hex digits stand for one octet, so position 24 is the thirteenth octet, the length of the
  // user data: A0 hex is 160. The position depends on the 11 digits of the receiver's number and
  // would move with a longer or shorter one.
  EXPECT_EQ(format({.protocol = std::string(kProtocolPdu)}, std::string(200, 'x')).substr(24, 2), "A0")
      << "160 septets";
  EXPECT_EQ(format({.protocol = "X.400"}, "link down", "untouched"), "untouched") << "an unknown protocol";
}

// The text is cut twice. Without its CR it is first cut to 10, "link", LF, "down" and a blank; the
// prefix "A: " then makes 13, and the second cut leaves "A: link", LF and "do". The coded line
// must hold exactly that text.
TEST_F(FormatMessageMOTest, TraceShowsTheThreeStages) {
  clearTrace();
  (void)format({.protocol = std::string(kProtocolPdu), .maxChar = 10, .prefix = true, .prefixText = "A: "},
               "link\r\ndown now");
  EXPECT_EQ(traceLines(), (std::vector<std::string>{
                              "",
                              "    Original Message:      link<LF>down ",
                              "    Character Conversion:  A: link<LF>do",
                              "    Coded Message to Send: " + CodeMessageToEtsiPduMode("A: link\ndo", "41791234567"),
                          }));

  // The trace of the first call has to be gone, because the check below is that the file does not
  // come back with debugging off.
  clearTrace();
  s.settings.DebugMode = "No Debug";
  (void)format({}, "link down");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Debug" / "Modem_Communication.txt"));
}

}  // namespace
}  // namespace kestrova::testing
