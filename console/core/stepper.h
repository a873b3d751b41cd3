// A wait the operator sees, as a state machine on the event loop (Start and Pause waiting for the
// server, the service dialog's steps, a modem test, an FTP test): the owner's step runs, says how long
// until it runs again or that it is done, and between two steps the window is served by the one event
// loop; nothing runs nested inside a wait. cancel() ends it at once. A wait written as one function is
// a StepTask coroutine whose co_await of a pause or of work in the background hands the rest of it to
// a Stepper.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <future>
#include <optional>

namespace kestrova {

class Stepper final : public QObject {
  Q_OBJECT
 public:
  // The step: the time until the next step, or nothing when the work is done.
  using Step = std::function<std::optional<std::chrono::milliseconds>()>;

  explicit Stepper(QObject* parent = nullptr);

  // Runs `step` first after `delay`. A stepper already running is cancelled first, unless this is
  // called from its own step: that step hands the work on to `step`.
  void start(Step step, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Ends the work without another step; finished(false) follows.
  void cancel();
  bool running() const { return static_cast<bool>(step_); }

 signals:
  // The work is over: completed by its last step, or cancelled.
  void finished(bool completed);

 private:
  void runStep();

  QTimer timer_;
  Step step_;
  int generation_{};  // counts starts and cancels, so a step that restarts its stepper is not followed
  bool inStep_{};
};

// The time the console's waits take: real time, unless a test passes them in simulated time.
class StepTime {
 public:
  virtual ~StepTime() = default;
  // The real delay before the rest of a wait of `wait` runs.
  virtual std::chrono::milliseconds realDelay(std::chrono::milliseconds wait) = 0;
};

// A wait written as one function. It starts at once, runs up to its first co_await and returns; the
// rest runs from the event loop. Its frame is freed when it ends; a task whose stepper is destroyed
// while it waits is never resumed.
struct StepTask {
  struct promise_type {
    StepTask get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

// co_await pauseOn(stepper, d): the rest of the task runs after d, the window served meanwhile.
struct StepPause {
  Stepper& stepper;
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> task) {
    stepper.start(
        [task]() -> std::optional<std::chrono::milliseconds> {
          task.resume();
          return std::nullopt;
        },
        delay);
  }
  void await_resume() const noexcept {}
};
inline StepPause pauseOn(Stepper& stepper, std::chrono::milliseconds delay) { return {stepper, delay}; }

// co_await inBackground(stepper, job, work): `work` runs on a thread of its own (it must touch no
// widget and nothing the window changes meanwhile); the stepper looks every 10 ms whether it is
// done, and the task goes on with its result. `job` belongs to the owner, which waits for it before
// it goes away.
struct StepInBackground {
  static constexpr std::chrono::milliseconds kLook{10};
  Stepper& stepper;
  std::future<long>& job;
  std::function<long()> work;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> task) {
    job = std::async(std::launch::async, std::move(work));
    stepper.start([this, task]() -> std::optional<std::chrono::milliseconds> {
      if (job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return kLook;
      task.resume();
      return std::nullopt;
    });
  }
  long await_resume() { return job.get(); }
};
inline StepInBackground inBackground(Stepper& stepper, std::future<long>& job, std::function<long()> work) {
  return {stepper, job, std::move(work)};
}

}  // namespace kestrova
