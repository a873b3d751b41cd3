// The two syslog listeners "sysLog1" and "sysLog2" after they are opened: UDP datagrams and TCP
// connections become messages of the shared 300-slot syslog buffer, which the check drains.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop.h"
#include "platform/result.h"
#include "platform/socket.h"
#include "server/runtime/server.h"

namespace kestrova {

struct InputDescription;

// Listener numbers: 1 for "sysLog1", 2 for "sysLog2".
inline constexpr int kSysLog1 = 1;
inline constexpr int kSysLog2 = 2;

// Bounds of the intake, each counted under its kind when it drops anything.
inline constexpr std::string_view kSysLogBufferDropKind = "Syslog buffer (300 messages)";
inline constexpr std::string_view kSysLogConnectionDropKind = "Syslog TCP connections (64 a listener)";
inline constexpr std::size_t kSysLogMaxConnections = 64;  // open TCP connections per listener
inline constexpr std::size_t kSysLogMaxFrame = 65536;     // longest message taken from a TCP stream
// A TCP connection that sent nothing for this long is closed (checked every kSysLogIdleCheckMs).
inline constexpr std::chrono::minutes kSysLogIdleTimeout{2};
inline constexpr int kSysLogIdleCheckMs = 5000;

// ---- Opening ----
// The inputs "sysLog1" and "sysLog2" (Event_SysLog, the columns ending in the listener's number): a UDP
// socket with a 4 MiB receive queue, or a listening TCP socket, by the listener's protocol.
const InputDescription& sysLogInput(int listener);
// True when syslog listener 1 or 2 is bound.
bool SysLogBound(const Server& s);

// ---- After the opening of "sysLog1" / "sysLog2" ----
// Removes the TCP connections that have ended (the drain calls it at every check).
void sweepSysLogConnections(Server& s);
// Closes the TCP connections idle for kSysLogIdleTimeout; a message they left unterminated is stored
// as when the peer closes.
void closeIdleSysLogConnections(Server& s);
// Start sequence and switch-on after a pause: the buffer is emptied when a listener is bound.
void resetSysLogBuffer(Server& s);

// ---- Events of the listeners (the entry points SysLogDatagram and SysLogTcpAccepted) ----
// One UDP datagram: one message.
void onSysLogDatagram(Server& s, int listener, const Endpoint& peer, std::string_view bytes);
// An accepted TCP connection: kept open alongside the others; each framed message is stored as it
// completes; the connection ends when the peer closes it or after the idle time-out. With every one of
// the kSysLogMaxConnections taken, the one idle longest is closed so that the new sender is served.
void onSysLogConnection(Server& s, int listener, TcpConnection connection);
// A socket error: reported as "[n] description (Module: sysLog<n>_Error)"; the socket stays as it is.
void onSysLogError(Server& s, int listener, const Error& error);

// ---- Buffer and framing ----
// Stores one received message (bytes from outside, decoded to UTF-8) with the arrival time and the
// sender, and traces it. False when the buffer is full: the message is dropped and counted.
bool storeSysLogMessage(Server& s, int listener, std::string_view source, std::string_view bytes);

// TCP framing (RFC 6587): takes the complete messages from the front of `pending` and leaves the rest.
// A frame that starts with a digit 1-9 followed by digits and a blank is octet-counted; any other
// frame ends at LF (a CR before the LF is dropped too). Empty LF frames are skipped. A frame longer
// than kSysLogMaxFrame is cut there. With atEnd (the peer has closed) whatever is left is one last
// message, so a sender that writes one unterminated message per connection is served as before.
std::vector<std::string> takeSysLogFrames(std::string& pending, bool atEnd);

}  // namespace kestrova
