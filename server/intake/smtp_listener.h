// The SMTP listener: the two access lists, the SMTP dialogue with its replies, the end of the message
// data and the trace of the dialogue. Its connection table is smtp_state.h; what a received mail
// becomes is smtp_mail.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"
#include "server/state/smtp_state.h"

namespace kestrova {

struct InputDescription;
struct Server;

// Connections one peer address may hold of the nine, so that one sender cannot keep the others out.
inline constexpr int kSmtpMaxConnectionsPerAddress = 4;

// Limits of what one connection may send; beyond them the input is dropped and answered with an error.
inline constexpr std::size_t kSmtpMaxLine = 4096;              // a command line
inline constexpr std::size_t kSmtpMaxMailData = 10 * 1024 * 1024;  // the data of one mail
// Replies waiting for a peer that does not read them: past this, its input is no longer read.
inline constexpr std::size_t kSmtpMaxPendingOutput = 64 * 1024;

// Time-outs, on the monotonic clock: a connection that sent nothing for kSmtpIdleTimeout is closed,
// and one whose replies stay over kSmtpMaxPendingOutput (the peer does not read) after kSmtpStuckTimeout.
inline constexpr std::chrono::minutes kSmtpIdleTimeout{5};
inline constexpr std::chrono::seconds kSmtpStuckTimeout{60};
// A connection makes room for a new one only once its peer has been silent this long (since it was
// greeted, sent its last bytes or got its last reply): a client in its first seconds, or one that sends
// a command at least every second, is never closed to serve another.
inline constexpr std::chrono::seconds kSmtpEvictableSilence{3};
inline constexpr int kSmtpIdleCheckMs = 5000;

// The replies of the dialogue.
inline constexpr std::string_view kSmtpGreeting = "220 Kestrova SMTP Server ready";
inline constexpr std::string_view kSmtpDataReply = "354 Start mail input; end with <CRLF>.<CRLF>";
inline constexpr std::string_view kSmtpQuitReply = "221 Kestrova SMTP Server QUIT";
inline constexpr std::string_view kSmtpAcceptedReply = "250 <123> Mail accepted";
inline constexpr std::string_view kSmtpBusyReply = "421 Kestrova SMTP Server busy, try again later";
inline constexpr std::string_view kSmtpAddressBusyReply =
    "421 Kestrova SMTP Server: too many connections from your address, try again later";
inline constexpr std::string_view kSmtpIdleReply = "421 Kestrova SMTP Server idle time-out, closing connection";
inline constexpr std::string_view kSmtpUnknownReply = "500 Command not recognized";
inline constexpr std::string_view kSmtpLineTooLongReply = "500 Line too long";
inline constexpr std::string_view kSmtpTooLargeReply = "552 Message too large";
inline constexpr std::string_view kSmtpUnusableReply = "554 Mail not usable";
inline constexpr std::string_view kSmtpFailedReply = "451 Mail not processed, try again later";

// ---- Opening ----

// The input "smtpServer" (Event_SMTP): a listening socket on the row's address, or on every address of
// the machine with SmtpServerMultiHomed; the sender system, the hard-coded source and priority and
// the two access lists kept. Closing stops the listening; accepted connections go on.
const InputDescription& smtpListenerInput();

// ---- Entry points ----

// A connection the listener accepted: checks AccessListIp, takes a record number, resets the record,
// greets and serves the dialogue on the server's loop. Connections whose peers have closed are first
// taken to their end, so that they count for nobody. The number: the lowest free one, or one whose
// connection makes room (answered "421" and closed). Room is made, in this order, by a connection whose
// peer does not read its replies, then by the one silent longest of those silent for at least
// kSmtpEvictableSilence, then by the one silent longest of the address holding the most connections,
// when that address holds at least two more than the new connection's. An address at its share of
// kSmtpMaxConnectionsPerAddress makes room among its own connections only, by the first two rules. When
// no connection may make room, the new one is answered "421" and closed.
void onSmtpAccepted(Server& s, TcpConnection&& connection);

// Closes the connections idle for kSmtpIdleTimeout, and those whose peer has not read its replies for
// kSmtpStuckTimeout (a timer runs it every kSmtpIdleCheckMs while a connection is open).
void closeIdleSmtpConnections(Server& s);

// Closes every open connection of the listener (the stop sequence; accepted connections otherwise go on).
void closeSmtpConnections(Server& s);

// ---- Dialogue helpers ----

// MailTextTrim: the argument of a command line (the line up to its first CR LF; for "MAIL FROM:" and
// "RCPT TO:" the text in the first angle brackets, found = true).
struct MailArgument {
  std::string argument;
  bool found{};
};
MailArgument MailTextTrim(std::string_view command, std::string_view block);

// "[n] HH:MM:SS", the start of every trace line of connection n.
std::string smtpTracePrefix(const Server& s, int n);

// A text made safe for the trace while the mails carry one-time passwords ("Check Point Mobile
// Access"): what follows "password:" up to the next "." and what follows "OTP: " up to the line end is
// written as "*" (line ends stay). Other sending systems: the text unchanged.
std::string smtpTraceText(const Server& s, std::string_view text);
// The masking of received text: after "Mobile Access DynamicID" up to the next ".", after
// "password:" (any case) up to the next "." and after "OTP: " up to the line end.
std::string maskOneTimePassword(std::string_view text);
// The masking of an extracted text (the record's Text, the text after the marker): every character
// after a leading "OTP: " or after "password:", or without either, every character.
std::string maskOneTimePasswordText(std::string_view text);

}  // namespace kestrova
