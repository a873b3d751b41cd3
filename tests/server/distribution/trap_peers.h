// The peers of the result traps on loopback, on ports below 32768 (the trap port column is 16-bit
// signed): a real snmptrapd (support/net_snmp.h), and a plain manager socket that decodes what arrives.
#pragma once

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/snmp/message.h"
#include "support/net_snmp.h"
#include "support/udp_peer.h"
#include "platform/socket.h"

namespace kestrova::testing {

// A manager socket that stays bound on a free low port.
class TrapManager {
 public:
  TrapManager() {
    // A port found free can be taken by another test before the bind: a few more tries.
    for (int tries = 0; tries < 10 && port_ == 0; ++tries) {
      const std::uint16_t p = freeLowUdpPort();
      if (p == 0) return;
      auto bound = UdpSocket::bind({"127.0.0.1", p});
      if (!bound.ok()) continue;
      socket_ = bound.take();
      port_ = p;
    }
  }
  std::uint16_t port() const { return port_; }
  UdpSocket& socket() { return socket_; }

  // The varbinds of the traps that arrive: the first within firstWaitMs, each further one within
  // nextWaitMs of the one before. A datagram that is no SNMP message fails the test.
  std::vector<std::vector<snmp::VarBind>> received(int firstWaitMs = 1000, int nextWaitMs = 200) {
    std::vector<std::vector<snmp::VarBind>> out;
    for (int waitMs = firstWaitMs;; waitMs = nextWaitMs) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) return out;
      auto d = socket_.receiveFrom();
      if (!d.ok() || !d->has_value()) return out;
      const auto& bytes = (*d)->bytes;
      auto m = snmp::decodeMessage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      EXPECT_TRUE(m.ok());
      if (!m.ok()) return out;
      out.push_back(m->pdu.varBinds);
    }
  }

 private:
  UdpSocket socket_;
  std::uint16_t port_{};
};

}  // namespace kestrova::testing
