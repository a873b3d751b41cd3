// Work that would hold the server's loop for more than a moment (a copy of the database, an archive
// of it, a name look-up, a transfer) run on a thread of its own while the loop goes on.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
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

// Runs `work` on a thread of its own and waits for it, letting the loop's pending events run at least
// every 20 ms meanwhile. The work must touch nothing that the loop's handlers touch. A stop request
// does not end the wait: the work always runs to its end. The wait ends once the work has returned, not
// once its thread has ended (a thread's end may take a while on a loaded machine). Where no thread can
// be started, the work runs on the caller's thread.
void runBesideLoop(Loop& loop, const std::function<void()>& work);

// The same for work that gives a result: the result.
template <class Work>
auto computeBesideLoop(Loop& loop, Work&& work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  runBesideLoop(loop, [&] { result.emplace(work()); });
  return std::move(*result);
}

}  // namespace kestrova
