#include "platform/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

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

// A stop request ends a wait that lets it, and not one that does not: the work stopped waiting for goes
// on alone with what it owns (the caller's frame is gone by then), and is counted among the detached
// work until it has returned.
TEST(BackgroundTest, AStopEndsTheWaitItMayEndAndTheWorkGoesOnWithWhatItOwns) {
  SystemClock clock;
  Loop loop(clock);
  loop.addTimer(5, [&] { loop.requestStop(); });
  const int before = detachedRunning();
  std::promise<void> release;
  const std::shared_future<void> letGo = release.get_future().share();
  auto result = std::make_shared<std::atomic<std::size_t>>(0);

  const std::optional<std::size_t> stopped = [&] {
    const std::string text(1000, 'x');  // gone once the wait has ended
    return computeBesideLoopUnlessStopping(loop, [text, letGo, result] {
      (void)letGo.wait_for(kWaitLimit);
      *result = text.size();
      return text.size();
    });
  }();
  EXPECT_FALSE(stopped.has_value());
  EXPECT_GE(detachedRunning(), 1);

  // The same stop does not end a wait for work that must run to its end.
  EXPECT_EQ(computeBesideLoop(loop, [] { return 7; }), 7);

  release.set_value();
  EXPECT_TRUE(waitUntil([&] { return result->load() == 1000u && detachedRunning() <= before; }, kWaitLimit))
      << detachedRunning() << " detached, " << before << " before";
}

}  // namespace
}  // namespace kestrova
