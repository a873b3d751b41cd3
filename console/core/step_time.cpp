#include "console/core/step_time.h"

#include <algorithm>

#include "console/core/console.h"

namespace kestrova {
namespace {

constexpr int kLongestWaitMs = 32767;

}  // namespace

std::chrono::milliseconds waitLength(int ms) {
  const int slices = std::clamp(ms, 0, kLongestWaitMs) / kConsoleWaitSliceMs;
  return std::chrono::milliseconds(slices * kConsoleWaitSliceMs);
}

std::chrono::milliseconds realDelay(const Console& c, std::chrono::milliseconds length) {
  return c.stepTime != nullptr ? c.stepTime->realDelay(length) : length;
}

}  // namespace kestrova
