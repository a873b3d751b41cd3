#include "platform/background.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/loop.h"

namespace kestrova {

void runBesideLoop(Loop& loop, const std::function<void()>& work) {
  constexpr std::chrono::milliseconds kSlice{20};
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
  for (;;) {
    {
      std::unique_lock lock(mutex);
      if (ended.wait_for(lock, kSlice, [&] { return done; })) break;
    }
    letEventsRun(loop);
  }
  worker.join();
}

}  // namespace kestrova
