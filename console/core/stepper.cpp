#include "console/core/stepper.h"

namespace kestrova {

Stepper::Stepper(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Stepper::runStep);
}

void Stepper::start(Step step, std::chrono::milliseconds delay) {
  if (running() && !inStep_) cancel();
  ++generation_;
  step_ = std::move(step);
  timer_.start(delay);
}

void Stepper::cancel() {
  if (!running()) return;
  ++generation_;
  timer_.stop();
  step_ = nullptr;
  emit finished(false);
}

void Stepper::runStep() {
  if (!step_) return;
  Step step = step_;  // the step may cancel or restart this stepper
  const int generation = generation_;
  inStep_ = true;
  const std::optional<std::chrono::milliseconds> next = step();
  inStep_ = false;
  if (generation != generation_) return;  // cancelled (which has said so) or handed on from inside
  if (next) {
    timer_.start(*next);
    return;
  }
  step_ = nullptr;
  emit finished(true);
}

}  // namespace kestrova
