// The one way the console runs long work the operator sees (a modem tool, the FTP test, the service
// dialog's steps, Start and Pause waiting for their answer, a MIB compile): a StepJob, a coroutine that
// its owner keeps. Started, it runs up to its first wait and returns; the rest runs from the window's
// event loop, so the window is served between two steps and nothing runs nested inside a wait. It
// waits in four ways: co_await pauseFor(d) (the rest after d), co_await offThread(work) (work on a
// thread of the pool, the job going on with its result once the future says it is done), co_await
// whenDone(future) (work on the pool that somebody else started and owns), and co_await of another
// StepJob, which runs it and goes on with its result.
//
// The job owns its frame, and the frame owns what would wake it: destroying the StepJob ends the job
// at its wait, frees it and every job it awaits, and it is never resumed. Destroying a job that waits
// for work off the thread waits for that work first (the work may use what the owner holds), so the
// owner ends its job before what the work uses. A job's own code never destroys its owner or restarts
// its StepJob: it ends by returning. An aggregate with a destructor is built in a statement of its own,
// never inside a co_await expression: GCC 12 destroys such a temporary twice.
#pragma once

#include <QFuture>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QTimer;
template <typename T>
class QFutureWatcher;

namespace kestrova {

template <typename T>
class StepJob;

namespace detail {

struct StepJobPromiseBase {
  StepJobPromiseBase();
  ~StepJobPromiseBase();
  StepJobPromiseBase(const StepJobPromiseBase&) = delete;
  StepJobPromiseBase& operator=(const StepJobPromiseBase&) = delete;

  std::coroutine_handle<> caller;  // the job that awaits this one; none for the outermost
  bool finished{};

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Final {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> job) noexcept {
      job.promise().finished = true;
      if (job.promise().caller) return job.promise().caller;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }

  // The wake-ups of this job's own waits; both die with the frame.
  void resumeAfter(std::chrono::milliseconds delay, std::coroutine_handle<> self);
  void resumeWhenDone(const QFuture<void>& work, std::coroutine_handle<> self);

 private:
  std::coroutine_handle<> self_;
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<QFutureWatcher<void>> watcher_;
};

template <typename T>
struct StepJobPromise : StepJobPromiseBase {
  std::optional<T> value;
  StepJob<T> get_return_object() noexcept;
  void return_value(T v) { value = std::move(v); }
};

template <>
struct StepJobPromise<void> : StepJobPromiseBase {
  StepJob<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

// Starts `work` on a thread of the console's pool, which has a thread for each piece of work at once.
// Whoever starts it owns it: it waits for the work before what the work uses goes.
QFuture<void> startOffThread(std::function<void()> work);

template <typename T = void>
class [[nodiscard]] StepJob {
 public:
  using promise_type = detail::StepJobPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  StepJob() = default;
  explicit StepJob(Handle h) : h_(h) {}
  StepJob(StepJob&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  StepJob& operator=(StepJob&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  StepJob(const StepJob&) = delete;
  StepJob& operator=(const StepJob&) = delete;
  ~StepJob() { reset(); }

  // The outermost job: runs up to its first wait.
  void start() {
    if (h_ && !h_.done()) h_.resume();
  }
  // Made and not yet at its end.
  bool running() const { return h_ && !h_.promise().finished; }
  // Ends a waiting job without another step and frees it.
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }

  // co_await job: runs it; the awaiting job goes on with its result.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().caller = caller;
    return h_;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
  }

 private:
  Handle h_;
};

namespace detail {
template <typename T>
StepJob<T> StepJobPromise<T>::get_return_object() noexcept {
  return StepJob<T>(std::coroutine_handle<StepJobPromise<T>>::from_promise(*this));
}
inline StepJob<void> StepJobPromise<void>::get_return_object() noexcept {
  return StepJob<void>(std::coroutine_handle<StepJobPromise<void>>::from_promise(*this));
}
}  // namespace detail

// co_await pauseFor(d) inside a StepJob: the rest runs after d (a real delay: the console's waits pass
// through realDelay), the window served meanwhile; 0 lets the events waiting now run first.
struct StepPause {
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> job) {
    job.promise().resumeAfter(delay, job);
  }
  void await_resume() const noexcept {}
};
inline StepPause pauseFor(std::chrono::milliseconds delay) { return {delay}; }

// co_await offThread(work) inside a StepJob: `work` runs on a thread of the pool (it touches no widget
// and nothing the window changes meanwhile) and the job goes on with its result when it is done.
template <typename R>
class StepOffThread {
  static_assert(!std::is_void_v<R>, "the work off the thread hands back a result");

 public:
  explicit StepOffThread(std::function<R()> work) : work_(std::move(work)) {}
  StepOffThread(const StepOffThread&) = delete;
  StepOffThread& operator=(const StepOffThread&) = delete;
  // A job destroyed while the work runs waits for it: nothing the work uses goes before it ends.
  ~StepOffThread() {
    if (started_) future_.waitForFinished();
  }

  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> job) {
    future_ = startOffThread([work = std::move(work_), result = result_] { *result = work(); });
    started_ = true;
    job.promise().resumeWhenDone(future_, job);
  }
  R await_resume() { return std::move(**result_); }

 private:
  std::function<R()> work_;
  std::shared_ptr<std::optional<R>> result_ = std::make_shared<std::optional<R>>();
  QFuture<void> future_;
  bool started_{};
};
template <typename F>
StepOffThread<std::invoke_result_t<F>> offThread(F work) {
  return StepOffThread<std::invoke_result_t<F>>(std::function<std::invoke_result_t<F>()>(std::move(work)));
}

// co_await whenDone(work) inside a StepJob: the job goes on once `work` (started on the pool by its
// owner, who waits for it before it goes) has ended; at once when it already has. A job destroyed
// meanwhile leaves the work to its owner.
class StepWhenDone {
 public:
  explicit StepWhenDone(QFuture<void> work) : work_(std::move(work)) {}
  bool await_ready() const { return work_.isFinished(); }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> job) {
    job.promise().resumeWhenDone(work_, job);
  }
  void await_resume() const noexcept {}

 private:
  QFuture<void> work_;
};
inline StepWhenDone whenDone(QFuture<void> work) { return StepWhenDone(std::move(work)); }

}  // namespace kestrova
