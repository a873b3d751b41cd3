// The modem layer against a scripted modem on a pseudo-terminal, in simulated time: the port
// operations with their delays and trace lines, and the reply waits as one table of cases.
#include "server/delivery/modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "modem_fixture.h"
#include "support/port_holder.h"
#include "server/delivery/modem_replies.h"

namespace kestrova::testing {
namespace {

using Lines = std::vector<std::string>;

// ---- Port operations ----

TEST_F(ModemTest, DeliveryBracketTracesEachStep) {
  const MonoTime start = clock.monotonic();
  openPort();
  EXPECT_EQ(msSince(start), 700) << "one short delay each, two for the settings and two for closing";
  EXPECT_TRUE(peer->lines().dtr());
  EXPECT_TRUE(peer->lines().rts());
  PortClose(s);
  SetDTR(s, false);
  EXPECT_FALSE(commPortOut(s).PortOpen());
  EXPECT_FALSE(commPortOut(s).DTREnable());
  EXPECT_EQ(traceText(),
            "2024-03-05 14:07:09    Set DTR to True --> OK.\r\n"
            "2024-03-05 14:07:09    Close Port --> OK.\r\n"
            "2024-03-05 14:07:09    PortSettings: 19200,N,8,1 --> OK.\r\n"
            "2024-03-05 14:07:09    Open Port --> OK.\r\n"
            "2024-03-05 14:07:09    Set RTS to True --> OK.\r\n"
            "2024-03-05 14:07:09    Close Port --> OK.\r\n"
            "2024-03-05 14:07:10    Set DTR to False --> OK.\r\n");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ModemTest, OperationsOnEitherStateOfThePort) {
  openPort();
  const auto linesBefore = peer->lines().calls().size();
  clearTrace();
  SetRTS(s, true);  // already on: nothing is switched
  EXPECT_EQ(peer->lines().calls().size(), linesBefore);
  ASSERT_TRUE(PortOpen(s));  // already open
  PortClose(s);
  PortClose(s);  // already closed
  EXPECT_EQ(traceLines(), (Lines{"    Set RTS to True --> OK.", "    Open Port --> OK.", "    Close Port --> OK.",
                                 "    Close Port --> OK."}));
  EXPECT_EQ(commPortOut(s).Handshaking(), HandshakeMode::None);
}

TEST_F(ModemTest, SettingsJoinSpeedAndSettingsWithOneComma) {
  PortSettings(s, "9600", "E,7,1", kModemPort);
  EXPECT_EQ(commPortOut(s).Settings(), "9600,E,7,1");
  EXPECT_EQ(traceLines(), (Lines{"    PortSettings: 9600,E,7,1 --> OK."}));
}

TEST_F(ModemTest, RefusedSettingsKeepThePortClosed) {
  PortSettings(s, "19200", "N,8,1", kModemPort);
  PortSettings(s, "19200", "X,8,1", 5);
  EXPECT_EQ(commPortOut(s).CommPort(), kModemPort) << "the port number after the refused text is not set";
  EXPECT_FALSE(PortOpen(s)) << "never opened with the settings of before";
  EXPECT_FALSE(commPortOut(s).PortOpen());
  PortSettings(s, "19200", "N,8,1", 0);
  EXPECT_FALSE(PortOpen(s)) << "port number 0 is refused as well";
  EXPECT_EQ(traceLines(), (Lines{"    PortSettings: 19200,N,8,1 --> OK.", "    PortSettings: 19200,X,8,1 --> Error.",
                                 "    Open Port --> Error.", "    PortSettings: 19200,N,8,1 --> Error.",
                                 "    Open Port --> Error."}));
  ASSERT_EQ(errors().size(), 2u) << "each refusal reported once, by PortSettings";
  EXPECT_NE(errors()[0].find("(Module: PortSettings)"), std::string::npos) << errors()[0];
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
}

TEST_F(ModemTest, APseudoTerminalWithoutLinesNeedsTheSettingsKey) {
  s.modem.ttyLines = openTtyModemLines;  // real modem-line ioctls, which a pseudo-terminal refuses
  SetDTR(s, true);
  PortSettings(s, "19200", "N,8,1", kModemPort);
  EXPECT_FALSE(PortOpen(s)) << "raising DTR fails";
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: PortOpen)"), std::string::npos);

  s.ini.CommPortsWithoutLines.insert(kModemPort);  // COM3LINES=none
  EXPECT_TRUE(PortOpen(s));
  SetRTS(s, true);
  EXPECT_FALSE(commPortOutHasLines(s));
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(ModemTest, APortThatAnotherProgramHoldsFailsTheDelivery) {
  LockFolder locks;
  const std::string device = peer->slavePath();
  DeviceHolder running;
  std::optional<DeviceHolder> holder;
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* reported;
  } kCases[] = {
      {"a process with the device open (no flock, no lock file)", [&] { holder.emplace(device); },
       "the port is open in process"},
      {"a lock file of a running process", [&] { locks.lock(device, running.pid()); }, "in use by process"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    log.entries.clear();
    clearTrace();
    SendStatus status{};
    std::string statusText;
    bool reached = false;
    onOpenPort(s, "19200", "N,8,1", kModemPort, status, statusText, [&] { reached = true; });
    EXPECT_FALSE(reached);
    EXPECT_EQ(status, SendStatus::Failed);
    EXPECT_EQ(statusText, "COM: Failed to open COM3");
    const auto lines = traceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Open Port --> Error."), lines.end());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(c.reported), std::string::npos) << errors()[0];
    EXPECT_NE(errors()[0].find("(Module: PortOpen)"), std::string::npos) << errors()[0];
    ASSERT_TRUE(peer->pumpAll().ok());
    EXPECT_EQ(peer->received(), "") << "nothing reached the line";
    holder.reset();
    std::filesystem::remove(locks.lockFile(device));
  }
  // Free again: the delivery opens the port, holding the lock file while it works.
  bool lockedDuring = false;
  SendStatus status{};
  std::string statusText;
  onOpenPort(s, "19200", "N,8,1", kModemPort, status, statusText,
             [&] { lockedDuring = std::filesystem::exists(locks.lockFile(device)); });
  EXPECT_TRUE(lockedDuring);
  EXPECT_FALSE(std::filesystem::exists(locks.lockFile(device)));
}

TEST_F(ModemTest, SendATtoModem) {
  openPort();
  peer->send("stale reply\r\n");
  ASSERT_TRUE(peer->pumpAll().ok());
  clearTrace();
  MonoTime start = clock.monotonic();
  SendATtoModem(s, "ATDT123");
  EXPECT_EQ(msSince(start), 200) << "two short delays of Normal";
  EXPECT_EQ(*commPortOut(s).InBufferCount(), 0) << "what came before the command was discarded";
  SendATtoModem(s, "");
  SendATtoModem_Rakel(s, "AT+CTSDS=12,0");
  SendATtoModem_SUB(s, "0011000B91");
  s.modem.CommDelayShort = 20;
  start = clock.monotonic();
  SendATtoModem(s, "AT");
  EXPECT_EQ(msSince(start), 40) << "two short delays of Short";
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(peer->received(), "ATDT123\r\rAT+CTSDS=12,0\r\n0011000B91\x1A" "AT\r");
  EXPECT_EQ(traceLines(), (Lines{"", "    Sending:  ATDT123<CR> --> OK.", "", "    Sending:  <CR> --> OK.", "",
                                 "    Sending:  AT+CTSDS=12,0<CR><LF> --> OK.", "    Sending:  0011000B91<SUB> --> OK.",
                                 "", "    Sending:  AT<CR> --> OK."}));
}

TEST_F(ModemTest, CommandOnAClosedPortIsReported) {
  SendATtoModem(s, "ATZ");
  EXPECT_EQ(traceLines(), (Lines{"", "    Sending:  ATZ<CR> --> Error."}));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: SendATtoModem)"), std::string::npos);
  EXPECT_FALSE(WaitForResponse(s, "OK\r", 5));
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_NE(errors()[1].find("(Module: WaitForResponse)"), std::string::npos);
}

TEST_F(ModemTest, DelaysOfNoClassReturnAtOnce) {
  s.modem.CommDelayShort = 0;
  s.modem.CommDelayLong = 0;
  const MonoTime start = clock.monotonic();
  openPort();
  SendATtoModem(s, "AT");
  waitLong(s, 2);
  EXPECT_EQ(msSince(start), 0);
}

TEST_F(ModemTest, TranslateControlCodes) {
  EXPECT_EQ(TranslateControlCodes(""), "");
  EXPECT_EQ(TranslateControlCodes("AT\r\n"), "AT<CR><LF>");
  EXPECT_EQ(TranslateControlCodes(std::string("\0\x1F\x7F\xC3\xA4", 5)), "<NUL><US>\x7F\xC3\xA4");
}

TEST_F(ModemTest, TraceOnlyInItsModes) {
  for (const char* mode : {"No Debug", "Filter Process", "modem communication"}) {
    s.settings.DebugMode = mode;
    SendATtoModem(s, "AT");
  }
  EXPECT_EQ(traceText(), "");
  s.settings.DebugMode = "Debug All";
  modemTrace(s, {"    one", "", "    two"});
  EXPECT_EQ(traceText(), "2024-03-05 14:07:09    one\r\n\r\n2024-03-05 14:07:09    two\r\n");
}

// ---- Reply waits ----

enum class Wait { Text, SignalStrength, WholeReply, Dial, PagerNum, PagerNumMobile };

class ReplyWaits;

struct WaitCase {
  const char* name;
  Wait wait;
  std::string expected;                            // the text waits' expected text
  int seconds;                                     // time-out or pager delay
  std::vector<std::pair<int, std::string>> reply;  // what the modem writes, ms after the wait began
  std::string result;                              // "found"/"not found", the dial text, "sent"/"failed"
  std::string extra;                               // signal strength or whole reply
  long ms;                                         // simulated duration of the wait (Normal: 100 / 500)
  Lines trace;
  std::string modemGets;                           // what the wait wrote to the modem
  std::function<void(ReplyWaits&)> arrange = {};
};

class ReplyWaits : public ModemTest {
 public:  // what the cases arrange
  using ModemTest::clock;
  using ModemTest::eachSlice;
  using ModemTest::peer;
  using ModemTest::s;

 protected:
  // Runs one case on the open port; the outcome in the case's words.
  std::pair<std::string, std::string> run(const WaitCase& c) {
    for (const auto& [ms, bytes] : c.reply) arriveAfter(ms, bytes);
    std::string extra = "untouched";
    switch (c.wait) {
      case Wait::Text:
        return {WaitForResponse(s, c.expected, c.seconds) ? "found" : "not found", ""};
      case Wait::SignalStrength: {
        const bool found = WaitForResponseSS(s, c.expected, c.seconds, extra);
        return {found ? "found" : "not found", extra};
      }
      case Wait::WholeReply: {
        const bool found = WaitForResponseMGL(s, c.expected, c.seconds, extra);
        return {found ? "found" : "not found", extra};
      }
      case Wait::Dial:
        return {WaitForDialResponse(s, c.seconds), ""};
      case Wait::PagerNum:
      case Wait::PagerNumMobile:
        return {WaitForPagerNumResponse(s, c.seconds, c.wait == Wait::PagerNumMobile) ? "sent" : "failed", ""};
    }
    return {};
  }
};

const std::string kOk = "OK\r";
const std::string kEchoAndOk = "AT\r\r\nOK\r\n";

const WaitCase kWaitCases[] = {
    {"a reply in one piece, the command's echo first", Wait::Text, kOk, 3, {{0, kEchoAndOk}}, "found", "", 200,
     {"    Response: AT<CR><CR><LF>OK<CR><LF>"}, ""},
    {"a reply split over two reads is found once its last part arrived", Wait::Text, kOk, 3,
     {{0, "\r\nO"}, {250, "K\r\n"}}, "found", "", 400, {"    Response: <CR><LF>OK<CR><LF>"}, ""},
    {"a time-out of 0 still polls once and finds what is there", Wait::Text, kOk, 0, {{0, "\r\nOK\r\n"}}, "found", "",
     200, {"    Response: <CR><LF>OK<CR><LF>"}, ""},
    {"a time-out of 0 with nothing there times out after one poll", Wait::Text, kOk, 0, {}, "not found", "", 400,
     {"    Time Out...", "    Response: "}, "\r"},
    {"a negative time-out is one poll too", Wait::Text, kOk, -5, {}, "not found", "", 400,
     {"    Time Out...", "    Response: "}, "\r"},
    {"the expected text in lower case does not match", Wait::Text, kOk, 1, {{0, "\r\nok\r\n"}}, "not found", "", 1300,
     {"    Time Out...", "    Response: <CR><LF>ok<CR><LF>"}, "\r"},
    {"an empty expected text is found at the first character", Wait::Text, "", 3, {{250, "x"}}, "found", "", 400,
     {"    Response: x"}, ""},
    {"a silent modem times out after the whole time-out", Wait::Text, kOk, 2, {}, "not found", "", 2300,
     {"    Time Out...", "    Response: "}, "\r"},
    {"the signal strength of +CSQ", Wait::SignalStrength, kOk, 2, {{0, "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"}},
     "found", "17", 200, {"    Response: AT+CSQ<CR><CR><LF>+CSQ: 17,99<CR><LF><CR><LF>OK<CR><LF>"}, ""},
    {"a reply without a colon has no signal strength", Wait::SignalStrength, kOk, 2, {{0, "\r\nOK\r\n"}}, "found", "--",
     200, {"    Response: <CR><LF>OK<CR><LF>"}, ""},
    {"a comma right after the colon and its blanks", Wait::SignalStrength, kOk, 2, {{0, "+CSQ:  ,99\r\nOK\r\n"}},
     "found", "--", 200, {"    Response: +CSQ:  ,99<CR><LF>OK<CR><LF>"}, ""},
    {"no signal strength when the reply did not come", Wait::SignalStrength, kOk, 0, {{0, "+CSQ: 17,99\r\n"}},
     "not found", "--", 400, {"    Time Out...", "    Response: +CSQ: 17,99<CR><LF>"}, "\r"},
    {"the whole reply when found", Wait::WholeReply, kOk, 2, {{0, "+CMGL: 1\r\nhello\r\n\r\nOK\r\n"}}, "found",
     "+CMGL: 1\r\nhello\r\n\r\nOK\r\n", 200, {"    Response: +CMGL: 1<CR><LF>hello<CR><LF><CR><LF>OK<CR><LF>"}, ""},
    {"nothing of the reply when not found", Wait::WholeReply, kOk, 0, {{0, "+CMGL: 1\r\n"}}, "not found", "", 400,
     {"    Time Out...", "    Response: +CMGL: 1<CR><LF>"}, "\r"},
    {"carrier already on: connected after one poll and two short delays", Wait::Dial, "", 30,
     {{0, "ATDT123\r\r\nCONNECT 9600\r\n"}}, "OK", "", 300, {"    Response: ATDT123<CR><CR><LF>CONNECT 9600<CR><LF>"},
     "", [](ReplyWaits& t) { t.peer->lines().setCarrier(true); }},
    {"NO CARRIER and BUSY together give No Carrier.", Wait::Dial, "", 30, {{0, "\r\nBUSY\r\nNO CARRIER\r\n"}},
     "No Carrier.", "", 1100, {"    Response: <CR><LF>BUSY<CR><LF>NO CARRIER<CR><LF>", "    Sending:  ATH<CR>"},
     "ATH\r"},
    {"NO DIALTONE", Wait::Dial, "", 30, {{250, "\r\nNO DIALTONE\r\n"}}, "No Dialtone.", "", 1300,
     {"    Response: <CR><LF>NO DIALTONE<CR><LF>", "    Sending:  ATH<CR>"}, "ATH\r"},
    {"NO ANSWER", Wait::Dial, "", 30, {{0, "NO ANSWER\r\n"}}, "No Answer.", "", 1100,
     {"    Response: NO ANSWER<CR><LF>", "    Sending:  ATH<CR>"}, "ATH\r"},
    {"BUSY", Wait::Dial, "", 30, {{0, "BUSY\r\n"}}, "Line Busy.", "", 1100,
     {"    Response: BUSY<CR><LF>", "    Sending:  ATH<CR>"}, "ATH\r"},
    {"a silent line times out and hangs up", Wait::Dial, "", 1, {}, "Dial Time Out.", "", 1500,
     {"    Time Out...", "    Response: "}, "ATH\r"},
    {"CONNECT without carrier detect is no connection", Wait::Dial, "", 1, {{0, "\r\nCONNECT 9600\r\n"}},
     "Dial Time Out.", "", 1500, {"    Time Out...", "    Response: <CR><LF>CONNECT 9600<CR><LF>"}, "ATH\r"},
    {"CONNECT on a port with COMnLINES=none is the carrier", Wait::Dial, "", 30, {{0, "\r\nCONNECT 9600\r\n"}}, "OK",
     "", 400, {"    Response: <CR><LF>CONNECT 9600<CR><LF>"}, "",
     [](ReplyWaits& t) { t.s.ini.CommPortsWithoutLines.insert(kModemPort); }},
    {"a pager call that ends in NO CARRIER is still sent, hung up with ATH", Wait::PagerNum, "", 1,
     {{0, "\r\nNO CARRIER\r\n"}}, "sent", "", 2100, {"    Sending:  ATH<CR>"}, "ATH\r"},
    {"a mobile pager call hangs up with AT+CHUP", Wait::PagerNumMobile, "", 1, {}, "sent", "", 2100,
     {"    Sending:  AT+CHUP<CR>"}, "AT+CHUP\r"},
    {"BUSY fails a pager call at once, without hang-up", Wait::PagerNum, "", 20, {{250, "\r\nBUSY\r\n"}}, "failed", "",
     400, {"    Response: <CR><LF>BUSY<CR><LF>"}, ""},
    {"NO DIALTONE fails a pager call", Wait::PagerNumMobile, "", 20, {{0, "NO DIALTONE\r\n"}}, "failed", "", 200,
     {"    Response: NO DIALTONE<CR><LF>"}, ""},
    {"a wall clock set back an hour does not stretch the wait", Wait::Text, kOk, 2, {}, "not found", "", 2300,
     {"    Time Out...", "    Response: "}, "\r",
     [](ReplyWaits& t) {
       t.eachSlice = [&t, done = false]() mutable {
         if (done) return;
         t.clock.setWall(t.clock.now() - std::chrono::hours(1));
         done = true;
       };
     }},
    {"a wait that begins at 23:59:58 ends a few seconds after midnight", Wait::PagerNum, "", 5, {}, "sent", "", 6100,
     {"    Sending:  ATH<CR>"}, "ATH\r", [](ReplyWaits& t) { t.clock.setLocal(2024, 3, 5, 23, 59, 58); }},
};

TEST_F(ReplyWaits, CaseTable) {
  openPort();
  for (const WaitCase& c : kWaitCases) {
    SCOPED_TRACE(c.name);
    clearTrace();
    peer->clearReceived();
    eachSlice = nullptr;
    peer->lines().setCarrier(false);
    s.ini.CommPortsWithoutLines.clear();
    ASSERT_TRUE(commPortOut(s).setInBufferCount(0).ok());
    if (c.arrange) c.arrange(*this);
    const MonoTime start = clock.monotonic();
    const auto [result, extra] = run(c);
    EXPECT_EQ(msSince(start), c.ms);
    EXPECT_EQ(result, c.result);
    if (c.wait == Wait::SignalStrength || c.wait == Wait::WholeReply) {
      EXPECT_EQ(extra, c.extra);
    }
    EXPECT_EQ(traceLines(), c.trace);
    ASSERT_TRUE(peer->pumpAll().ok());
    EXPECT_EQ(peer->received(), c.modemGets);
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(ReplyWaits, ByteExactTraceOfACommandAndItsReply) {
  play(modemScript("modem-signal.txt"));
  openPort();
  clearTrace();
  SendATtoModem(s, "AT+CSQ");
  std::string strength;
  EXPECT_TRUE(WaitForResponseSS(s, "OK\r", 3, strength));
  EXPECT_EQ(strength, "17");
  EXPECT_EQ(traceText(),
            "\r\n"
            "2024-03-05 14:07:09    Sending:  AT+CSQ<CR> --> OK.\r\n"
            "2024-03-05 14:07:10    Response: AT+CSQ<CR><CR><LF>+CSQ: 17,99<CR><LF><CR><LF>OK<CR><LF>\r\n");
}

TEST_F(ReplyWaits, PollsLetTheLoopRunWithDelaysOfNoClass) {
  s.modem.CommDelayShort = 0;
  s.modem.CommDelayLong = 0;
  openPort();
  int slices = 0;
  eachSlice = [&] { ++slices; };
  const MonoTime start = clock.monotonic();
  EXPECT_FALSE(WaitForResponse(s, "OK\r", 1));
  EXPECT_EQ(msSince(start), 1000);
  EXPECT_EQ(slices, 50) << "one 20 ms slice a poll";
}

}  // namespace
}  // namespace kestrova::testing
