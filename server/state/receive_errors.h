// The failed receives of a running input between two checks: the loop's handler notes each one, and
// the check reports them once per input (reportReceiveErrors), so an error that persists neither goes
// unseen nor fills the event log.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace kestrova {

struct ReceiveErrors {
  std::uint64_t count{};  // failed receives since the last report
  Error last;             // the latest of them

  void note(const Error& error) {
    ++count;
    last = error;
  }
};

}  // namespace kestrova
