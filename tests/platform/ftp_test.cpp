// FTP requests run in steps, pumped by the caller, against a real FTP server (pyftpdlib) on 127.0.0.1:
// a whole upload, a logout from another folder that ends with the server's goodbye, a put the server
// never confirms (the caller goes on; the session's time-out, or the server's silence under a time-out
// far longer, ends it and the rest of the session), and a session dropped while a request is still
// going, after which a new one works; a host given by name (of /etc/hosts), reached by the addresses the
// session looked up, in both data connections; a request that throws on the worker's thread, which
// ends as a failed transfer; and in a private network whose name server never answers, a login to a
// name that ends at the time-out while the caller goes on.
#include "platform/ftp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/background.h"
#include "platform/clock.h"
#include "platform/curl_transfer.h"
#include "platform/process.h"
#include "support/ftp_peer.h"
#include "support/private_network.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Pumps the request going until it gives its result (at most 30 s).
std::optional<Result<void>> pumped(FtpSession& session) {
  std::optional<Result<void>> result;
  waitUntil([&] { return (result = session.pump()).has_value(); }, kWaitLimit, [] {});
  return result;
}

FtpLogin loginOf(const FtpPeer& peer) {
  return FtpLogin{"127.0.0.1", peer.port(), peer.options().user, peer.options().password};
}

TEST(FtpSteps, AnUploadPumpedByTheCallerArrivesAndSaysGoodbye) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  FtpPeer peer(runner);
  ASSERT_GT(peer.port(), 0) << peer.stderrText();
  std::vector<std::string> traced, replies;
  FtpSession session(
      FtpOptions{}, [&](FtpDirection, std::string_view line) { traced.emplace_back(line); },
      [&](std::string_view reply) { replies.emplace_back(reply); });

  ASSERT_TRUE(session.startLogin(loginOf(peer)).ok());
  auto login = pumped(session);
  ASSERT_TRUE(login && login->ok()) << (login ? login->error().description : "no result");
  EXPECT_TRUE(session.loggedIn());
  ASSERT_TRUE(session.startPut("", "page.htm", "<html>\r\n</html>\r\n").ok());
  auto put = pumped(session);
  ASSERT_TRUE(put && put->ok()) << (put ? put->error().description : "no result");
  ASSERT_TRUE(session.startLogout().ok());
  auto logout = pumped(session);
  ASSERT_TRUE(logout && logout->ok()) << (logout ? logout->error().description : "no result");
  EXPECT_FALSE(session.loggedIn());
  // Nothing left going: a logout of a closed session ends at once.
  ASSERT_TRUE(session.startLogout().ok());
  EXPECT_TRUE(session.pump().has_value());

  EXPECT_EQ(peer.received("page.htm"), "<html>\r\n</html>\r\n");
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back().substr(0, 3), "221");
  for (const std::string& line : traced) EXPECT_EQ(line.find(peer.options().password), std::string::npos) << line;
}

// Whatever folder the puts went to, QUIT is the last command and the server's goodbye the last line:
// the logout goes back to no folder after it.
TEST(FtpSteps, TheLogoutEndsWithTheServersGoodbye) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  FtpPeer peer(runner);
  ASSERT_GT(peer.port(), 0) << peer.stderrText();
  std::filesystem::create_directories(peer.root() + "/site pages/logs");
  for (const char* folder : {"", "site pages/logs", "/site pages"}) {
    SCOPED_TRACE(folder);
    std::vector<std::pair<FtpDirection, std::string>> traced;
    FtpSession session(FtpOptions{}, [&](FtpDirection d, std::string_view line) { traced.emplace_back(d, line); });
    ASSERT_TRUE(session.startLogin(loginOf(peer)).ok());
    auto login = pumped(session);
    ASSERT_TRUE(login && login->ok());
    ASSERT_TRUE(session.startPut(folder, "page.htm", "x").ok());
    auto put = pumped(session);
    ASSERT_TRUE(put && put->ok()) << (put ? put->error().description : "no result");
    ASSERT_TRUE(session.startLogout().ok());
    auto logout = pumped(session);
    ASSERT_TRUE(logout && logout->ok());

    ASSERT_GE(traced.size(), 2u);
    EXPECT_EQ(traced.back().first, FtpDirection::Received);
    EXPECT_EQ(traced.back().second.substr(0, 4), "221 ") << traced.back().second;
    const auto& quit = traced[traced.size() - 2];
    EXPECT_EQ(quit.first, FtpDirection::Sent);
    EXPECT_EQ(quit.second, "QUIT");
    ASSERT_TRUE(waitUntil([&] { return peer.commands().ends_with("QUIT\n"); }, kWaitLimit)) << peer.commands();
  }
}

// A server that answers STOR with "150", takes the data and never confirms it: each pump returns at
// once while the put waits; the session's time-out ends the put, or, under a time-out far longer, the
// server's silence does; what is left of the session fails at once without a word to the server, and
// the logout has nobody to say QUIT to.
TEST(FtpSteps, APutNeverConfirmedEndsAtTheTimeOutOrTheSilenceWithoutHoldingTheCaller) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  FtpPeer::Options options;
  options.neverConfirmStor = true;
  FtpPeer peer(runner, options);
  ASSERT_GT(peer.port(), 0) << peer.stderrText();
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout, silenceLimit;
    bool silence;  // the put's failure says the server fell silent
    std::string page;
  };
  const Case cases[] = {
      {"the session's time-out", 3s, kFtpSilenceLimit, false, "timed.htm"},
      {"the silence, under a time-out of nine hours", 32767s, 3s, true, "silent.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& name = c.page;
    std::vector<std::string> traced;
    FtpOptions o;
    o.timeout = c.timeout;
    o.silenceLimit = c.silenceLimit;
    FtpSession session(o, [&](FtpDirection, std::string_view line) { traced.emplace_back(line); });

    ASSERT_TRUE(session.startLogin(loginOf(peer)).ok());
    auto login = pumped(session);
    ASSERT_TRUE(login && login->ok()) << (login ? login->error().description : "no result");
    ASSERT_TRUE(session.startPut("", name, "the page").ok());
    int pumpsWhileWaiting = 0;
    std::optional<Result<void>> put;
    ASSERT_TRUE(waitUntil(
        [&] {
          if ((put = session.pump())) return true;
          ++pumpsWhileWaiting;
          return false;
        },
        kWaitLimit, [] { std::this_thread::sleep_for(10ms); }));
    ASSERT_FALSE(put->ok());
    EXPECT_EQ(put->error().number, 28) << put->error().description;
    EXPECT_EQ(put->error().description.find("nothing was sent or received for 3 s") != std::string::npos, c.silence)
        << put->error().description;
    EXPECT_GE(pumpsWhileWaiting, 20) << "the caller went on while the put waited";
    EXPECT_EQ(peer.received(name), "the page");
    EXPECT_NE(std::find(traced.begin(), traced.end(), "STOR " + name), traced.end());

    const std::string before = peer.commands();
    ASSERT_TRUE(session.startPut("", "other.htm", "more").ok());
    auto late = session.pump();
    ASSERT_TRUE(late.has_value()) << "the rest of the session fails at once";
    EXPECT_EQ(late->error().number, 28);
    ASSERT_TRUE(session.startLogout().ok());
    auto logout = pumped(session);
    EXPECT_TRUE(logout && logout->ok());
    const std::string commands = peer.commands().substr(before.size());
    EXPECT_EQ(commands.find("STOR other.htm"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("QUIT"), std::string::npos) << commands;
  }
}

TEST(FtpSteps, ASessionDroppedWhileARequestGoesLeavesNothingBehind) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  FtpPeer::Options options;
  options.stallStor = 30;  // the put's answer never comes while the test looks
  FtpPeer peer(runner, options);
  ASSERT_GT(peer.port(), 0) << peer.stderrText();
  {
    FtpSession session(FtpOptions{});
    ASSERT_TRUE(session.startLogin(loginOf(peer)).ok());
    auto login = pumped(session);
    ASSERT_TRUE(login && login->ok());
    ASSERT_TRUE(session.startPut("", "stalled.htm", "x").ok());
    ASSERT_TRUE(waitUntil([&] { return session.pump(), peer.commands().find("STOR") != std::string::npos; }, kWaitLimit));
    EXPECT_FALSE(session.pump().has_value());
    session.close();  // the put in progress ends with the connection
    EXPECT_FALSE(session.pump().has_value());
    ASSERT_TRUE(session.startLogin(loginOf(peer)).ok());
  }  // destroyed with the login going
  FtpSession again(FtpOptions{});
  ASSERT_TRUE(again.startLogin(loginOf(peer)).ok());
  auto login = pumped(again);
  EXPECT_TRUE(login && login->ok());
}

// The host given by a name: the session looks it up on a thread of its own and hands libcurl the
// addresses found, for the control connection and for the data connections of the puts.
TEST(FtpSteps, AHostGivenByNameIsReachedByTheAddressesLookedUp) {
  SystemClock clock;
  RealProcessRunner runner(clock);
  FtpPeer peer(runner);
  ASSERT_GT(peer.port(), 0) << peer.stderrText();
  for (const FtpDataConnection data : {FtpDataConnection::Passive, FtpDataConnection::Active}) {
    const std::string page = data == FtpDataConnection::Passive ? "passive.htm" : "active.htm";
    SCOPED_TRACE(page);
    FtpOptions o;
    o.data = data;
    FtpSession session(o);
    ASSERT_TRUE(session.startLogin(FtpLogin{"localhost", peer.port(), peer.options().user, peer.options().password}).ok());
    auto login = pumped(session);
    ASSERT_TRUE(login && login->ok()) << (login ? login->error().description : "no result");
    ASSERT_TRUE(session.startPut("", page, "by name").ok());
    auto put = pumped(session);
    ASSERT_TRUE(put && put->ok()) << (put ? put->error().description : "no result");
    ASSERT_TRUE(session.startLogout().ok());
    auto logout = pumped(session);
    EXPECT_TRUE(logout && logout->ok());
    EXPECT_EQ(peer.received(page), "by name");
  }
}

// A login while every look-up of the pool is still running says so, and sends nothing: the host is not
// blamed for a name that was not asked.
TEST(FtpSteps, ALoginWhileEveryNameLookUpIsBusySaysSo) {
  FtpOptions o;
  o.lookups = NameLookups(0);
  FtpSession session(o);
  const Result<void> login = session.startLogin(FtpLogin{"localhost", 21, "kestrova", "secret"});
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().number, kNameLookupsBusy);
  EXPECT_EQ(login.error().description, "Name look-ups busy: all 0 are running, so localhost was not looked up");
  EXPECT_FALSE(session.pump().has_value());
}

// A request whose work throws on the worker's thread ends as a failed transfer: the owner waiting for it
// goes on, and what it threw is counted among the failures of detached work.
TEST(CurlWorkerTest, ARequestThatThrowsEndsAsAFailedTransfer) {
  (void)takeDetachedFailures();
  CurlWorker worker;
  ASSERT_TRUE(worker.start([]() -> CURLcode { throw std::runtime_error("handle lost"); }, nullptr));
  ASSERT_TRUE(worker.waitFor(kWaitLimit));
  EXPECT_EQ(worker.ended(), std::optional<CURLcode>(CURLE_FAILED_INIT));
  EXPECT_FALSE(worker.running());
  DetachedFailures counted;
  EXPECT_TRUE(waitUntil([&] { return (counted = takeDetachedFailures()).count == 1; }, kWaitLimit));
  EXPECT_EQ(counted.name, "CurlWorker");
  EXPECT_EQ(counted.what, "handle lost");
}

// A name the name server never answers for (its look-up would take minutes): the login fails as a
// host not found at the session's time-out, every pump returning meanwhile; the next login to the same
// name fails at once, and a session closed or dropped during a look-up leaves it to itself.
TEST(NameServerOutage, ALoginToANameNotAnsweredEndsAtTheTimeOutWhileTheCallerGoesOn) {
  PrivateNetwork network;
  if (!network.ready()) GTEST_SKIP() << "no private network for this test: " << network.why();
  FtpOptions o;
  o.timeout = 2s;
  FtpSession session(o);
  const FtpLogin who{"ftp.kestrova.invalid", 21, "kestrova", "secret"};
  ASSERT_TRUE(session.startLogin(who).ok());
  int pumps = 0;
  std::optional<Result<void>> login;
  ASSERT_TRUE(waitUntil(
      [&] {
        ++pumps;
        return (login = session.pump()).has_value();
      },
      kWaitLimit, [] { std::this_thread::sleep_for(10ms); }));
  EXPECT_GE(pumps, 2) << "a pump returned while the name was looked up";
  ASSERT_FALSE(login->ok());
  EXPECT_EQ(login->error().number, kFtpErrHostNotFound);
  EXPECT_EQ(login->error().description,
            "Host ftp.kestrova.invalid not found: no answer from the name server within 2 s");
  EXPECT_FALSE(session.loggedIn());

  const Result<void> again = session.startLogin(who);
  ASSERT_FALSE(again.ok()) << "the look-up still runs: the second login is not made to wait for it";
  EXPECT_EQ(again.error().number, kFtpErrHostNotFound);

  FtpSession closed(o);
  ASSERT_TRUE(closed.startLogin(FtpLogin{"other.kestrova.invalid", 21, "kestrova", "secret"}).ok());
  EXPECT_FALSE(closed.pump().has_value());
  closed.close();
  EXPECT_FALSE(closed.pump().has_value());
  {
    FtpSession dropped(o);
    ASSERT_TRUE(dropped.startLogin(FtpLogin{"third.kestrova.invalid", 21, "kestrova", "secret"}).ok());
  }
}

}  // namespace
}  // namespace kestrova
