// The scripted GSM/TETRA terminal: its script form, and what it answers in PDU mode, where a body
// that does not match the octet count of AT+CMGS is refused as a real terminal refuses it.
#include "tools/sim/mobile_terminal.h"

#include <gtest/gtest.h>

namespace kestrova::sim {
namespace {

TEST(MobileTerminalTest, ScriptForm) {
  EXPECT_TRUE(isTerminalScript("# a comment\n\nterminal tetra\n"));
  EXPECT_FALSE(isTerminalScript("expect ATZ\\r\n"));
  auto t = parseTerminal("terminal gsm\necho off\ncsq 25,0\nanswer AT+CSCA \\r\\nERROR\\r\\n\n");
  ASSERT_TRUE(t.ok()) << t.error().description;
  EXPECT_EQ(t->take("AT+CSQ\r"), "\r\n+CSQ: 25,0\r\n\r\nOK\r\n");
  // The script names only AT+CSCA, yet its answer is given to the command with an argument. Once
  // it is used up, the terminal's own OK follows.
  EXPECT_EQ(t->take("AT+CSCA=\"+1\"\r"), "\r\nERROR\r\n");
  EXPECT_EQ(t->take("AT+CSCA=\"+1\"\r"), "\r\nOK\r\n") << "a scripted answer is used once";
  EXPECT_TRUE(parseTerminal("terminal gsm\nline burst\nline 115200\n").ok());

  struct Bad {
    const char* text;
    const char* reason;
  };
  // Comment lines count towards the line number, but a script with nothing except comments has no
  // line to blame, so its reason carries none.
  const Bad bad[] = {
      {"echo on\n", "terminal line 1: begin with terminal gsm or terminal tetra"},
      {"terminal gsm\nring 3\n", "terminal line 2: unknown setting \"ring 3\""},
      {"# nothing\n", "terminal: empty script"},
      {"terminal gsm\nline fast\n", "terminal line 2: unknown setting \"line fast\""},
      {"terminal gsm\nline 300\n", "terminal line 2: unknown setting \"line 300\""},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = parseTerminal(b.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description, b.reason);
  }
}

TEST(MobileTerminalTest, PduModeChecksTheOctetCount) {
  MobileTerminal t;
  t.setEcho(false);
  struct Case {
    const char* name;
    std::string cmgs, body, reply;
  };
  // The count is in octets, two hex digits each: 010203 is 3. In 0191010203 the leading 01 says
  // that one octet (91) of service centre follows; neither counts, which leaves 3 again. The cases
  // share one terminal, so the second accepted message gets reference 2.
  const Case cases[] = {
      {"a unit of the given count", "AT+CMGS=3\r", "010203\x1A", "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
      {"a service-centre field in front", "AT+CMGS=3\r", "0191010203\x1A", "\r\n+CMGS: 2\r\n\r\nOK\r\n"},
      {"one octet short", "AT+CMGS=3\r", "0102\x1A", "\r\n+CMS ERROR: 304\r\n"},
      {"text where hex digits belong", "AT+CMGS=3\r", "link d\x1A", "\r\n+CMS ERROR: 304\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.take(c.cmgs), "\r\n> ");
    EXPECT_EQ(t.take(c.body), c.reply);
  }
  // Refused at once, without the "> " prompt, so no body is awaited.
  EXPECT_EQ(t.take("AT+CMGS=\"+4179\"\r"), "\r\n+CMS ERROR: 304\r\n") << "a number in PDU mode";
}

TEST(MobileTerminalTest, TextModeInUcs2ReadsHexUtf16) {
  MobileTerminal t;
  t.setEcho(false);
  EXPECT_EQ(t.take("AT+CMGF=1\rAT+CSCS=\"UCS2\"\r"), "\r\nOK\r\n\r\nOK\r\n");
  struct Case {
    const char* name;
    std::string body, reply, text;
  };
  // Four hex digits make one UTF-16 unit: 0410 and 0432 are the two Cyrillic letters, D834 DD1E
  // together are U+1D11E, and 0020 is the final space.
  const Case cases[] = {
      {"Cyrillic and a surrogate pair", "04100432D834DD1E0020", "\r\n+CMGS: 1\r\n\r\nOK\r\n", "Ав\U0001D11E "},
      {"plain bytes are no UCS2 text", "link down", "\r\n+CMS ERROR: 305\r\n", ""},
      {"a unit cut short", "041", "\r\n+CMS ERROR: 305\r\n", ""},
      {"a lone surrogate", "D834", "\r\n+CMS ERROR: 305\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.take("AT+CMGS=\"+4179\"\r"), "\r\n> ");
    EXPECT_EQ(t.take(c.body + "\x1A"), c.reply);
    // A refused message is recorded too, with empty text; otherwise back() would still show the
    // first case's text.
    EXPECT_EQ(t.messages().back().text, c.text);
  }
  // One call carries two commands and the body, and the answers come back joined in that order.
  // The reference is 2 because the three refused messages took no number.
  EXPECT_EQ(t.take("AT+CSCS=\"GSM\"\rAT+CMGS=\"+4179\"\rlink down\x1A"), "\r\nOK\r\n\r\n> \r\n+CMGS: 2\r\n\r\nOK\r\n");
  EXPECT_EQ(t.messages().back().text, "link down");
}

}  // namespace
}  // namespace kestrova::sim
