// A part of a wait written as one function with a result (open the port: did it open?), which a
// longer wait co_awaits like a pause: it runs when awaited, pauses on a Stepper (stepper.h) as often
// as it needs, and hands its result back; the window is served between its steps and nothing runs
// nested. The outermost job is started by its owner, which keeps it: destroying a job that waits ends
// it and every job it awaits (cancel the stepper first, so the pending step never resumes it).
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace kestrova {

template <typename T>
class StepJob;

namespace detail {

struct StepJobPromiseBase {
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

  // The outermost job: runs up to its first pause.
  void start() {
    if (h_ && !h_.done()) h_.resume();
  }
  // Started and not yet at its end.
  bool running() const { return h_ && !h_.promise().finished; }
  // Ends a waiting job without another step.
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

}  // namespace kestrova
