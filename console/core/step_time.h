// The length of the console's waits. A wait runs on the event loop (a pause of a StepJob,
// console/core/step_job.h): the rest of the work follows after it, and nothing runs nested inside it.
#pragma once

#include <chrono>

namespace kestrova {

class Console;

inline constexpr int kConsoleWaitSliceMs = 10;
// How long a wait of `ms` lasts: whole 10 ms slices (the remainder dropped); below 10 ms, negative
// values included, none. Values are 16-bit: above 32767 counts as 32767.
std::chrono::milliseconds waitLength(int ms);
// The real delay of a wait of `length` in this console: itself, or what the console's StepTime makes
// of it in a test.
std::chrono::milliseconds realDelay(const Console& c, std::chrono::milliseconds length);

// The time the console's waits take: real time, unless a test passes them in simulated time.
class StepTime {
 public:
  virtual ~StepTime() = default;
  // The real delay before the rest of a wait of `wait` runs.
  virtual std::chrono::milliseconds realDelay(std::chrono::milliseconds wait) = 0;
};

}  // namespace kestrova
