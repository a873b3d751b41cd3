// ESPA 4.4.4 delivery against the ESPA paging system of tools/sim on a pseudo-terminal, in simulated
// time: the poll and select as three writes, the paging block with its block check character (checked
// by the peer), the router's ESPA path with its attempts, texts and port number, and the peer itself.
#include "server/delivery/espa.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/delivery/delivery.h"
#include "modem_fixture.h"
#include "server/delivery/dialup.h"
#include "server/delivery/modem_replies.h"
#include "tools/sim/espa_system.h"

namespace kestrova::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the ESPA sender and the delivery router against a simulated paging system that answers on a
// pseudo-terminal. A test first calls system() with the COM port the code under test should open,
// then either sends sequences itself or sends one page through deliver(). While the server waits,
// the eachSlice hook pumps the peer, so its answers come in during those waits. Afterwards the
// tests compare the peer's pages and events, the timed arrivals, and the status and text the
// recipient got back.
class EspaTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    makeDatabase();
    // CommPort 5 differs from the profile's port 3 on purpose: a delivery that took its port from
    // these general settings would not reach the peer.
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 5, \"Retries\" = 1, \"ModemCommDelays\" = 'Normal'");
    // ModemInitString carries the COM port number for this protocol, here 3. MaxChar 40 leaves the
    // 17 characters of the default message uncut.
    exec("INSERT INTO \"Settings_Oper_Pager_Alfa\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
         "\"ModemSpeed\", \"ModemSettings\", \"LogonID\", \"LogonPassword\", \"MaxChar\", \"CharSet\", "
         "\"WaitAfterConnect\") VALUES ('Ward Pager', 'ESPA 4.4.4', '', '3', '9600', 'E,7,1', '', '', '40', "
         "'IA5 International', '0')");
    // A wrong fall-back to COM1 then fails to open instead of finding a real serial device.
    s.ini.CommDevices[1] = (dir.path() / "no-such-device").string();
  }
  // An ESPA system on port n, pumped in every simulated slice; what it got is kept with its time.
  sim::EspaSystem& system(int port, sim::EspaSystem::Options options = {}) {
    auto e = sim::EspaSystem::open(std::move(options));
    EXPECT_TRUE(e.ok());
    // Replaces the peer of an earlier call, so a loop over cases starts each one with empty pages
    // and events.
    espa.emplace(std::move(*e));
    s.ini.CommDevices[port] = espa->slavePath();
    const MonoTime start = clock.monotonic();
    // The hook outlives this call, which is why start is captured by value and the peer is kept in
    // a member.
    eachSlice = [this, start] {
      // The peer's record only grows, so the old size marks where this slice's bytes begin. Writes
      // show up as separate arrivals only when a wait lies between them.
      const std::size_t before = espa->received().size();
      EXPECT_TRUE(espa->pump().ok());
      if (espa->received().size() > before)
        arrivals.emplace_back(msSince(start), espa->received().substr(before));
    };
    return *espa;
  }

  struct Call {
    std::int16_t status{};
    std::string text;
  };
  // Hides the free function kestrova::deliver inside the fixture, so a test that wants that one
  // must qualify the name.
  Call deliver(const std::string& address = "5550001", const std::string& message = "Fire alarm ward 3") {
    // SendStatus starts with a text of its own, so a path that forgot to set it would show in the
    // comparison.
    Recipient d{.Name = "Ward 3", .Type = "PagerAlfa", .Addr = address, .Oper = "Ward Pager", .Mess = message,
                .SendStatus = "caller's text"};
    SendToPhoneDA_PagerAlfa(s, d);
    const Call c{statusCode(d.SendStatusInt), d.SendStatus};
    // Checked here for success and failure alike: whatever the outcome, the port must be closed
    // and DTR dropped on return.
    EXPECT_FALSE(commPortOut(s).PortOpen());
    EXPECT_FALSE(commPortOut(s).DTREnable());
    return c;
  }

  std::optional<sim::EspaSystem> espa;
  // Milliseconds since system() was called, with the bytes that came in during that slice.
  std::vector<std::pair<long, std::string>> arrivals;
};

TEST_F(EspaTest, PagingBlockOfTheWorkedExample) {
  const std::string block = espaPagingBlock("123", "AB");
  // The check character is the XOR of what follows SOH, up to and including ETX: the header and
  // number field leave 33 hex, the text field up to AB turns that into 1D, and ETX makes it 1E,
  // which is RS. The literals are split because a hex escape would swallow a following digit.
  EXPECT_EQ(block, "\x01" "1\x02" "1\x1F" "123\x1E" "2\x1F" "AB\x03\x1E") << "the BCC of 123 and AB is RS";
  // Leaves out the leading SOH, which the check character does not cover, but includes ETX.
  const std::string checked = "1\x02" "1\x1F" "123\x1E" "2\x1F\x03";
  EXPECT_EQ(espaPagingBlock("123", ""), "\x01" + checked + sim::espaBlockCheck(checked))
      << "an empty message still makes a whole block";
}

TEST_F(EspaTest, PollAndSelectAreThreeWritesAndTheBlockIsChecked) {
  system(3);
  SetDTR(s, true);
  PortSettings(s, "9600", "E,7,1", 3);
  ASSERT_TRUE(PortOpen(s));
  // Drops what opening the port has traced, so the comparison at the end starts with the poll.
  clearTrace();
  SendMessage_ESPA_444(s, "InitPoll", "", "123", "AB");
  EXPECT_TRUE(WaitForResponse(s, "\x06", 2));
  SendMessage_ESPA_444(s, "PagingBlock", "", "123", "AB");
  EXPECT_TRUE(WaitForResponse(s, "\x06", 2));
  // These two calls together put a single EOT on the line, as the events and the trace below show.
  SendMessage_ESPA_444(s, "Quit", "", "123", "AB");
  SendMessage_ESPA_444(s, "Bye", "", "123", "AB");
  // Nothing waits for an answer to the EOT, so this wait gives the peer a slice to read it before
  // the port closes.
  waitShort(s);
  PortClose(s);

  ASSERT_GE(arrivals.size(), 5u);
  EXPECT_EQ(arrivals[0].second, "\x04\x04\x04");
  EXPECT_EQ(arrivals[1].second, "1\x05");
  // With ModemCommDelays 'Normal' a short delay is 100 ms of simulated time, so two make 200.
  EXPECT_EQ(arrivals[1].first - arrivals[0].first, 200) << "two short delays";
  EXPECT_EQ(arrivals[2].second, "2\x05") << "an empty address selects 2";
  EXPECT_EQ(arrivals[2].first - arrivals[1].first, 100) << "one short delay";
  EXPECT_EQ(arrivals[3].second, espaPagingBlock("123", "AB"));
  EXPECT_EQ(arrivals[4].second, "\x04");
  EXPECT_EQ(espa->pages(), (std::vector<sim::EspaSystem::Page>{{"123", "AB"}}));
  // The peer notes each of the three EOT bytes as an event of its own, although they arrived in
  // one write.
  EXPECT_EQ(espa->events(), (Lines{"EOT", "EOT", "EOT", "poll", "select 2: ACK", "block: ACK", "EOT"}));
  // The trace joins the three writes of poll and select in one line. The RS after ETX is the check
  // character, not a separator.
  EXPECT_EQ(traceLines(), (Lines{"",
                                 "    Sending:  <EOT><EOT><EOT>1<ENQ>2<ENQ> --> OK.",
                                 "    Response: <ACK>",
                                 "",
                                 "    Sending:  <SOH>1<STX>1<US>123<RS>2<US>AB<ETX><RS> --> OK.",
                                 "    Response: <ACK>",
                                 "",
                                 "    Sending:  <EOT> --> OK.",
                                 "",
                                 "    Close Port --> OK."}));
}

// The caller of deliver() is told the paging system's acknowledgement before the closing EOT.
TEST_F(EspaTest, TheAcknowledgementIsToldBeforeTheClosingSequence) {
  system(3);
  Recipient d{.Name = "Ward 3", .Type = "PagerAlfa", .Addr = "5550001", .Oper = "Ward Pager", .Mess = "Fire alarm ward 3"};
  int told = 0;
  std::vector<std::string> eventsThen;
  // Runs in the middle of the delivery, so the events are copied here; the peer's own list goes on
  // growing until the call returns.
  ASSERT_TRUE(kestrova::deliver(s, d, [&](Recipient& r) {
    ++told;
    EXPECT_EQ(r.SendStatusInt, SendStatus::Sent);
    EXPECT_TRUE(commPortOut(s).PortOpen());
    eventsThen = espa->events();
  }));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(eventsThen, (Lines{"EOT", "EOT", "EOT", "poll", "select 2: ACK", "block: ACK"})) << "no EOT yet";
  EXPECT_EQ(espa->events().back(), "EOT");
  EXPECT_EQ(d.SendStatus, "WARD PAGER: Message sent to receiver.");
}

TEST_F(EspaTest, SystemTakesOnlyTheExactBlock) {
  system(3);
  SetDTR(s, true);
  PortSettings(s, "9600", "E,7,1", 3);
  ASSERT_TRUE(PortOpen(s));
  SendMessage_ESPA_444(s, "InitPoll", "2", "", "");
  ASSERT_TRUE(WaitForResponse(s, "\x06", 2));
  std::string wrongBcc = espaPagingBlock("123", "AB");
  // Turns 1E into 1F and leaves the text alone, so the check character is the sole reason for
  // refusal.
  wrongBcc.back() ^= 1;
  std::string wrongLayout = espaPagingBlock("123", "AB");
  wrongLayout[1] = '2';  // header "2", and the BCC made to fit it
  // '1' and '2' differ by 03 hex, so the check character goes from 1E to 1D and still fits. The
  // refusal must then come from the layout.
  wrongLayout.back() ^= '1' ^ '2';
  for (const std::string& bad : {wrongBcc, wrongLayout}) {
    // Writes the raw bytes to the port, because SendMessage_ESPA_444 would build a correct block.
    // The second bad block needs no new poll after the NAK.
    ASSERT_TRUE(commPortOut(s).Output(bad).ok());
    EXPECT_TRUE(WaitForResponse(s, "\x15", 2));
  }
  EXPECT_TRUE(espa->pages().empty());
  EXPECT_EQ(espa->events(), (Lines{"EOT", "EOT", "EOT", "poll", "select 2: ACK", "block: NAK (block check character)",
                                   "block: NAK (layout)"}));
  PortClose(s);
}

TEST_F(EspaTest, RouterSendsThroughThePortOfTheProfile) {
  struct Case {
    const char* name;
    std::string initString;
    int port;
  };
  const Case cases[] = {
      {"ModemInitString 3 opens COM3", "3", 3},
      {"a ModemInitString that is no number opens COM1", "AT&F", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both candidates are made unusable first, then system() puts the peer on the expected one. A
    // delivery through the other port would fail to open.
    s.ini.CommDevices[1] = s.ini.CommDevices[3] = (dir.path() / "no-such-device").string();
    exec("UPDATE \"Settings_Oper_Pager_Alfa\" SET \"ModemInitString\" = '" + c.initString + "'");
    system(c.port);
    arrivals.clear();
    const Call r = deliver();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, "WARD PAGER: Message sent to receiver.");
    EXPECT_EQ(espa->pages(), (std::vector<sim::EspaSystem::Page>{{"5550001", "Fire alarm ward 3"}}));
    EXPECT_EQ(espa->events(), (Lines{"EOT", "EOT", "EOT", "poll", "select 2: ACK", "block: ACK", "EOT"}));
    EXPECT_EQ(s.cycle.ActivityText, "Disconnecting...");
  }
  // The streamed errors()[0] is evaluated only when the check fails, that is, when the list has an
  // entry.
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// Retries counts repeats after the first attempt: 1 gives two polls, 0 gives one, 2 gives three
// blocks. Refused blocks are repeated without polling again, hence one poll in the last case.
TEST_F(EspaTest, RouterFailures) {
  struct Case {
    const char* name;
    sim::EspaSystem::Options options;
    std::int16_t retries;
    std::string text;
    int polls, blocks;
  };
  const Case cases[] = {
      {"a system of another address never acknowledges the poll", {.address = "7"}, 1,
       "WARD PAGER: Error when sending Poll Sequence.", 2, 0},
      {"a switched-off system, Retries 0: one poll", {.silent = true}, 0, "WARD PAGER: Error when sending Poll Sequence.",
       1, 0},
      {"a busy system refuses every block, Retries 2: three blocks", {.refuseBlocks = 99}, 2,
       "WARD PAGER: Error when sending Paging Block.", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE \"Settings_Modem\" SET \"Retries\" = " + std::to_string(c.retries));
    system(3, c.options);
    const Call r = deliver();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.text, c.text);
    const Lines& ev = espa->events();
    // The silent system still notes the poll it does not answer, so attempts can be counted there
    // too.
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "poll"), c.polls);
    // Matches events that begin with "block", whether acknowledged or refused.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("block", 0) == 0; }),
              c.blocks);
    EXPECT_TRUE(espa->pages().empty());
  }
}

// RS and US separate records and fields inside the block. Left in the message, they would start
// another field 2 with the text "open"; each arrives as a blank instead.
TEST_F(EspaTest, TextCannotOpenASecondField) {
  system(3);
  const Call r = deliver("5550001", "Door 4\x1E" "2\x1F" "open");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(espa->pages(), (std::vector<sim::EspaSystem::Page>{{"5550001", "Door 4 2 open"}}));
}

// Unlike the message, a number with separators is refused rather than converted, and the peer
// receives not even the opening EOT.
TEST_F(EspaTest, NumberOutsideDigitsFailsBeforeThePort) {
  system(3);
  const Call r = deliver("123\x1E" "2\x1F" "forged");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.text, "WARD PAGER: Invalid number.");
  EXPECT_TRUE(espa->received().empty());
}

// 70000 is a number, so the fall-back to COM1 that "AT&F" gets does not apply. The failure is
// reported to the recipient and logged once.
TEST_F(EspaTest, PortNumberTooLargeIsAnUnexpectedError) {
  exec("UPDATE \"Settings_Oper_Pager_Alfa\" SET \"ModemInitString\" = '70000'");
  const Call r = deliver();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.text, "ERROR: Module SendToPhoneDA_PagerAlfa.");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: SendToPhoneDA_PagerAlfa)"), std::string::npos) << errors()[0];
}

}  // namespace
}  // namespace kestrova::testing
