// The UCP senders against a scripted service centre (and X.28 PAD) on a pseudo-terminal, in simulated
// time: operation 01 with the centre's answers in their shapes and its time-out, the PAD's logon
// dialogue, operation 30 with its delivery texts, notification and acknowledgement, the traces (the
// authentication code only as asterisks), and every frame written read back by tshark's UCP dissector.
#include "server/delivery/ucp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "modem_fixture.h"
#include "server/delivery/paging_format.h"
#include "support/ucp_dissector.h"
#include "tools/sim/ucp_frame.h"

namespace kestrova::testing {
namespace {

using Lines = std::vector<std::string>;
using sim::ucpFrame;
using sim::ucpHex;
using Sender = void (*)(Server&, std::string_view, std::string_view, SendStatus&, std::string&);

// The first argument is the TRN and the second the fields after LEN. Counted from STX as 1, the A
// lands at position 16, where the senders look for the verdict.
const std::string kAccepted01 = ucpFrame("01", "R/01/A//5550001:141226093000/");
const std::string kAccepted30 = ucpFrame("01", "R/30/A//5550001:141226093000/");

// The N stands at position 16 and the two digits of the code at 18 and 19. The centre's own words,
// "Fault 06" for code 06, differ on purpose from the result texts, so a test can tell that the
// text comes from the sender's table.
std::string negative(const std::string& ot, const std::string& code) {
  return ucpFrame("01", "R/" + ot + "/N/" + code + "/Fault " + code + "/");
}
// Here the centre is the one that asks: the frame is an operation 01 of type O with its own TRN,
// which the acknowledgement has to repeat.
std::string notification(const std::string& trn, const std::string& hexText) {
  return ucpFrame(trn, "O/01/5550001/CENTRE//3/" + hexText + "/");
}

class UcpTest : public ModemTest {
 protected:
  // The three frames are made before the trace is cleared, so a test's trace holds only what the
  // sender itself writes. The two frames of operation 30 are the same message with and without a
  // request for confirmation.
  void SetUp() override {
    ModemTest::SetUp();
    openPort();
    frame01 = format("UCP-01", false);
    frame30Conf = format("UCP-30", true);
    frame30NoConf = format("UCP-30", false);
    clearTrace();
    // What the centre received, with the time of each read in simulated milliseconds since the start,
    // and each activity text as it was set.
    eachSlice = [this] {
      // Each slice with new bytes adds one entry that holds just those bytes. A sequence that is
      // split over two slices is therefore in neither entry as a whole.
      if (peer->received().size() > seen_) {
        arrivals.emplace_back(msSince(start_), peer->received().substr(seen_));
        seen_ = peer->received().size();
      }
      // Only a change is recorded; the same text set twice in a row gives one entry, with the time
      // of the first.
      if (activities.empty() || activities.back().second != s.cycle.ActivityText)
        activities.emplace_back(msSince(start_), s.cycle.ActivityText);
      // Zero means that the peer is not released by time. Otherwise a held peer starts to read
      // again in the first slice at or after this moment.
      if (releasePeerAt > 0 && msSince(start_) >= releasePeerAt) holdPeer = false;
    };
  }

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. If the
  // formatting fails, the test is marked as failed and goes on with whatever is in the string.
  std::string format(const std::string& protocol, bool confirmed, const std::string& logonId = "NOC",
                     const std::string& password = "Geheim42", const std::string& text = "Disk full",
                     std::int16_t maxChar = 160) {
    std::string coded;
    EXPECT_TRUE(FormatMessage(s, protocol, maxChar, "IA5 International", confirmed, logonId, password, "5550001", text, coded));
    return coded;
  }

  struct Outcome {
    std::int16_t status{};
    std::string text;
    long elapsedMs{};
  };
  // The received bytes and seen_ must be reset together: with an old seen_ of 100, the first 100
  // bytes of the new call would not be recorded. The clock starts last, so the preparation does
  // not count. A held peer is not pumped at the end, since the test wants to see what is still
  // queued in the port. The last call of eachSlice records bytes that arrived after the final
  // slice.
  Outcome send(Sender sender, const std::string& frame) {
    Outcome o{0, "caller's text"};
    peer->clearReceived();
    arrivals.clear();
    activities.clear();
    seen_ = 0;
    start_ = clock.monotonic();
    SendStatus status{};
    sender(s, frame, "Swiss Centre", status, o.text);
    o.status = statusCode(status);
    o.elapsedMs = msSince(start_);
    if (!holdPeer) (void)peer->pumpAll();
    eachSlice();
    return o;
  }
  // When `bytes` first arrived at the centre (in one read), or -1.
  long arrivedAt(const std::string& bytes) const {
    // The result of -1 passes any upper limit, so a test that checks only an upper limit must also
    // make sure that the bytes arrived.
    for (const auto& [ms, got] : arrivals)
      if (got.find(bytes) != std::string::npos) return ms;
    return -1;
  }
  // The centre answers the next frame (its ETX) with these writes.
  void centreAnswers(std::vector<std::string> chunks) { peer->expect("\x03", std::move(chunks)); }

  std::string frame01, frame30Conf, frame30NoConf;
  std::vector<std::pair<long, std::string>> arrivals;
  std::vector<std::pair<long, std::string>> activities;
  long releasePeerAt{};

 private:
  MonoTime start_ = clock.monotonic();
  std::size_t seen_{};
};

// ---- Operation 01 ----

TEST_F(UcpTest, Operation01AnswersOfTheCentre) {
  struct Case {
    std::string name;
    std::string before;               // left in the port before the call (modem messages)
    std::vector<std::string> chunks;  // the centre's writes after the frame
    bool spaced;                      // each write 300 ms after the one before, so each is a read of its own
    std::int16_t status;
    std::string text;
  };
  // The short response has 15 characters with STX and ETX, so there is no position 16 to read and
  // the brackets stay empty. In the case with code 24, modem messages stand before the STX and
  // behind the ETX, and the expected text holds the frame alone.
  std::vector<Case> cases = {
      {"positive response", "", {kAccepted01}, false, 1, "SWISS CENTRE: Message sent to receiver."},
      {"a response in three pieces, the ETX in the last",
       "",
       {kAccepted01.substr(0, 7), kAccepted01.substr(7, 10), kAccepted01.substr(17)},
       true,
       1,
       "SWISS CENTRE: Message sent to receiver."},
      {"code 24 is outside the table: the shown response, without the text before STX and after ETX",
       "\r\nCONNECT 9600\r\n",
       {"\r\n" + negative("01", "24") + "\r\nNO CARRIER\r\n"},
       false,
       3,
       "SWISS CENTRE: Error[24] " + TranslateControlCodes(negative("01", "24"))},
      {"a response shorter than 16 characters has no code",
       "",
       {"\x02" "01/00011/R/01\x03"},
       false,
       3,
       "SWISS CENTRE: Error[] <STX>01/00011/R/01<ETX>"},
      {"position 16 neither A nor N counts as negative",
       "",
       {ucpFrame("01", "R/01/X/06//")},
       false,
       3,
       "SWISS CENTRE: Error[06] Receiver number invalid."},
  };
  const std::pair<std::string, std::string> codes[] = {
      {"01", "Checksum error."},        {"02", "Syntax error."},        {"03", "Operation not supported by system."},
      {"04", "Operation not allowed."}, {"05", "Call barring active."}, {"06", "Receiver number invalid."},
      {"07", "Authentication failure."},
  };
  // Adds one case for each code of the table, for example "Error[06] Receiver number invalid." for
  // code 06. The centre's own "Fault 06" must not appear in it.
  for (const auto& [code, text] : codes)
    cases.push_back({"negative with code " + code, "", {negative("01", code)}, false, 3, "SWISS CENTRE: Error[" + code + "] " + text});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is emptied first, so that what lies in it at the start of the call is exactly the
    // text of this case.
    ASSERT_TRUE(commPortOut(s).setInBufferCount(0).ok());
    if (!c.before.empty()) {
      peer->send(c.before);
      ASSERT_TRUE(peer->pumpAll().ok());
      // The wait gives the port time to take in the bytes. Without it they might arrive during the
      // call and would no longer count as text left from before.
      WaitMs(loop, 20);
    }
    if (c.spaced) {
      // Three pieces come 300, 600 and 900 ms from now, by the clock and not as an answer to the
      // frame. The sender must keep the first two until the ETX arrives with the third.
      for (std::size_t i = 0; i < c.chunks.size(); ++i) arriveAfter(300 * static_cast<int>(i + 1), c.chunks[i]);
    } else {
      centreAnswers(c.chunks);
    }
    const Outcome o = send(SendMessage_UCP_01, frame01);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(peer->received(), frame01) << "the frame once, nothing added";
    // Far below the 15 s of the time-out, so the result must come from the response.
    EXPECT_LT(o.elapsedMs, 2000);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(UcpTest, Operation01TraceShowsTheFrameWithoutTheAuthenticationCode) {
  centreAnswers({kAccepted01});
  send(SendMessage_UCP_01, frame01);
  // The mask is built by hand here and not with ucpTracedFrame, so the test does not lean on the
  // function the sender may use. The position is searched in a second, equal translation, because
  // replace changes the first one.
  const std::string masked = TranslateControlCodes(frame01).replace(TranslateControlCodes(frame01).find("Geheim42"), 8, "********");
  EXPECT_EQ(traceLines(), (Lines{"    Sending:  " + masked, "    Response: " + TranslateControlCodes(kAccepted01)}));
  EXPECT_NE(masked.find("/NOC/********/3/"), std::string::npos) << masked;
  EXPECT_EQ(traceText().find("Geheim42"), std::string::npos);

  // With this mode the trace stays empty, while the message is sent and judged as before.
  s.settings.DebugMode = "No Debug";
  clearTrace();
  centreAnswers({kAccepted01});
  EXPECT_EQ(send(SendMessage_UCP_01, frame01).status, 1);
  EXPECT_EQ(traceText(), "");
}

// Nothing answers the frame. The upper limit allows one more short delay, since the sender notices
// the end of its time only when it polls.
TEST_F(UcpTest, Operation01TimesOutAfter15To16Seconds) {
  const Outcome o = send(SendMessage_UCP_01, frame01);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.text, "SWISS CENTRE: Response Time Out.");
  EXPECT_GE(o.elapsedMs, 15000);
  EXPECT_LE(o.elapsedMs, 16000 + s.modem.CommDelayShort);
  const Lines lines = traceLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "    Response Time Out.");
}

// The ETX ends the reading, but without an STX there is no frame to judge, and each sender reports
// this under its own name. In the last case the response is good and the fault lies in the
// notification, so the status must be 3 even though the centre had accepted the message.
TEST_F(UcpTest, EtxWithoutStxIsAnErrorOfTheSender) {
  struct Case {
    Sender sender;
    std::string name;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {SendMessage_UCP_01, "SendMessage_UCP_01", {"ERROR\x03"}},
      {SendMessage_UCP_30_NoConf, "SendMessage_UCP_30_NoConf", {"ERROR\x03"}},
      {SendMessage_UCP_30_Conf, "SendMessage_UCP_30_Conf", {"ERROR\x03"}},
      {SendMessage_UCP_30_Conf, "SendMessage_UCP_30_Conf", {kAccepted30, "\r\nERROR\x03"}},  // in the notification
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.chunks.size()));
    // Each case expects exactly one error, so the entries of the case before must go.
    log.entries.clear();
    centreAnswers(c.chunks);
    // The unconfirmed sender is given the confirmed frame too. That makes no difference here, as
    // the scripted centre waits only for an ETX.
    const Outcome o = send(c.sender, c.sender == SendMessage_UCP_01 ? frame01 : frame30Conf);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.text, "ERROR: Module " + c.name + ".");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(" (Module: " + c.name + ")"), std::string::npos) << errors()[0];
  }
  // Looks at the last case alone, because each send starts with an empty record.
  EXPECT_EQ(peer->received(), frame30Conf) << "no acknowledgement of a notification without STX";
}

// SetUp has opened the port, so it is closed here to make the sender fail at its work. The text
// names the PAD sender and not the plain one for operation 01.
TEST_F(UcpTest, PortFailureIsAnErrorOfTheSender) {
  PortClose(s);
  const Outcome o = send(SendMessage_UCP_01_PAD, frame01);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.text, "ERROR: Module SendMessage_UCP_01_PAD.");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: SendMessage_UCP_01_PAD)"), std::string::npos) << errors()[0];
}

// Calls the masking directly, without a port. A slash in the logon identity makes the border
// between identity and password unclear, so the mask then covers more: for "N/OC" and "Geheim42"
// it hides "OC/Geheim42", 2 + 1 + 8 = 11 asterisks. A password that contains "/0//////" must not
// end the mask early: all 10 characters are hidden. "Gé" gives two asterisks, although the é takes
// two bytes in UTF-8.
TEST_F(UcpTest, TracedFrameNeverShowsThePassword) {
  struct Case {
    const char* name;
    std::string protocol;
    bool confirmed;
    std::string logonId, password;
    std::string shown;  // the fields from the sixth "/" to the first hex digit of the text
  };
  const Case cases[] = {
      {"operation 01", "UCP-01", false, "NOC", "Geheim42", "NOC/********/3/"},
      {"operation 30 confirmed", "UCP-30", true, "NOC", "Geheim42", "NOC/********/1//////"},
      {"operation 30 unconfirmed", "UCP-30", false, "NOC", "Geheim42", "NOC/********/0//////"},
      {"a password with a slash", "UCP-01", false, "NOC", "Ge/heim", "NOC/*******/3/"},
      {"a password with the end of the field in it", "UCP-30", false, "NOC", "a/0//////b", "NOC/**********/0//////"},
      {"a logon identity with a slash widens the mask", "UCP-01", false, "N/OC", "Geheim42", "N/***********/3/"},
      {"one asterisk per character", "UCP-01", false, "NOC", "Gé", "NOC/**/3/"},
      {"an empty password", "UCP-01", false, "NOC", "", "NOC//3/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = format(c.protocol, c.confirmed, c.logonId, c.password);
    const std::string traced = ucpTracedFrame(frame);
    EXPECT_NE(traced.find("/5550001/" + c.shown + ucpHex("Disk full") + "/"), std::string::npos) << traced;
    // An empty string is found at position 0 in any text, so the check would fail for the case
    // without a password.
    if (!c.password.empty()) {
      EXPECT_EQ(traced.find(c.password), std::string::npos);
    }
  }
}

// ---- Through an X.28 PAD ----

TEST_F(UcpTest, PadPromptAtTheFirstRead) {
  play(modemScript("ucp-pad.txt"));
  const Outcome o = send(SendMessage_UCP_01_PAD, frame01);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.text, "SWISS CENTRE: Message sent to receiver.");
  EXPECT_EQ(peer->received(), "...\rACCESS MINICALLUCP\r" + frame01);
  // The prompt ends the wait at the first poll: "..." follows after two long delays.
  EXPECT_LE(arrivedAt("...\r"), 100 + 1000 + 200);
  // The second prompt is there at the first poll as well, so about one poll and one long delay of
  // 500 ms lie between the two commands; 200 ms are left as a margin.
  EXPECT_LE(arrivedAt("ACCESS") - arrivedAt("...\r"), 100 + 500 + 200);
  EXPECT_GE(arrivedAt("\x02") - arrivedAt("ACCESS"), 1500) << "three long delays after the PAD command";
  ASSERT_GE(activities.size(), 2u);
  // Only the last two entries are checked, as the record may begin with a text from before the
  // logon.
  EXPECT_EQ(activities[activities.size() - 2].second, "Logon PAD in progress...");
  EXPECT_EQ(activities.back().second, "Sending message...");
  const std::string masked = TranslateControlCodes(ucpTracedFrame(frame01));
  EXPECT_EQ(traceLines(), (Lines{"    Response: *",
                                 "",
                                 "    Sending:  ...<CR>",
                                 "    Response: <CR><LF>*",
                                 "",
                                 "    Sending:  ACCESS MINICALLUCP<CR>",
                                 "    Sending:  " + masked,
                                 "    Response: " + TranslateControlCodes(kAccepted01)}));
  EXPECT_TRUE(errors().empty());
}

// A missing prompt is no failure: the sender goes on after its wait, and the message can still
// succeed. The centre's answer hangs on the ETX, which only the frame contains, so the dialogue
// with the PAD cannot set it off.
TEST_F(UcpTest, SilentPadIsPassedAfter10And5Seconds) {
  centreAnswers({kAccepted01});
  const Outcome o = send(SendMessage_UCP_01_PAD, frame01);
  EXPECT_EQ(o.status, 1);
  const long wake = arrivedAt("...\r"), access = arrivedAt("ACCESS MINICALLUCP\r");
  // The wait of 10 s and two long delays of 500 ms give 11 s. The 300 ms in the upper limit leave
  // room for polls and slices.
  EXPECT_GE(wake, 10000 + 1000) << "10 s for the prompt, then two long delays";
  EXPECT_LE(wake, 10000 + 1000 + 300);
  EXPECT_GE(access - wake, 5000 + 500) << "5 s for the prompt, then one long delay";
  EXPECT_LE(access - wake, 5000 + 500 + 300);
  const Lines lines = traceLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "    Response: "), 2) << "two empty prompt waits";
}

// Each of the three decoys carries another negative code: 07 before the call, 02 after "..." and
// 06 after the access command. If one of them were read as the response, the status would be 3 and
// the code would show which one it was. The second has no ETX, so it would swallow what follows up
// to the next one. The sender has to drop the port's input before the frame goes out.
TEST_F(UcpTest, AnswersOfThePadNeverReachTheResponse) {
  // Before the call, after "...", and to the PAD command the PAD writes what would read as a frame.
  peer->send("\x02" "01/00022/R/01/N/07//00\x03");
  ASSERT_TRUE(peer->pumpAll().ok());
  // The first decoy must already lie in the port when the call begins; the prompt is sent after
  // it.
  WaitMs(loop, 20);
  peer->send("*");
  peer->expect("...\r", {"\r\n*", "\x02" "01/00022/R/01/N/02//00"});
  peer->expect("ACCESS MINICALLUCP\r", {"\r\nCOM " + negative("01", "06") + "\r\n"});
  centreAnswers({kAccepted01});
  const Outcome o = send(SendMessage_UCP_01_PAD, frame01);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.text, "SWISS CENTRE: Message sent to receiver.");
  const Lines lines = traceLines();
  ASSERT_GE(lines.size(), 2u);
  // The trace, too, shows the centre's answer alone, with none of the PAD's text in front.
  EXPECT_EQ(lines.back(), "    Response: " + TranslateControlCodes(kAccepted01));
}

TEST_F(UcpTest, FrameStillQueuedAfter3SecondsDoesNotHoldTheCall) {
  // A frame larger than the pseudo-terminal takes, on a line that reads nothing for a minute.
  const std::string big = format("UCP-01 via PAD", false, "NOC", "Geheim42", std::string(16000, 'x'), 16000);
  ASSERT_GT(big.size(), 32000u);
  holdPeer = true;
  // The release lies beyond the waits of the call, so the peer reads nothing while the sender runs
  // and the queue is still there to be checked afterwards.
  releasePeerAt = 60000;
  const Outcome o = send(SendMessage_UCP_01_PAD, big);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.text, "SWISS CENTRE: Response Time Out.");
  auto queued = commPortOut(s).OutBufferCount();
  ASSERT_TRUE(queued.ok());
  EXPECT_GT(*queued, 0) << "the frame was still leaving the port";
  // The waits for the two prompts come first and also run out, so the time is measured from the
  // moment the activity text changes and not from the start of the call.
  long sending = -1;
  for (const auto& [ms, text] : activities)
    if (text == "Sending message...") sending = ms;
  ASSERT_GE(sending, 0);
  // One long delay, the 3 s of the transmit buffer, then the 15 s of the response.
  EXPECT_GE(o.elapsedMs - sending, 500 + 3000 + 15000);
  EXPECT_LE(o.elapsedMs - sending, 500 + 3000 + 15000 + 400);
  // Lets the peer read again and takes the rest of the frame off the line before the fixture is
  // torn down.
  holdPeer = false;
  (void)peer->pumpAll();
}

// ---- Operation 30 ----

TEST_F(UcpTest, Operation30DeliveryTextsInTheirOrder) {
  struct Case {
    std::string name;
    Sender sender;
    std::string response;
    std::int16_t status;
    std::string text;
  };
  const std::string attempted = ucpFrame("01", "R/30/A//ATTEMPTED DELIVERED/");
  const std::string notDelivered = ucpFrame("01", "R/30/A//NOT DELIVERED REASON: 12/");
  const std::string notAttempted = ucpFrame("01", "R/30/A//NOT_ATTEMPTED REASON: 03/");
  // "NOT_ATTEMPTED" stands first in the response, yet the result is expected from "ATTEMPTED
  // DELIVERED". The order of the table decides, not the position in the text.
  const std::string both = ucpFrame("01", "R/30/A//NOT_ATTEMPTED REASON: 03 ATTEMPTED DELIVERED/");
  const std::string noContact = "SWISS CENTRE: No contact with receiver. New attempts will be done by Service Center.";
  const Case cases[] = {
      {"unconfirmed: attempted", SendMessage_UCP_30_NoConf, attempted, 1, "SWISS CENTRE: Message delivered to receiver."},
      {"unconfirmed: not delivered", SendMessage_UCP_30_NoConf, notDelivered, 2, noContact},
      {"unconfirmed: not attempted", SendMessage_UCP_30_NoConf, notAttempted, 3,
       "SWISS CENTRE: Message can not be delivered by Service Center."},
      {"unconfirmed: the first text of the table wins", SendMessage_UCP_30_NoConf, both, 1,
       "SWISS CENTRE: Message delivered to receiver."},
      {"unconfirmed: no delivery text gives 2 and the response", SendMessage_UCP_30_NoConf, kAccepted30, 2,
       "SWISS CENTRE: " + TranslateControlCodes(kAccepted30)},
      {"unconfirmed: negative", SendMessage_UCP_30_NoConf, negative("30", "06"), 3,
       "SWISS CENTRE: Error[06] Receiver number invalid."},
      {"confirmed: a delivery text ends the call", SendMessage_UCP_30_Conf, notDelivered, 2, noContact},
      {"confirmed: attempted", SendMessage_UCP_30_Conf, attempted, 1, "SWISS CENTRE: Message delivered to receiver."},
      {"confirmed: negative", SendMessage_UCP_30_Conf, negative("30", "07"), 3,
       "SWISS CENTRE: Error[07] Authentication failure."},
      {"confirmed: negative code outside the table", SendMessage_UCP_30_Conf, negative("30", "24"), 3,
       "SWISS CENTRE: Error[24] " + TranslateControlCodes(negative("30", "24"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    centreAnswers({c.response});
    const std::string& frame = c.sender == SendMessage_UCP_30_Conf ? frame30Conf : frame30NoConf;
    const Outcome o = send(c.sender, frame);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(peer->received(), frame) << "the frame once, nothing after it";
    EXPECT_LT(o.elapsedMs, 2000) << "no notification wait";
  }
  // The digit behind the password is the request for a notification, 1 or 0. This makes sure that
  // the two senders were really given different frames.
  EXPECT_NE(frame30Conf.find("/Geheim42/1//////"), std::string::npos);
  EXPECT_NE(frame30NoConf.find("/Geheim42/0//////"), std::string::npos);
  EXPECT_TRUE(errors().empty());
}

// A notification gives status 1, with its decoded text behind the name of the centre. The
// acknowledgement carries the notification's TRN and not that of the frame sent, which is why
// cases with 02 and 03 are among them.
TEST_F(UcpTest, Operation30NotificationDecodedAndAcknowledged) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string text;
    std::string ack;  // what follows the frame on the line
  };
  // Written out in full as a fixed point that does not depend on ucpFrame. Between STX and ETX
  // there are 19 characters, hence 00019. The characters up to the last slash add up to 873, which
  // is 369 in hex, and the last two digits give 69.
  const std::string ack01 = "\x02" "01/00019/R/01/A//69\x03";
  // The text is decoded pair by pair: in "4FZZ4B" 4F gives O, ZZ is no number and stays, and 4B
  // gives K.
  const Case cases[] = {
      {"response and notification in one read, TRN 01",
       {kAccepted30 + notification("01", ucpHex("Delivered"))},
       "SWISS CENTRE: Delivered",
       ack01},
      {"the pairs 0E and 7E are the national letters",
       {kAccepted30, notification("01", ucpHex("To ") + "0E" + "7E" + ucpHex("!"))},
       "SWISS CENTRE: To Åü!",
       ack01},
      {"CR LF between the frames: the TRN is the notification's own",
       {kAccepted30, "\r\n", notification("02", ucpHex("OK"))},
       "SWISS CENTRE: OK",
       ucpFrame("02", "R/01/A//")},
      {"pairs that are no hex numbers stay as they are",
       {kAccepted30, notification("03", "4FZZ4B")},
       "SWISS CENTRE: OZZK",
       ucpFrame("03", "R/01/A//")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    centreAnswers(c.chunks);
    const Outcome o = send(SendMessage_UCP_30_Conf, frame30Conf);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(peer->received(), frame30Conf + c.ack);
  }
  // Compares the function on its own with the written-out frame, apart from the dialogue.
  EXPECT_EQ(ucpNotificationAck("01"), ack01);
  EXPECT_TRUE(errors().empty());
}

// Both frames come in one read, so the sender must keep what follows the first ETX and look there
// before it waits for more. If it dropped the rest, the notification would be lost and the call
// would run into its time-out.
TEST_F(UcpTest, Operation30NotificationInTheSameReadEndsTheWaitAtOnce) {
  centreAnswers({kAccepted30 + "\r\n" + notification("01", ucpHex("Delivered"))});
  const Outcome o = send(SendMessage_UCP_30_Conf, frame30Conf);
  EXPECT_EQ(o.status, 1);
  const long frameAt = arrivedAt(frame30Conf), ackAt = arrivedAt("R/01/A//");
  // Needed before the next check, as an acknowledgement that did not arrive would give -1 and a
  // negative difference would pass.
  ASSERT_GE(ackAt, 0);
  EXPECT_LE(ackAt - frameAt, 3 * (s.modem.CommDelayShort + 20)) << "one poll for the response, one for the notification";
  // The two frames are traced as separate responses, and the CR LF between them appears in
  // neither.
  EXPECT_EQ(traceLines(), (Lines{"",
                                 "    Sending:  " + TranslateControlCodes(ucpTracedFrame(frame30Conf)),
                                 "    Response1: " + TranslateControlCodes(kAccepted30),
                                 "    Response2: " + TranslateControlCodes(notification("01", ucpHex("Delivered"))),
                                 "",
                                 "    Sending:  <STX>01/00019/R/01/A//69<ETX>"}));
  EXPECT_EQ(traceText().find("Geheim42"), std::string::npos);
}

// The status depends on how far the dialogue came: without a response it is 3, but once the centre
// has accepted the message it is 2, since the message may still be delivered. The 30 s start again
// with the response, so the last case begins at 30100 ms and not at 30000.
TEST_F(UcpTest, Operation30TimeOuts) {
  struct Case {
    std::string name;
    Sender sender;
    std::vector<std::string> chunks;
    std::int16_t status;
    std::string text, traced;
    long minMs, maxMs;  // from the frame to the end of the call
  };
  const Case cases[] = {
      {"unconfirmed, no response", SendMessage_UCP_30_NoConf, {}, 3, "SWISS CENTRE: Response Time Out.",
       "    Response Time Out.", 30000, 30400},
      {"confirmed, no response: failed, not accepted", SendMessage_UCP_30_Conf, {}, 3,
       "SWISS CENTRE: Response1 Time Out.", "    Response1 Time Out.", 30000, 30400},
      {"confirmed, no notification: 30 s after the response", SendMessage_UCP_30_Conf, {kAccepted30}, 2,
       "SWISS CENTRE: Delivery status unknown.", "    Response2 Time Out.", 30100, 30600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list means a silent centre, so no answer is prepared at all.
    if (!c.chunks.empty()) centreAnswers(c.chunks);
    clearTrace();
    const std::string& frame = c.sender == SendMessage_UCP_30_Conf ? frame30Conf : frame30NoConf;
    const Outcome o = send(c.sender, frame);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    // Also shows that a time-out leads neither to a second send nor to an acknowledgement.
    EXPECT_EQ(peer->received(), frame) << "nothing written after the frame";
    EXPECT_GE(o.elapsedMs, c.minMs);
    EXPECT_LE(o.elapsedMs, c.maxMs);
    const Lines lines = traceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.traced);
  }
}

// ---- Every frame written, read by tshark ----

TEST_F(UcpTest, FramesDecodeWithTsharksDissector) {
  struct Case {
    std::string name, protocol;
    bool confirmed;
    Sender sender;
    std::string text;
  };
  const Case cases[] = {
      {"operation 01", "UCP-01", false, SendMessage_UCP_01, "Disk full on core-sw-07: 98%"},
      {"operation 01 through the PAD", "UCP-01 via PAD", false, SendMessage_UCP_01_PAD, "Link down (ge-0/0/1)"},
      {"operation 30 unconfirmed", "UCP-30", false, SendMessage_UCP_30_NoConf, "CPU load 97"},
      {"operation 30 confirmed", "UCP-30", true, SendMessage_UCP_30_Conf, "Fan failure"},
  };
  std::vector<std::string> frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = format(c.protocol, c.confirmed, "NOC", "Geheim42", c.text);
    // The prompts are given at once, which spares the 10 s and 5 s waits. The text sent to the PAD
    // contains no STX, so the collection below passes over it.
    if (c.sender == SendMessage_UCP_01_PAD) play("send *\nexpect ...\\r\nreply *\n");
    // Only the confirmed sender gets a notification, so that its acknowledgement becomes the fifth
    // frame. TRN 05 differs from the 01 of the response, so the decoder can show whose number was
    // repeated.
    centreAnswers(c.sender == SendMessage_UCP_30_Conf ? std::vector<std::string>{kAccepted30, notification("05", ucpHex("Done"))}
                                                      : std::vector<std::string>{kAccepted01});
    send(c.sender, frame);
    // Every frame the centre received, STX through ETX.
    const std::string& got = peer->received();
    // Cuts the line at each STX up to the next ETX. For the confirmed sender this yields two
    // frames, the message and the acknowledgement.
    for (std::size_t stx = got.find('\x02'); stx != std::string::npos; stx = got.find('\x02', stx + 1))
      frames.push_back(got.substr(stx, got.find('\x03', stx) + 1 - stx));
  }
  ASSERT_EQ(frames.size(), 5u) << "four frames and one acknowledgement";
  const std::vector<DissectedUcp> decoded = dissectUcp(frames);
  // The checks below pair frames and results by index, so the test must stop if the numbers
  // differ.
  ASSERT_EQ(decoded.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(TranslateControlCodes(frames[i]));
    const std::string& f = frames[i];
    // LEN and the checksum, recomputed here.
    EXPECT_EQ(std::stoi(f.substr(4, 5)), static_cast<int>(f.size()) - 2);
    unsigned sum = 0;
    // Starts behind the STX and leaves out the last three bytes, the two digits of the checksum
    // and the ETX; the slash in front of them counts. In a frame of 21 bytes, k runs from 1 to 17.
    for (std::size_t k = 1; k + 3 < f.size(); ++k) sum += static_cast<unsigned char>(f[k]);
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xFF);
    EXPECT_EQ(f.substr(f.size() - 3, 2), checksum);
    EXPECT_EQ(decoded[i].len, std::to_string(f.size() - 2));
  }
  // The order is that of the cases, with the acknowledgement last. The decoder prints numbers
  // without the leading zero, so operation 01 appears as "1", and puts single characters in
  // quotes.
  const std::string expectedOt[] = {"1", "1", "30", "30", "1"};
  const std::string expectedText[] = {cases[0].text, cases[1].text, cases[2].text, cases[3].text, ""};
  // Stops before the fifth frame, which is a response and has no receiver, sender or text to
  // compare.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(decoded[i].type, "'O'");
    EXPECT_EQ(decoded[i].ot, expectedOt[i]);
    EXPECT_EQ(decoded[i].adc, "5550001");
    EXPECT_EQ(decoded[i].oadc, "NOC");
    EXPECT_EQ(decoded[i].amsg, expectedText[i]);
  }
  // Only the two frames of operation 30 are compared here: 0 without and 1 with the request for a
  // notification.
  EXPECT_EQ(decoded[2].nrq, "'0'");
  EXPECT_EQ(decoded[3].nrq, "'1'");
  EXPECT_EQ(decoded[4].trn, "5") << "the acknowledgement of the notification of TRN 05";
  EXPECT_EQ(decoded[4].type, "'R'");
  EXPECT_EQ(decoded[4].ot, "1");
  EXPECT_EQ(decoded[4].ack, "'A'");
}

}  // namespace
}  // namespace kestrova::testing
