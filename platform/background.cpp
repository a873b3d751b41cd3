#include "platform/background.h"

#include <condition_variable>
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
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      const std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  (void)waitBesideLoop(
      loop,
      [&](std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, slice, [&] { return done; });
      },
      std::nullopt, StopEnds::Nothing);
  worker.join();
}

}  // namespace kestrova
