/*
 * Dispatches descriptor events and timers from one poll loop, and turns stop signals into a stop
 * request on that loop. Each pass polls no longer than the nearest timer allows, runs the handlers
 * of ready descriptors, then the timers that are due. Handlers may themselves run the loop, as the
 * waits here do, so a watch or timer whose handler is running is marked and left out of nested
 * passes. Both are held by shared pointers, which lets a handler remove its own entry while it
 * runs. WatchedFd keeps one descriptor's registration in step with the events its owner wants.
 */
#include "platform/loop.h"

#include <sys/signalfd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/syserror.h"

namespace kestrova {

namespace {

using std::chrono::milliseconds;

// Milliseconds from `now` to `due`, rounded up so a poll never wakes just before a deadline.
int msUntil(MonoTime now, MonoTime due) {
  if (due <= now) return 0;
  const auto left = std::chrono::ceil<milliseconds>(due - now).count();
  // The cap keeps the cast to int in range; a poll cut short by it merely leads to another pass.
  return static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
}

constexpr int kSliceMs = 20;
constexpr int kLongestWaitMs = 32767;

}  // namespace

Loop::Loop() : clock_(systemClock_) {}

Loop::Loop(const Clock& clock) : clock_(clock) {}

short toPollEvents(unsigned events) {
  short ev = 0;
  if (events & kLoopReadable) ev |= POLLIN;
  if (events & kLoopWritable) ev |= POLLOUT;
  return ev;
}

unsigned fromPollEvents(short revents) {
  unsigned ready = 0;
  // Hang-ups and errors count as readable even if only writing was watched, so the handler still
  // hears of them.
  if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready |= kLoopReadable;
  if (revents & (POLLOUT | POLLERR)) ready |= kLoopWritable;
  return ready;
}

// ---- WatchedFd

WatchedFd& WatchedFd::operator=(WatchedFd&& other) noexcept {
  if (this != &other) {
    close();
    takeFrom(other);
  }
  return *this;
}

void WatchedFd::takeFrom(WatchedFd& other) {
  const unsigned events = other.watched_;
  // Must come before the descriptor moves, because unwatch() needs it to find the loop's entry;
  // the events are saved first because unwatch() clears them.
  other.unwatch();
  fd_ = std::move(other.fd_);
  loop_ = std::exchange(other.loop_, nullptr);
  if (loop_ != nullptr && fd_ && events != 0) watch(events);  // the handler now calls this object
}

void WatchedFd::close() {
  // Leaves the loop before closing, or the loop would go on polling a number that the system may
  // hand to another file.
  unwatch();
  fd_.reset();
}

void WatchedFd::attach(Loop& loop) {
  loop_ = &loop;
  rewatch();
}

void WatchedFd::rewatch() {
  if (loop_ == nullptr || !fd_) return;
  const unsigned events = wantedEvents();
  if (events == 0)
    unwatch();
  else
    watch(events);
}

void WatchedFd::unwatch() {
  // The loop's entries are keyed by descriptor number alone, so without the check on watched_ this
  // could remove a watch registered by someone else.
  if (loop_ != nullptr && fd_ && watched_ != 0) loop_->unwatch(fd_.get());
  watched_ = 0;
}

void WatchedFd::watch(unsigned events) {
  watched_ = events;
  loop_->watch(fd_.get(), toPollEvents(events), [this](int, short revents) { onLoopEvent(fromPollEvents(revents)); });
}

Loop::Loop(const Clock& clock, PassTime passTime) : clock_(clock), passTime_(std::move(passTime)) {}

void Loop::watch(int fd, short events, FdHandler handler) {
  auto w = std::make_shared<Watch>();
  w->events = events;
  w->handler = std::move(handler);
  // A watch replaced from inside its own handler starts out as running, so a nested pass does not
  // call the new handler. The old watch links to it, and runWatches() frees the whole chain once
  // the outer handler returns.
  if (const auto it = watches_.find(fd); it != watches_.end() && it->second->running) {
    w->running = true;
    it->second->successor = w;
  }
  watches_[fd] = std::move(w);
}

void Loop::unwatch(int fd) { watches_.erase(fd); }

Loop::TimerId Loop::addTimer(int ms, TimerHandler handler, Repeat repeat) {
  auto t = std::make_shared<Timer>();
  t->period = milliseconds(std::max(ms, 0));
  t->due = clock_.monotonic() + t->period;
  t->repeat = repeat;
  t->handler = std::move(handler);
  const TimerId id = nextTimerId_++;
  timers_.emplace(id, std::move(t));
  return id;
}

bool Loop::cancelTimer(TimerId id) { return timers_.erase(id) != 0; }

bool Loop::pauseTimer(TimerId id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  it->second->paused = true;
  return true;
}

bool Loop::resumeTimer(TimerId id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  Timer& t = *it->second;
  // A paused timer starts a full period afresh: one of 100 ms paused after 70 ms fires 100 ms
  // after resuming. Resuming one that is not paused leaves its due time alone.
  if (t.paused) t.due = clock_.monotonic() + t.period;
  t.paused = false;
  return true;
}

int Loop::pollTimeout(int timeoutMs) const {
  // A negative timeout means no limit, so with no timer to wait for, poll blocks until a
  // descriptor is ready.
  int timeout = timeoutMs < 0 ? -1 : timeoutMs;
  if (timers_.empty()) return timeout;
  const MonoTime now = clock_.monotonic();
  for (const auto& [id, t] : timers_) {
    if (t->running || t->paused) continue;  // a running one's ticks are dropped until it returns
    const int left = msUntil(now, t->due);
    if (timeout < 0 || left < timeout) timeout = left;
  }
  return timeout;
}

int Loop::runOnce(int timeoutMs) {
  int ran = runWatches(pollTimeout(timeoutMs));
  ran += runTimers();
  return ran;
}

int Loop::runPending() {
  // Within the gap after the last poll, by whichever caller, neither descriptors nor timers are
  // served.
  if (pendingGap_.count() > 0 && looked_ && clock_.monotonic() - lastLook_ < pendingGap_) return 0;
  return runOnce(0);
}

int Loop::runWatches(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Watch>> polled;
  fds.reserve(watches_.size());
  polled.reserve(watches_.size());
  for (const auto& [fd, w] : watches_) {
    if (w->running) continue;  // re-entrancy guard: not inside its own handler
    fds.push_back(pollfd{fd, w->events, 0});
    polled.push_back(w);
  }

  int ready = 0;
  if (passTime_) {
    ready = ::poll(fds.data(), fds.size(), 0);
    // With passTime_ set, poll only looks and the waiting is left to that function. What becomes
    // ready meanwhile is picked up by the next pass, as ready stays 0.
    if (ready == 0 && timeoutMs > 0) passTime_(milliseconds(timeoutMs));
  } else {
    ready = ::poll(fds.data(), fds.size(), timeoutMs);
  }
  if (pendingGap_.count() > 0) {
    lastLook_ = clock_.monotonic();
    looked_ = true;
  }
  if (ready <= 0) return 0;  // nothing, or EINTR: the caller simply runs the loop again

  int ran = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // An earlier handler of this pass may have removed or replaced this watch.
    const auto it = watches_.find(fds[i].fd);
    // Compares the watch itself and not just the number, since a descriptor closed and reopened in
    // this pass can have the same number but stale revents.
    if (it == watches_.end() || it->second != polled[i]) continue;
    std::shared_ptr<Watch> w = polled[i];  // keeps the handler alive if it unwatches itself
    w->running = true;
    w->handler(fds[i].fd, fds[i].revents);
    // The handler has returned: its watch, and those it made of its own fd, take part again.
    for (std::shared_ptr<Watch> p = w; p; p = std::exchange(p->successor, nullptr)) p->running = false;
    ++ran;
  }
  return ran;
}

int Loop::runTimers() {
  const MonoTime now = clock_.monotonic();
  std::vector<std::pair<MonoTime, TimerId>> due;
  for (const auto& [id, t] : timers_)
    if (t->due <= now && !t->paused) due.emplace_back(t->due, id);
  // Earliest deadline first; equal ones run in the order the timers were added, as ids count up.
  std::sort(due.begin(), due.end());

  int ran = 0;
  for (const auto& [when, id] : due) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier handler
    std::shared_ptr<Timer> t = it->second;
    if (t->running) {
      // A tick inside a running tick of the same timer is dropped.
      ++droppedTicks_;
      t->due = now + t->period;
      continue;
    }
    if (t->repeat == Repeat::Once) {
      // Removed before its handler runs, so a nested pass cannot fire it again and cancelTimer()
      // on it returns false.
      timers_.erase(it);
    } else {
      t->due += t->period;
      // Missed ticks are not made up. With a period of 100 due at 1000, running at 1030 gives 1100
      // and keeps the rhythm, while at 1250 the 1100 is already past and the next is 1350.
      if (t->due <= now) t->due = now + t->period;
      if (t->period.count() == 0) t->due = now + milliseconds(1);  // a zero period still lets time pass
    }
    t->running = true;
    t->handler();
    t->running = false;
    ++ran;
  }
  return ran;
}

namespace {
// The slices of a wait; a wait that ends on a stop request returns early once one is made.
enum class OnStop { Continue, End };
void waitSlices(Loop& loop, int ms, OnStop onStop) {
  ms = std::min(ms, kLongestWaitMs);
  // Only whole slices are waited: 50 ms becomes 40, and anything under 20 returns without running
  // the loop.
  const int slices = ms / kSliceMs;
  if (slices <= 0) return;
  const Clock& clock = loop.clock();
  const MonoTime deadline = clock.monotonic() + milliseconds(slices * kSliceMs);
  while (onStop == OnStop::Continue || !loop.stopRequested()) {
    const int left = msUntil(clock.monotonic(), deadline);
    if (left <= 0) break;
    loop.runOnce(std::min(left, kSliceMs));
  }
}
}  // namespace

void WaitMs(Loop& loop, int ms) { waitSlices(loop, ms, OnStop::Continue); }

bool WaitMsUnlessStopping(Loop& loop, int ms) {
  waitSlices(loop, ms, OnStop::End);
  return !loop.stopRequested();
}

int letEventsRun(Loop& loop) { return loop.runPending(); }

// --- stop signals ---

StopSignals::StopSignals(Loop& loop, Fd fd, const sigset_t& oldMask) : loop_(loop), fd_(std::move(fd)), oldMask_(oldMask) {}

Result<std::unique_ptr<StopSignals>> StopSignals::install(Loop& loop) {
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (const int signal : kStop) sigaddset(&stopSet, signal);
  sigset_t oldMask;
  // Blocked before the signalfd exists, so that a stop signal stays pending for it to read instead
  // of taking its usual action.
  if (int err = pthread_sigmask(SIG_BLOCK, &stopSet, &oldMask); err != 0) return sysError("pthread_sigmask", err);
  Fd fd(::signalfd(-1, &stopSet, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd) {
    const Error e = sysError("signalfd");
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return e;
  }
  const int raw = fd.get();
  std::unique_ptr<StopSignals> s(new StopSignals(loop, std::move(fd), oldMask));
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
    if (::sigaction(kIgnored[i], &ignore, &s->oldActions_[i]) != 0) {
      const Error e = sysError("sigaction");
      for (std::size_t k = 0; k < i; ++k) ::sigaction(kIgnored[k], &s->oldActions_[k], nullptr);
      pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
      // Without a descriptor the destructor returns at once, so it does not restore again from
      // oldActions_, which is only partly filled here.
      s->fd_.reset();
      return e;
    }
  }
  loop.watch(raw, POLLIN, [&loop](int sfd, short) {
    signalfd_siginfo info;
    while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) loop.requestStop();
  });
  return s;
}

StopSignals::~StopSignals() {
  if (!fd_) return;
  loop_.unwatch(fd_.get());
  signalfd_siginfo info;
  // Drains stop signals still pending while they are blocked; otherwise restoring the old mask
  // could deliver them.
  while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  for (std::size_t i = 0; i < std::size(kIgnored); ++i) ::sigaction(kIgnored[i], &oldActions_[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

}  // namespace kestrova
