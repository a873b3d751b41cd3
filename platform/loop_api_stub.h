// TEMPORARY stand-in for platform/loop.h (the poll() event loop), so sockets and serial ports build
// and can be tested before the loop is merged. It has the loop's API: watch, unwatch, addTimer,
// runOnce and WaitMs. Delete this file and include "platform/loop.h" once the real loop is in.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace kestrova {

// Events a watcher asks for and a handler is told about.
enum LoopEvents : unsigned { kLoopReadable = 1u, kLoopWritable = 2u };

class Loop {
 public:
  using FdHandler = std::function<void(int fd, unsigned events)>;
  using TimerHandler = std::function<void()>;

  // Watching file descriptors: one handler per fd; watching an fd again replaces its entry.
  void watch(int fd, unsigned events, FdHandler handler) { watchers_[fd] = Watcher{events, std::move(handler)}; }
  void unwatch(int fd) { watchers_.erase(fd); }
  bool watching(int fd) const { return watchers_.count(fd) != 0; }

  // One-shot timers.
  void addTimer(long ms, TimerHandler handler) {
    timers_.push_back(Timer{Clock::now() + std::chrono::milliseconds(ms), std::move(handler)});
  }

  // Waits up to timeoutMs for events, then runs the handlers of what is ready and the due timers.
  void runOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    for (const auto& [fd, w] : watchers_) {
      short ev = 0;
      if (w.events & kLoopReadable) ev |= POLLIN;
      if (w.events & kLoopWritable) ev |= POLLOUT;
      fds.push_back(pollfd{fd, ev, 0});
    }
    ::poll(fds.data(), fds.size(), timeoutMs);
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      auto it = watchers_.find(p.fd);
      if (it == watchers_.end()) continue;  // unwatched by an earlier handler
      unsigned ready = 0;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= kLoopReadable;
      if (p.revents & (POLLOUT | POLLERR)) ready |= kLoopWritable;
      FdHandler handler = it->second.handler;  // a handler may unwatch itself
      if (ready != 0) handler(p.fd, ready);
    }
    const auto now = Clock::now();
    std::vector<TimerHandler> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->at <= now) {
        due.push_back(std::move(it->handler));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& h : due) h();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Watcher {
    unsigned events{};
    FdHandler handler;
  };
  struct Timer {
    Clock::time_point at;
    TimerHandler handler;
  };
  std::map<int, Watcher> watchers_;
  std::vector<Timer> timers_;
};

// Waits ms in whole 20 ms slices, letting the loop run after each; below 20 returns at once.
inline void WaitMs(Loop& loop, long ms) {
  for (long slices = ms / 20; slices > 0; --slices) loop.runOnce(20);
}

}  // namespace kestrova
