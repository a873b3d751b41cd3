// A UDP peer socket on 127.0.0.1, released on scope exit; and free loopback ports for peers that
// choose their own.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/snmp/message.h"

namespace kestrova {

// A UDP port of 127.0.0.1 that was free a moment ago, below 32768 (so that it fits the 16-bit port
// columns), other than `besides`; 0 when none is.
std::uint16_t freeLowUdpPort(std::uint16_t besides = 0);

}  // namespace kestrova

namespace kestrova::snmp::test {

class UdpSocket {
 public:
  UdpSocket();  // bound to 127.0.0.1, port chosen by the system
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

  struct Datagram {
    Bytes data;
    sockaddr_in from{};
  };
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);
  bool sendTo(const Bytes& data, const sockaddr_in& to);
  bool sendTo(const Bytes& data, int port);  // to 127.0.0.1:port

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kestrova::snmp::test
