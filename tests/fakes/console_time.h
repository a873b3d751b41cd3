// The console's time in the window tests: the server link's poll timer, ticked when the test says, and
// the console's waits, passed in simulated time.
#pragma once

#include <QList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "console/core/step_time.h"
#include "console/core/snmp_link.h"
#include "fakes/manual_clock.h"

namespace kestrova {

// A poll timer that ticks only when the test fires it (never, for a test that polls nothing).
class SteppedTimer final : public LinkTimer {
 public:
  void start(std::function<void()> tick) override { tick_ = std::move(tick); }
  bool started() const { return static_cast<bool>(tick_); }
  // `times` ticks now; none before the link has started the timer.
  void fire(int times = 1) {
    for (int i = 0; i < times && tick_; ++i) tick_();
  }

 private:
  std::function<void()> tick_;
};

// The console's waits in simulated time. Each wait is recorded (`waited` adds up their lengths,
// `waits` keeps each in milliseconds) and, with a clock, moves it on by its length: in one step, or
// slice by slice when a slice is set; `eachSlice` runs after each step (a peer answering meanwhile).
// The rest of the waiting work follows after `realDelay` of real time: at once, or a millisecond later
// so that the events run in between.
class SteppedTime final : public StepTime {
 public:
  struct Options {
    ManualClock* clock{};
    std::chrono::milliseconds realDelay{};
    std::chrono::milliseconds slice{};
    std::function<void()> eachSlice{};
  };

  SteppedTime() = default;
  explicit SteppedTime(Options options) : options_(std::move(options)) {}

  std::chrono::milliseconds realDelay(std::chrono::milliseconds wait) override {
    waited += wait;
    waits.append(static_cast<int>(wait.count()));
    if (options_.clock != nullptr) {
      const auto slice = options_.slice > std::chrono::milliseconds(0) ? options_.slice : wait;
      for (auto left = wait; left > std::chrono::milliseconds(0); left -= slice) {
        options_.clock->advance(std::min(left, slice));
        if (options_.eachSlice) options_.eachSlice();
      }
    }
    return options_.realDelay;
  }

  std::chrono::milliseconds waited{};
  QList<int> waits;

 private:
  Options options_;
};

}  // namespace kestrova
