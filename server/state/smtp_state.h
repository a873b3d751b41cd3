// The SMTP listener's state held by the server: the listening socket, the settings kept when it is
// opened, the connection table of nine records and the open connections behind them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/socket.h"
#include "server/state/receive_errors.h"

namespace kestrova {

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
  MonoTime lastActive{};  // accepted, last bytes received or last reply sent: the peer's silence counts from here
};

// Everything of the SMTP listener that the server owns.
struct SmtpListener {
  static constexpr int kRecords = 9;

  // ---- The listening socket "smtpServer" ----
  TcpListener smtpServer;
  ReceiveErrors receiveErrors;  // failed accepts, reported once a check as smtpServer_Error

  // ---- Kept from Event_SMTP when the listener is opened ----
  std::string SendingSystem, PhoneMoOper;
  bool UseEventFilter{}, UseHcodedSource{};
  std::string HcodedSource;
  bool UseHcodedPriority{};
  std::string HcodedPriority, AccessListIp, AccessListFrom;

  // ---- Connection table: record n (1 to 9) is SmtpConnections[n - 1] ----
  std::array<SmtpConnection, kRecords> SmtpConnections;
  std::array<std::unique_ptr<SmtpSession>, kRecords> sessions;  // null or closed: the number is free

  OwnedTimer idleTimer;         // runs while a connection is open: closes those idle too long
  int serving{};                // the record whose received bytes are being handled (0: none); never closed to make room
  std::uint64_t closedBusy{};   // connections closed with 421 to serve a new one (all nine in use, or its address's share)
  std::uint64_t refusedBusy{};  // new connections answered 421: no connection could make room for them
  std::uint64_t closedIdle{};   // connections closed for the idle time-out or a peer that did not read

  SmtpConnection& record(int n) { return SmtpConnections[static_cast<std::size_t>(n - 1)]; }
  const SmtpConnection& record(int n) const { return SmtpConnections[static_cast<std::size_t>(n - 1)]; }
};

}  // namespace kestrova
