// Work that would hold the server's loop for more than a moment (a copy of the database, an archive
// of it) run on a thread of its own while the loop goes on.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace kestrova {

class Loop;

// Runs `work` on a thread of its own and waits for it, letting the loop's pending events run at least
// every 20 ms meanwhile. The work must touch nothing that the loop's handlers touch. A stop request
// does not end the wait: the work always runs to its end. Where no thread can be started, the work
// runs on the caller's thread.
void runBesideLoop(Loop& loop, const std::function<void()>& work);

// The same for work that gives a result: the result.
template <class Work>
auto computeBesideLoop(Loop& loop, Work&& work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  runBesideLoop(loop, [&] { result.emplace(work()); });
  return std::move(*result);
}

}  // namespace kestrova
