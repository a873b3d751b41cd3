// The peers of the result traps on loopback, on ports below 32768 (the trap port column is 16-bit
// signed): a real snmptrapd (support/net_snmp.h), and a plain manager socket that decodes what arrives.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/snmp/message.h"
#include "support/net_snmp.h"
#include "platform/socket.h"

namespace kestrova::testing {

// A manager socket that stays bound on a free low port.
class TrapManager {
 public:
  TrapManager() {
    // Ports 21000..32759, starting at a place of this process's own and wrapping round, so that every
    // process id finds one.
    const int start = static_cast<int>(::getpid() % 3920) * 3;
    for (int i = 0; i < 11760 && port_ == 0; i += 11) {
      const auto p = static_cast<std::uint16_t>(21000 + (start + i) % 11760);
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
