// The listeners and the syslog buffer: TCP framing, many connections at once, the 300-slot bound,
// the receive trace and the error event.
#include <gtest/gtest.h>

#include "server/runtime/errors.h"
#include "server/runtime/trace.h"
#include "tests/server/intake/syslog_fixture.h"

namespace kestrova::testing {
namespace {

// Sends raw bytes over UDP and TCP and checks the state they leave: buffer slots, open
// connections, drop counters and the trace file. Messages enter the buffer while the loop is
// pumped and stay until WriteSysLogEventsToEventList turns them into events or resetSysLogBuffer
// discards them, so buffered() grows within a test. Idle time passes when a test moves the
// simulated clock. The framing cases call the splitter directly, without a server.
class SysLogReceiverTest : public SysLogFixture {
 protected:
  // InSysLogNext counts from 1, the arrays from 0; slots past buffered() hold no waiting message.
  std::vector<std::string> bufferedTexts() const {
    std::vector<std::string> out;
    for (int i = 0; i < buffered(); ++i) out.push_back(s.sysLog.buffer.InSysLogMess[static_cast<std::size_t>(i)]);
    return out;
  }
};

TEST(SysLogFramesTest, OctetCountingAndLineFeedFraming) {
  struct Case {
    const char* name;
    std::string pending;
    bool atEnd;
    std::vector<std::string> messages;
    std::string left;
  };
  // Five characters over the bound: one full frame comes out and the other five stay pending.
  const std::string big(kSysLogMaxFrame + 5, 'x');
  // The kind of framing is decided anew at the start of a frame: digits and a blank announce a
  // length, otherwise a line feed ends it. In the octet-counted case 6 covers <1>a, the line feed
  // and b, and the next count, 4, follows without a separator.
  const Case kCases[] = {
      {"LF frames, CR LF too, empty lines skipped", "<1>a\n<2>b\r\n\n<3>c", false, {"<1>a", "<2>b"}, "<3>c"},
      {"the unterminated rest is a message once the peer has closed", "<1>a\n<3>c\r", true, {"<1>a", "<3>c"}, ""},
      {"octet counting, message may hold a LF", "6 <1>a\nb4 <2>c", false, {"<1>a\nb", "<2>c"}, ""},
      {"octet count not complete yet", "12 <1>abc", false, {}, "12 <1>abc"},
      {"peer ended inside an octet-counted message: what came", "12 <1>abc", true, {"<1>abc"}, ""},
      {"digits still arriving wait for the blank", "12", false, {}, "12"},
      {"digits without a blank are a LF frame", "123abc\n", false, {"123abc"}, ""},
      {"mixed framing on one connection", "4 <1>a<2>b\n5 <3>cd", false, {"<1>a", "<2>b", "<3>cd"}, ""},
      {"an endless line is cut at the frame bound", big, false, {big.substr(0, kSysLogMaxFrame)}, "xxxxx"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy, since the call takes the finished frames out of its argument.
    std::string pending = c.pending;
    EXPECT_EQ(takeSysLogFrames(pending, c.atEnd), c.messages);
    EXPECT_EQ(pending, c.left);
  }
}

TEST_F(SysLogReceiverTest, TcpTakesSeveralConnectionsAtOnceAndEveryMessageOfEach) {
  const Endpoint at = openTcp(kSysLog2);
  TcpSender first(at);
  TcpSender second(at, "127.0.0.2");
  ASSERT_TRUE(first.connected() && second.connected());
  // <34>tw is half a message and waits for more bytes of its own connection. Awaiting the count
  // after a send fixes the order in which the two senders fill the buffer.
  ASSERT_TRUE(first.send("<34>one\n<34>tw"));
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  // <34>four has 8 octets; the 9 of the next frame include its line feed, which therefore stays in
  // the text.
  ASSERT_TRUE(second.send("8 <34>four9 <34>five\n"));
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 3; }));
  ASSERT_TRUE(first.send("o\r\n<34>three"));
  first.close();  // the unterminated last message counts once the peer ends
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 5; }));
  EXPECT_EQ(bufferedTexts(), (std::vector<std::string>{"<34>one", "<34>four", "<34>five\n", "<34>two", "<34>three"}));
  // Index 1 is <34>four from the second sender, index 3 is <34>two from the first: the address
  // follows the connection.
  EXPECT_EQ(s.sysLog.buffer.InSysLogSource[1], "127.0.0.2");
  EXPECT_EQ(s.sysLog.buffer.InSysLogSource[3], "127.0.0.1");

  // A sender of one unterminated message per connection, as before.
  for (const char* m : {"<34>six", "<34>seven"}) {
    // Leaving the scope closes the connection, and that is what ends the message.
    TcpSender once(at);
    ASSERT_TRUE(once.send(m));
  }
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 7; }));
  EXPECT_EQ(bufferedTexts().back(), "<34>seven");
  WriteSysLogEventsToEventList(s);
  EXPECT_EQ(s.events.count(), 7);
  EXPECT_EQ(s.sysLog.listeners[1].connections.size(), 1u);  // ended ones swept; `second` still open
  EXPECT_EQ(errors(), "");
}

TEST_F(SysLogReceiverTest, ConnectionBeyondTheBoundIsServedAndTheOneIdleLongestClosed) {
  const Endpoint at = openTcp(kSysLog1);
  // Held by pointer: a growing vector would copy the senders, and destroying the old copies would
  // close their descriptors.
  std::vector<std::unique_ptr<TcpSender>> senders;
  // Open plus dropped connections, so the sum still rises by one when accepting the last sender
  // closes the first. The kind has no entry before its first drop.
  const auto taken = [&] {
    const auto dropped = s.drops.counts.find(kSysLogConnectionDropKind);
    return s.sysLog.listeners[0].connections.size() + (dropped == s.drops.counts.end() ? 0 : dropped->second);
  };
  for (std::size_t i = 0; i <= kSysLogMaxConnections; ++i) {
    senders.push_back(std::make_unique<TcpSender>(at));
    ASSERT_TRUE(senders.back()->connected());
    if (i == 0) {
      ASSERT_TRUE(senders.back()->send("<34>left unterminated"));
    }
    ASSERT_TRUE(pumpUntil([&] { return taken() == i + 1; }));  // accepted before the backlog fills
    clock.advance(std::chrono::milliseconds(10));          // the first is idle longest
  }
  EXPECT_EQ(s.drops.counts[std::string(kSysLogConnectionDropKind)], 1u);
  EXPECT_EQ(s.sysLog.listeners[0].connections.size(), kSysLogMaxConnections);
  EXPECT_EQ(bufferedTexts(), std::vector<std::string>{"<34>left unterminated"}) << "kept as when the peer closes";
  senders.back()->send("<34>still served\n");
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 2; }));
  EXPECT_EQ(bufferedTexts().back(), "<34>still served");
}

TEST_F(SysLogReceiverTest, TcpConnectionIdleForTwoMinutesIsClosed) {
  const Endpoint at = openTcp(kSysLog2);
  TcpSender quiet(at), busy(at);
  ASSERT_TRUE(pumpUntil([&] { return s.sysLog.listeners[1].connections.size() == 2; }));
  // Both are still within the limit here. busy is read at this point, so ten seconds later quiet
  // has been idle for the full timeout and busy for ten seconds only.
  clock.advance(kSysLogIdleTimeout - std::chrono::seconds(10));
  ASSERT_TRUE(busy.send("<34>alive\n"));
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(pumpUntil([&] { return s.sysLog.listeners[1].connections.size() == 1; }));
  EXPECT_TRUE(busy.send("<34>still open\n"));
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 2; }));
  clock.advance(kSysLogIdleTimeout);
  ASSERT_TRUE(pumpUntil([&] { return s.sysLog.listeners[1].connections.empty(); }));
  EXPECT_FALSE(s.sysLog.idleTimer.running()) << "no connection, no timer";
}

TEST_F(SysLogReceiverTest, FullBufferDropsWithAReport) {
  const Endpoint at = openUdp(kSysLog1);
  // One message more than there are slots. Pumping after 50 at a time keeps the socket's receive
  // buffer from overflowing, where the kernel would drop datagrams uncounted.
  for (int i = 1; i <= SysLogBuffer::kSlots + 1; ++i) {
    sendUdp(at, "<34>m" + std::to_string(i));
    if (i % 50 == 0) {
      ASSERT_TRUE(pumpUntil([&] { return buffered() == i; }));
    }
  }
  // The last message leaves buffered() unchanged, so its arrival shows only in the drop count.
  ASSERT_TRUE(pumpUntil([&] { return s.drops.counts.count(kSysLogBufferDropKind) == 1; }));
  EXPECT_EQ(buffered(), SysLogBuffer::kSlots);
  // The newcomer is dropped, not the oldest: the last slot keeps message 300.
  EXPECT_EQ(s.sysLog.buffer.InSysLogMess[299], "<34>m300");
  reportDrops(s);
  const auto notes = log.withId(EventId::Notice);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "Syslog buffer (300 messages): 1 dropped since the last check.");
}

TEST_F(SysLogReceiverTest, TraceNamesListenerAndSlot) {
  s.settings.DebugMode = "Event Sources";
  const Endpoint one = openUdp(kSysLog1);
  const Endpoint two = openUdp(kSysLog2);  // each opening waits 500 ms: the clock is at 09:30:01 now
  sendUdp(one, "<34>first");
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  WriteSysLogEventsToEventList(s);  // frees the buffer: the next message is slot 1 again
  sendUdp(two, "<34>second\tx");
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  // The trace has the text as received, PRI and tab included.
  EXPECT_EQ(dir.read("Debug/Event_SyslogMess.txt"),
            "********** Syslog1 Message **********\r\n"
            "InSysLogTime(1)=2026-12-14 09:30:01\r\n"
            "InSysLogSource(1)=127.0.0.1\r\n"
            "InSysLogMess(1)=<34>first\r\n\r\n"
            "********** Syslog2 Message **********\r\n"
            "InSysLogTime(1)=2026-12-14 09:30:01\r\n"
            "InSysLogSource(1)=127.0.0.1\r\n"
            "InSysLogMess(1)=<34>second\tx\r\n\r\n");
}

TEST_F(SysLogReceiverTest, EmptyDatagramIsStoredAndMakesNoEvent) {
  const Endpoint at = openUdp(kSysLog1);
  // UDP can carry zero bytes. Such a datagram takes a slot like others; only the step to the event
  // list passes it over.
  sendUdp(at, "");
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  WriteSysLogEventsToEventList(s);
  EXPECT_EQ(s.events.count(), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(SysLogReceiverTest, SocketErrorIsReportedWithTheListenersName) {
  // The handler is called directly, so no listener need be open; the module name follows from the
  // listener number.
  onSysLogError(s, kSysLog2, Error{10054, "Connection is reset by remote side"});
  EXPECT_EQ(errors(), "[10054] Connection is reset by remote side (Module: sysLog2_Error)\n");
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

TEST_F(SysLogReceiverTest, BoundTellsTheCheckToDrainAndCloseEndsIt) {
  EXPECT_FALSE(SysLogBound(s));
  const Endpoint at = openTcp(kSysLog1);
  EXPECT_NE(at.port, 0);
  EXPECT_TRUE(SysLogBound(s));
  TcpSender sender(at);
  ASSERT_TRUE(sender.send("<34>x\n"));
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  resetSysLogBuffer(s);  // switch-on after a pause discards what came
  EXPECT_EQ(buffered(), 0);
  // The sender is still connected, so closing the service has to end the accepted connection along
  // with the listening socket.
  ServiceClose(s, "sysLog1");
  EXPECT_FALSE(SysLogBound(s));
  EXPECT_TRUE(s.sysLog.listeners[0].connections.empty());
  EXPECT_FALSE(s.sysLog.listeners[0].tcp.isListening());
}

}  // namespace
}  // namespace kestrova::testing
