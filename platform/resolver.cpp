#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/background.h"

namespace kestrova {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

struct NameLookup::State {
  mutable std::mutex mutex;  // taken after the pool's mutex where both are held
  mutable std::condition_variable done;
  bool finished{};
  NameAnswer answer;
  std::atomic<bool> givenUp{false};
  SteadyClock::time_point begun{SteadyClock::now()};
  SteadyClock::time_point endedAt{};

  void finish(NameAnswer found) {
    const std::lock_guard lock(mutex);
    answer = std::move(found);
    finished = true;
    endedAt = SteadyClock::now();
    done.notify_all();
  }
};

struct NameLookups::Pool {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<NameLookup::State>, std::less<>> running;  // by question
  int maxRunning{};
  int threads{};            // look-up threads still running
  std::uint64_t refused{};  // questions refused as busy since takeRefused()
  NameOfAddress nameOfAddress;
};

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

int familyOf(AddressFamily family) { return family == AddressFamily::Ipv4 ? AF_INET : AF_UNSPEC; }

// The addresses getaddrinfo gives for `host` (stream sockets), as numeric texts without repeats.
NameAnswer lookUpAddresses(const std::string& host, int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  NameAnswer a;
  errno = 0;
  a.code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  a.savedErrno = errno;
  if (a.code != 0) return a;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (std::find(a.texts.begin(), a.texts.end(), text) == a.texts.end()) a.texts.emplace_back(text);
  }
  ::freeaddrinfo(list);
  if (a.texts.empty()) a.code = EAI_NONAME;
  return a;
}

NameAnswer lookUpName(const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  NameAnswer a;
  a.code = EAI_NONAME;
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return a;
  char host[NI_MAXHOST] = {};
  errno = 0;
  a.code = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  a.savedErrno = errno;
  if (a.code == 0) a.texts.emplace_back(host);
  return a;
}

// A look-up that ended before it began: its answer is known without asking anyone.
NameLookup answered(NameAnswer a) {
  auto state = std::make_shared<NameLookup::State>();
  state->finish(std::move(a));
  return NameLookup(state);
}

NameAnswer notFound() {
  NameAnswer a;
  a.code = EAI_NONAME;
  return a;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string secondsText(milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

}  // namespace

// ---- NameLookup ----

bool NameLookup::ended() const {
  const std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool NameLookup::waitFor(milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->done.wait_for(lock, limit, [&] { return state_->finished; });
}

NameAnswer NameLookup::answer() const {
  const std::lock_guard lock(state_->mutex);
  return state_->answer;
}

void NameLookup::giveUp() { state_->givenUp = true; }

bool NameLookup::givenUp() const { return state_->givenUp; }

milliseconds NameLookup::age() const {
  const std::lock_guard lock(state_->mutex);
  const auto end = state_->finished ? state_->endedAt : SteadyClock::now();
  return std::chrono::duration_cast<milliseconds>(end - state_->begun);
}

std::string describe(const NameAnswer& answer) {
  if (answer.code == EAI_SYSTEM) return std::strerror(answer.savedErrno);
  return ::gai_strerror(answer.code);
}

// ---- NameLookups ----

namespace {

// Starts `work` on a thread of its own for `question` (about `shown`), or joins the look-up of the same
// question while it still runs. A look-up leaves the pool's table in the same step that gives it its
// answer, so a question asked once it has answered is asked anew and never gets the old answer.
Result<NameLookup> startLookup(const std::shared_ptr<NameLookups::Pool>& pool, std::string question,
                               std::string_view shown, std::function<NameAnswer()> work) {
  const std::lock_guard lock(pool->mutex);
  if (const auto it = pool->running.find(question); it != pool->running.end()) return NameLookup(it->second);
  if (pool->threads >= pool->maxRunning) {
    ++pool->refused;
    return makeError(kNameLookupsBusy, "Name look-ups busy: all " + std::to_string(pool->maxRunning) +
                                           " are running, so " + std::string(shown) + " was not looked up");
  }
  auto state = std::make_shared<NameLookup::State>();
  // The thread holds only what it shares: the look-up's state and the pool, which outlive whoever
  // gave the look-up up.
  const bool started = detach(
      [pool, question, state, work = std::move(work)] {
        // Whatever ends the work, the look-up ends: a look-up that throws answers as a failure (and
        // what it threw goes on to the report of detached work), so nobody waits for it and its place
        // in the pool is free again.
        NameAnswer found{EAI_FAIL, 0, {}};
        std::exception_ptr thrown;
        try {
          found = work();
        } catch (...) {
          thrown = std::current_exception();
        }
        {
          // Out of the table and answered in one step under the pool's lock (lock order: the pool,
          // then the look-up): a question asked meanwhile either joins it before its answer or starts
          // a look-up of its own.
          const std::lock_guard end(pool->mutex);
          if (const auto it = pool->running.find(question); it != pool->running.end() && it->second == state)
            pool->running.erase(it);
          state->finish(std::move(found));
          --pool->threads;
        }
        if (thrown) std::rethrow_exception(thrown);
      },
      "NameLookup");
  if (!started) return makeError(EAGAIN, "Cannot start a name look-up: no thread could be started");
  pool->running.emplace(std::move(question), state);
  ++pool->threads;
  return NameLookup(state);
}

}  // namespace

NameLookups::NameLookups(int maxRunning, NameOfAddress nameOfAddress) : pool_(std::make_shared<Pool>()) {
  pool_->maxRunning = maxRunning;
  pool_->nameOfAddress = std::move(nameOfAddress);
}

int NameLookups::running() const {
  const std::lock_guard lock(pool_->mutex);
  return pool_->threads;
}

int NameLookups::limit() const { return pool_->maxRunning; }

std::uint64_t NameLookups::takeRefused() {
  const std::lock_guard lock(pool_->mutex);
  return std::exchange(pool_->refused, 0);
}

Result<NameLookup> NameLookups::addressesOf(std::string_view host, AddressFamily family) {
  const std::string text(host);
  // An address text needs nobody: getaddrinfo reads it without a word to a name server.
  NameAnswer numeric = lookUpAddresses(text, AF_UNSPEC, AI_NUMERICHOST);
  if (numeric.code == 0) {
    if (family == AddressFamily::Ipv4 && text.find(':') != std::string::npos) return answered(notFound());
    return answered(std::move(numeric));
  }
  if (!isHostText(text) || text.find(':') != std::string::npos) return answered(notFound());
  const int f = familyOf(family);
  return startLookup(pool_, (f == AF_INET ? "4 " : "* ") + lowered(text), text,
                     [text, f] { return lookUpAddresses(text, f, 0); });
}

Result<NameLookup> NameLookups::nameOf(std::string_view ipv4Address) {
  const std::string text(ipv4Address);
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return answered(notFound());
  NameOfAddress find = pool_->nameOfAddress ? pool_->nameOfAddress : NameOfAddress(lookUpName);
  return startLookup(pool_, "r " + text, text, [text, find = std::move(find)] { return find(text); });
}

bool isHostText(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-') return false;
  if (host.find(':') != std::string_view::npos)  // an IPv6 address
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  return std::all_of(host.begin(), host.end(), isNameChar);
}

// ---- waits ----

Error hostNotFound(std::string_view host, std::string_view why) {
  return makeError(kHostNotFound, "Host " + std::string(host) + " not found: " + std::string(why));
}

Error lookupTimedOut(std::string_view host, milliseconds bound) {
  return hostNotFound(host, "no answer from the name server within " + secondsText(bound));
}

Error lookupStillUnanswered(std::string_view host, const NameLookup& lookup) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lookup.age()).count();
  return hostNotFound(host, "the name server has not answered for " + std::to_string(seconds) + " s");
}

Result<std::vector<std::string>> addressesFound(std::string_view host, const NameLookup& lookup) {
  const NameAnswer a = lookup.answer();
  if (a.code != 0) return hostNotFound(host, describe(a));
  return a.texts;
}

Result<std::vector<std::string>> resolveBesideLoop(Loop& loop, NameLookups& lookups, std::string_view host,
                                                   AddressFamily family, milliseconds bound) {
  Result<NameLookup> started = lookups.addressesOf(host, family);
  if (!started.ok()) {
    if (started.error().number == kNameLookupsBusy) return started.error();
    return hostNotFound(host, started.error().description);
  }
  NameLookup& lookup = *started;
  if (!lookup.ended() && lookup.givenUp()) return lookupStillUnanswered(host, lookup);
  const auto deadline = SteadyClock::now() + bound;
  const auto waitFor = [&](milliseconds slice) { return lookup.waitFor(slice); };
  switch (waitBesideLoop(loop, waitFor, deadline, StopEnds::Wait)) {
    case WaitEnd::Done: break;
    case WaitEnd::Stopped:
      lookup.giveUp();
      return hostNotFound(host, "the service stopped before the name server answered");
    case WaitEnd::Deadline:
      lookup.giveUp();
      return lookupTimedOut(host, bound);
  }
  return addressesFound(host, lookup);
}

Result<std::string> ipv4BesideLoop(Loop& loop, NameLookups& lookups, std::string_view host, milliseconds bound) {
  std::vector<std::string> found = TRY(resolveBesideLoop(loop, lookups, host, AddressFamily::Ipv4, bound));
  return std::move(found.front());
}

}  // namespace kestrova
