// The server's single-threaded event loop: file-descriptor watches and timers on one poll(),
// the waits that keep it served (WaitMs, letEventsRun), and the stop signals through signalfd.
#pragma once

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/result.h"

namespace kestrova {

// A Redis-style loop: watch(fd), addTimer(ms), runOnce(timeout).
//
// Handlers run on the caller's thread, inside runOnce. A handler may watch, unwatch, add and cancel
// timers (its own included) and may run the loop again (WaitMs) without harm:
//  - Re-entrancy guard: while a handler of a watch or a timer runs, that watch (and any new watch of
//    the same fd that the handler makes) is left out of the nested poll and a tick of that timer that falls due is dropped (counted in droppedTicks());
//    a repeating timer then simply goes on with its next period. So no handler ever runs inside itself.
//  - Registrations are looked up again before every call, so a watch removed or replaced, or a timer
//    cancelled, by an earlier handler of the same pass is not called.
// Timers run on the monotonic clock of the injected Clock. A loop built with a PassTime function
// never blocks: it polls with a zero timeout and hands the time it would have waited to that
// function (tests advance a clock of their own there), so waits run in simulated time.
class Loop {
 public:
  using FdHandler = std::function<void(int fd, short revents)>;
  using TimerHandler = std::function<void()>;
  using TimerId = std::uint64_t;
  using PassTime = std::function<void(std::chrono::milliseconds)>;
  enum class Repeat { Once, Every };

  // A loop on the machine's clocks.
  Loop();
  explicit Loop(const Clock& clock);
  Loop(const Clock& clock, PassTime passTime);
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Watches (POLLIN, POLLOUT ...); a second watch of the same fd replaces the first.
  // POLLERR/POLLHUP/POLLNVAL also reach the handler, which should then unwatch a dead fd.
  void watch(int fd, short events, FdHandler handler);
  void unwatch(int fd);
  bool watching(int fd) const { return watches_.count(fd) != 0; }

  // A timer due `ms` from now; Every repeats with that period (missed periods are not caught up).
  TimerId addTimer(int ms, TimerHandler handler, Repeat repeat = Repeat::Every);
  bool cancelTimer(TimerId id);  // false when unknown or already gone
  // Switches a timer off (no tick runs; it keeps its handler and period) or on again (its next tick a
  // whole period from now). False when unknown.
  bool pauseTimer(TimerId id);
  bool resumeTimer(TimerId id);

  // One pass: wait for fds at most `timeoutMs` (0 = just look, -1 = until something happens) or until
  // the next timer is due, call the ready fds' handlers, then the due timers'. Returns handlers run.
  int runOnce(int timeoutMs);

  // A pass that does not wait, for letEventsRun: none (0) when the loop looked less than the pending
  // gap ago on its clock. So a procedure that lets events run between the items of its work polls at
  // most once per gap, and every event still runs within the gap of its arrival. The gap is 0 (a pass
  // at every call) unless set; the server's loop uses kPendingGap.
  int runPending();
  void setPendingGap(std::chrono::milliseconds gap) { pendingGap_ = gap; }
  static constexpr std::chrono::milliseconds kPendingGap{1};

  // A stop request; asked also by work running beside the loop on threads of its own.
  void requestStop() { stop_ = true; }
  bool stopRequested() const { return stop_; }

  const Clock& clock() const { return clock_; }
  std::uint64_t droppedTicks() const { return droppedTicks_; }

 private:
  struct Watch {
    short events{};
    FdHandler handler;
    bool running{false};
    // A watch of the same fd made while this one's handler runs: it stays out of nested polls until
    // that handler has returned, so a handler that re-registers its own fd still never runs inside itself.
    std::shared_ptr<Watch> successor;
  };
  struct Timer {
    MonoTime due;
    std::chrono::milliseconds period{};
    Repeat repeat{};
    TimerHandler handler;
    bool running{false};
    bool paused{false};
  };

  int pollTimeout(int timeoutMs) const;
  int runWatches(int timeoutMs);
  int runTimers();

  SystemClock systemClock_;
  const Clock& clock_;
  PassTime passTime_;
  std::map<int, std::shared_ptr<Watch>> watches_;
  std::map<TimerId, std::shared_ptr<Timer>> timers_;
  TimerId nextTimerId_{1};
  std::uint64_t droppedTicks_{0};
  std::chrono::milliseconds pendingGap_{0};
  MonoTime lastLook_{};  // when the last poll returned (kept while a pending gap is set)
  bool looked_{false};
  std::atomic<bool> stop_{false};
};

// A repeating timer owned by an object that the loop outlives: cancelled by stop() and by the
// destructor, so it never calls into an owner that is gone. stop() may run inside the handler.
class OwnedTimer {
 public:
  OwnedTimer() = default;
  ~OwnedTimer() { stop(); }
  OwnedTimer(const OwnedTimer&) = delete;
  OwnedTimer& operator=(const OwnedTimer&) = delete;

  void start(Loop& loop, int ms, Loop::TimerHandler handler) {
    stop();
    loop_ = &loop;
    id_ = loop.addTimer(ms, std::move(handler));
  }
  void stop() {
    if (loop_ != nullptr && id_ != 0) loop_->cancelTimer(id_);
    loop_ = nullptr;
    id_ = 0;
  }
  bool running() const { return id_ != 0; }

 private:
  Loop* loop_{};
  Loop::TimerId id_{};
};

// Readiness as the socket and serial layers see it: a hang-up or an error counts as readable (the
// read then reports it) and an error as writable.
enum LoopEvents : unsigned { kLoopReadable = 1u, kLoopWritable = 2u };
short toPollEvents(unsigned events);
unsigned fromPollEvents(short revents);

// The owner of a non-blocking descriptor that the loop may watch (sockets, serial ports): move-only,
// the watch follows the object when it is moved and ends with close() or the destructor. The class
// built on it says which events it wants now and handles those that arrive.
class WatchedFd {
 public:
  WatchedFd(const WatchedFd&) = delete;
  WatchedFd& operator=(const WatchedFd&) = delete;
  virtual ~WatchedFd() { close(); }

  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // Ends the watch and closes the descriptor; the loop is kept for a later descriptor.
  void close();
  // Loop adapter (the loop must outlive this object): watches the descriptor while it is open.
  void attach(Loop& loop);

 protected:
  WatchedFd() = default;
  explicit WatchedFd(Fd fd) : fd_(std::move(fd)) {}
  WatchedFd(WatchedFd&& other) noexcept { takeFrom(other); }
  WatchedFd& operator=(WatchedFd&& other) noexcept;

  // The events wanted now (kLoopReadable, kLoopWritable); none leaves the descriptor unwatched.
  virtual unsigned wantedEvents() const = 0;
  // Called from the loop with the events that arrived.
  virtual void onLoopEvent(unsigned events) = 0;
  // Watches again after wantedEvents() changed.
  void rewatch();
  // Stops watching but keeps the descriptor (a device that keeps failing would wake the loop forever).
  void unwatch();
  // The loop attached, or none.
  Loop* loop() const { return loop_; }

  Fd fd_;

 private:
  void takeFrom(WatchedFd& other);
  void watch(unsigned events);

  Loop* loop_{};
  unsigned watched_{};  // the events watched now, 0 when not watched
};

// The server's wait: ms / 20 slices (fraction dropped) of at most 20 ms each, pumping the loop until
// the monotonic deadline, so sockets, serial ports and timers stay served. Below 20 ms (and for
// negative values) it returns at once without running events. Waits are capped at 32767 ms, the
// longest wait a caller may ask for. The deadline is on the monotonic clock: wall-clock changes and midnight
// do not move it.
void WaitMs(Loop& loop, int ms);

// WaitMs that ends early once a stop was requested; false when it did (or the stop came before).
bool WaitMsUnlessStopping(Loop& loop, int ms);

// Lets the pending control events run once: one pass that does not wait; on a loop with a pending gap
// (the server's: a millisecond) at most once per gap, a call sooner doing nothing (Loop::runPending).
int letEventsRun(Loop& loop);

// The signals of the server's run. SIGTERM, SIGINT and SIGHUP (a closing terminal) are the stop
// request: blocked for the process and read through a signalfd watched by the loop, which sets the
// loop's stop flag, so the stop sequence runs as for any stop. SIGPIPE (a peer gone while we write),
// SIGUSR1, SIGUSR2 and SIGALRM mean nothing to the server and are ignored, so a stray one cannot end
// it; programs the server starts get every signal back at its default. On destruction the watch goes,
// stop signals still pending are consumed, and the old signal mask and actions come back.
class StopSignals {
 public:
  static Result<std::unique_ptr<StopSignals>> install(Loop& loop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static constexpr int kStop[] = {SIGTERM, SIGINT, SIGHUP};
  static constexpr int kIgnored[] = {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

 private:
  StopSignals(Loop& loop, Fd fd, const sigset_t& oldMask);
  Loop& loop_;
  Fd fd_;
  sigset_t oldMask_;
  struct sigaction oldActions_[std::size(kIgnored)] {};
};

}  // namespace kestrova
