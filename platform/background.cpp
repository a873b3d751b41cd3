#include "platform/background.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/loop.h"

namespace kestrova {

namespace {
constexpr std::chrono::milliseconds kSlice{20};

// The threads of detach() whose work runs: one count for the process, as the threads are its own.
std::atomic<int> detachedThreads{0};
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

bool detach(std::function<void()> work) {
  ++detachedThreads;
  try {
    std::thread([work = std::move(work)]() mutable {
      work();
      work = nullptr;  // what the work held goes before the count says it has returned
      --detachedThreads;
    }).detach();
  } catch (const std::system_error&) {
    --detachedThreads;
    return false;
  }
  return true;
}

int detachedRunning() { return detachedThreads.load(); }

bool runBesideLoop(Loop& loop, std::function<void()> work, StopEnds stop) {
  // What the worker shares with the wait, owned by both: once the work is done the wait returns without
  // joining the thread, whose own end (its thread-local objects, the memory it freed handed back, its
  // stack) may take a while on a loaded machine and is no business of the loop. A wait that a stop
  // ends leaves it to the thread alone.
  struct Job {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  const auto job = std::make_shared<Job>();
  job->work = std::move(work);
  const bool started = detach([job] {
    job->work();
    job->work = nullptr;
    const std::lock_guard lock(job->mutex);
    job->done = true;
    job->ended.notify_all();
  });
  if (!started) {
    job->work();
    return true;
  }
  const WaitEnd end = waitBesideLoop(
      loop,
      [&job](std::chrono::milliseconds slice) {
        std::unique_lock lock(job->mutex);
        return job->ended.wait_for(lock, slice, [&] { return job->done; });
      },
      std::nullopt, stop);
  return end == WaitEnd::Done;
}

}  // namespace kestrova
