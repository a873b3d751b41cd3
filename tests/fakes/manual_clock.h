// A clock that only moves when the test tells it to, and how a loop on it passes the time it waits, so
// that tests run checks and waits at chosen times without sleeping.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/loop.h"

namespace kestrova {

// Both clocks advance together; it starts at 2026-12-14 12:00 local time unless told otherwise.
class ManualClock final : public Clock {
 public:
  ManualClock() : ManualClock(fromLocal(2026, 12, 14, 12)) {}
  explicit ManualClock(WallTime start) : wall_(start), mono_(MonoTime{} + std::chrono::hours(1000)) {}
  WallTime now() const override { return wall_; }
  MonoTime monotonic() const override { return mono_; }
  void advance(std::chrono::milliseconds d) {
    wall_ += d;
    mono_ += d;
  }
  // Moves only the monotonic clock: time passes for deadlines and waits, the wall clock stays.
  void advanceMonotonic(std::chrono::milliseconds d) { mono_ += d; }
  // Moves only the wall clock (a clock change); deadlines are unaffected.
  void setWall(WallTime t) { wall_ = t; }
  // Sets the wall clock to a local calendar moment.
  void setLocal(int year, int month, int day, int hour, int minute = 0, int second = 0, int millisecond = 0) {
    wall_ = fromLocal(year, month, day, hour, minute, second, millisecond);
  }

 private:
  WallTime wall_;
  MonoTime mono_;
};

// How a loop on `clock` passes the time it waits, in simulated time: the clock moves by the time asked
// for, and a `realDivisor`th of it (at most `realCap`; none with 0) passes in real time, so that
// started programs and loopback peers make progress; then `eachSlice` runs, when it holds a function.
inline Loop::PassTime simulatedTime(ManualClock& clock, int realDivisor,
                                    std::chrono::milliseconds realCap = std::chrono::hours(1),
                                    const std::function<void()>* eachSlice = nullptr) {
  return [&clock, realDivisor, realCap, eachSlice](std::chrono::milliseconds d) {
    clock.advance(d);
    if (realDivisor > 0) std::this_thread::sleep_for(std::min(d / realDivisor, realCap));
    if (eachSlice != nullptr && *eachSlice) (*eachSlice)();
  };
}

// The same, with the wall clock left at the moment the test set: only the monotonic clock moves, so the
// rows a check writes carry that moment whatever the check waited (the daily copy waits a second at
// every new hour).
inline Loop::PassTime simulatedTimeWallStill(ManualClock& clock, int realDivisor = 0,
                                             std::chrono::milliseconds realCap = std::chrono::hours(1)) {
  return [&clock, realDivisor, realCap](std::chrono::milliseconds d) {
    clock.advanceMonotonic(d);
    if (realDivisor > 0) std::this_thread::sleep_for(std::min(d / realDivisor, realCap));
  };
}

}  // namespace kestrova
