#include "server/intake/ip2name.h"

#include <netdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "db/errors.h"
#include "platform/background.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "platform/queuefile.h"
#include "platform/resolver.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

bool isAddressChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':';
}


// ---- reverse look-ups ----

using std::chrono::milliseconds;
constexpr milliseconds kSlice{20};

// What the current check may still wait for reverse look-ups: the whole budget at a new check.
milliseconds& budgetOf(Server& s) {
  ReverseNames& r = s.traps.reverseNames;
  if (r.budgetCheck != s.cycle.CheckNumber) {
    r.budgetCheck = s.cycle.CheckNumber;
    r.budgetLeft = milliseconds(s.traps.ReverseLookupBudgetMs);
  }
  return r.budgetLeft;
}

// A wait that draws on the check's budget: it is spent once the server's clock or the machine's has
// passed what was left (a test steps the first), and charge() takes what the wait took off it.
class BudgetWait {
 public:
  explicit BudgetWait(Server& s)
      : s_(s), budget_(budgetOf(s)), begun_(s.clock.monotonic()), begunReal_(std::chrono::steady_clock::now()) {}
  milliseconds taken() const {
    using std::chrono::duration_cast;
    return std::max(duration_cast<milliseconds>(s_.clock.monotonic() - begun_),
                    duration_cast<milliseconds>(std::chrono::steady_clock::now() - begunReal_));
  }
  bool spent() const { return taken() >= budget_; }
  milliseconds left() const { return std::max(milliseconds(0), budget_ - taken()); }
  void charge() { budget_ = left(); }

 private:
  Server& s_;
  milliseconds& budget_;
  MonoTime begun_;
  std::chrono::steady_clock::time_point begunReal_;
};

// Waits for `lookup` on the caller's thread, holding the check (the trap buffer may not change
// meanwhile), at most what is left of the check's budget, and not at all once a stop was requested;
// whether it has ended.
bool waitHoldingTheCheck(Server& s, const NameLookup& lookup) {
  if (s.loop.stopRequested()) return lookup.ended();
  BudgetWait wait(s);
  bool ended = false;
  while (!ended && !wait.spent()) ended = lookup.waitFor(std::min(kSlice, wait.left()));
  wait.charge();
  return ended;
}

// Keeps what an answer says of `address`, for a while; the name it gives (none: the address). The
// resolver's failures other than "no name" are reported.
std::optional<std::string> keepAnswer(Server& s, const std::string& address, const NameAnswer& a) {
  std::optional<std::string> name;
  switch (a.code) {
    case 0:
      name = decodeOutside(a.texts.front());
      break;
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
      break;  // no name for this address
    case EAI_SYSTEM:
      LogProcError(s, a.savedErrno, "getnameinfo: " + describe(a), "ReverseDnsLookup");
      break;
    default:
      LogProcError(s, a.code, "getnameinfo: " + describe(a), "ReverseDnsLookup");
      break;
  }
  auto& kept = s.traps.reverseNames.kept;
  const MonoTime now = s.clock.monotonic();
  if (kept.size() >= ReverseNames::kMaxKept && !kept.contains(address)) {
    std::erase_if(kept, [&](const auto& k) { return k.second.until <= now; });
    if (kept.size() >= ReverseNames::kMaxKept)
      kept.erase(std::min_element(kept.begin(), kept.end(),
                                  [](const auto& x, const auto& y) { return x.second.until < y.second.until; }));
  }
  kept[address] = ReverseNames::Kept{name, now + (name ? ReverseNames::kNameKept : ReverseNames::kNoNameKept)};
  return name;
}

// The answer kept for `address` while it is fresh; none when there is none.
const ReverseNames::Kept* freshAnswer(Server& s, const std::string& address) {
  const auto& kept = s.traps.reverseNames.kept;
  const auto it = kept.find(address);
  return it != kept.end() && it->second.until > s.clock.monotonic() ? &it->second : nullptr;
}

// The look-ups given up that have answered since: what they found is kept.
void settleUnanswered(Server& s) {
  auto& unanswered = s.traps.reverseNames.unanswered;
  for (auto it = unanswered.begin(); it != unanswered.end();) {
    if (!it->second.ended()) {
      ++it;
      continue;
    }
    (void)keepAnswer(s, it->first, it->second.answer());
    it = unanswered.erase(it);
  }
}

// The look-up of `address` (joined when it runs); none when the pool has no room (the address is then
// the name) or the look-up cannot start (reported).
std::optional<NameLookup> startReverseLookup(Server& s, const std::string& address) {
  Result<NameLookup> started = s.traps.reverseLookups.nameOf(address);
  if (started.ok()) return std::move(*started);
  if (started.error().number != kNameLookupsBusy) LogProcError(s, started.error(), "ReverseDnsLookup");
  return std::nullopt;
}

// A look-up that the check stops waiting for goes on on its own thread; its answer is kept when it has
// come, and until then its address is the name at once.
void giveUp(Server& s, const std::string& address, NameLookup& lookup) {
  lookup.giveUp();
  s.traps.reverseNames.unanswered.insert_or_assign(address, lookup);
}

}  // namespace

namespace {

// The first line of the list that is no comment and holds the address as a whole token. The address is
// plain ASCII, and neither reading of the list's bytes (UTF-8, Windows-1252) makes an ASCII character
// of a byte above 127, so the bytes are searched as they are and only the line found is decoded.
std::optional<std::string_view> firstLineNaming(std::string_view text, std::string_view address) {
  if (address.empty()) return std::nullopt;
  for (std::size_t at = text.find(address); at != std::string_view::npos;) {
    const std::size_t lf = text.rfind('\n', at);
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("--") && containsAddressToken(line, address)) return line;
    if (end == text.size()) break;
    at = text.find(address, end + 1);
  }
  return std::nullopt;
}

}  // namespace

bool containsAddressToken(std::string_view line, std::string_view address) {
  if (address.empty()) return false;
  for (std::size_t at = line.find(address); at != std::string_view::npos; at = line.find(address, at + 1)) {
    const bool startOk = at == 0 || !isAddressChar(line[at - 1]);
    const std::size_t end = at + address.size();
    const bool endOk = end == line.size() || !isAddressChar(line[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

namespace {

// What the entry at `file` is now, looked at without following a link: none when it is no regular file
// (or cannot be looked at), which the reading then tells apart.
std::optional<NameList::Identity> identityOf(const std::filesystem::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return NameList::Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                            st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::shared_ptr<const NameList::Parsed> parseNameList(std::string text) {
  auto parsed = std::make_shared<NameList::Parsed>();
  parsed->text = std::move(text);
  const std::string_view all = parsed->text;
  for (std::size_t begin = 0; begin < all.size();) {
    const std::size_t end = std::min(all.find('\n', begin), all.size());
    std::string_view line = all.substr(begin, end - begin);
    begin = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("--")) continue;
    for (std::size_t i = 0; i < line.size();) {
      if (!isAddressChar(line[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && isAddressChar(line[j])) ++j;
      parsed->firstLine.try_emplace(line.substr(i, j - i), line);
      i = j;
    }
  }
  return parsed;
}

// The line of the list that names `address`: by its token, or, for an address of other characters too,
// by a search of the list's text.
std::optional<std::string_view> lineNaming(const NameList::Parsed& list, std::string_view address) {
  if (address.empty()) return std::nullopt;
  if (!std::all_of(address.begin(), address.end(), isAddressChar)) return firstLineNaming(list.text, address);
  const auto it = list.firstLine.find(address);
  if (it == list.firstLine.end()) return std::nullopt;
  return it->second;
}

// The name list as it is now: the one kept while the file is the same, else read anew (and kept when
// taken); none when there is no list. A list that is not taken is an error naming what it is.
Result<std::shared_ptr<const NameList::Parsed>> currentNameList(Server& s) {
  NameList& kept = s.traps.nameList;
  const std::string shown = toSlashPath(kIp2NameFile);
  const std::filesystem::path file = s.AppPath / shown;
  // Taken before the reading: a change made while it reads shows as another identity at the next call.
  const std::optional<NameList::Identity> now = identityOf(file);
  if (now && kept.parsed && kept.identity == now) return kept.parsed;
  kept.identity.reset();
  kept.parsed.reset();
  OwnFileText list = TRY(readOwnFile(file, kIp2NameMaxBytes, kIp2NameMaxBytes, FileOwner::Anyone));
  if (!list.exists) return std::shared_ptr<const NameList::Parsed>{};
  if (!list.refused.empty())
    return Error{kErrFileAccess, shown + " is " + list.refused +
                                     ", not a list of names: it is not read, and each address stands for its name"};
  ++kept.readings;
  kept.parsed = parseNameList(std::move(list.text));
  kept.identity = now;
  return kept.parsed;
}

}  // namespace

void MapIp2Name(Server& s, const std::string& address, std::string& name) {
  name = address;
  // Met at every trap that names an address: said once a check, however many traps meet it.
  guardedOnceACheck(s, "MapIp2Name", [&]() -> Result<void> {
    const std::shared_ptr<const NameList::Parsed> list = TRY(currentNameList(s));
    if (!list) return {};
    if (const std::optional<std::string_view> line = lineNaming(*list, address)) {
      const std::string text = decodeOutside(*line);
      const std::size_t tab = text.find('\t');
      name = trim(tab == std::string::npos ? std::string_view(text) : std::string_view(text).substr(tab + 1));
    }
    return {};
  });
}


void ReverseDnsLookup(Server& s, const std::string& address, std::string& name) {
  name = address;
  settleUnanswered(s);
  if (const ReverseNames::Kept* kept = freshAnswer(s, address)) {
    if (kept->name) name = *kept->name;
    return;
  }
  if (s.traps.reverseNames.unanswered.contains(address)) return;  // asked already, and not yet answered
  if (s.loop.stopRequested()) return;  // a look-up begun now would only be given up
  std::optional<NameLookup> lookup = startReverseLookup(s, address);
  if (!lookup) return;
  if (!lookup->ended() && !waitHoldingTheCheck(s, *lookup)) {
    giveUp(s, address, *lookup);
    return;
  }
  if (const std::optional<std::string> found = keepAnswer(s, address, lookup->answer())) name = *found;
}

void lookUpTrapSenderNames(Server& s) {
  settleUnanswered(s);
  if (s.loop.stopRequested()) return;  // the answers at hand name the senders; none is asked for now
  std::map<std::string, NameLookup, std::less<>> waiting;
  const int m = std::clamp<int>(s.traps.InTrapNext - 1, 0, TrapReceiver::kSlots);
  for (int n = 1; n <= m; ++n) {
    const TrapSlot& t = s.traps.slot(n);
    const TrapDefinition* d = s.traps.definitionFor(t.InTrapOid);
    if (d == nullptr || !d->SnmpTrapLogEvent) continue;
    const std::string* address = d->SnmpTrapNodeName == "$d"   ? &t.InTrapSourceAgent
                                 : d->SnmpTrapNodeName == "$e" ? &t.InTrapSourceNetwork
                                                               : nullptr;
    if (address == nullptr || waiting.contains(*address) || freshAnswer(s, *address) != nullptr ||
        s.traps.reverseNames.unanswered.contains(*address))
      continue;
    std::optional<NameLookup> lookup = startReverseLookup(s, *address);
    if (!lookup) continue;
    if (lookup->ended()) (void)keepAnswer(s, *address, lookup->answer());
    else waiting.emplace(*address, std::move(*lookup));
  }
  if (waiting.empty()) return;

  // Beside the loop: the agent answers and traps arriving meanwhile are buffered (and converted by this
  // check, which has not read the buffer's counter yet).
  const auto allEnded = [&] {
    return std::all_of(waiting.begin(), waiting.end(), [](const auto& w) { return w.second.ended(); });
  };
  BudgetWait wait(s);
  (void)waitBesideLoop(
      s.loop,
      [&](milliseconds slice) {
        for (const auto& [address, lookup] : waiting) {
          if (lookup.ended()) continue;
          if (wait.spent()) return true;
          return lookup.waitFor(std::min(slice, wait.left())) && allEnded();
        }
        return true;
      },
      std::nullopt, StopEnds::Wait);
  wait.charge();
  for (auto& [address, lookup] : waiting) {
    if (lookup.ended()) (void)keepAnswer(s, address, lookup.answer());
    else giveUp(s, address, lookup);
  }
}

}  // namespace kestrova
