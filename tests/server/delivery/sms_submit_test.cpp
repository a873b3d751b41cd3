// The four submission routines against a scripted GSM or TETRA terminal on a pseudo-terminal, in
// simulated time: the exact bytes each writes to the line, the results, and the terminal's faults
// (an error on a command, a missing prompt, a body refused twice).
#include "server/delivery/sms_submit.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/delivery/format_mo.h"
#include "server/delivery/pdu.h"
#include "terminal_fixture.h"

namespace kestrova::testing {
namespace {

// Runs each submission routine through one common path and compares the bytes on the line, the
// status and the result text. Small factories bind a routine's arguments into a callable of one
// shape, so tables can mix routines that take different parameters. SubmitTest opens the port,
// calls the routine and returns its outcome, while the simulated terminal answers and records
// commands and message bodies. Faulty answers are queued in the terminal before the run and are
// used up one by one.
const std::string kPdu = CodeMessageToEtsiPduMode("abc", "1234567");  // 14 octets
// The 17 comes from the simulated terminal's answer to AT+CSQ, so a successful result also shows
// that the signal was read and passed on.
const std::string kSent = "GSM[SS=17]: Message sent to receiver.";
const std::string kBodyFailed = "MO-SMS[SS=17]: Error when sending message to MS.";

using Routine = std::function<void(Server&, SendStatus&, std::string&)>;

// The arguments are captured by value because the callables are stored in a table and run later,
// when the caller's temporaries are gone.
Routine pdu(std::string charSet, std::string serviceCentre) {
  return [=](Server& s, SendStatus& status, std::string& text) {
    SendMessage_ETSI_PDU(s, charSet, kPdu, serviceCentre, "gsm", status, text);
  };
}
// Here the service centre travels in front of the unit instead of by AT+CSCA, so that command is
// missing from the expected dialogue.
Routine pduSca(std::string serviceCentre) {
  return [=](Server& s, SendStatus& status, std::string& text) {
    SendMessage_ETSI_PDU_SCA(s, kCharSetGsmDefault, kPdu, serviceCentre, "gsm", status, text);
  };
}
Routine text(std::string charSet, std::string number, std::string body = "link down") {
  return [=](Server& s, SendStatus& status, std::string& result) {
    SendMessage_ETSI_TEXT(s, charSet, body, "+1234567", number, "gsm", status, result);
  };
}
Routine tetra(std::string charSet, std::string body = "link down") {
  return [=](Server& s, SendStatus& status, std::string& result) {
    SendMessage_TETRA_SDS4_TEXT(s, charSet, body, "+1234567", "1234", "gsm", status, result);
  };
}

class SubmitTest : public TerminalTest {
 protected:
  struct Outcome {
    std::int16_t status{};
    std::string text;
  };
  Outcome run(const Routine& routine) {
    openPort();
    // The text starts with a marker, so a routine that forgets to set its result shows up in the
    // comparison.
    Outcome o{0, "caller's text"};
    SendStatus status{};
    routine(s, status, o.text);
    // The numeric code is what the tables expect: 1 for a message sent, 3 for one that failed.
    o.status = statusCode(status);
    drain();
    return o;
  }
};

TEST_F(SubmitTest, EachRoutineWritesItsDialogue) {
  const std::string pre = "AT+CMGF=0\rAT+CSCS=\"GSM\"\rAT+CSMS=0\r";
  // Longer than the 140 characters the TETRA routine sends, so that the cut can be seen.
  const std::string body200(200, 'y');
  struct Case {
    const char* name;
    sim::MobileTerminal::Kind kind;
    Routine routine;
    std::string line;
  };
  // AT+CMGS=14 stays the same with a service centre field in front of the unit, as the length
  // leaves that field out. An empty service centre still produces output, either an empty AT+CSCA
  // or the short field. The byte 1A ends the body in each dialogue.
  const Case cases[] = {
      {"PDU mode, service centre by AT+CSCA", sim::MobileTerminal::Kind::Gsm, pdu(std::string(kCharSetGsmDefault), "+1234567"),
       pre + "AT+CSCA=\"+1234567\"\rAT+CSQ\rAT+CMGS=14\r" + kPdu + "\x1A"},
      {"PDU mode, UCS-2 and an empty service centre", sim::MobileTerminal::Kind::Gsm, pdu(std::string(kCharSetUniCode), ""),
       "AT+CMGF=0\rAT+CSCS=\"UCS2\"\rAT+CSMS=0\rAT+CSCA=\"\"\rAT+CSQ\rAT+CMGS=14\r" + kPdu + "\x1A"},
      {"PDU mode, service centre +1234567 in front", sim::MobileTerminal::Kind::Gsm, pduSca("+1234567"),
       pre + "AT+CSQ\rAT+CMGS=14\r0591214365F7" + kPdu + "\x1A"},
      {"PDU mode, the field of an empty service centre", sim::MobileTerminal::Kind::Gsm, pduSca(""),
       pre + "AT+CSQ\rAT+CMGS=14\r0191" + kPdu + "\x1A"},
      {"text mode puts + in front of the number", sim::MobileTerminal::Kind::Gsm,
       text(std::string(kCharSetGsmDefault), "41791234567"),
       "AT+CMGF=1\rAT+CSCS=\"GSM\"\rAT+CSMP=17,167,0,0\rAT+CSQ\rAT+CSCA=\"+1234567\"\rAT+CMGS=\"+41791234567\"\r"
       "link down\x1A"},
      {"text mode keeps a + that is there; UCS2 goes with data coding scheme 8", sim::MobileTerminal::Kind::Gsm,
       text(std::string(kCharSetUniCode), "+4179", "04100432"),
       "AT+CMGF=1\rAT+CSCS=\"UCS2\"\rAT+CSMP=17,167,0,8\rAT+CSQ\rAT+CSCA=\"+1234567\"\rAT+CMGS=\"+4179\"\r"
       "04100432\x1A"},
      {"TETRA: CR LF after AT+CMGS, the text cut at 140", sim::MobileTerminal::Kind::Tetra,
       tetra(std::string(kCharSetTetra8859), body200),
       "AT+CTSDS=12,0\rAT+CMGF=8\rAT+CSCS=\"8859-1\"\rAT+CTSP=1,2\rAT+CSQ\rAT+CMGS=\"1234\"\r\n" +
           std::string(140, 'y') + "\x1A"},
      {"TETRA: a GSM character set gives an empty name", sim::MobileTerminal::Kind::Tetra,
       tetra(std::string(kCharSetGsmDefault)),
       "AT+CTSDS=12,0\rAT+CMGF=8\rAT+CSCS=\"\"\rAT+CTSP=1,2\rAT+CSQ\rAT+CMGS=\"1234\"\r\nlink down\x1A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is set for each case, because a GSM terminal refuses the TETRA commands.
    terminal = sim::MobileTerminal(c.kind);
    peer->clearReceived();
    const Outcome o = run(c.routine);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.text, kSent);
    // Comparing the whole line also catches extra bytes, a wrong order or a changed line ending,
    // such as the CR LF that TETRA has after AT+CMGS.
    EXPECT_EQ(peer->received(), c.line);
    ASSERT_EQ(terminal.messages().size(), 1u);
    EXPECT_TRUE(terminal.messages()[0].taken);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(SubmitTest, TerminalFaults) {
  struct Case {
    const char* name;
    sim::MobileTerminal::Kind kind;
    // Pairs of a command prefix and the reply for its next use. The name "body" stands for the
    // message body, and an empty reply is silence.
    std::vector<std::pair<std::string, std::string>> answers;
    Routine routine;
    std::int16_t status;
    std::string text;
    std::vector<std::string> commands;
    // Bodies that reached the terminal, refused ones included. Zero means the dialogue ended
    // before the text was sent.
    std::size_t bodies;
  };
  const std::string error = "\r\nERROR\r\n";
  const std::vector<std::string> pduCommands = {"AT+CMGF=0", "AT+CSCS=\"GSM\"", "AT+CSMS=0", "AT+CSCA=\"+1234567\"",
                                                "AT+CSQ", "AT+CMGS=14"};
  // Ends before AT+CMGS, which the case adds as often as it expects the prompt to be asked for.
  const std::vector<std::string> tetraCommands = {"AT+CTSDS=12,0", "AT+CMGF=8", "AT+CSCS=\"8859-1\"", "AT+CTSP=1,2",
                                                  "AT+CSQ"};
  // Takes the first list by value, so the shared command lists stay unchanged for the other cases.
  const auto plus = [](std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // Each step gets two attempts, and silence counts like an error. One ERROR on AT+CMGF therefore
  // adds one command and the message still goes out, while two end the dialogue with status 3. A
  // refused body goes back to AT+CMGS for a new prompt, so two refusals show two AT+CMGS and two
  // bodies.
  const Case cases[] = {
      {"ERROR then OK on the first command: the submission goes on", sim::MobileTerminal::Kind::Gsm,
       {{"AT+CMGF", error}}, pdu(std::string(kCharSetGsmDefault), "+1234567"), 1, kSent,
       plus({"AT+CMGF=0"}, pduCommands), 1},
      {"a command refused twice stops the dialogue", sim::MobileTerminal::Kind::Gsm,
       {{"AT+CSCA", error}, {"AT+CSCA", error}}, pdu(std::string(kCharSetGsmDefault), "+1234567"), 3,
       "MO-SMS: Error when sending AT+CSCA=\"+1234567\"<CR> to MS.",
       {"AT+CMGF=0", "AT+CSCS=\"GSM\"", "AT+CSMS=0", "AT+CSCA=\"+1234567\"", "AT+CSCA=\"+1234567\""}, 0},
      {"the character set is named without its quotes", sim::MobileTerminal::Kind::Gsm,
       {{"AT+CSCS", error}, {"AT+CSCS", ""}}, pdu(std::string(kCharSetGsmDefault), "+1234567"), 3,
       "MO-SMS: Error when sending AT+CSCS=GSM<CR> to MS.", {"AT+CMGF=0", "AT+CSCS=\"GSM\"", "AT+CSCS=\"GSM\""}, 0},
      {"no prompt to AT+CMGS in PDU mode", sim::MobileTerminal::Kind::Gsm,
       {{"AT+CMGS", error}, {"AT+CMGS", error}}, pdu(std::string(kCharSetGsmDefault), "+1234567"), 3,
       "MO-SMS: Error when sending AT+CMGS=14<CR> to MS.", plus(pduCommands, {"AT+CMGS=14"}), 0},
      {"a body refused twice, each after a fresh prompt", sim::MobileTerminal::Kind::Gsm,
       {{"body", "\r\n+CMS ERROR: 500\r\n"}, {"body", "\r\n+CMS ERROR: 500\r\n"}},
       pdu(std::string(kCharSetGsmDefault), "+1234567"), 3, kBodyFailed, plus(pduCommands, {"AT+CMGS=14"}), 2},
      {"a body refused once is taken at the second prompt", sim::MobileTerminal::Kind::Gsm,
       {{"body", "\r\n+CMS ERROR: 500\r\n"}}, text(std::string(kCharSetGsmDefault), "4179"), 1, kSent,
       {"AT+CMGF=1", "AT+CSCS=\"GSM\"", "AT+CSMP=17,167,0,0", "AT+CSQ", "AT+CSCA=\"+1234567\"", "AT+CMGS=\"+4179\"",
        "AT+CMGS=\"+4179\""},
       2},
      {"TETRA without the \"> \" prompt fails like the body", sim::MobileTerminal::Kind::Tetra,
       {{"AT+CMGS", error}, {"AT+CMGS", "\r\n>\r\n"}}, tetra(std::string(kCharSetTetra8859)), 3, kBodyFailed,
       plus(tetraCommands, {"AT+CMGS=\"1234\"", "AT+CMGS=\"1234\""}), 0},
      {"a GSM terminal refuses the TETRA commands", sim::MobileTerminal::Kind::Gsm, {},
       tetra(std::string(kCharSetTetra8859)), 3, "MO-SMS: Error when sending AT+CTSDS=12,0<CR> to MS.",
       {"AT+CTSDS=12,0", "AT+CTSDS=12,0"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal = sim::MobileTerminal(c.kind);
    // Two entries with the same prefix answer the first and the second attempt in this order.
    for (const auto& [prefix, reply] : c.answers) terminal.answerNext(prefix, reply);
    peer->clearReceived();
    const Outcome o = run(c.routine);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(terminal.commands(), c.commands);
    EXPECT_EQ(terminal.messages().size(), c.bodies);
  }
}

TEST_F(SubmitTest, SilentStepCostsTwoWaitsAndASignalOfDashes) {
  // Both attempts at AT+CSQ must stay silent. With one entry the second attempt would be answered
  // and the message sent.
  terminal.answerNext("AT+CSQ", "");
  terminal.answerNext("AT+CSQ", "");
  const MonoTime start = clock.monotonic();
  const Outcome o = run(pdu(std::string(kCharSetGsmDefault), "+1234567"));
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.text, "MO-SMS: Error when sending AT+CSQ<CR> to MS.");
  const long ms = msSince(start);
  // Four steps of two short and one long delay, two waits of 4 s, and the port's own delays.
  EXPECT_GE(ms, 4 * 700 + 8000);
  EXPECT_LT(ms, 4 * 700 + 8000 + 3000);

  // A +CSQ answer without a comma: the result shows "--".
  terminal = sim::MobileTerminal();
  terminal.setSignal("99");
  peer->clearReceived();
  const Outcome sent = run(pdu(std::string(kCharSetGsmDefault), "+1234567"));
  // A signal that cannot be read does not hold the message back. Just the figure in the result
  // text changes.
  EXPECT_EQ(sent.status, 1);
  EXPECT_EQ(sent.text, "GSM[SS=--]: Message sent to receiver.");
}

}  // namespace
}  // namespace kestrova::testing
