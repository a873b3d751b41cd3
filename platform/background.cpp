#include "platform/background.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/loop.h"

namespace kestrova {

namespace {
constexpr std::chrono::milliseconds kSlice{20};
}  // namespace

WaitEnd waitBesideLoop(Loop& loop, const std::function<bool(std::chrono::milliseconds)>& waitFor,
                       std::optional<std::chrono::steady_clock::time_point> deadline, StopEnds stop,
                       const std::function<void()>& between) {
  for (;;) {
    if (waitFor(kSlice)) return WaitEnd::Done;
    letEventsRun(loop);
    if (between) between();
    if (stop == StopEnds::Wait && loop.stopRequested()) return WaitEnd::Stopped;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return WaitEnd::Deadline;
  }
}

void runBesideLoop(Loop& loop, const std::function<void()>& work) {
  // What the worker shares with the wait, owned by both: once the work is done the wait returns without
  // joining the thread, whose own end (its thread-local objects, the memory it freed handed back, its
  // stack) may take a while on a loaded machine and is no business of the loop.
  struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  const auto ending = std::make_shared<Ending>();
  try {
    std::thread([ending, &work] {
      work();
      const std::lock_guard lock(ending->mutex);
      ending->done = true;
      ending->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    work();
    return;
  }
  (void)waitBesideLoop(
      loop,
      [&](std::chrono::milliseconds slice) {
        std::unique_lock lock(ending->mutex);
        return ending->ended.wait_for(lock, slice, [&] { return ending->done; });
      },
      std::nullopt, StopEnds::Nothing);
}

}  // namespace kestrova
