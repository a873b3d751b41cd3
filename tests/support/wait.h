// The one way a test waits for something: `done` checked until it holds or a limit of real time has
// passed, so that no wait of a test is unbounded.
#pragma once

#include <chrono>
#include <functional>

namespace kestrova {

// The one bound of a test's wait for a condition it checks: long, so that a loaded machine still
// passes, and harmless when the condition holds, since every wait ends as soon as it does.
inline constexpr std::chrono::seconds kWaitLimit{60};
// kWaitLimit in milliseconds, as the Qt waits and the process waits take it.
inline constexpr int kWaitMs = static_cast<int>(std::chrono::milliseconds(kWaitLimit).count());

// Checks `done` until it holds or `limit` of real time has passed; after each check that fails, runs
// `between` (a pass of a loop, say), or sleeps when none is given: 10 ms at first, longer as the wait
// goes on, at most 200 ms. Whether `done` held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& between = {});

}  // namespace kestrova
