#include "server/delivery/mail_message.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(MailMessage, AddressesThatCouldBreakAHeaderAreRefused) {
  const struct {
    const char* address;
    bool safe;
  } cases[] = {
      {"duty@noc.example", true},
      {"first.last+tag@sub.noc.example", true},
      {"", false},
      {"no-at-sign", false},
      {"@noc.example", false},
      {"duty@", false},
      {"duty@noc.example\r\nBcc: eve@evil.example", false},
      {"duty@noc.example>, <eve@evil.example", false},
      {"Duty <duty@noc.example>", false},
      {"d\xC3\xBC@noc.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeMailAddress(c.address), c.safe) << c.address;
}

TEST(MailMessage, HeaderTextIsPlainOrEncodedAndNeverBreaksItsLine) {
  EXPECT_EQ(encodeHeaderText("Kestrova Alarm", "ISO-8859-1").value(), "Kestrova Alarm");
  EXPECT_EQ(encodeHeaderText("a\r\nBcc: x", "ISO-8859-1").value(), "a  Bcc: x");
  EXPECT_EQ(encodeHeaderText("nod\xC3\xA9", "ISO-8859-1").value(), "=?ISO-8859-1?B?bm9k6Q==?=");
  EXPECT_EQ(encodeHeaderText("=?x?", "ISO-8859-1").value(), "=?ISO-8859-1?B?PT94Pw==?=")
      << "text that looks like an encoded word is encoded";
  const std::string longText = encodeHeaderText(std::string(100, 'x') + "\xC3\xA9", "ISO-8859-1").value();
  for (std::size_t pos = 0, end; pos < longText.size(); pos = end + 3) {
    end = longText.find("\r\n ", pos);
    if (end == std::string::npos) end = longText.size();
    EXPECT_LE(end - pos, 75u) << longText;
  }
}

TEST(MailMessage, UnknownOrUnsafeCharacterSetIsAnError) {
  EXPECT_FALSE(convertCharset("x", "NO-SUCH-SET").ok());
  EXPECT_FALSE(convertCharset("x", "ISO-8859-1\r\nBcc: x").ok());
  EXPECT_EQ(convertCharset("\xE2\x82\xAC", "ISO-8859-15").value(), "\xA4");
}

TEST(MailMessage, QuotedPrintableKeepsLinesShortAndEncodesWhatMustBe) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain text", "Disk full", "Disk full"},
      {"CR LF, LF and CR all end a line", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd"},
      {"= and 8-bit bytes", "a=b \xE9", "a=3Db =E9"},
      {"a blank at a line end", "a \r\nb", "a=20\r\nb"},
      {"a leading dot", ".\r\n.x", "=2E\r\n=2Ex"},
      {"a long line gets soft breaks", std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedPrintable(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kestrova
