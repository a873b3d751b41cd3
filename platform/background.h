// Work that would hold the server's loop for more than a moment (a copy of the database, an archive
// of it, a name look-up, a transfer) run on a thread of its own while the loop goes on. Every thread
// that the programs leave to run on its own starts here (detach): it owns its work and whatever the
// work holds, so whoever started it may stop waiting and go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrova {

class Loop;

// How a wait beside the loop ended.
enum class WaitEnd { Done, Deadline, Stopped };
// Whether a stop request ends a wait beside the loop.
enum class StopEnds { Wait, Nothing };

// Waits for something that happens on another thread: `waitFor(slice)` blocks at most the slice and
// says whether it has happened. Between the slices (20 ms) the loop's pending events run, then
// `between` (when given). The wait ends once it has happened, at `deadline` (steady clock; none: no
// deadline), or, with StopEnds::Wait, once a stop was requested.
WaitEnd waitBesideLoop(Loop& loop, const std::function<bool(std::chrono::milliseconds)>& waitFor,
                       std::optional<std::chrono::steady_clock::time_point> deadline, StopEnds stop,
                       const std::function<void()>& between = {});

// Runs `work` on a thread of its own that nobody joins. The thread owns `work`: what it captured (by
// value, or shared pointers) lives until the work has returned, whoever started it. Work that throws
// ends there and the process goes on: the thread catches what it threw and counts it among the detached
// failures under `name` (a procedure's or a part's name, for the report), then ends as after a return.
// Work that others wait for must let them know it has ended whether it returns or throws. False when
// no thread could be started; the work has not run then.
[[nodiscard]] bool detach(std::function<void()> work, std::string name);
// Threads started by detach whose work has not yet returned (the program's end need not wait for them,
// and must not run its static destructors under them).
int detachedRunning();

// Work of detach() that threw, nobody waiting for it: how many since the last take, and the first of
// them, for the once-a-check report. One record for the process, as the threads are the process's.
struct DetachedFailures {
  std::uint64_t count{};
  std::string name;  // the name the first was started under
  std::string what;  // what it threw: a standard exception's text, else "an exception of an unknown type"
};
// The failures since the last call (the count starts again at 0).
DetachedFailures takeDetachedFailures();

// Runs `work` on a thread of its own (detach) and waits for it, letting the loop's pending events run at
// least every 20 ms meanwhile. The work must touch nothing that the loop's handlers touch, and holds
// what it uses itself (captures by value or shared pointers): with StopEnds::Wait a stop request ends the
// wait, and the work then goes on alone until it returns or the process ends. Otherwise the wait lasts
// until the work has returned, not until its thread has ended (a thread's end may take a while on a
// loaded machine). True once the work has returned; false when a stop ended the wait first. Where no
// thread can be started, the work runs on the caller's thread. Work that throws ends the wait as a
// return does, and what it threw is thrown again here, on the caller's thread, for the caller's guard to
// report; once a stop has ended the wait, it counts among the detached failures ("runBesideLoop").
bool runBesideLoop(Loop& loop, std::function<void()> work, StopEnds stop = StopEnds::Nothing);

// The same for work that gives a result: the result, once the work has returned (what it threw, thrown
// again here).
template <class Work>
auto computeBesideLoop(Loop& loop, Work work) -> decltype(work()) {
  auto result = std::make_shared<std::optional<decltype(work())>>();
  runBesideLoop(loop, [result, work = std::move(work)]() mutable { result->emplace(work()); });
  return std::move(**result);
}

// The same ended by a stop request too: nothing when the stop came first (the work goes on alone and its
// result is dropped).
template <class Work>
auto computeBesideLoopUnlessStopping(Loop& loop, Work work) -> std::optional<decltype(work())> {
  auto result = std::make_shared<std::optional<decltype(work())>>();
  if (!runBesideLoop(loop, [result, work = std::move(work)]() mutable { result->emplace(work()); }, StopEnds::Wait))
    return std::nullopt;
  return std::move(*result);
}

}  // namespace kestrova
