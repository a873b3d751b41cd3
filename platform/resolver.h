// Name look-ups on threads of their own: the addresses of a host name (getaddrinfo) and the host name
// of an address (getnameinfo). A name server that never answers holds only its look-up's thread: the
// caller waits as long as it chooses and then gives the look-up up, which ends on its own (its thread
// is detached and holds nothing but the state it shares with the look-up). A question already being
// looked up is not asked again: whoever asks it meanwhile shares that look-up, and a pool runs at most
// a given number of look-ups at once; a question beyond them is refused as busy, and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova {

class Loop;

// What a look-up found.
struct NameAnswer {
  int code{};                      // 0 when found, else the resolver's EAI_ code
  int savedErrno{};                // errno, with EAI_SYSTEM
  std::vector<std::string> texts;  // the host's addresses in the resolver's order, or the address's host name
};
// The resolver's words for an answer that found nothing ("Name or service not known").
std::string describe(const NameAnswer& answer);

// One look-up, shared with the thread that runs it.
class NameLookup {
 public:
  struct State;
  explicit NameLookup(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Without waiting: whether the look-up has ended.
  bool ended() const;
  // Waits at most `limit` for the end; whether it has ended.
  bool waitFor(std::chrono::milliseconds limit) const;
  // A copy of its answer, once it has ended (before: an empty answer).
  NameAnswer answer() const;
  // A caller that stops waiting for the look-up says so: whoever asks the same question while it
  // still runs is then not kept waiting for it again.
  void giveUp();
  bool givenUp() const;
  // How long it has been running (or ran).
  std::chrono::milliseconds age() const;

 private:
  std::shared_ptr<State> state_;
};

enum class AddressFamily { Any, Ipv4 };

// Error number of a look-up that could not begin because the pool runs as many as it may: the name
// may well be known, it was not asked (the number of a look-up to try again, beside 11001 of a host
// not found).
inline constexpr long kNameLookupsBusy = 11002;
// Look-ups a pool runs at once unless told otherwise.
inline constexpr int kMaxNameLookups = 8;

// How the host name of an IPv4 address is found (on the look-up's thread): getnameinfo unless told
// otherwise (a test's resolver that answers when the test lets it).
using NameOfAddress = std::function<NameAnswer(const std::string& ipv4Address)>;

// A pool of look-ups, owned by the program part that asks (the server, a console dialog). Copies share
// the pool.
class NameLookups {
 public:
  NameLookups() : NameLookups(kMaxNameLookups) {}
  explicit NameLookups(int maxRunning, NameOfAddress nameOfAddress = {});

  // The addresses of `host` (both families, or IPv4 only; stream sockets). An address text is answered
  // at once, and so is a text that is no host name (EAI_NONAME); a name is looked up on a thread of its
  // own. An error when no thread could be started, or kNameLookupsBusy when the pool is full.
  Result<NameLookup> addressesOf(std::string_view host, AddressFamily family = AddressFamily::Any);
  // The host name of an IPv4 address (getnameinfo with NI_NAMEREQD); a text that is no IPv4 address
  // answers EAI_NONAME at once.
  Result<NameLookup> nameOf(std::string_view ipv4Address);

  // Look-ups whose threads are still running, those given up included; and how many may run.
  int running() const;
  int limit() const;
  // Questions refused as busy since the last call (the count starts again at 0).
  std::uint64_t takeRefused();

  struct Pool;  // the questions being looked up, shared with the threads that look them up

 private:
  std::shared_ptr<Pool> pool_;
};

// True for a text that can name a host: letters, digits, '-', '_' and '.', at most 253 characters, not
// beginning with '-'; or an IPv6 address (holding ':').
bool isHostText(std::string_view host);

// The error of a host that cannot be reached by its name: the number of "host not found" that the
// callers report (11001), the host and why.
inline constexpr long kHostNotFound = 11001;

// Waits for the addresses of `host` on the caller's loop: at most `bound`, letting the loop's events run
// at least every 20 ms meanwhile, and no longer once a stop was requested. A look-up of the same name
// that an earlier caller gave up while it still runs is not waited for again. What is not found in time
// is an error kHostNotFound that says why; a name that a full pool could not look up, kNameLookupsBusy.
Result<std::vector<std::string>> resolveBesideLoop(Loop& loop, NameLookups& lookups, std::string_view host,
                                                   AddressFamily family, std::chrono::milliseconds bound);

// The first IPv4 address of `host` as resolveBesideLoop finds it (for the sockets that speak IPv4 only).
Result<std::string> ipv4BesideLoop(Loop& loop, NameLookups& lookups, std::string_view host,
                                   std::chrono::milliseconds bound);
// How long the look-up of a peer's name may take where the peer's settings give no time-out of their
// own (the receivers of traps).
inline constexpr std::chrono::seconds kPeerLookupLimit{5};

// The same without a loop, for a caller that pumps its own events: the answer of a look-up that has
// ended, as resolveBesideLoop gives it.
Result<std::vector<std::string>> addressesFound(std::string_view host, const NameLookup& lookup);
// The error of a host not found, and why; of a look-up that did not end within `bound`; and of one that
// an earlier caller gave up while it still runs.
Error hostNotFound(std::string_view host, std::string_view why);
Error lookupTimedOut(std::string_view host, std::chrono::milliseconds bound);
Error lookupStillUnanswered(std::string_view host, const NameLookup& lookup);

}  // namespace kestrova
