// The SMTP listener: the connection table of nine records, the two access lists, the SMTP dialogue
// with its replies, the end of the message data and the trace of the dialogue. What a received mail
// becomes is smtp_mail.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"

namespace kestrova {

struct Server;

// One record of the connection table SmtpConnections, kept after its connection closes until the next
// connection with the same number.
struct SmtpConnection {
  std::string Host;     // the peer's IP address
  std::string From;     // sender of the last MAIL FROM: with an address in angle brackets
  std::string To;       // ";" before each accepted RCPT TO: address
  std::string Subject;  // found in the message data
  std::string Text;     // found in the message data, or a marker text
  bool OK{};            // the last mail was complete for the sending system
};

// The open connection behind a record: the socket, the bytes not yet cut into lines, and the mail
// data being received.
struct SmtpSession {
  TcpConnection conn;
  std::string input;      // received, no line end yet
  bool inData{};          // between the "354" reply and the line "."
  std::string data;       // message data so far, lines ended by CR LF, dots unstuffed
  bool dataTooLong{};     // the mail passed kSmtpMaxMailData; the rest of its data is dropped
  bool lineTooLong{};     // a command line passed kSmtpMaxLine; dropped up to its end
};

// Everything of the SMTP listener that the server owns.
struct SmtpListener {
  static constexpr int kRecords = 9;

  // The settings kept from Event_SMTP when the listener is opened are in ListenerState.

  // ---- Connection table: record n (1 to 9) is SmtpConnections[n - 1] ----
  std::array<SmtpConnection, kRecords> SmtpConnections;
  std::array<std::unique_ptr<SmtpSession>, kRecords> sessions;  // null or closed: the number is free

  TcpListener testListener;  // bound only by openSmtpListenerForTest
  std::uint64_t refusedBusy{};  // connections refused with 421 because all nine records were in use

  SmtpConnection& record(int n) { return SmtpConnections[static_cast<std::size_t>(n - 1)]; }
  const SmtpConnection& record(int n) const { return SmtpConnections[static_cast<std::size_t>(n - 1)]; }
};

// Limits of what one connection may send; beyond them the input is dropped and answered with an error.
inline constexpr std::size_t kSmtpMaxLine = 4096;              // a command line
inline constexpr std::size_t kSmtpMaxMailData = 10 * 1024 * 1024;  // the data of one mail

// The replies of the dialogue.
inline constexpr std::string_view kSmtpGreeting = "220 Kestrova SMTP Server ready";
inline constexpr std::string_view kSmtpDataReply = "354 Start mail input; end with <CRLF>.<CRLF>";
inline constexpr std::string_view kSmtpQuitReply = "221 Kestrova SMTP Server QUIT";
inline constexpr std::string_view kSmtpAcceptedReply = "250 <123> Mail accepted";
inline constexpr std::string_view kSmtpBusyReply = "421 Kestrova SMTP Server busy, try again later";
inline constexpr std::string_view kSmtpUnknownReply = "500 Command not recognized";
inline constexpr std::string_view kSmtpLineTooLongReply = "500 Line too long";
inline constexpr std::string_view kSmtpTooLargeReply = "552 Message too large";
inline constexpr std::string_view kSmtpUnusableReply = "554 Mail not usable";
inline constexpr std::string_view kSmtpFailedReply = "451 Mail not processed, try again later";

// ---- Entry points ----

// A connection the listener accepted: checks AccessListIp, takes the lowest free record number
// (none free: "421" and close), resets the record, greets and serves the dialogue on the server's loop.
void onSmtpAccepted(Server& s, TcpConnection&& connection);

// Tests: listens on address:0 and hands accepted connections to onSmtpAccepted; returns the endpoint.
Result<Endpoint> openSmtpListenerForTest(Server& s, const std::string& address = "127.0.0.1");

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
