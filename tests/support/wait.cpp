#include "support/wait.h"

#include <algorithm>
#include <thread>

namespace kestrova {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Without `between`, the pause grows from 10 ms to 200 ms: a condition that holds soon is seen soon,
  // and a long wait does not spend the machine on checks (many open the database, which costs a few
  // milliseconds of CPU under the sanitizers).
  std::chrono::milliseconds pause(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now())));
      pause = std::min(pause * 3 / 2, std::chrono::milliseconds(200));
    }
  }
  return true;
}

}  // namespace kestrova
