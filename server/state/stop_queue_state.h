// The take of Stop_Queue.log in this run: what it has said (once each), whether it must wait for the
// next start, and where the fault tests end it as a kill would.
#pragma once

#include <functional>
#include <optional>

#include "platform/result.h"

namespace kestrova {

// The points of a take at which a kill leaves something to settle: a delivery answered and not yet
// recorded, a step's transaction holding its rows and its record (the copy named after the step), the
// step committed and the copy not yet renamed to its items done, and the step recorded (the copy named
// after its items done: a delivery's routine then still makes its pause after the answer, a batch's
// events are still to be matched and delivered).
enum class TakeStep { Delivered, InTransaction, Committed, Recorded };

struct StopQueueTakeState {
  bool announced{};              // the 107 that a copy is taken was written for the copy under way
  std::optional<Error> blocked;  // the failure that stopped the take, reported once, until it goes on
  bool suspended{};              // a copy's name could not be set: the take waits for the next start
  // Called at each such point (tests end the take there by throwing, as a kill would end it).
  std::function<void(TakeStep)> atStep;
};

}  // namespace kestrova
