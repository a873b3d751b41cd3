#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova {

namespace {

// The output buffer a connection keeps once all of it is sent; a larger one is given back.
constexpr size_t kKeptOutputBuffer = 64 * 1024;

Error sysError(const char* call, int err) { return Error{err, std::string(call) + ": " + std::strerror(err)}; }
Error sysError(const char* call) { return sysError(call, errno); }

Result<sockaddr_in> toSockaddr(const Endpoint& e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(e.port);
  if (::inet_pton(AF_INET, e.address.c_str(), &sa.sin_addr) != 1) {
    // Not an IPv4 address text: for a caller that is the same as an address this machine lacks.
    return Error{EADDRNOTAVAIL, "inet_pton: \"" + e.address + "\" is not an IPv4 address"};
  }
  return sa;
}

// The dotted quad written here: inet_ntop formats through sprintf, a cost at every datagram.
Endpoint fromSockaddr(const sockaddr_in& sa) {
  unsigned char quad[4];
  std::memcpy(quad, &sa.sin_addr.s_addr, sizeof quad);  // network order: the first byte comes first
  std::string text;
  text.reserve(INET_ADDRSTRLEN);
  for (std::size_t i = 0; i < sizeof quad; ++i) {
    if (i > 0) text += '.';
    char digits[3];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, quad[i]).ptr);
  }
  return Endpoint{std::move(text), ntohs(sa.sin_port)};
}

Result<Fd> makeSocket(int type) {
  Fd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return sysError("socket");
  return fd;
}

Result<void> bindTo(int fd, const Endpoint& local) {
  const sockaddr_in sa = TRY(toSockaddr(local));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return sysError("bind");
  return {};
}

Result<Endpoint> nameOf(int fd, bool peer) {
  if (fd < 0) return sysError(peer ? "getpeername" : "getsockname", EBADF);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0) return sysError(peer ? "getpeername" : "getsockname");
  return fromSockaddr(sa);
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

NetErrorKind netErrorKind(const Error& error) {
  if (error.number == EADDRINUSE) return NetErrorKind::AddressInUse;
  if (error.number == EADDRNOTAVAIL) return NetErrorKind::AddressNotLocal;
  return NetErrorKind::Other;
}

Result<std::vector<LocalAddress>> localIPv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return sysError("getifaddrs");
  std::vector<LocalAddress> out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    LocalAddress a;
    a.interfaceName = i->ifa_name != nullptr ? i->ifa_name : "";
    a.address = fromSockaddr(*reinterpret_cast<const sockaddr_in*>(i->ifa_addr)).address;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

bool isOwnAddress(const std::string& address) {
  if (address == "0.0.0.0" || address.starts_with("127.")) return true;
  auto all = localIPv4Addresses();
  if (!all.ok()) return false;
  for (const auto& a : *all)
    if (a.address == address) return true;
  return false;
}

std::string machineAddress() {
  auto all = localIPv4Addresses();
  if (all.ok()) {
    for (const auto& a : *all) {
      if (a.up && !a.loopback) return a.address;
    }
  }
  return "127.0.0.1";
}

// ---- UdpSocket

struct UdpSocket::Buffers {
  static constexpr int kBatch = 16;
  static constexpr std::size_t kSize = 65536;  // the largest datagram
  std::unique_ptr<char[]> data{new char[kBatch * kSize]};  // never zero-filled: only received bytes are read
  std::array<sockaddr_in, kBatch> from{};
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> messages{};

  // Prepares slot i for a receive.
  void slot(int i) {
    const auto k = static_cast<std::size_t>(i);
    iov[k] = iovec{data.get() + k * kSize, kSize};
    msghdr& m = messages[k].msg_hdr;
    m = msghdr{};
    m.msg_name = &from[k];
    m.msg_namelen = sizeof from[k];
    m.msg_iov = &iov[k];
    m.msg_iovlen = 1;
    messages[k].msg_len = 0;
  }
  // What slot i received.
  Datagram datagram(int i) const {
    const auto k = static_cast<std::size_t>(i);
    return Datagram{std::string(data.get() + k * kSize, messages[k].msg_len), fromSockaddr(from[k])};
  }
};

struct UdpSocket::Take {
  const std::function<bool()>& goOn;
  const Take* outer;
};

Result<UdpSocket> UdpSocket::bind(const Endpoint& local) {
  UdpSocket s;
  s.fd_ = TRY(makeSocket(SOCK_DGRAM));
  TRY(bindTo(s.fd_.get(), local));
  s.local_ = TRY(nameOf(s.fd_.get(), false));
  return s;
}

Result<Endpoint> UdpSocket::localEndpoint() const {
  if (local_ && isOpen()) return *local_;
  return nameOf(fd_.get(), false);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    endPause();
    WatchedFd::operator=(std::move(other));
    takeState(other);
  }
  return *this;
}

// The takes and reads under way stay with the object they run on, which is closed from now on: they end.
void UdpSocket::takeState(UdpSocket& other) {
  const bool unwatched = other.pauseTimer_ != 0 || other.unwatchedByTake_;
  other.endPause();  // its timer calls the old object: this one is watched again instead
  buffers_ = std::move(other.buffers_);
  queue_ = std::exchange(other.queue_, {});
  kernelDropsTaken_ = other.kernelDropsTaken_;
  onReadable = std::move(other.onReadable);
  pauseMs_ = other.pauseMs_;
  leftToTakes_ = std::exchange(other.leftToTakes_, false);
  local_ = std::exchange(other.local_, std::nullopt);
  drained_ = false;
  if (unwatched) rewatch();
}

void UdpSocket::endPause() {
  if (pauseTimer_ != 0 && loop() != nullptr) loop()->cancelTimer(pauseTimer_);
  pauseTimer_ = 0;
}

// A wake-up that took fewer datagrams than this found a trickle.
constexpr int kTrickle = 16;

// Only a trickle rests: a wake-up that found a batch or more comes back at once, so a burst is read as
// fast as it arrives.
void UdpSocket::onLoopEvent(unsigned) {
  if (takeFound() != Found::Batch) rest();
}

UdpSocket::Found UdpSocket::takeFound() {
  drained_ = false;
  takenThisWake_ = 0;
  const bool reading = std::exchange(loopReading_, true);
  if (onReadable) onReadable();
  loopReading_ = reading;
  if (!drained_ || takenThisWake_ >= kTrickle) return Found::Batch;
  return takenThisWake_ == 0 ? Found::Nothing : Found::Trickle;
}

void UdpSocket::rest() {
  if (pauseMs_ <= 0 || !isOpen() || loop() == nullptr || pauseTimer_ != 0 || leftToTakes_) return;
  unwatch();
  pauseTimer_ = loop()->addTimer(pauseMs_, [this] { endRest(); }, Loop::Repeat::Once);
}

// The end of a rest takes what came meanwhile at once (no poll is needed to learn that it waits), and
// rests again while the trickle goes on. Once nothing came, or a batch, the socket is watched again:
// the next datagram wakes the loop, and a burst is read as fast as it arrives.
void UdpSocket::endRest() {
  pauseTimer_ = 0;
  const Found found = takeFound();
  if (!isOpen() || pauseTimer_ != 0) return;
  if (found == Found::Trickle) rest();
  else rewatch();
}

// While a take runs, the loop does not read the socket itself: a handler of the take that waits (the
// loop running meanwhile) would otherwise hand over a whole batch beyond the take's bound. A read the
// loop began keeps the loop from reading again already (its watch is not polled, or the socket rests).
void UdpSocket::takeWaiting(int rounds, const std::function<bool()>& goOn) {
  if (!isOpen() || !onReadable) return;
  endPause();
  const bool unwatchedHere = !loopReading_ && !unwatchedByTake_;
  if (unwatchedHere) {
    unwatch();
    unwatchedByTake_ = true;
  }
  const Take take{goOn, take_};
  take_ = &take;
  drained_ = false;
  for (int i = 0; i < rounds && !drained_ && isOpen() && onReadable && takesGoOn(); ++i) onReadable();
  take_ = take.outer;
  if (unwatchedHere) {
    unwatchedByTake_ = false;
    rewatch();
  }
}

void UdpSocket::leaveToTakes() {
  if (std::exchange(leftToTakes_, true)) return;
  endPause();
  rewatch();  // wants nothing now: unwatched
}

bool UdpSocket::takesGoOn() const {
  if (leftToTakes_ && take_ == nullptr) return false;
  for (const Take* t = take_; t != nullptr; t = t->outer)
    if (t->goOn && !t->goOn()) return false;
  return true;
}

Result<std::uint64_t> UdpSocket::takeKernelDrops() {
  std::array<std::uint32_t, SK_MEMINFO_VARS> meminfo{};
  socklen_t len = sizeof meminfo;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_MEMINFO, meminfo.data(), &len) != 0) return sysError("getsockopt SO_MEMINFO");
  if (len < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) return Error{EINVAL, "getsockopt SO_MEMINFO: no drop counter"};
  const std::uint32_t total = meminfo[SK_MEMINFO_DROPS];
  const std::uint32_t n = total - kernelDropsTaken_;  // the kernel's count wraps at 2^32
  kernelDropsTaken_ = total;
  return std::uint64_t{n};
}

Result<std::uint64_t> UdpSocket::discardWaiting(int max) {
  std::uint64_t discarded = queue_.size();
  queue_.clear();
  for (int left = max; left > 0;) {
    const int want = std::min(left, Buffers::kBatch);
    const int got = TRY(receiveIntoQueue(want));
    discarded += static_cast<std::uint64_t>(got);
    queue_.clear();
    left -= got;
    if (got < want) break;
  }
  return discarded;
}

Result<int> UdpSocket::receiveIntoQueue(int want) {
  if (!buffers_) buffers_ = std::make_shared<Buffers>();
  Buffers& b = *buffers_;
  want = std::clamp(want, 1, Buffers::kBatch);
  for (int i = 0; i < want; ++i) b.slot(i);
  int n = 0;
  do n = ::recvmmsg(fd_.get(), b.messages.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (wouldBlock(errno)) return 0;
    return sysError("recvfrom");  // reported as every receive of a datagram is
  }
  for (int i = 0; i < n; ++i) queue_.push_back(b.datagram(i));
  return n;
}

Result<std::optional<Datagram>> UdpSocket::receiveFrom() {
  if (queue_.empty() && TRY(receiveIntoQueue(1)) == 0) return std::optional<Datagram>{};
  Datagram d = std::move(queue_.front());
  queue_.pop_front();
  return std::optional<Datagram>{std::move(d)};
}

Result<int> UdpSocket::receiveBatch(int max, const std::function<void(const Endpoint&, std::string_view)>& each) {
  const int fd = fd_.get();
  int handed = 0;
  bool emptied = false;  // this read's last receive found the kernel's queue empty
  // Whether the queue was found empty is this read's own finding, whatever a nested read found.
  drained_ = false;
  while (handed < max) {
    if (queue_.empty()) {
      if (emptied) break;
      const int want = std::min(max - handed, Buffers::kBatch);
      auto got = receiveIntoQueue(want);
      if (!got.ok()) {
        drained_ = false;
        return got.error();
      }
      emptied = *got < want;
      continue;
    }
    if (!takesGoOn()) {
      drained_ = false;
      return handed;
    }
    // Out of the queue before it is handed over: a read inside `each` goes on with the next one.
    const Datagram datagram = std::exchange(queue_.front(), {});
    queue_.pop_front();
    each(datagram.from, datagram.bytes);
    ++handed;
    ++takenThisWake_;
    if (!isOpen() || fd_.get() != fd) {  // closed or replaced by the handler
      drained_ = false;
      return handed;
    }
  }
  drained_ = emptied && queue_.empty();
  return handed;
}

Result<int> UdpSocket::enlargeReceiveQueue(int bytes) {
  // Beyond the system's limit only with the right to raise it; then within the limit.
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
    return sysError("setsockopt SO_RCVBUF");
  int granted = 0;
  socklen_t len = sizeof granted;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return sysError("getsockopt SO_RCVBUF");
  return granted / 2;  // the kernel reports twice the size, its bookkeeping included
}

Result<void> UdpSocket::sendTo(std::string_view bytes, const Endpoint& to) {
  const sockaddr_in sa = TRY(toSockaddr(to));
  const ssize_t n = ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (n < 0) return sysError("sendto");
  if (static_cast<size_t>(n) != bytes.size()) return Error{EMSGSIZE, "sendto: datagram cut short"};
  return {};
}

// ---- TcpConnection

Result<TcpConnection> TcpConnection::connect(const Endpoint& remote) {
  const sockaddr_in sa = TRY(toSockaddr(remote));
  Fd fd = TRY(makeSocket(SOCK_STREAM));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return TcpConnection(std::move(fd), false);
  if (errno != EINPROGRESS) return sysError("connect");
  return TcpConnection(std::move(fd), true);
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    WatchedFd::operator=(std::move(other));
    takeState(other);
  }
  return *this;
}

void TcpConnection::takeState(TcpConnection& other) {
  connecting_ = std::exchange(other.connecting_, false);
  peerClosed_ = std::exchange(other.peerClosed_, false);
  outputLimit_ = std::exchange(other.outputLimit_, 0);
  pending_ = std::exchange(other.pending_, std::string());
  sent_ = std::exchange(other.sent_, 0);
  onReadable = std::move(other.onReadable);
  onConnected = std::move(other.onConnected);
  onError = std::move(other.onError);
  onDrained = std::move(other.onDrained);
}

Result<Endpoint> TcpConnection::localEndpoint() const { return nameOf(fd_.get(), false); }
Result<Endpoint> TcpConnection::peerEndpoint() const { return nameOf(fd_.get(), true); }

bool TcpConnection::closeWaiting() const {
  if (!fd_) return false;
  pollfd p{fd_.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Result<bool> TcpConnection::finishConnect() {
  if (!connecting_) return fd_.valid() ? Result<bool>(true) : Result<bool>(sysError("connect", EBADF));
  pollfd p{fd_.get(), POLLOUT, 0};
  if (::poll(&p, 1, 0) < 0) return sysError("poll");
  if (p.revents == 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return sysError("getsockopt");
  if (err != 0) return sysError("connect", err);
  connecting_ = false;
  TRY(flush());
  return true;
}

Result<std::string> TcpConnection::read(size_t max) {
  std::string buf(max, '\0');
  const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
  if (n < 0) {
    if (wouldBlock(errno)) return std::string();
    return sysError("recv");
  }
  if (n == 0 && max > 0) peerClosed_ = true;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

Result<void> TcpConnection::write(std::string_view bytes) {
  if (!fd_) return sysError("send", EBADF);
  // The bytes already sent leave the buffer once they are at least as many as those still waiting,
  // so that a large write is never moved again for each piece the socket takes.
  if (sent_ != 0 && sent_ >= pendingBytes()) {
    pending_.erase(0, sent_);
    sent_ = 0;
  }
  pending_.append(bytes);
  if (connecting_) return {};
  return flush();
}

void TcpConnection::setOutputLimit(size_t bytes) {
  outputLimit_ = bytes;
  rewatch();
}

Result<void> TcpConnection::writeOwned(std::string bytes) {
  if (!fd_) return sysError("send", EBADF);
  if (pendingBytes() != 0) return write(bytes);
  pending_ = std::move(bytes);
  sent_ = 0;
  if (connecting_) return {};
  return flush();
}

Result<void> TcpConnection::flush() {
  const bool hadPending = pendingBytes() != 0;
  while (pendingBytes() != 0 && !connecting_) {
    const ssize_t n = ::send(fd_.get(), pending_.data() + sent_, pendingBytes(), MSG_NOSIGNAL);
    if (n < 0) {
      if (wouldBlock(errno)) break;
      if (errno == EINTR) continue;
      return sysError("send");
    }
    sent_ += static_cast<size_t>(n);
  }
  if (sent_ == pending_.size()) {
    // All sent: a large buffer is given back, a small one kept for the next replies.
    if (pending_.capacity() > kKeptOutputBuffer) std::string().swap(pending_);
    else pending_.clear();
    sent_ = 0;
  }
  if (hadPending) rewatch();  // writable interest follows what is still pending
  return {};
}

void TcpConnection::close() {
  WatchedFd::close();
  std::string().swap(pending_);  // a closed connection keeps no buffer
  sent_ = 0;
  connecting_ = false;
}

unsigned TcpConnection::wantedEvents() const {
  return (outputBlocked() ? 0u : kLoopReadable) | ((connecting_ || pendingBytes() != 0) ? kLoopWritable : 0u);
}

void TcpConnection::onLoopEvent(unsigned events) {
  if (connecting_ && (events & kLoopWritable)) {
    auto done = finishConnect();
    if (!done.ok() || *done) {
      Result<void> outcome = done.ok() ? Result<void>() : Result<void>(done.error());
      if (!done.ok()) close();
      rewatch();
      if (onConnected) onConnected(outcome);
      return;
    }
  }
  if (!connecting_ && (events & kLoopWritable) && pendingBytes() != 0) {
    const bool wasBlocked = outputBlocked();
    auto flushed = flush();
    if (!flushed.ok() && onError) onError(flushed.error());
    if (flushed.ok() && wasBlocked && !outputBlocked() && onDrained) {
      onDrained();
      return;  // the handler may have closed or moved on; readable events come with the next pass
    }
  }
  if ((events & kLoopReadable) && onReadable && fd_) onReadable();
}

// ---- TcpListener

Result<TcpListener> TcpListener::listen(const Endpoint& local, int backlog) {
  TcpListener l;
  l.fd_ = TRY(makeSocket(SOCK_STREAM));
  const int one = 1;
  if (::setsockopt(l.fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return sysError("setsockopt");
  TRY(bindTo(l.fd_.get(), local));
  if (::listen(l.fd_.get(), backlog) != 0) return sysError("listen");
  return l;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    endRest();
    WatchedFd::operator=(std::move(other));
    takeState(other);
  }
  return *this;
}

void TcpListener::takeState(TcpListener& other) {
  const bool wasResting = other.restTimer_ != 0;
  other.endRest();  // its timer calls the old object: this one is watched again instead
  onAcceptable = std::move(other.onAcceptable);
  if (wasResting) rewatch();
}

void TcpListener::rest(int ms) {
  if (!isOpen() || loop() == nullptr || restTimer_ != 0) return;
  unwatch();
  restTimer_ = loop()->addTimer(
      ms,
      [this] {
        restTimer_ = 0;
        rewatch();
      },
      Loop::Repeat::Once);
}

void TcpListener::endRest() {
  if (restTimer_ != 0 && loop() != nullptr) loop()->cancelTimer(restTimer_);
  restTimer_ = 0;
}

Result<Endpoint> TcpListener::localEndpoint() const { return nameOf(fd_.get(), false); }

Result<std::optional<TcpConnection>> TcpListener::accept() {
  const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // A request that vanished before it was taken is the same as none waiting.
    if (wouldBlock(errno) || errno == ECONNABORTED || errno == EINTR) return std::optional<TcpConnection>{};
    return sysError("accept");
  }
  return std::optional<TcpConnection>{TcpConnection(Fd(fd), false)};
}

}  // namespace kestrova
