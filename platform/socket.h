// Non-blocking IPv4 sockets: UDP, TCP listener and TCP connection, each a move-only owner of its fd
// (a WatchedFd) with small callbacks. Also the machine's own addresses.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
// True for "0.0.0.0", an address of 127.0.0.0/8 and every address of this machine's interfaces: a
// datagram sent there reaches a socket of this machine bound to "0.0.0.0".
bool isOwnAddress(const std::string& address);
// The address a socket reports before it is bound: the first non-loopback address of an interface that
// is up, else "127.0.0.1".
std::string machineAddress();

// Received datagram with the sender's address and port.
struct Datagram {
  std::string bytes;
  Endpoint from;
};

// The three sockets share WatchedFd: fd(), isOpen(), close(), and attach(loop), which hands the
// descriptor to the loop (the loop must outlive the socket) until close().

class UdpSocket final : public WatchedFd {
 public:
  // Binds to local.address ("0.0.0.0" for all) and local.port (0 picks a free one).
  static Result<UdpSocket> bind(const Endpoint& local);

  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept : WatchedFd(std::move(other)) { takeState(other); }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket() override { endPause(); }

  Result<Endpoint> localEndpoint() const;

  // Every read below hands datagrams over in the order they arrived. What the kernel gave and no read has
  // handed over yet waits in the socket's own queue, first in line for the next read, nested or not: a
  // read inside a handler of another (a check run inside it) goes on with the rest of that read's batch
  // before anything newer, and every datagram is handed over once, with its own bytes.

  // One waiting datagram, or nothing when none is waiting.
  Result<std::optional<Datagram>> receiveFrom();
  // Up to `max` waiting datagrams, fetched by few system calls and handed to `each` in order (the views
  // stay valid during the call only). Returns how many were handed over; fewer than `max` means none
  // waits now, or the bound of the take under way (takeWaiting) ended the read.
  Result<int> receiveBatch(int max, const std::function<void(const Endpoint&, std::string_view)>& each);
  Result<void> sendTo(std::string_view bytes, const Endpoint& to);

  // Asks the kernel for a receive queue of `bytes`. Returns the queue size the kernel granted (it may
  // grant less).
  Result<int> enlargeReceiveQueue(int bytes);
  // Datagrams the kernel dropped since the last call (a full receive queue, a bad checksum), read from
  // the socket's own counter (SO_MEMINFO): drops after the last datagram received are counted too.
  Result<std::uint64_t> takeKernelDrops();
  // Empties the socket without handing anything over: what waits in its own queue and, at most `max`
  // datagrams more, what waits in the kernel's. How many it threw away, for its caller to count.
  Result<std::uint64_t> discardWaiting(int max);

  // Takes what waits in the receive queue now: a rest after a wake-up ends, and onReadable runs until
  // the queue is empty (at most `rounds` times, so a sender faster than the reader cannot hold the
  // caller), while `goOn` says so: asked before each datagram is handed over, by this take's reads and
  // by every read inside its handlers (none: always). What a take leaves waits, first in line, for the
  // next read. While a take runs the loop does not read the socket itself; only the handlers may.
  void takeWaiting(int rounds, const std::function<bool()>& goOn = {});
  // Leaves the socket to the takes from now on (a stop, once requested, takes it only through the
  // closing's bounded take): the loop no longer watches it, and a read outside every take, one under
  // way included, hands nothing more over. What waits stays, first in line, for a take or discardWaiting.
  void leaveToTakes();

  // Called from the loop when a datagram is waiting.
  std::function<void()> onReadable;

  // Once onReadable has emptied the queue after taking only a few datagrams, the socket rests `ms`
  // before it is watched again (0, the default: watched at once). A steady trickle is then taken a
  // batch per wake-up instead of a wake-up per datagram; the receive queue holds what arrives meanwhile.
  // The rest's end takes what came meanwhile itself and rests again while the trickle goes on, so a
  // trickle costs one wake-up of the loop a rest.
  void setReadPause(int ms) { pauseMs_ = ms; }

 private:
  unsigned wantedEvents() const override { return leftToTakes_ ? 0u : kLoopReadable; }
  void onLoopEvent(unsigned) override;
  void takeState(UdpSocket& other);
  void endPause();
  // What onReadable found waiting: none, fewer than a batch (the queue then empty), or a batch or more.
  enum class Found { Nothing, Trickle, Batch };
  Found takeFound();
  void rest();
  void endRest();
  // Receives up to `want` datagrams from the kernel into the queue; how many came.
  Result<int> receiveIntoQueue(int want);
  // Whether the takes under way let one more datagram be handed over.
  bool takesGoOn() const;

  // Receive buffers kept from call to call (no zero-filled buffer per datagram); only a receive itself
  // uses them: what it got is in the queue before any handler runs.
  struct Buffers;
  struct Take;  // the bound of a take under way, and the take around it
  std::shared_ptr<Buffers> buffers_;
  std::deque<Datagram> queue_;        // received from the kernel and not yet handed over, oldest first
  const Take* take_{};                // the innermost take under way, none outside every take
  std::uint32_t kernelDropsTaken_{};  // the kernel's running count of drops at the last takeKernelDrops
  int pauseMs_{};
  bool drained_{};                    // the last receiveBatch to end found the queue empty
  bool loopReading_{};                // a read the loop began (a wake-up, a rest's end) is under way
  bool unwatchedByTake_{};            // a take unwatched the socket until it ends
  bool leftToTakes_{};                // only takes read it (leaveToTakes)
  int takenThisWake_{};               // datagrams handed over since the loop's last call
  Loop::TimerId pauseTimer_{};        // the rest after a wake-up, 0 when none runs
  std::optional<Endpoint> local_;     // as the bind left it (asked once: a UDP socket is never connected)
};

class TcpConnection final : public WatchedFd {
 public:
  // Starts connecting to remote; onConnected tells the outcome when attached (or call finishConnect()).
  static Result<TcpConnection> connect(const Endpoint& remote);

  TcpConnection() = default;
  TcpConnection(TcpConnection&& other) noexcept : WatchedFd(std::move(other)) { takeState(other); }
  TcpConnection& operator=(TcpConnection&& other) noexcept;

  Result<Endpoint> localEndpoint() const;
  Result<Endpoint> peerEndpoint() const;

  // Connection set-up: connecting() while the handshake runs; finishConnect() is true once connected.
  bool connecting() const { return connecting_; }
  Result<bool> finishConnect();

  // Up to max bytes that are waiting (empty when none). Once the peer has closed, peerClosed() is true.
  Result<std::string> read(size_t max = 65536);
  bool peerClosed() const { return peerClosed_; }
  // Without reading: the peer has closed its side, or the connection failed, so that the reads still
  // to come end in the close (or the error); what it sent before may wait ahead of it.
  bool closeWaiting() const;

  // Sends bytes in order; what the socket does not take now is kept and sent when it can be
  // (flush() or the loop).
  Result<void> write(std::string_view bytes);
  // The same for bytes the connection may take over: when nothing else waits, a large buffer becomes
  // the connection's own without a copy.
  Result<void> writeOwned(std::string bytes);
  Result<void> flush();
  size_t pendingBytes() const { return pending_.size() - sent_; }

  // Bounds the output waiting for a peer that does not read: while more than `bytes` wait, the loop
  // stops watching for reading (onReadable is not called), so a peer cannot make us keep replies
  // without end. Once the output went below the bound again, reading resumes and onDrained runs.
  // 0 (the default): no bound.
  void setOutputLimit(size_t bytes);
  bool outputBlocked() const { return outputLimit_ != 0 && pendingBytes() > outputLimit_; }

  // Also drops what was not sent.
  void close();

  // Attached, the loop watches for reading, and for writing while connecting or while bytes are pending.
  std::function<void()> onReadable;
  std::function<void(const Result<void>&)> onConnected;
  std::function<void(const Error&)> onError;  // a failed background flush
  std::function<void()> onDrained;            // the output went below the bound set by setOutputLimit

 private:
  friend class TcpListener;
  TcpConnection(Fd fd, bool connecting) : WatchedFd(std::move(fd)), connecting_(connecting) {}
  void takeState(TcpConnection& other);
  unsigned wantedEvents() const override;
  void onLoopEvent(unsigned events) override;

  bool connecting_{};
  bool peerClosed_{};
  size_t outputLimit_{};
  std::string pending_;
  size_t sent_{};  // the bytes at the front of pending_ already sent (moved out only now and then)
};

class TcpListener final : public WatchedFd {
 public:
  // Binds to local (SO_REUSEADDR, as servers do) and listens.
  static Result<TcpListener> listen(const Endpoint& local, int backlog = 16);

  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept : WatchedFd(std::move(other)) { takeState(other); }
  TcpListener& operator=(TcpListener&& other) noexcept;
  ~TcpListener() override { endRest(); }

  Result<Endpoint> localEndpoint() const;
  // One waiting connection request, or nothing when none is waiting.
  Result<std::optional<TcpConnection>> accept();

  bool isListening() const { return isOpen(); }

  // Stops watching for `ms` and then watches again (a timer of the attached loop): while the process
  // has no descriptor free for an accept, the requests wait in the listen queue instead of waking the
  // loop at once, again and again. Nothing when not attached, or when a rest runs already.
  void rest(int ms);

  // Called from the loop when a connection request is waiting.
  std::function<void()> onAcceptable;

 private:
  unsigned wantedEvents() const override { return kLoopReadable; }
  void onLoopEvent(unsigned) override {
    if (onAcceptable) onAcceptable();
  }
  void takeState(TcpListener& other);
  void endRest();

  Loop::TimerId restTimer_{};  // the rest under way, 0 when none
};

}  // namespace kestrova
