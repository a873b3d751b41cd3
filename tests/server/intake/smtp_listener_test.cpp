/*
 * Drives a running SMTP listener over real loopback sockets and checks the replies, the connection
 * records, the counters and the request lines that accepted mails leave in SmtpMess.log. A raw
 * peer is used where the exact bytes or their split matter, and swaks where a real client's view
 * does. The server runs only while a peer or a swaks run pumps its loop, so the order of sends,
 * replies and closes in a test decides what the server has seen. Time stands still unless a test
 * advances the clock, which makes silence, eviction and time-outs exact to the second.
 */
#include "server/intake/smtp_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "server/runtime/trace.h"
#include "smtp_fixture.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Start of each request line as long as the clock has not moved from the fixture's 10:30:05. Tests
// that advance the clock and check the log write out the later time instead.
constexpr const char* kLine = "2024-03-15 10:30:05\tPhoneMO\tTelia\t";

// One connection goes through the whole table, so each step depends on the state left by those
// before it. Reordering the steps changes what the final record holds.
TEST_F(SmtpTest, DialogueRepliesAsSpecifiedWithLinesAssembled) {
  SmtpPeer peer(s, server);
  EXPECT_EQ(peer.reply(), "220 Kestrova SMTP Server ready");
  struct Step {
    const char* name;
    std::string sent;
    std::string reply;
  };
  // An empty reply marks input that must not be answered yet: half a command, message text or half
  // a terminator. A command word inside the message must not act, so neither "QUIT now" nor the
  // second MAIL FROM: in the text has an effect.
  const Step steps[] = {
      {"greeting in lower case is echoed whole", "ehlo client.example\r\n", "250 ehlo client.example OK"},
      {"MAIL FROM: with a SIZE parameter keeps only the address", "MAIL FROM:<alarm@example.com> SIZE=120\r\n",
       "250 alarm@example.com OK"},
      {"MAIL FROM: without brackets echoes the line", "MAIL FROM: other@example.com\r\n",
       "250 MAIL FROM: other@example.com OK"},
      {"RCPT TO: stores the address", "RCPT TO:<111@sms.example>\r\n", "250 111@sms.example OK"},
      {"RSET empties the recipients", "RSET\r\n", "250 RSET OK"},
      {"a command split over two reads is still a command", "RCPT T", ""},
      {"... its second half", "O:<46701234567@sms.example>\r\n", "250 46701234567@sms.example OK"},
      {"DATA", "DATA\r\n", "354 Start mail input; end with <CRLF>.<CRLF>"},
      {"message text that begins with command words stays text",
       "Subject: Link down\r\n\r\nQUIT now\r\nMAIL FROM:<x@y>\r\n", ""},
      {"a terminator split over two reads", "\r\n.", ""},
      {"... ends the data once", "\r\n", "250 <123> Mail accepted"},
      {"an unknown command is refused", "NOOP\r\n", "500 Command not recognized"},
      {"XXXX acts as QUIT", "XXXX\r\n", "221 Kestrova SMTP Server QUIT"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    peer.send(step.sent);
    // Asking for a reply that is not due would wait for the full limit. A wrong extra answer still
    // shows up, because the next step would read it in place of its own.
    if (!step.reply.empty()) {
      EXPECT_EQ(peer.reply(), step.reply);
    }
  }
  EXPECT_EQ(peer.pending(), "") << "no further reply";
  // The first connection takes number 1, and its record can still be read after the 221 reply.
  const SmtpConnection& rec = s.smtp.record(1);
  EXPECT_EQ(rec.Host, "127.0.0.1");
  // Neither the MAIL FROM: line without brackets nor RSET replaced the sender stored earlier.
  EXPECT_EQ(rec.From, "alarm@example.com");
  EXPECT_EQ(rec.To, ";46701234567@sms.example");
  EXPECT_EQ(rec.Subject, "Link down");
  EXPECT_TRUE(rec.OK);
  // The request line carries only the part of the recipient before the @.
  EXPECT_EQ(smtpMess(), std::string(kLine) + "46701234567\talarm@example.com\tLink down\r\n");
}

TEST_F(SmtpTest, SwaksDialogueSeesTheRepliesAndTheMailBecomesRequests) {
  const auto run = swaks({"--from", "alarm@example.com", "--to", "46701234567@sms.example,46709876543@sms.example",
                          "--header", "Subject: Core router down", "--body", "ignored"});
  EXPECT_EQ(run.exitCode, 0) << run.transcript << run.errors;
  for (const char* reply : {"<-  220 Kestrova SMTP Server ready", "<-  250 alarm@example.com OK",
                            "<-  250 46709876543@sms.example OK", "<-  354 Start mail input; end with <CRLF>.<CRLF>",
                            "<-  250 <123> Mail accepted", "<-  221 Kestrova SMTP Server QUIT"})
    EXPECT_THAT(run.transcript, HasSubstr(reply));
  // One mail to two recipients gives two request lines with the same sender and subject, in the
  // order of the recipients. The body does not appear in them.
  EXPECT_EQ(smtpMess(), std::string(kLine) + "46701234567\talarm@example.com\tCore router down\r\n" + kLine +
                            "46709876543\talarm@example.com\tCore router down\r\n");
}

TEST_F(SmtpTest, PeerOutsideAccessListIpIsClosedWithoutGreeting) {
  s.smtp.AccessListIp = "127.0.0.1";
  // Tracing is switched on so that the missing trace file below shows that the peer was turned
  // away before anything was written.
  s.settings.DebugMode = "Event Sources";
  const auto refused = swaks({"--from", "a@example.com", "--to", "1@sms.example", "--local-interface", "127.0.0.2"});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_THAT(refused.transcript, Not(HasSubstr("220 Kestrova")));
  EXPECT_EQ(s.smtp.record(1).Host, "") << "no record was taken";
  EXPECT_FALSE(std::filesystem::exists(traceFilePath(s, Trace::EventSmtpMail))) << "nothing traced";

  const auto admitted = swaks({"--from", "a@example.com", "--to", "1@sms.example", "--header", "Subject: ok"});
  EXPECT_EQ(admitted.exitCode, 0) << admitted.transcript << admitted.errors;
}

// The sender gets no sign of the refusal: the mail is accepted as usual, and only the missing
// request line shows it.
TEST_F(SmtpTest, SenderOutsideAccessListFromSeesTheSameDialogueButNothingIsProduced) {
  s.smtp.AccessListFrom = "*@trusted.example";
  const auto run = swaks({"--from", "someone@other.example", "--to", "1@sms.example", "--header", "Subject: x"});
  EXPECT_EQ(run.exitCode, 0) << run.transcript << run.errors;
  EXPECT_THAT(run.transcript, HasSubstr("<-  250 <123> Mail accepted"));
  EXPECT_THAT(run.transcript, HasSubstr("<-  221 Kestrova SMTP Server QUIT"));
  EXPECT_EQ(smtpMess(), "");

  const auto trusted = swaks({"--from", "noc@Trusted.Example", "--to", "1@sms.example", "--header", "Subject: y"});
  EXPECT_EQ(trusted.exitCode, 0);
  // The address is logged in the spelling the client sent, not in that of the pattern.
  EXPECT_EQ(smtpMess(), std::string(kLine) + "1\tnoc@Trusted.Example\ty\r\n") << "the pattern ignores case";
}

// There is no RSET between the mails, so the second one shows that the recipients of the first are
// dropped once it is accepted. Otherwise 111 would get "mail 222" as well.
TEST_F(SmtpTest, TwoMailsInOneSessionBothArriveWithTheirOwnRecipients) {
  SmtpPeer peer(s, server);
  peer.reply();
  peer.command("HELO c");
  for (const char* n : {"111", "222"}) {
    EXPECT_EQ(peer.command("MAIL FROM:<a@example.com>"), "250 a@example.com OK");
    EXPECT_EQ(peer.command(std::string("RCPT TO:<") + n + "@sms.example>"), std::string("250 ") + n + "@sms.example OK");
    // DATA and the message in one send: the message is still read.
    peer.send(std::string("DATA\r\nSubject: mail ") + n + "\r\n\r\nbody\r\n.\r\n");
    // The whole message has already arrived, but the client is still owed both replies in this
    // order.
    EXPECT_EQ(peer.reply(), "354 Start mail input; end with <CRLF>.<CRLF>");
    EXPECT_EQ(peer.reply(), "250 <123> Mail accepted");
  }
  EXPECT_EQ(peer.command("QUIT"), "221 Kestrova SMTP Server QUIT");
  EXPECT_EQ(smtpMess(), std::string(kLine) + "111\ta@example.com\tmail 111\r\n" + kLine + "222\ta@example.com\tmail 222\r\n");
}

// Each peer lives in its own block, because its destructor closes the socket and pumps the loop.
// The server has thus seen both ends before the log is read.
TEST_F(SmtpTest, ConnectionDroppedAfterTheAcceptedReplyKeepsItsMailAndOneDroppedInDataHasNone) {
  {
    SmtpPeer peer(s, server);
    peer.reply();
    peer.command("MAIL FROM:<a@example.com>");
    peer.command("RCPT TO:<333@sms.example>");
    peer.command("DATA");
    // command() adds a CR LF, which turns the trailing dot into the complete terminator.
    EXPECT_EQ(peer.command("Subject: kept\r\n\r\n."), "250 <123> Mail accepted");
  }  // closed without QUIT
  {
    SmtpPeer peer(s, server);
    peer.reply();
    peer.command("MAIL FROM:<a@example.com>");
    peer.command("RCPT TO:<444@sms.example>");
    peer.command("DATA");
    peer.send("Subject: never finished\r\n\r\n");
  }
  EXPECT_EQ(smtpMess(), std::string(kLine) + "333\ta@example.com\tkept\r\n");
}

// Each peer from an address of its own, so the share of one address plays no part.
std::string peerAddress(int i) { return "127.0.0." + std::to_string(i + 1); }

// Nine connections fill all the numbers. They arrive one second apart, at 10:30:05 to 10:30:13, so
// that each has its own length of silence.
TEST_F(SmtpTest, TenthConnectionIsServedAndTheOneIdleLongestClosed) {
  std::vector<std::unique_ptr<SmtpPeer>> peers;
  for (int i = 0; i < 9; ++i) {
    peers.push_back(std::make_unique<SmtpPeer>(s, server, peerAddress(i).c_str()));
    EXPECT_EQ(peers.back()->reply(), "220 Kestrova SMTP Server ready");
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(peers[0]->command("HELO first"), "250 HELO first OK") << "number 1 is active again: 2 is idle longest";
  SmtpPeer tenth(s, server, "127.0.0.20");
  EXPECT_EQ(tenth.reply(), "220 Kestrova SMTP Server ready");
  // The connection that has to go is told why before it is closed. It came at 10:30:06 and has
  // been silent for 8 seconds.
  EXPECT_EQ(peers[1]->reply(), "421 Kestrova SMTP Server busy, try again later");
  EXPECT_EQ(peers[1]->reply(), "<closed>");
  // closedBusy counts connections closed to make room; refusedBusy counts newcomers turned away.
  EXPECT_EQ(s.smtp.closedBusy, 1u);

  EXPECT_EQ(tenth.command("MAIL FROM:<a@example.com>"), "250 a@example.com OK");
  EXPECT_EQ(tenth.command("RCPT TO:<999@sms.example>"), "250 999@sms.example OK");
  tenth.command("DATA");
  EXPECT_EQ(tenth.command("Subject: tenth\r\n\r\n."), "250 <123> Mail accepted");
  // Nine advances of one second after 10:30:05 give 10:30:14.
  EXPECT_EQ(smtpMess(), "2024-03-15 10:30:14\tPhoneMO\tTelia\t999\ta@example.com\ttenth\r\n");
  EXPECT_EQ(s.smtp.record(2).Host, "127.0.0.20") << "the tenth took number 2";
  EXPECT_EQ(peers[0]->command("NOOP"), "500 Command not recognized") << "the others go on";
}

// Eight idle connections and a client that pauses a second before each command, all nine numbers
// taken; a newcomer comes every second. A connection in its first seconds, or one that talks, is never
// closed for it: the newcomers wait until idle ones have been silent long enough, and then the one
// silent longest goes. The talking client is served throughout.
TEST_F(SmtpTest, IdleConnectionsMakeRoomByTheirSilenceAndATalkingClientStays) {
  // The clock does not move while these eight and the talker connect, so all nine start with the
  // same time of last activity, 10:30:05.
  std::vector<std::unique_ptr<SmtpPeer>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<SmtpPeer>(s, server, peerAddress(i).c_str()));
    EXPECT_EQ(idle.back()->reply(), "220 Kestrova SMTP Server ready");
    EXPECT_EQ(idle.back()->command("HELO idle"), "250 HELO idle OK");
  }
  SmtpPeer talker(s, server, "127.0.0.50");
  EXPECT_EQ(talker.reply(), "220 Kestrova SMTP Server ready");
  const char* const commands[] = {"HELO slow",          "MAIL FROM:<a@example.com>", "RCPT TO:<12@sms.example>",
                                  "RSET",               "MAIL FROM:<b@example.com>", "RCPT TO:<34@sms.example>",
                                  "DATA",               "Subject: slow\r\n\r\n.", "QUIT"};
  // Each answer belongs to the command at the same index. One command is sent per round, so the
  // dialogue lasts nine simulated seconds.
  const char* const answers[] = {"250 HELO slow OK", "250 a@example.com OK",    "250 12@sms.example OK",
                                 "250 RSET OK",      "250 b@example.com OK",    "250 34@sms.example OK",
                                 "354 Start mail input; end with <CRLF>.<CRLF>", "250 <123> Mail accepted",
                                 "221 Kestrova SMTP Server QUIT"};
  std::vector<std::unique_ptr<SmtpPeer>> newcomers;
  for (std::size_t round = 0; round < std::size(commands); ++round) {
    SCOPED_TRACE(round);
    // The newcomer comes before the talker's next command, so at that moment the talker has been
    // silent for one second, while the idle ones have been silent for round + 1 seconds.
    clock.advance(std::chrono::seconds(1));
    newcomers.push_back(std::make_unique<SmtpPeer>(s, server, peerAddress(20 + static_cast<int>(round)).c_str()));
    // The idle ones have been silent for 1 and 2 seconds in these rounds, which is too short. In
    // round 2 they reach 3 seconds and the first of them makes room.
    if (round < 2) {
      EXPECT_EQ(newcomers.back()->reply(), "421 Kestrova SMTP Server busy, try again later")
          << "every connection talked or came within the last " << kSmtpEvictableSilence.count() << " s";
      EXPECT_EQ(newcomers.back()->reply(), "<closed>");
    } else {
      EXPECT_EQ(newcomers.back()->reply(), "220 Kestrova SMTP Server ready");
    }
    EXPECT_EQ(talker.command(commands[round]), answers[round]);
  }
  EXPECT_EQ(s.smtp.refusedBusy, 2u);
  // Nine rounds less the two refusals: seven newcomers were served, and each cost one idle
  // connection its place.
  EXPECT_EQ(s.smtp.closedBusy, std::size(commands) - 2);
  // The idle ones went in the order of their silence; the newcomers, in their first seconds, stayed.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(i);
    // idle[0] to idle[6] were closed and only idle[7] is left. All eight were equally silent, so
    // the ones that connected first went first.
    if (i < std::size(commands) - 2) {
      EXPECT_EQ(idle[i]->reply(), "421 Kestrova SMTP Server busy, try again later");
    } else {
      EXPECT_EQ(idle[i]->command("NOOP"), "500 Command not recognized");
    }
  }
  // The message is sent in round 7, after eight advances, hence 10:30:13. RSET removed recipient
  // 12, and the second MAIL FROM: replaced the sender.
  EXPECT_EQ(smtpMess(), "2024-03-15 10:30:13\tPhoneMO\tTelia\t34\tb@example.com\tslow\r\n");
}

// With all nine in use and every connection just active, an address holding at least two more
// connections than the newcomer's gives up the one of its connections silent longest; an address that
// holds as many as any other is refused.
TEST_F(SmtpTest, AnAddressHoldingMoreMakesRoomForOneHoldingFewer) {
  std::vector<std::unique_ptr<SmtpPeer>> held;
  for (int i = 0; i < 9; ++i) {
    held.push_back(std::make_unique<SmtpPeer>(s, server, peerAddress(30 + i % 3).c_str()));
    EXPECT_EQ(held.back()->reply(), "220 Kestrova SMTP Server ready");
  }
  clock.advance(std::chrono::seconds(1));
  // held[0] is left out and so becomes the one silent longest. One second is too short to give up
  // a place for silence alone, so only the share of the addresses can decide.
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i]->command("HELO pool"), "250 HELO pool OK");
  SmtpPeer newcomer(s, server, "127.0.0.60");
  EXPECT_EQ(newcomer.reply(), "220 Kestrova SMTP Server ready");
  EXPECT_EQ(held[0]->reply(), "421 Kestrova SMTP Server busy, try again later") << "silent longest of the addresses holding three";
  // The newcomer took over the number of held[0], which had connected first.
  EXPECT_EQ(s.smtp.record(1).Host, "127.0.0.60");

  SmtpPeer again(s, server, peerAddress(30).c_str());
  EXPECT_EQ(again.reply(), "421 Kestrova SMTP Server busy, try again later") << "its address holds two, no other four";
  EXPECT_EQ(again.reply(), "<closed>");
  EXPECT_EQ(newcomer.command("HELO newcomer"), "250 HELO newcomer OK");
  EXPECT_EQ(s.smtp.closedBusy, 1u);
  EXPECT_EQ(s.smtp.refusedBusy, 1u);
}

// All nine in use, every connection just active, two from each of four addresses. A client that closes
// without QUIT connects again at once: its new connection comes in the same pass of the loop as the end
// of its old one, ahead of it. The end is taken first, so the old connection counts for nobody and the
// newcomer is served without closing anyone.
TEST_F(SmtpTest, AClientThatClosesWithoutQuitAndComesAgainAtOnceIsServed) {
  std::vector<std::unique_ptr<SmtpPeer>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<SmtpPeer>(s, server, peerAddress(30 + i % 4).c_str()));
    EXPECT_EQ(held.back()->reply(), "220 Kestrova SMTP Server ready");
  }
  auto client = std::make_unique<SmtpPeer>(s, server, "127.0.0.60");
  EXPECT_EQ(client->reply(), "220 Kestrova SMTP Server ready");
  for (const char* line : {"MAIL FROM:<a@example.com>", "RCPT TO:<999@sms.example>", "DATA"}) client->command(line);
  EXPECT_EQ(client->command("Subject: first\r\n\r\n."), "250 <123> Mail accepted");
  for (auto& peer : held) EXPECT_EQ(peer->command("HELO pool"), "250 HELO pool OK");

  // drop() does not run the loop. The constructor on the next line connects first and pumps
  // afterwards, so the server finds the end and the new connection waiting together.
  client->drop();
  SmtpPeer again(s, server, "127.0.0.60");
  EXPECT_EQ(again.reply(), "220 Kestrova SMTP Server ready");
  EXPECT_EQ(again.command("HELO again"), "250 HELO again OK");
  // Both counters at zero show that the newcomer got the freed number and not somebody else's
  // place.
  EXPECT_EQ(s.smtp.closedBusy, 0u);
  EXPECT_EQ(s.smtp.refusedBusy, 0u);
  for (auto& peer : held) EXPECT_EQ(peer->command("NOOP"), "500 Command not recognized");
  EXPECT_EQ(smtpMess(), "2024-03-15 10:30:05\tPhoneMO\tTelia\t999\ta@example.com\tfirst\r\n")
      << "the mail of the connection that ended";
}

// The share of one address is limited even while other numbers are free: here only four of nine
// are in use when the fifth comes.
TEST_F(SmtpTest, OneAddressHoldsAtMostFourConnections) {
  std::vector<std::unique_ptr<SmtpPeer>> own;
  for (int i = 0; i < 4; ++i) {
    own.push_back(std::make_unique<SmtpPeer>(s, server, "127.0.0.7"));
    EXPECT_EQ(own.back()->reply(), "220 Kestrova SMTP Server ready");
    clock.advance(std::chrono::seconds(1));
  }
  // A fifth from the same address takes the place of its own silent connection quiet longest.
  EXPECT_EQ(own[0]->command("HELO busy"), "250 HELO busy OK");
  // It is 10:30:09 now. own[0] has just talked, and own[1] has been silent since 10:30:06, longer
  // than own[2] and own[3].
  SmtpPeer fifth(s, server, "127.0.0.7");
  EXPECT_EQ(fifth.reply(), "220 Kestrova SMTP Server ready");
  EXPECT_EQ(own[1]->reply(), "421 Kestrova SMTP Server busy, try again later");
  EXPECT_EQ(own[1]->reply(), "<closed>");

  // With all four talking, a further one is refused; the four and other addresses go on.
  for (auto* peer : {own[2].get(), own[3].get(), &fifth}) EXPECT_EQ(peer->command("HELO busy"), "250 HELO busy OK");
  SmtpPeer refused(s, server, "127.0.0.7");
  // This text differs from the one for a full server: the limit of the address is the reason, not
  // a lack of numbers.
  EXPECT_EQ(refused.reply(), "421 Kestrova SMTP Server: too many connections from your address, try again later");
  EXPECT_EQ(refused.reply(), "<closed>");
  EXPECT_EQ(s.smtp.refusedBusy, 1u);
  for (auto* peer : {own[0].get(), own[2].get(), own[3].get(), &fifth})
    EXPECT_EQ(peer->command("NOOP"), "500 Command not recognized");
  SmtpPeer other(s, server, "127.0.0.8");
  EXPECT_EQ(other.reply(), "220 Kestrova SMTP Server ready");
  int fromSeven = 0;
  // Number n has its session at index n - 1, and a number may have no session. Only open ones
  // count, since a record can keep its Host after the dialogue has ended.
  for (int n = 1; n <= SmtpListener::kRecords; ++n)
    if (s.smtp.sessions[static_cast<std::size_t>(n - 1)] && s.smtp.sessions[static_cast<std::size_t>(n - 1)]->conn.isOpen() &&
        s.smtp.record(n).Host == "127.0.0.7")
      ++fromSeven;
  EXPECT_EQ(fromSeven, 4);
}

TEST_F(SmtpTest, IdleConnectionIsClosedAfterFiveMinutes) {
  SmtpPeer quiet(s, server), talking(s, server);
  quiet.reply();
  talking.reply();
  // The two connections are one second apart in silence at the first sweep: quiet has reached
  // exactly the limit and is closed, while talking has been silent for one second and stays.
  clock.advance(kSmtpIdleTimeout - std::chrono::seconds(1));
  EXPECT_EQ(talking.command("HELO c"), "250 HELO c OK");
  clock.advance(std::chrono::seconds(1));
  // The sweep is called directly, so the result does not depend on when the idle timer next fires.
  closeIdleSmtpConnections(s);
  EXPECT_EQ(quiet.reply(), "421 Kestrova SMTP Server idle time-out, closing connection");
  EXPECT_EQ(quiet.reply(), "<closed>");
  EXPECT_EQ(talking.command("HELO again"), "250 HELO again OK");
  clock.advance(kSmtpIdleTimeout);
  closeIdleSmtpConnections(s);
  EXPECT_EQ(talking.reply(), "421 Kestrova SMTP Server idle time-out, closing connection");
  EXPECT_EQ(s.smtp.closedIdle, 2u);
  EXPECT_FALSE(s.smtp.idleTimer.running()) << "no connection, no timer";
}

TEST_F(SmtpTest, PeerThatNeverReadsIsNotReadEitherAndClosedWhenStuck) {
  SmtpPeer peer(s, server);
  peer.reply();
  // Commands whose replies are never read: the socket buffers fill, then the replies waiting in the
  // server stop at the bound and its input is no longer read.
  const std::string burst = [] {
    std::string b;
    for (int i = 0; i < 2000; ++i) b += "NOOP\r\n";
    return b;
  }();
  // The reference is used after the connection is closed too, so the session object has to outlive
  // its connection.
  SmtpSession& session = *s.smtp.sessions[0];
  // Each 6-byte NOOP causes a 28-byte reply, so a burst of 12,000 bytes asks for 56,000 bytes of
  // output. The 400 bursts are only an upper limit; the loop ends as soon as output is blocked.
  for (int i = 0; i < 400 && !session.conn.outputBlocked(); ++i) peer.send(burst);
  ASSERT_TRUE(session.conn.outputBlocked());
  // The slack of 64 bytes leaves room for a reply that carries the total past the bound.
  EXPECT_LE(session.conn.pendingBytes(), kSmtpMaxPendingOutput + 64);
  EXPECT_LE(session.input.size(), 2 * 65536u);
  // No input and no reading by the peer for this long makes the sweep close the connection,
  // although the peer never hung up.
  clock.advance(kSmtpStuckTimeout);
  closeIdleSmtpConnections(s);
  EXPECT_FALSE(session.conn.isOpen());
  // Capacity is checked, not size, because a cleared string can keep its memory. The limit is not
  // zero since an empty string may have a small built-in capacity.
  EXPECT_LT(session.input.capacity() + session.conn.pendingBytes(), 64u) << "buffers freed";
}

// 40,000 commands of 8 bytes call for 600,000 bytes of replies. Input the server stopped reading
// at the bound has to be taken up again once the output drains, or the count falls short.
TEST_F(SmtpTest, RepliesHeldBackByTheBoundAreSentOnceThePeerReads) {
  SmtpPeer peer(s, server);
  peer.reply();
  std::string burst;
  for (int i = 0; i < 40000; ++i) burst += "HELO x\r\n";
  peer.send(burst);
  int replies = 0;
  for (std::string line = peer.reply(); line == "250 HELO x OK"; line = peer.reply()) ++replies;
  EXPECT_EQ(replies, 40000) << "every command answered, in order";
}

TEST_F(SmtpTest, TraceShowsTheDialogueAndTheSummary) {
  s.settings.DebugMode = "Event Sources";
  SmtpPeer peer(s, server);
  peer.reply();
  peer.command("HELO c");
  peer.command("MAIL FROM:<a@example.com>");
  peer.command("RCPT TO:<5@sms.example>");
  peer.command("DATA");
  peer.command("Subject: traced\r\n\r\n.");
  peer.command("QUIT");
  // Closing pumps the loop, so the server has handled the end of the connection before the trace
  // is read.
  peer.close();
  const std::string trace = dir.read("Debug/Event_SmtpMail.txt");
  // Each fragment is searched for on its own, so their order in the file is not checked. [1] is
  // the connection number, --> marks what the server sent and <-- what it received. MAIL FROM: and
  // its address are traced as two lines, and Text is empty because the message has no body.
  for (const char* line : {"\r\n********** SMTP Mail **********\r\n[1] 10:30:05     Connected with 127.0.0.1\r\n",
                           "[1] 10:30:05 --> 220 Kestrova SMTP Server ready\r\n",
                           "[1] 10:30:05 <-- HELO c\r\n[1] 10:30:05 --> 250 HELO c OK\r\n",
                           "[1] 10:30:05 <-- MAIL FROM:\r\n[1] 10:30:05 <-- a@example.com\r\n",
                           "[1] 10:30:05 <-- Subject: traced\r\n\r\n.\r\n\r\n[1] 10:30:05 <-- MIME: \r\n"
                           "[1] 10:30:05 <-- <CRLF>.<CRLF>\r\n[1] 10:30:05 --> 250 <123> Mail accepted\r\n",
                           "[1] **** Summary ****\r\nSystem:  SMS Gateway - Subject\r\nHost:    127.0.0.1\r\n"
                           "From:    a@example.com\r\nTo:      ;5@sms.example\r\nSubject: traced\r\nText:    \r\nOK:      True\r\n"})
    EXPECT_THAT(trace, HasSubstr(line));
}

TEST_F(SmtpTest, OverlongInputIsRefusedNotKept) {
  SmtpPeer peer(s, server);
  peer.reply();
  // The line passes the limit before any CR LF arrives, so the server cannot wait for the end of
  // the line to refuse it.
  peer.send(std::string(kSmtpMaxLine + 10, 'A'));
  peer.send("\r\n");
  // One refusal covers the whole line. If its tail were read as a command, a second 500 would be
  // waiting and the HELO below would get that instead.
  EXPECT_EQ(peer.reply(), "500 Line too long");
  EXPECT_EQ(peer.command("HELO c"), "250 HELO c OK") << "the next line is a command again";
}

// Only the first line of the block counts, and only up to its CR LF. found is true only when an
// address stood between brackets after MAIL FROM: or RCPT TO:; otherwise the argument is the whole
// line, or empty if the line is not complete.
TEST(MailTextTrim, Cases) {
  struct Case {
    const char* name;
    const char* command;
    std::string block;
    MailArgument expected;
  };
  const Case cases[] = {
      {"first line without its CR LF", "HELO", "HELO a\r\nMAIL FROM:<b>\r\n", {"HELO a", false}},
      {"no CR LF: empty argument", "HELO", "HELO a", {"", false}},
      {"address in brackets", "MAIL FROM:", "MAIL FROM:<a@b> SIZE=1\r\n", {"a@b", true}},
      {"no closing bracket: the line", "RCPT TO:", "RCPT TO:<a@b\r\n", {"RCPT TO:<a@b", false}},
      {"brackets count only for the two address commands", "RSET", "RSET <x>\r\n", {"RSET <x>", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = MailTextTrim(c.command, c.block);
    EXPECT_EQ(got.argument, c.expected.argument);
    EXPECT_EQ(got.found, c.expected.found);
  }
}

}  // namespace
}  // namespace kestrova
