// State of the syslog intake held by the server: the shared 300-slot buffer the two listeners fill,
// the listeners' sockets with their open TCP connections, and the forwarding socket with the informs
// that still wait for their acknowledgement.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/socket.h"
#include "server/state/receive_errors.h"

namespace kestrova {

// The syslog buffer: slots 1 to InSysLogNext - 1 (SysLogState) hold unread messages; 301 means full.
struct SysLogBuffer {
  static constexpr int kSlots = 300;
  std::array<std::string, kSlots> InSysLogTime;    // local arrival time "YYYY-MM-DD HH:MM:SS"
  std::array<std::string, kSlots> InSysLogSource;  // sender's IPv4 address
  std::array<std::string, kSlots> InSysLogMess;    // the received text (UTF-8), unchanged
};

// One accepted TCP connection and the bytes of a message not yet complete.
struct SysLogConnection {
  TcpConnection connection;
  std::string peer;     // remote address
  std::string pending;  // received bytes not yet framed into a message
  bool closed{};        // ended; removed at the next sweep (never inside its own handler)
  MonoTime lastActive{};  // accepted or last received bytes: the idle time-out and the choice of whom to close
};

// One listener ("sysLog1" = 1, "sysLog2" = 2): a UDP socket or a TCP listener, as opened, with the
// TCP connections it has accepted (closing the listener closes them too).
struct SysLogListener {
  UdpSocket udp;
  TcpListener tcp;
  ReceiveErrors receiveErrors;  // failed receives and accepts, reported once a check as sysLog<n>_Error
  std::map<int, std::unique_ptr<SysLogConnection>> connections;  // by serial number
  int nextConnection{1};
};

// An inform sent for a forwarded message, until acknowledged or given up.
struct SysLogInform {
  std::string bytes;  // the encoded InformRequest, resent as it is
  Endpoint to;
  std::string community;
  MonoTime deadline{};
  int triesLeft{};
};

struct SysLogForwarding {
  SysLogForwarding() = default;
  SysLogForwarding(const SysLogForwarding&) = delete;
  SysLogForwarding& operator=(const SysLogForwarding&) = delete;
  // The loop outlives the server: a pending inform timer must not call into a server that is gone.
  ~SysLogForwarding() {
    if (informTimer != 0 && timerLoop != nullptr) timerLoop->cancelTimer(informTimer);
  }

  UdpSocket socket;                          // the notifications' source socket, opened when first needed
  std::int32_t nextRequestId{1};
  std::map<std::int32_t, SysLogInform> informs;  // by request id
  Loop::TimerId informTimer{};
  Loop* timerLoop{};                         // the loop that holds informTimer
  std::uint64_t InformsAcknowledged{};
  std::uint64_t InformsLost{};
};

struct SysLogState {
  SysLogBuffer buffer;
  std::int16_t InSysLogNext{};  // next free slot of the buffer; 1 once the start sequence finds a listener bound
  std::array<SysLogListener, 2> listeners;
  OwnedTimer idleTimer;  // runs while a TCP connection is open: closes those idle too long
  SysLogForwarding forwarding;
};

}  // namespace kestrova
