// A bound on a call that must not wait on a named pipe, run in the test's own thread: a watcher thread
// that, when the call has not returned within the limit, opens each named pipe it was given for reading
// and writing and closes it again, every 50 ms (which ends each wait in an open of the pipe: a read of it
// then meets its end, a write fails, SIGPIPE being ignored from then on), so the call returns and the test fails instead of hanging. A call that still has not
// returned some seconds later (one reading an endless device, say) ends the test program with a
// message. Destroying the bound ends the watcher.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace kestrova {

class PipeBound {
 public:
  explicit PipeBound(std::string what, std::vector<std::filesystem::path> pipes = {},
                     std::chrono::milliseconds limit = kWaitLimit)
      : what_(std::move(what)), pipes_(std::move(pipes)), watcher_([this, limit] { watch(limit); }) {}
  ~PipeBound() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      returned_ = true;
    }
    woken_.notify_all();
    watcher_.join();
  }
  PipeBound(const PipeBound&) = delete;
  PipeBound& operator=(const PipeBound&) = delete;

  // Whether the limit passed before the bound was destroyed (the pipes were opened to release a wait).
  bool expired() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return expired_;
  }

 private:
  static constexpr std::chrono::seconds kGrace{20};

  void watch(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (woken_.wait_for(hold, limit, [this] { return returned_; })) return;
    expired_ = true;
    hold.unlock();
    // A writer released so writes into a pipe no one reads any more: it gets an error, not SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Again and again, as the call may open the pipe once more after each release.
    const auto giveUp = std::chrono::steady_clock::now() + kGrace;
    while (std::chrono::steady_clock::now() < giveUp) {
      for (const auto& pipe : pipes_) {
        const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      hold.lock();
      if (woken_.wait_for(hold, std::chrono::milliseconds(50), [this] { return returned_; })) return;
      hold.unlock();
    }
    hold.lock();
    std::fprintf(stderr, "%s did not return within %lld s: the test program ends\n", what_.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit + kGrace).count()));
    std::fflush(stderr);
    std::abort();
  }

  std::string what_;
  std::vector<std::filesystem::path> pipes_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool returned_{};
  bool expired_{};
  std::thread watcher_;  // last: started once the members it uses are made
};

}  // namespace kestrova
