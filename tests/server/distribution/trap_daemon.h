// A real snmptrapd on a free loopback port (below 32768, as the trap port column is 16-bit signed),
// logging what it receives to stdout and accepting the community "nms".
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/snmp/peer.h"
#include "platform/socket.h"

namespace kestrova::testing {

inline std::uint16_t freeLowPort() {
  for (std::uint16_t p = static_cast<std::uint16_t>(20000 + (::getpid() % 4000) * 3); p < 32760; p += 7) {
    auto probe = UdpSocket::bind({"127.0.0.1", p});
    if (probe.ok()) return p;
  }
  return 0;
}

class TrapDaemon {
 public:
  TrapDaemon() {
    std::ofstream(dir_.path() + "/snmptrapd.conf") << "authCommunity log,execute,net nms\n";
    port_ = freeLowPort();
    process_ = std::make_unique<snmp::test::ChildProcess>(
        std::vector<std::string>{"snmptrapd", "-f", "-Lo", "-On", "-C", "-c", dir_.path() + "/snmptrapd.conf",
                                 "udp:127.0.0.1:" + std::to_string(port_)},
        std::vector<std::string>{"MIBS=", "SNMP_PERSISTENT_DIR=" + dir_.path()});
  }
  bool ready() {
    return port_ != 0 && process_->started() &&
           process_->readUntil([](const std::string& out) { return out.find("NET-SNMP version") != std::string::npos; },
                               std::chrono::seconds(10));
  }
  bool shows(const std::string& text) {
    return process_->readUntil([&](const std::string& out) { return out.find(text) != std::string::npos; },
                               std::chrono::seconds(10));
  }
  std::uint16_t port() const { return port_; }
  const std::string& output() const { return process_->output(); }

 private:
  snmp::test::TempDir dir_;
  std::uint16_t port_{};
  std::unique_ptr<snmp::test::ChildProcess> process_;
};

}  // namespace kestrova::testing
