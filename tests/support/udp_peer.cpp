/*
 * Loopback UDP for tests: a search for a port that can be bound, and a socket whose constructor
 * binds it and learns its port. A failed setup leaves descriptor -1, which ok() reports and the
 * destructor skips. Failed or timed-out receives come back as an empty optional, failed sends as
 * false.
 */
#include "support/udp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {

std::uint16_t freeLowUdpPort(std::uint16_t besides) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const int offset = static_cast<int>(::getpid() * 7919 % 12000);
  std::uint16_t found = 0;
  for (int i = 0; i < 12000 && found == 0; ++i) {
    // The search wraps inside its range: with offset 11000, i = 999 tries 31999 and i = 1000 goes
    // on at 20000.
    const auto port = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    if (port == besides) continue;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) found = port;
  }
  ::close(fd);
  return found;
}

}  // namespace kestrova

namespace kestrova::snmp::test {

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

UdpSocket::UdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // Port 0 makes the kernel choose; getsockname writes the chosen port back into `a`, where port_
  // is read from.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  Datagram d;
  // Larger than a UDP datagram can be, so nothing is cut off; the buffer then shrinks to what
  // arrived. An empty datagram is a result with empty data, not nullopt.
  d.data.resize(65536);
  socklen_t len = sizeof d.from;
  const ssize_t n = ::recvfrom(fd_, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
  if (n < 0) return std::nullopt;
  d.data.resize(static_cast<std::size_t>(n));
  return d;
}

bool UdpSocket::sendTo(const Bytes& data, const sockaddr_in& to) {
  return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(data.size());
}

bool UdpSocket::sendTo(const Bytes& data, int port) { return sendTo(data, loopback(port)); }

}  // namespace kestrova::snmp::test
