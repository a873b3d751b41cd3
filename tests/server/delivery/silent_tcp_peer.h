// A TCP peer on 127.0.0.1 that accepts every connection and never sends a byte (a mail server that
// takes the connection and never speaks). It counts the connections it accepted and runs `onAccept`
// on its own thread after each; the connections stay open until the peer goes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace kestrova::testing {

class SilentTcpPeer {
 public:
  // `onAccept` gets the number of connections accepted so far, the new one included.
  explicit SilentTcpPeer(std::function<void(int accepted)> onAccept = {}) : onAccept_(std::move(onAccept)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int pipeFds[2];
    if (!listener_ || ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentTcpPeer() {
    if (thread_.joinable()) {
      (void)!::write(wakeWrite_.get(), "x", 1);
      thread_.join();
    }
  }
  SilentTcpPeer(const SilentTcpPeer&) = delete;
  SilentTcpPeer& operator=(const SilentTcpPeer&) = delete;

  // 0 when it could not listen.
  int port() const { return port_; }
  int connections() const { return accepted_.load(); }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      if ((p[0].revents & POLLIN) == 0) continue;
      Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      held_.push_back(std::move(c));
      const int n = ++accepted_;
      if (onAccept_) onAccept_(n);
    }
  }

  std::function<void(int)> onAccept_;
  Fd listener_, wakeRead_, wakeWrite_;
  int port_{};
  std::atomic<int> accepted_{0};
  std::vector<Fd> held_;  // the peer's thread only
  std::thread thread_;
};

}  // namespace kestrova::testing
