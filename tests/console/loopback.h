// Ports for the console tests' peers on 127.0.0.1.
#pragma once

#include <QCoreApplication>
#include <cstdint>

#include "platform/socket.h"

namespace kestrova {

// A free UDP port on 127.0.0.1 that the panes' port boxes accept (at most 32000).
inline quint16 freeUdpPort() {
  for (auto p = static_cast<std::uint16_t>(21000 + QCoreApplication::applicationPid() % 5000 * 2); p <= 32000; p += 11)
    if (UdpSocket::bind({"127.0.0.1", p}).ok()) return p;
  return 0;
}

}  // namespace kestrova
