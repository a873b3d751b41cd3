// A stop request during a delivery on the modem port, each kind against its scripted peer on a
// pseudo-terminal, in simulated time: the wait for the peer ends at once, nothing new goes out on the
// line (only what ends the call or the dialogue), DTR is dropped, and the delivery is logged as cut
// short and kept for the next start.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "server/delivery/delivery.h"
#include "server/delivery/espa.h"
#include "terminal_fixture.h"

namespace kestrova::testing {
namespace {

struct StopCase {
  const char* name;
  std::string type, oper, address;
  std::string script;      // the modem and what stands behind it; empty: the GSM terminal
  std::string stopAfter;   // the stop is requested once the peer has received this
  std::string afterStop;   // what the line carries after the request
  bool withLines{true};    // the port has modem lines (else it hangs up by escape)
  bool carrierAtDial{};    // carrier detect comes on once the dial string is in
  bool stopAtPrompt{};     // the GSM terminal: the stop comes right after its prompt
};

// A failed case names itself.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const std::string kModemUp = "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\nexpect \\r\n";
const std::string kConnect = kModemUp + "reply \\r\\nCONNECT 9600\\r\\n\necho off\n";
const std::string kTapBlock = [] {
  const std::string block = "\x02" "5550001\rDisk full\r\x03";
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  return block + std::string{char('0' + (sum >> 8 & 15)), char('0' + (sum >> 4 & 15)), char('0' + (sum & 15))} + "\r";
}();

const StopCase kStopCases[] = {
    {"DialToAModemThatNeverAnswers", "PagerAlfa", "Swiss Pager", "5550001", kModemUp, "ATDT0800123\r", "ATH\r"},
    {"TapBlockThatTheCentreNeverAcknowledges", "PagerAlfa", "Swiss Pager", "5550001",
     kConnect + "expect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\nreply \\x06\\x1b[p\\r\nexpect \\x03\nexpect \\r\n"
                "expect +++\nreply \\r\\nOK\\r\\n\necho on\nexpect ATH\\r\nreply \\r\\nOK\\r\\n\n",
     kTapBlock, "+++ATH\r", false},
    {"UcpFrameThatTheCentreNeverAnswers", "PhoneDA", "Swiss Ucp", "5550001", kConnect + "expect \\x03\n", "\x03", "",
     true, true},
    {"EspaBlockThatThePagingSystemNeverAcknowledges", "PagerAlfa", "Ward Pager", "5550001",
     "expect \\x04\\x04\\x04\nexpect 1\\x05\nexpect 2\\x05\nreply \\x06\nexpect \\x03\n",
     espaPagingBlock("5550001", "Disk full"), "\x04"},
    {"NumericPagerCallHeldForItsDelay", "PagerNum", "", "5550001", "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\n",
     "ATDT5550001123\r", "ATH\r"},
    {"GsmMessageBodyThatTheTerminalNeverAnswers", "PhoneMO", "gsm", "+41790000001", "", "\x1A", ""},
    {"GsmPromptWhoseBodyIsNotSent", "PhoneMO", "gsm", "+41790000001", "", "", "\x1B", true, false, true},
};

class ModemStopTest : public TerminalTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    makeDatabase();
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"DialPrefix\" = 'ATDT', \"TimeOut\" = 30, \"Retries\" = 1, "
         "\"ModemCommDelays\" = 'Normal', \"ModemInitString\" = 'ATZ'");
    const std::string columns = "(\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", \"ModemSpeed\", "
                                "\"ModemSettings\", \"LogonID\", \"LogonPassword\", \"MaxChar\", \"CharSet\", "
                                "\"WaitAfterConnect\")";
    exec("INSERT INTO \"Settings_Oper_Pager_Alfa\" " + columns +
         " VALUES ('Swiss Pager', 'TAP', '0800123', 'ATZ', '19200', 'N,8,1', '', 'Geheim42', '160', "
         "'IA5 International', '0'), ('Ward Pager', 'ESPA 4.4.4', '', '3', '9600', 'E,7,1', '', '', '40', "
         "'IA5 International', '0')");
    exec("INSERT INTO \"Settings_Oper_Phone_Dialup\" " + columns +
         " VALUES ('Swiss Ucp', 'UCP-01', '0800123', 'ATZ', '19200', 'N,8,1', 'NOC', 'Geheim42', '160', "
         "'IA5 International', '0')");
    exec("UPDATE \"Settings_Oper_Phone_Dialup\" SET \"ConfirmedDelivery\" = 0");
    exec("INSERT INTO \"Settings_Oper_Phone_MO\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
         "\"ModemSpeed\", \"ModemSettings\", \"MaxChar\", \"CharSet\", \"MessagePrefix\", \"PrefixText\") VALUES "
         "('gsm', 'ETSI 07.05-PDU', '+41794999000', 'AT&F', '19200', 'N,8,1', '160', 'GSM 3.38 Default', 0, '')");
    const StopCase& c = GetParam();
    if (!c.withLines) s.ini.CommPortsWithoutLines.insert(kModemPort);
    if (c.script.empty()) {
      if (!c.stopAtPrompt) terminal.answerNext("body", "");  // silence
    } else {
      play(c.script);
    }
    eachSlice = [this, &c] {
      if (c.script.empty()) terminal.serve(*peer);
      const std::string& got = peer->received();
      if (c.carrierAtDial && got.find("ATDT0800123\r") != std::string::npos) peer->lines().setCarrier(true);
      if (stopAt_) return;
      // At the prompt: one slice after the terminal wrote it, so that the delivery has read it.
      const bool due = c.stopAtPrompt ? std::exchange(promptWritten_, !terminal.commands().empty() &&
                                                                         terminal.commands().back().starts_with("AT+CMGS="))
                                      : got.find(c.stopAfter) != std::string::npos;
      if (!due) return;
      loop.requestStop();
      stopAt_ = clock.monotonic();
      receivedAtStop_ = got.size();
    };
  }

  std::optional<MonoTime> stopAt_;
  std::size_t receivedAtStop_{};
  bool promptWritten_{};
};

TEST_P(ModemStopTest, TheWaitEndsTheLineIsEndedAndTheDeliveryKept) {
  const StopCase& c = GetParam();
  Recipient r{.Name = "Night Duty", .Type = c.type, .Addr = c.address, .Oper = c.oper, .Mess = "Disk full",
              .PagerNumCode = "123", .PagerNumDelay = 20};
  bool told = false;
  ASSERT_TRUE(deliver(s, r, [&](Recipient&) { told = true; }));
  EXPECT_FALSE(told) << "a delivery cut short is not told as made";
  ASSERT_TRUE(stopAt_) << "the stop came: " << TranslateControlCodes(peer->received()) << " " << r.SendStatus;
  EXPECT_LT(msSince(*stopAt_), 5000) << "ended within the bound, not at its time-out";
  (void)peer->pumpAll();
  if (c.script.empty()) drain();
  EXPECT_EQ(TranslateControlCodes(peer->received().substr(receivedAtStop_)), TranslateControlCodes(c.afterStop))
      << "only what ends the call or the dialogue goes out after the stop";

  EXPECT_EQ(r.SendStatusInt, SendStatus::NotSent);
  EXPECT_EQ(r.SendStatus, kTextCutShortAtStop);
  ASSERT_EQ(s.delivery.keptAtStop.size(), 1u);
  EXPECT_EQ(s.delivery.keptAtStop[0].Name, "Night Duty");
  EXPECT_EQ(s.delivery.keptAtStop[0].SendStatus, kTextCutShortAtStop);
  EXPECT_FALSE(commPortOut(s).PortOpen());
  EXPECT_FALSE(commPortOut(s).DTREnable());
  if (c.withLines) {
    EXPECT_FALSE(peer->lines().dtr()) << "the line is dropped";
  }
  if (c.script.empty()) {
    EXPECT_EQ(terminal.messages().size(), c.stopAtPrompt ? 0u : 1u);
    EXPECT_EQ(terminal.cancelled(), c.stopAtPrompt ? 1 : 0) << "a prompt left open is given up";
  }
  if (!c.stopAtPrompt) EXPECT_NE(traceText().find("    Stop requested..."), std::string::npos) << traceText();
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModemStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrova::testing
