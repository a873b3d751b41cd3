// Name look-ups on threads of their own: names of /etc/hosts, address texts and texts that are no
// host name; a full pool; and, in a private network whose one name server never answers, a wait beside
// the loop that the loop's own events end (a stop), that its bound ends, and that a later caller of
// the same name does not wait for again.
#include "platform/resolver.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/background.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "support/private_network.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

bool has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The answer of a look-up, once it has ended (at most the shared limit).
NameAnswer answerOf(Result<NameLookup> lookup) {
  if (!lookup.ok() || !lookup->waitFor(kWaitLimit)) return NameAnswer{EAI_AGAIN, 0, {"<no answer>"}};
  return lookup->answer();
}

TEST(NameLookups, NamesOfTheHostsFileAddressTextsAndTextsThatAreNoName) {
  struct Case {
    const char* name;
    const char* host;
    AddressFamily family;
    int code;
    const char* among;  // an address the answer holds
  };
  const Case cases[] = {
      {"a name of /etc/hosts", "localhost", AddressFamily::Any, 0, "127.0.0.1"},
      {"its name in capitals", "LOCALHOST", AddressFamily::Ipv4, 0, "127.0.0.1"},
      {"an IPv4 address", "127.0.0.2", AddressFamily::Ipv4, 0, "127.0.0.2"},
      {"an IPv6 address", "::1", AddressFamily::Any, 0, "::1"},
      {"an IPv6 address where IPv4 is asked for", "::1", AddressFamily::Ipv4, EAI_NONAME, nullptr},
      {"a text that is no host name", "no such host!", AddressFamily::Any, EAI_NONAME, nullptr},
      {"an empty text", "", AddressFamily::Any, EAI_NONAME, nullptr},
  };
  NameLookups lookups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameAnswer a = answerOf(lookups.addressesOf(c.host, c.family));
    EXPECT_EQ(a.code, c.code) << describe(a);
    if (c.among != nullptr) EXPECT_TRUE(has(a.texts, c.among)) << ::testing::PrintToString(a.texts);
  }

  const NameAnswer name = answerOf(lookups.nameOf("127.0.0.1"));
  EXPECT_EQ(name.code, 0) << describe(name);
  EXPECT_EQ(name.texts, std::vector<std::string>{"localhost"});
  EXPECT_EQ(answerOf(lookups.nameOf("not an address")).code, EAI_NONAME);
}

// Address texts and texts that are no name are answered at once, without a thread: also by a pool that
// has no room for another look-up, which refuses a name as busy (not as a host not found: the name was
// not asked), also to a wait beside the loop, and counts its refusals until they are taken.
TEST(NameLookups, WhatNeedsNoNameServerIsAnsweredAtOnceAndAFullPoolRefusesANameAsBusy) {
  NameLookups full(0);
  for (const char* text : {"10.0.0.1", "fe80::1", "no such host!"}) {
    SCOPED_TRACE(text);
    const Result<NameLookup> lookup = full.addressesOf(text);
    ASSERT_TRUE(lookup.ok()) << lookup.error().description;
    EXPECT_TRUE(lookup->ended());
  }
  const Result<NameLookup> name = full.addressesOf("localhost");
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().number, kNameLookupsBusy);
  EXPECT_EQ(name.error().description, "Name look-ups busy: all 0 are running, so localhost was not looked up");
  EXPECT_FALSE(full.nameOf("127.0.0.1").ok());

  SystemClock clock;
  Loop loop(clock);
  const auto waited = resolveBesideLoop(loop, full, "localhost", AddressFamily::Ipv4, kWaitLimit);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().number, kNameLookupsBusy);
  EXPECT_EQ(waited.error().description, name.error().description);
  EXPECT_EQ(full.running(), 0);
  EXPECT_EQ(full.takeRefused(), 3u);
  EXPECT_EQ(full.takeRefused(), 0u);
}

// A question asked again once its look-up has answered is looked up anew: it never joins the look-up
// that has answered and gets the old answer, however its thread is held up after the answer. Each round
// asks a question, waits for its answer and asks it again at once, while another thread keeps taking the
// pool's lock (as the check's reports do), which holds the look-up's thread at its end.
TEST(NameLookups, AQuestionAskedAgainOnceItsLookUpHasAnsweredIsAskedAnew) {
  auto asked = std::make_shared<std::atomic<int>>(0);
  NameLookups lookups(kMaxNameLookups, [asked](const std::string&) {
    return NameAnswer{0, 0, {"host-" + std::to_string(++*asked)}};
  });
  std::atomic<bool> busy{true};
  std::thread contender([&] {
    while (busy) (void)lookups.running();
  });
  int stale = 0;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const NameAnswer first = answerOf(lookups.nameOf("192.0.2.1"));
    const NameAnswer again = answerOf(lookups.nameOf("192.0.2.1"));
    ASSERT_EQ(first.code, 0);
    ASSERT_EQ(again.code, 0);
    if (again.texts == first.texts) ++stale;
  }
  busy = false;
  contender.join();
  EXPECT_EQ(stale, 0) << "of " << kRounds << " questions asked again, " << stale << " got the old answer";
  EXPECT_EQ(asked->load(), 2 * kRounds);
}

// A look-up whose work throws ends as a failure at once: whoever waits for it goes on, its place in the
// pool is free again, and what it threw is counted among the failures of detached work.
TEST(NameLookups, ALookUpThatThrowsEndsAsAFailureAndFreesItsPlace) {
  (void)takeDetachedFailures();
  NameLookups one(1, [](const std::string& address) -> NameAnswer {
    if (address == "192.0.2.66") throw std::runtime_error("resolver state lost");
    return NameAnswer{0, 0, {"fine.noc"}};
  });
  const NameAnswer failed = answerOf(one.nameOf("192.0.2.66"));
  EXPECT_EQ(failed.code, EAI_FAIL) << describe(failed);
  EXPECT_TRUE(waitUntil([&] { return one.running() == 0; }, kWaitLimit));
  const NameAnswer next = answerOf(one.nameOf("192.0.2.67"));
  EXPECT_EQ(next.code, 0) << describe(next);
  EXPECT_EQ(one.takeRefused(), 0u);
  DetachedFailures counted;
  EXPECT_TRUE(waitUntil([&] { return (counted = takeDetachedFailures()).count == 1; }, kWaitLimit));
  EXPECT_EQ(counted.name, "NameLookup");
  EXPECT_EQ(counted.what, "resolver state lost");
}

// In a private network whose name server never answers (the resolver would wait minutes for it), a
// wait beside the loop for a name: the loop's own events run during it (a timer's stop request ends
// it), its bound ends it, and a caller who asks for the same name while its look-up still runs is not
// kept waiting again. The look-ups given up go on on their own threads; the test ends beside them.
TEST(NameServerOutage, AWaitForANameNeverHoldsTheLoop) {
  PrivateNetwork network;
  if (!network.ready()) GTEST_SKIP() << "no private network for this test: " << network.why();
  SystemClock clock;
  Loop loop(clock);
  NameLookups lookups;

  // The loop's timer asks for the stop: only a loop that runs during the wait can end it so.
  int ticks = 0;
  loop.addTimer(50, [&] {
    ++ticks;
    loop.requestStop();
  });
  const auto stopped = resolveBesideLoop(loop, lookups, "mail.kestrova.invalid", AddressFamily::Any, kWaitLimit);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().number, kHostNotFound);
  EXPECT_EQ(stopped.error().description,
            "Host mail.kestrova.invalid not found: the service stopped before the name server answered");
  EXPECT_GE(ticks, 1);

  Loop quiet(clock);
  struct Case {
    const char* name;
    const char* host;
    const char* why;
  };
  const Case cases[] = {
      {"the bound ends the wait", "ftp.kestrova.invalid", "no answer from the name server within 1 s"},
      {"the same name again is not waited for", "ftp.kestrova.invalid", "the name server has not answered for "},
      {"the same name in capitals neither", "FTP.kestrova.invalid", "the name server has not answered for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resolveBesideLoop(quiet, lookups, c.host, AddressFamily::Any, 1s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().number, kHostNotFound);
    EXPECT_TRUE(r.error().description.starts_with(std::string("Host ") + c.host + " not found: " + c.why))
        << r.error().description;
  }
  EXPECT_EQ(lookups.running(), 2) << "the two names given up are still being looked up";
  // A name of /etc/hosts needs no name server.
  const auto local = resolveBesideLoop(quiet, lookups, "localhost", AddressFamily::Ipv4, kWaitLimit);
  ASSERT_TRUE(local.ok()) << local.error().description;
  EXPECT_TRUE(has(*local, "127.0.0.1"));
}

}  // namespace
}  // namespace kestrova
