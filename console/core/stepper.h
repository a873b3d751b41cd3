// Steps on the event loop for the log views' paced export, which is not a StepJob yet (every other wait
// of the console is one, console/core/step_job.h): the owner's step runs, says how long until it runs
// again or that it is done, and between two steps the window is served by the one event loop. cancel()
// ends it at once. To go once the log views wait as the rest of the console does.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "console/core/edit_state.h"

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

}  // namespace kestrova
