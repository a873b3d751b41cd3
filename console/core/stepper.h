// A wait the operator sees, as a state machine on the event loop (a modem test, an FTP test): the
// owner's step runs, says how long until it runs again or that it is done, and between two steps the
// window is served by the one event loop; nothing runs nested inside a wait. cancel() ends it at once.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace kestrova {

class Stepper final : public QObject {
  Q_OBJECT
 public:
  // The step: the time until the next step, or nothing when the work is done.
  using Step = std::function<std::optional<std::chrono::milliseconds>()>;

  explicit Stepper(QObject* parent = nullptr);

  // Runs `step` first after `delay`; a stepper already running is cancelled first.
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
};

}  // namespace kestrova
