#include "platform/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/clock.h"
#include "platform/loop.h"
#include "support/wait.h"

namespace kestrova {
namespace {

// Holds the end of the thread that made it until the test lets it go (at most the wait limit).
struct HeldThreadEnd {
  std::shared_future<void> letGo;
  std::atomic<bool>* ended;
  ~HeldThreadEnd() {
    (void)letGo.wait_for(kWaitLimit);
    *ended = true;
  }
};

// Work beside the loop: its result comes back, the loop's timers run while it works, and the wait ends
// once the work has returned, while its thread's own end is still held (a thread-local object whose
// destructor waits): a loaded machine that takes its time to end a thread never holds the loop.
TEST(BackgroundTest, TheLoopGoesOnDuringTheWorkAndNoLongerThanTheWork) {
  SystemClock clock;
  Loop loop(clock);
  std::atomic<int> ticks{0};
  loop.addTimer(5, [&] { ++ticks; });
  std::promise<void> release;
  const std::shared_future<void> letGo = release.get_future().share();
  std::atomic<bool> threadEnded{false};

  const int result = computeBesideLoop(loop, [&] {
    thread_local HeldThreadEnd held{letGo, &threadEnded};
    (void)held;
    EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }, kWaitLimit));  // the loop runs while the work waits
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(threadEnded) << "the wait lasted until the work's thread had ended";
  release.set_value();
  EXPECT_TRUE(waitUntil([&] { return threadEnded.load(); }, kWaitLimit));
}

}  // namespace
}  // namespace kestrova
