#include "platform/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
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

// The detached failures counted so far, waiting (at most the wait limit) until there are `count`; the
// record is the process's, so each take is added up.
DetachedFailures failuresOnceThereAre(std::uint64_t count) {
  DetachedFailures seen;
  (void)waitUntil(
      [&] {
        DetachedFailures taken = takeDetachedFailures();
        if (seen.count == 0) seen = taken;
        else seen.count += taken.count;
        return seen.count >= count;
      },
      kWaitLimit);
  return seen;
}

// Work handed to detach() that throws ends its own thread, not the process: what it threw is counted
// with its words and the name it was started under (the first since the last take), and what the work
// held is let go as after a return.
TEST(BackgroundTest, DetachedWorkThatThrowsEndsAloneAndIsCountedWithWhatItThrew) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    const char* what;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"anything else", [] { throw 42; }, "an exception of an unknown type"},
  };
  (void)takeDetachedFailures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = detachedRunning();
    const auto held = std::make_shared<int>(7);
    ASSERT_TRUE(detach([held, thrower = c.thrower] { thrower(); }, "CopyWork"));
    const DetachedFailures failed = failuresOnceThereAre(1);
    EXPECT_EQ(failed.count, 1u);
    EXPECT_EQ(failed.name, "CopyWork");
    EXPECT_EQ(failed.what, c.what);
    EXPECT_TRUE(waitUntil([&] { return held.use_count() == 1 && detachedRunning() <= before; }, kWaitLimit))
        << "what the work held, or its count among the running, was kept";
  }
  // Two at once: both counted, the words of the first kept.
  ASSERT_TRUE(detach([] { throw std::runtime_error("first"); }, "A"));
  (void)failuresOnceThereAre(1);
  for (const char* name : {"B", "C"})
    ASSERT_TRUE(detach([name] { throw std::runtime_error(name); }, name));
  const DetachedFailures two = failuresOnceThereAre(2);
  EXPECT_EQ(two.count, 2u);
  EXPECT_TRUE(two.name == "B" || two.name == "C") << two.name;
  EXPECT_EQ(two.what, two.name);
  EXPECT_EQ(takeDetachedFailures().count, 0u) << "a take starts the count again";
}

// Work beside the loop that throws ends the wait as a return does, and what it threw is thrown again on
// the caller's thread, for the caller's guard to report. Once a stop has ended the wait, nobody waits
// for it: what it throws then is counted among the detached failures.
TEST(BackgroundTest, WorkBesideTheLoopThatThrowsIsThrownToTheCallerOrCountedOnceLeftAlone) {
  SystemClock clock;
  Loop loop(clock);
  (void)takeDetachedFailures();
  std::string caught;
  try {
    (void)computeBesideLoop(loop, []() -> int { throw std::runtime_error("archive is corrupt"); });
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "archive is corrupt");
  EXPECT_EQ(takeDetachedFailures().count, 0u) << "the caller had it; it is not counted again";

  loop.addTimer(5, [&] { loop.requestStop(); });
  std::promise<void> release;
  const std::shared_future<void> letGo = release.get_future().share();
  const std::optional<int> stopped = computeBesideLoopUnlessStopping(loop, [letGo]() -> int {
    (void)letGo.wait_for(kWaitLimit);
    throw std::runtime_error("late failure");
  });
  EXPECT_FALSE(stopped.has_value());
  release.set_value();
  const DetachedFailures failed = failuresOnceThereAre(1);
  EXPECT_EQ(failed.count, 1u);
  EXPECT_EQ(failed.name, "runBesideLoop");
  EXPECT_EQ(failed.what, "late failure");
}

}  // namespace
}  // namespace kestrova
