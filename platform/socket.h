// Non-blocking IPv4 sockets: UDP, TCP listener and TCP connection, each a move-only owner of its fd
// with small callbacks; attach() hands the fd to the event loop. Also the machine's own addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/loop.h"
#include "platform/result.h"

namespace kestrova {

// An IPv4 address as dotted text ("0.0.0.0" = every local address) and a port.
struct Endpoint {
  std::string address;
  uint16_t port{};
  bool operator==(const Endpoint&) const = default;
};

// The kinds of socket error that callers tell apart; the Error keeps errno and the call's name.
enum class NetErrorKind {
  AddressInUse,     // EADDRINUSE: another socket holds the port
  AddressNotLocal,  // EADDRNOTAVAIL: not an address of this machine (or not an IPv4 address at all)
  Other,
};
NetErrorKind netErrorKind(const Error& error);

// The machine's own IPv4 addresses (getifaddrs), in interface order.
struct LocalAddress {
  std::string interfaceName;
  std::string address;
  bool loopback{};
  bool up{};
};
Result<std::vector<LocalAddress>> localIPv4Addresses();
// The address a socket reports before it is bound: the first non-loopback address of an interface that
// is up, else "127.0.0.1".
std::string machineAddress();

// Received datagram with the sender's address and port.
struct Datagram {
  std::string bytes;
  Endpoint from;
};

class UdpSocket {
 public:
  // Binds to local.address ("0.0.0.0" for all) and local.port (0 picks a free one).
  static Result<UdpSocket> bind(const Endpoint& local);

  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket() { close(); }

  Result<Endpoint> localEndpoint() const;
  // One waiting datagram, or nothing when none is waiting.
  Result<std::optional<Datagram>> receiveFrom();
  Result<void> sendTo(std::string_view bytes, const Endpoint& to);

  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close();

  // Called from the loop when a datagram is waiting.
  std::function<void()> onReadable;
  // Loop adapter (the loop must outlive this object): watch the fd for reading until close().
  void attach(Loop& loop);

 private:
  Fd fd_;
  Loop* loop_{};
};

class TcpConnection {
 public:
  // Starts connecting to remote; onConnected tells the outcome when attached (or call finishConnect()).
  static Result<TcpConnection> connect(const Endpoint& remote);

  TcpConnection() = default;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  ~TcpConnection() { close(); }

  Result<Endpoint> localEndpoint() const;
  Result<Endpoint> peerEndpoint() const;

  // Connection set-up: connecting() while the handshake runs; finishConnect() is true once connected.
  bool connecting() const { return connecting_; }
  Result<bool> finishConnect();

  // Up to max bytes that are waiting (empty when none). Once the peer has closed, peerClosed() is true.
  Result<std::string> read(size_t max = 65536);
  bool peerClosed() const { return peerClosed_; }

  // Sends bytes in order; what the socket does not take now is kept and sent when it can be
  // (flush() or the loop).
  Result<void> write(std::string_view bytes);
  Result<void> flush();
  size_t pendingBytes() const { return pending_.size(); }

  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close();

  std::function<void()> onReadable;
  std::function<void(const Result<void>&)> onConnected;
  std::function<void(const Error&)> onError;  // a failed background flush
  // Loop adapter (the loop must outlive this object): watch for reading, and for writing while
  // connecting or while bytes are pending.
  void attach(Loop& loop);

 private:
  friend class TcpListener;
  explicit TcpConnection(Fd fd, bool connecting) : fd_(std::move(fd)), connecting_(connecting) {}
  void moveFrom(TcpConnection& other);
  void rewatch();
  void onLoopEvent(unsigned events);

  Fd fd_;
  bool connecting_{};
  bool peerClosed_{};
  std::string pending_;
  Loop* loop_{};
};

class TcpListener {
 public:
  // Binds to local (SO_REUSEADDR, as servers do) and listens.
  static Result<TcpListener> listen(const Endpoint& local, int backlog = 16);

  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  ~TcpListener() { close(); }

  Result<Endpoint> localEndpoint() const;
  // One waiting connection request, or nothing when none is waiting.
  Result<std::optional<TcpConnection>> accept();

  bool isListening() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close();

  std::function<void()> onAcceptable;
  // Loop adapter (the loop must outlive this object): watch for connection requests until close().
  void attach(Loop& loop);

 private:
  Fd fd_;
  Loop* loop_{};
};

}  // namespace kestrova
