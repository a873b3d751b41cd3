#include "platform/background.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/loop.h"

namespace kestrova {

namespace {
constexpr std::chrono::milliseconds kSlice{20};

// The threads of detach() whose work runs: one count for the process, as the threads are its own.
std::atomic<int> detachedThreads{0};

// What the work of detach() threw since the last take, nobody waiting for it.
struct FailureRecord {
  std::mutex mutex;
  DetachedFailures failures;
};
FailureRecord& failureRecord() {
  static auto* record = new FailureRecord;  // never destroyed: a thread of detach() may outlive main()
  return *record;
}

std::string textOf(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

// Counts a failure; keeps the words of the first since the last take. Throws nothing: a failure to
// keep the words (no memory) still counts it.
void noteFailure(const std::string& name, const std::exception_ptr& thrown) noexcept {
  FailureRecord& r = failureRecord();
  const std::lock_guard lock(r.mutex);
  try {
    if (r.failures.count == 0) {
      r.failures.name = name;
      r.failures.what = textOf(thrown);
    }
  } catch (...) {
  }
  ++r.failures.count;
}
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

bool detach(std::function<void()> work, std::string name) {
  ++detachedThreads;
  try {
    std::thread([work = std::move(work), name = std::move(name)]() mutable {
      try {
        work();
      } catch (...) {
        noteFailure(name, std::current_exception());
      }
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

DetachedFailures takeDetachedFailures() {
  FailureRecord& r = failureRecord();
  const std::lock_guard lock(r.mutex);
  return std::exchange(r.failures, {});
}

bool runBesideLoop(Loop& loop, std::function<void()> work, StopEnds stop) {
  // What the worker shares with the wait, owned by both: once the work is done the wait returns without
  // joining the thread, whose own end (its thread-local objects, the memory it freed handed back, its
  // stack) may take a while on a loaded machine and is no business of the loop. A wait that a stop
  // ends leaves it to the thread alone, and with it what the work may still throw.
  struct Job {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool leftAlone = false;   // a stop ended the wait
    std::exception_ptr thrown;  // what the work threw, for the caller
  };
  const auto job = std::make_shared<Job>();
  job->work = std::move(work);
  const bool started = detach(
      [job] {
        std::exception_ptr thrown;
        try {
          job->work();
        } catch (...) {
          thrown = std::current_exception();
        }
        job->work = nullptr;
        const std::lock_guard lock(job->mutex);
        job->done = true;
        job->ended.notify_all();
        if (!thrown) return;
        if (job->leftAlone) std::rethrow_exception(thrown);  // to detach(): nobody waits for it
        // Handed over whole under the lock: this thread keeps no share of what the caller throws again.
        job->thrown = std::move(thrown);
      },
      "runBesideLoop");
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
  std::exception_ptr thrown;
  {
    const std::lock_guard lock(job->mutex);
    thrown = std::exchange(job->thrown, nullptr);
    if (end != WaitEnd::Done) {
      job->leftAlone = true;
      if (thrown) noteFailure("runBesideLoop", thrown);  // it threw just as the stop came
      return false;
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  return true;
}

}  // namespace kestrova
