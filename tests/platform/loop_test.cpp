#include "platform/loop.h"
#include "fakes/manual_clock.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A loop in simulated time: it never blocks, the time it would wait moves the ManualClock.
struct SteppedLoop {
  ManualClock clock;
  int passes{0};
  Loop loop{clock, [this](milliseconds d) {
              ++passes;
              clock.advance(d);
            }};
  milliseconds elapsed(MonoTime since) const { return std::chrono::duration_cast<milliseconds>(clock.monotonic() - since); }
};

// A UDP socket on 127.0.0.1, port chosen by the system.
struct UdpSocket {
  Fd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  UdpSocket() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  }
  void sendTo(const UdpSocket& to, const std::string& text) const {
    ::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to.addr), sizeof to.addr);
  }
  std::string receive() const {
    char buf[512];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
};

TEST(LoopTest, TimersRunOnTheMonotonicClockOnceOrEveryPeriod) {
  SteppedLoop s;
  int once = 0, every = 0;
  s.loop.addTimer(50, [&] { ++once; }, Loop::Repeat::Once);
  const Loop::TimerId id = s.loop.addTimer(20, [&] { ++every; });
  s.clock.setWall(s.clock.now() - 1h);  // a clock change moves no timer
  WaitMs(s.loop, 100);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 5);
  EXPECT_TRUE(s.loop.cancelTimer(id));
  EXPECT_FALSE(s.loop.cancelTimer(id));
  WaitMs(s.loop, 100);
  EXPECT_EQ(every, 5);
}

// A timer switched off keeps its handler and runs no tick; switched on again, also from inside its own
// tick, its next tick comes a whole period later.
TEST(LoopTest, APausedTimerRunsNoTickAndResumesAWholePeriodLater) {
  SteppedLoop s;
  std::vector<MonoTime> ticks;
  Loop::TimerId id = 0;
  id = s.loop.addTimer(100, [&] {
    ticks.push_back(s.clock.monotonic());
    if (ticks.size() == 1) {
      s.loop.pauseTimer(id);
      WaitMs(s.loop, 40);
      s.loop.resumeTimer(id);
    }
  });
  const MonoTime start = s.clock.monotonic();
  WaitMs(s.loop, 300);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[1] - ticks[0], 140ms) << "a whole period after it was switched on again";
  EXPECT_TRUE(s.loop.pauseTimer(id));
  WaitMs(s.loop, 1000);
  EXPECT_EQ(ticks.size(), 2u) << "no tick while off";
  EXPECT_TRUE(s.loop.resumeTimer(id));
  EXPECT_TRUE(s.loop.resumeTimer(id)) << "switching on what is on changes nothing";
  WaitMs(s.loop, 100);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[2] - start, 1400ms);
  EXPECT_TRUE(s.loop.cancelTimer(id));
  EXPECT_FALSE(s.loop.pauseTimer(id));
  EXPECT_FALSE(s.loop.resumeTimer(id));
}

TEST(LoopTest, HandlersMayChangeRegistrationsInTheMiddleOfAPass) {
  SteppedLoop s;
  std::vector<std::string> calls;
  Loop::TimerId second = 0;
  s.loop.addTimer(20, [&] {
    calls.push_back("first");
    s.loop.cancelTimer(second);  // due in the same pass: must not run
    s.loop.addTimer(20, [&] { calls.push_back("added"); }, Loop::Repeat::Once);
  }, Loop::Repeat::Once);
  second = s.loop.addTimer(20, [&] { calls.push_back("second"); });
  Loop::TimerId self = 0;
  self = s.loop.addTimer(20, [&] {
    calls.push_back("self");
    s.loop.cancelTimer(self);  // a repeating timer ending itself
  });
  WaitMs(s.loop, 100);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "added"}));

  // Two ready sockets: the first handler unwatches the other and replaces its own handler.
  UdpSocket a, b, sender;
  sender.sendTo(a, "x");
  sender.sendTo(b, "y");
  std::vector<std::string> seen;
  auto onA = [&](int, short) {
    seen.push_back("a:" + a.receive());
    s.loop.unwatch(b.fd.get());
    s.loop.watch(a.fd.get(), POLLIN, [&](int, short) { seen.push_back("a2:" + a.receive()); });
  };
  s.loop.watch(a.fd.get(), POLLIN, onA);
  s.loop.watch(b.fd.get(), POLLIN, [&](int, short) {
    seen.push_back("b:" + b.receive());
    s.loop.unwatch(a.fd.get());
  });
  // Whichever runs first, the other is not called in that pass.
  EXPECT_EQ(letEventsRun(s.loop), 1);
  ASSERT_EQ(seen.size(), 1u);
  if (seen[0] == "a:x") {
    EXPECT_FALSE(s.loop.watching(b.fd.get()));
    sender.sendTo(a, "z");
    letEventsRun(s.loop);
    EXPECT_EQ(seen.back(), "a2:z");
  } else {
    EXPECT_EQ(seen[0], "b:y");
    EXPECT_FALSE(s.loop.watching(a.fd.get()));
  }
}

TEST(LoopTest, ATickThatFallsDueInsideARunningTickIsDropped) {
  SteppedLoop s;
  int depth = 0, deepest = 0, ticks = 0;
  s.loop.addTimer(20, [&] {
    ++ticks;
    ++depth;
    deepest = std::max(deepest, depth);
    if (ticks == 1) WaitMs(s.loop, 100);  // a wait runs other events, never this handler again
    --depth;
  });
  WaitMs(s.loop, 200);
  EXPECT_EQ(deepest, 1);
  EXPECT_GE(s.loop.droppedTicks(), 4u);
  EXPECT_GE(ticks, 4);  // it goes on ticking after the long tick
}

// A handler that waits while data is pending on its own fd is not called again inside the wait, also
// when it has watched its fd anew before waiting (as a socket does that queues a reply and so asks to
// be told when it can write).
TEST(LoopTest, AWatchIsNotCalledFromInsideItsOwnHandler) {
  const struct {
    const char* name;
    int rewatches;  // watches of the same fd the handler makes before it waits
  } kCases[] = {{"handler waits as it is", 0}, {"handler re-registers its fd, then waits", 1},
                {"handler re-registers its fd twice, then waits", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SteppedLoop s;
    UdpSocket in, sender;
    sender.sendTo(in, "1");
    int depth = 0, deepest = 0;
    std::vector<std::string> got;
    Loop::FdHandler handler;
    handler = [&](int, short) {
      ++depth;
      deepest = std::max(deepest, depth);
      sender.sendTo(in, "2");  // data pending on the same socket while the handler waits
      for (int i = 0; i < c.rewatches; ++i) s.loop.watch(in.fd.get(), POLLIN, handler);
      if (got.empty()) WaitMs(s.loop, 40);
      got.push_back(in.receive());
      --depth;
    };
    s.loop.watch(in.fd.get(), POLLIN, handler);
    letEventsRun(s.loop);
    letEventsRun(s.loop);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"})) << "the new watch takes part once the handler returned";
  }
}

TEST(LoopTest, AWaitEndsEarlyOnceAStopIsRequested) {
  SteppedLoop s;
  const MonoTime start = s.clock.monotonic();
  s.loop.addTimer(100, [&] { s.loop.requestStop(); }, Loop::Repeat::Once);
  EXPECT_FALSE(WaitMsUnlessStopping(s.loop, 30000));
  EXPECT_LT(s.elapsed(start), 200ms);
  EXPECT_FALSE(WaitMsUnlessStopping(s.loop, 1000)) << "a stop requested before the wait ends it at once";
  EXPECT_LT(s.elapsed(start), 200ms);
}

struct WaitCase {
  const char* name;
  int ms;
  int passes;          // loop passes (slices)
  milliseconds spent;  // monotonic time the wait took
  bool servesPending;  // a datagram waiting before the call is handled inside it
};

TEST(LoopTest, WaitMsRunsWholeTwentyMillisecondSlices) {
  const WaitCase kCases[] = {
      {"negative does nothing", -5, 0, 0ms, false},
      {"19 returns at once without running events", 19, 0, 0ms, false},
      {"20 waits one slice and runs pending events", 20, 1, 20ms, true},
      {"30 waits one slice, the fraction dropped", 30, 1, 20ms, true},
      {"45 waits two slices", 45, 2, 40ms, true},
      {"beyond 32767 waits 1638 slices", 40000, 1638, 32760ms, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SteppedLoop s;
    UdpSocket in, sender;
    bool handled = false;
    s.loop.watch(in.fd.get(), POLLIN, [&](int, short) {
      in.receive();
      handled = true;
    });
    sender.sendTo(in, "pending");
    const MonoTime start = s.clock.monotonic();
    WaitMs(s.loop, c.ms);
    EXPECT_EQ(s.elapsed(start), c.spent);
    EXPECT_EQ(s.passes, c.passes);
    EXPECT_EQ(handled, c.servesPending);
  }
}

TEST(LoopTest, AWaitStartedJustBeforeMidnightEndsOnTime) {
  SteppedLoop s;
  s.clock.setLocal(2026, 12, 14, 23, 59, 59, 900);
  MonoTime start = s.clock.monotonic();
  WaitMs(s.loop, 200);
  EXPECT_EQ(s.elapsed(start), 200ms);
  EXPECT_EQ(formatDateTime(localNow(s.clock)), "2026-12-15 00:00:00");

  // The wall clock set back an hour in the middle of a wait does not stretch it either.
  s.loop.addTimer(100, [&] { s.clock.setWall(s.clock.now() - 1h); }, Loop::Repeat::Once);
  start = s.clock.monotonic();
  WaitMs(s.loop, 200);
  EXPECT_EQ(s.elapsed(start), 200ms);
  EXPECT_EQ(formatDateTime(localNow(s.clock)), "2026-12-14 23:00:00");
}

TEST(LoopTest, ADatagramSentDuringARealWaitIsHandledInsideIt) {
  SystemClock clock;
  Loop loop(clock);
  UdpSocket in, sender;
  std::string received;
  MonoTime handledAt{};
  loop.watch(in.fd.get(), POLLIN, [&](int, short) {
    received = in.receive();
    handledAt = clock.monotonic();
  });
  std::thread peer([&] {
    std::this_thread::sleep_for(50ms);
    sender.sendTo(in, "trap");
  });
  // A loaded machine may run the peer late: wait again until it has sent (bounded), each wait whole.
  MonoTime start{}, end{};
  waitUntil([&] { return !received.empty(); }, kWaitLimit, [&] {
    start = clock.monotonic();
    WaitMs(loop, 200);
    end = clock.monotonic();
    EXPECT_GE(end - start, 200ms);
  });
  peer.join();
  EXPECT_EQ(received, "trap");
  EXPECT_GT(handledAt, start);
  EXPECT_LT(handledAt, end);
}

// On a loop with a pending gap (the server's: a millisecond), letting events run between the items of
// a procedure's work polls at most once per gap of the loop's clock: a call within the gap after the
// loop last looked does nothing; one a gap later runs what waits. Without a gap every call looks (see
// HandlersMayChangeRegistrationsInTheMiddleOfAPass).
TEST(LoopTest, LettingEventsRunLooksAtMostOncePerPendingGap) {
  const struct {
    const char* name;
    milliseconds after;  // time since the loop's last look
    bool runs;
  } kCases[] = {{"within the millisecond: nothing", 0ms, false}, {"a millisecond later: the datagram is handled", 1ms, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Loop loop(clock);
    loop.setPendingGap(Loop::kPendingGap);
    UdpSocket in, sender;
    int handled = 0;
    loop.watch(in.fd.get(), POLLIN, [&](int, short) {
      in.receive();
      ++handled;
    });
    sender.sendTo(in, "1");
    ASSERT_TRUE(waitUntil([&] { return handled == 1; }, kWaitLimit, [&] { loop.runOnce(20); }));
    sender.sendTo(in, "2");
    ASSERT_TRUE(waitUntil([&] { return ::recv(in.fd.get(), nullptr, 0, MSG_PEEK | MSG_DONTWAIT) >= 0; }, kWaitLimit));
    clock.advance(c.after);
    EXPECT_EQ(letEventsRun(loop), c.runs ? 1 : 0);
    EXPECT_EQ(handled, c.runs ? 2 : 1);
  }
}

TEST(LoopTest, StopSignalsSetTheStopFlagAndStrayOnesAreIgnored) {
  struct Case {
    const char* name;
    int signal;
    bool stops;
  };
  const Case kCases[] = {
      {"SIGTERM: the service manager's stop", SIGTERM, true},
      {"SIGINT: Ctrl-C", SIGINT, true},
      {"SIGHUP: the terminal closed", SIGHUP, true},
      {"SIGPIPE: a peer gone while we write", SIGPIPE, false},
      {"SIGUSR1", SIGUSR1, false},
      {"SIGUSR2", SIGUSR2, false},
      {"SIGALRM", SIGALRM, false},
  };
  SystemClock clock;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Loop loop(clock);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(c.signal, nullptr, &before), 0);
    {
      auto signals = StopSignals::install(loop);
      ASSERT_TRUE(signals.ok()) << signals.error().description;
      // To this thread, where the stop signals are blocked: at their default a stray one ends the test.
      ASSERT_EQ(::raise(c.signal), 0);
      if (c.stops) {
        EXPECT_TRUE(waitUntil([&] { return loop.stopRequested(); }, kWaitLimit, [&] { loop.runOnce(20); }));
      } else {
        loop.runOnce(0);
        EXPECT_FALSE(loop.stopRequested());
      }
    }
    // The old mask and actions are back.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, c.signal));
    struct sigaction after {};
    ASSERT_EQ(::sigaction(c.signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

}  // namespace
}  // namespace kestrova
