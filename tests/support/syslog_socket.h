// A syslog daemon of a test's own: a datagram socket bound at a path, as /dev/log is one, that keeps
// what arrives.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "platform/fd.h"

namespace kestrova {

class SyslogSocket {
 public:
  explicit SyslogSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd_ || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.data(), path.size());
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool bound() const { return bound_; }
  // Every message that arrived so far, one a line.
  const std::string& received() {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_.get(), buf, sizeof buf, 0)) > 0;) received_.append(buf, static_cast<std::size_t>(n)) += '\n';
    return received_;
  }

 private:
  Fd fd_;
  bool bound_{};
  std::string received_;
};

}  // namespace kestrova
