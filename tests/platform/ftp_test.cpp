// FTP requests run in steps, without the server's loop, against a real FTP server (pyftpdlib) on
// 127.0.0.1: a whole upload pumped by the caller, and a session dropped while a request is still
// going, after which a new one works.
#include "platform/ftp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/ftp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Pumps the request going until it gives its result (at most 30 s).
std::optional<Result<void>> pumped(FtpSession& session) {
  std::optional<Result<void>> result;
  waitUntil([&] { return (result = session.pump()).has_value(); }, 30s, [] {});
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

  // Without the server's loop the waiting calls refuse at once and send nothing.
  EXPECT_FALSE(session.login(loginOf(peer)).ok());
  EXPECT_FALSE(session.loggedIn());
  EXPECT_TRUE(traced.empty());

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
    ASSERT_TRUE(waitUntil([&] { return session.pump(), peer.commands().find("STOR") != std::string::npos; }, 30s));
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

}  // namespace
}  // namespace kestrova
