// SendMessage_TAP against a scripted TAP service centre on a pseudo-terminal, in simulated time: the
// wake-up, logon, go-ahead and block with the centre's answers in their different shapes, the waits of
// a silent centre, the result texts and the trace (the password only as asterisks).
#include "server/delivery/tap.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "modem_fixture.h"
#include "server/delivery/paging_format.h"

namespace kestrova::testing {
namespace {

// The literal is split after \x02 because a hex escape takes in every hex digit that follows, so
// the digits of the pager number would become part of the escape. The checksum covers STX through
// ETX, and the closing CR comes after it.
const std::string kBlock = "\x02" "5550001\rDisk full\r\x03" + tapChecksum("\x02" "5550001\rDisk full\r\x03") + "\r";

class TapTest : public ModemTest {
 protected:
  // The trace is cleared after the port has been opened, so the tests compare only the lines of
  // the dialogue itself.
  void SetUp() override {
    ModemTest::SetUp();
    openPort();
    clearTrace();
    // When each block reached the centre, in simulated milliseconds since the start.
    eachSlice = [this] {
      const std::string& got = peer->received();
      // Only a complete block matches, so one that arrives in parts is recorded in the slice that
      // brings its last byte. The search goes on behind the block just found, which lets an
      // identical second send count as a new one. seen_ is not reset between sends, so a test that
      // reads blocksAt sends once.
      for (std::size_t at = got.find(kBlock, seen_); at != std::string::npos; at = got.find(kBlock, seen_)) {
        blocksAt.push_back(msSince(start_));
        seen_ = at + kBlock.size();
      }
    };
  }

  struct Result {
    std::int16_t status{};
    std::string text;
  };
  // Status and text start with values that no test here expects, so a sender that leaves them
  // untouched fails the comparison. The elapsed time is taken before the last pump. That pump
  // brings over bytes still on the way to the centre, and eachSlice then runs by hand to record a
  // block among them.
  Result send(const std::string& logonId = "", const std::string& password = "Geheim42") {
    Result r{0, "caller's text"};
    start_ = clock.monotonic();
    SendMessage_TAP(s, kBlock, logonId, password, "Swiss Pager", r.status, r.text);
    elapsedMs = msSince(start_);
    (void)peer->pumpAll();
    eachSlice();
    return r;
  }

  std::vector<long> blocksAt;
  long elapsedMs{};

 private:
  MonoTime start_ = clock.monotonic();
  std::size_t seen_{};
};

TEST_F(TapTest, CentreScriptAcknowledgesTheBlock) {
  play(modemScript("tap-centre.txt"));
  const Result r = send();
  EXPECT_EQ(r.status, 1);
  // The three blanks at the end stand for the CR, ACK and CR behind "accepted", one for each
  // control character.
  EXPECT_EQ(r.text, "SWISS PAGER: 211 Message accepted   ") << "the centre's answer, ACK and CRs as blanks";
  EXPECT_EQ(peer->received(), "\r\x1BPG1Geheim42\r" + kBlock + "\x04\r");
  EXPECT_EQ(s.cycle.ActivityText, "Sending message...");
  EXPECT_EQ(traceLines(), (std::vector<std::string>{
                              "",
                              "    Sending:  <CR>",
                              "    Response: ID=",
                              "",
                              "    Sending:  <ESC>PG1********<CR>",
                              "    Response: 110 1.8<CR><ACK><CR><ESC>[p<CR>",
                              "",
                              "    Sending:  " + TranslateControlCodes(kBlock),
                              "    Response: 211 Message accepted<CR><ACK><CR>",
                              "",
                              "    Sending:  <EOT><CR>",
                          }));
  EXPECT_EQ(traceText().find("Geheim42"), std::string::npos);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TapTest, CentreAnswersInTheirShapes) {
  struct Case {
    const char* name;
    std::string script;
    std::string logonId;
    std::int16_t status;
    std::string text;
    std::string received;  // what the centre got
  };
  // Waiting for ESC before CR keeps the CR of the wake-up from passing as the end of the logon.
  // For the block the ETX does the same job, because two CRs come before it.
  const std::string logonAck = "expect \\x1b\nexpect \\r\nreply \\x06\\x1b[p\\r\n";
  const std::string blockAck = "expect \\x03\nexpect \\r\nreply OK\\x06\\r\n";
  // In the expected texts NAK stays as it is, while ACK and CR turn into blanks: "OK", ACK, CR
  // gives "OK" and two blanks. What the centre received tells the failures apart: a refused block
  // is still followed by EOT, a block without an answer is sent twice and gets none.
  const Case cases[] = {
      {"the identity asked only after the second CR", "expect \\r\nexpect \\r\nreply ID=\n" + logonAck + blockAck, "",
       1, "SWISS PAGER: OK  ", "\r\r\x1BPG1pw\r" + kBlock + "\x04\r"},
      {"a logon identity of the operator replaces PG1", "expect \\r\nreply ID=\n" + logonAck + blockAck, "NOC", 1,
       "SWISS PAGER: OK  ", "\r\x1BNOCpw\r" + kBlock + "\x04\r"},
      {"ACK and the go-ahead in one read", "expect \\r\nreply ID=\n" + logonAck + blockAck, "", 1, "SWISS PAGER: OK  ",
       "\r\x1BPG1pw\r" + kBlock + "\x04\r"},
      {"ACK and NAK together count as ACK, at the logon and at the block",
       "expect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\nreply \\x15\\x06\\x1b[p\\r\nexpect \\x03\nexpect \\r\n"
       "reply \\x15\\x06\n",
       "", 1, "SWISS PAGER: \x15 ", "\r\x1BPG1pw\r" + kBlock + "\x04\r"},
      {"NAK to the block: failed with the centre's text, EOT still sent",
       "expect \\r\nreply ID=\n" + logonAck + "expect \\x03\nexpect \\r\nreply 510 Invalid pager\\r\\x15\\r\n", "", 3,
       "SWISS PAGER: 510 Invalid pager \x15 ", "\r\x1BPG1pw\r" + kBlock + "\x04\r"},
      {"NAK to the logon: rejected, no block, no EOT",
       "expect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\nreply \\x15\n", "", 3, "SWISS PAGER: Login rejected.",
       "\r\x1BPG1pw\r"},
      {"no go-ahead after the ACK", "expect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\nreply \\x06\n", "", 3,
       "SWISS PAGER: Response Time Out.", "\r\x1BPG1pw\r"},
      {"RS and ESC EOT are no answers to the block",
       "expect \\r\nreply ID=\n" + logonAck + "expect \\x03\nexpect \\r\nreply \\x1e\\x1b\\x04\n", "", 3,
       "SWISS PAGER: Response Time Out.", "\r\x1BPG1pw\r" + kBlock + kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer->clearReceived();
    // Input left over from the case before could be taken for the centre's answer to this wake-up,
    // so it is dropped before the new script starts.
    ASSERT_TRUE(commPortOut(s).setInBufferCount(0).ok());
    play(c.script);
    const Result r = send(c.logonId, "pw");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(peer->received(), c.received);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(TapTest, SilentCentreAfterTheBlock) {
  play("expect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\nreply \\x06\\x1b[p\\r\n");
  const Result r = send();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.text, "SWISS PAGER: Response Time Out.");
  ASSERT_EQ(blocksAt.size(), 2u);
  const long second = blocksAt[1] - blocksAt[0];
  EXPECT_GE(second, 30000) << "sent again after 30 s";
  EXPECT_LE(second, 31000);
  // Both values count from start_, so the difference is the time after the first block: two waits
  // of 30 to 31 s each.
  const long toEnd = elapsedMs - blocksAt[0];
  EXPECT_GE(toEnd, 60000) << "failed 60 to 62 s after the first send";
  EXPECT_LE(toEnd, 62000);
  EXPECT_EQ(peer->received().find('\x04'), std::string::npos) << "no EOT after a time-out";
  const auto lines = traceLines();
  ASSERT_GE(lines.size(), 2u);
  // The time-out line is followed by one more line with the empty response, which is why it is
  // looked for in the last place but one.
  EXPECT_EQ(lines[lines.size() - 2], "    Response4 Time Out.");
  EXPECT_EQ(lines.back(), "    Response: ");
}

// No script is played, so each of the three attempts writes one CR and waits in vain.
TEST_F(TapTest, SilentCentreAtTheWakeUp) {
  const Result r = send();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.text, "SWISS PAGER: Response Time Out.");
  EXPECT_EQ(peer->received(), "\r\r\r");
  EXPECT_GE(elapsedMs, 9000) << "three waits of 3 to 4 seconds";
  EXPECT_LE(elapsedMs, 12000);
  const auto lines = traceLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "    Response1 Time Out."), 1) << "only after the last attempt";
}

// The port is closed after SetUp opened it, so the failure arises inside the sender. The result
// text is then fixed and has no operator name in front; the log entry names the module as well.
TEST_F(TapTest, PortFailureIsAnErrorOfTheDialogue) {
  PortClose(s);
  const Result r = send();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.text, "ERROR: Module SendMessage_TAP.");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: SendMessage_TAP)"), std::string::npos) << errors()[0];
}

}  // namespace
}  // namespace kestrova::testing
