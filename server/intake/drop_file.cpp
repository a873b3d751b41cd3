#include "server/intake/drop_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/queue_take.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kReader = "WriteEventLogEventsToEventList";

// The key by which repeated drop-file events are recognised: priority, node name and message.
std::string repeatKey(const Event& e) {
  std::string key;
  key.reserve(e.InEventsPriority.size() + e.InEventsName.size() + e.InEventsMessage.size() + 2);
  key += e.InEventsPriority;
  key += '\0';
  key += e.InEventsName;
  key += '\0';
  key += e.InEventsMessage;
  return key;
}

void traceDropFileEvents(Server& s) { traceEventList(s, "Event.log", kSourceLogFile); }

ServerQueue dropQueue(Server& s) { return ServerQueue{dropFileQueue(s), s.queues.dropFile, kReader, "drop file"}; }

}  // namespace

std::optional<Event> parseDropFileLine(std::string_view line) {
  const auto tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const auto tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  const auto tab3 = line.find('\t', tab2 + 1);
  if (tab3 == std::string_view::npos) return std::nullopt;
  const auto field = [](std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
  };
  Event e;
  e.InEventsPriority = field(line.substr(tab1 + 1, tab2 - tab1 - 1));
  e.InEventsDateAndTime = field(line.substr(0, tab1));
  e.InEventsName = field(line.substr(tab2 + 1, tab3 - tab2 - 1));
  e.InEventsMessage = field(line.substr(tab3 + 1));
  std::replace(e.InEventsMessage.begin(), e.InEventsMessage.end(), '\t', ' ');
  e.InEventsEventSource = std::string(kSourceLogFile);
  return e;
}

QueueSpec dropFileQueue(const Server& s) {
  return QueueSpec{std::string(kDropFileName), true,  dropFileLockPath(s.AppPath), FileOwner::Anyone,
                   kDropFileMaxLineBytes,      kDropFileCheckBytes, true};
}

void WriteEventLogEventsToEventList(Server& s) {
  guarded(s, kReader, [&]() -> Result<void> {
    s.queues.dropFileRead = QueueRead{};
    if (!TRY(queueWaiting(s, dropFileQueue(s)))) return {};
    std::unordered_set<std::string> seen;
    for (const Event& e : s.events.current())
      if (e.InEventsEventSource == kSourceLogFile) seen.insert(repeatKey(e));
    std::vector<std::string> handled;
    std::uint64_t malformed = 0;
    auto read = takeQueue(s, dropQueue(s), [&](std::string&& raw) {
      std::string decoded = decodeOutside(raw);
      auto event = parseDropFileLine(decoded);
      if (!event) {  // fewer than three TABs
        if (!trim(decoded).empty()) ++malformed;
        handled.push_back(std::move(decoded));
        return LineUse::Used;
      }
      std::string key = repeatKey(*event);
      if (seen.contains(key)) {  // a repeat of this check's events, used up even with the list full
        handled.push_back(std::move(decoded));
        return LineUse::Used;
      }
      if (s.events.full()) return LineUse::NoRoom;
      handled.push_back(std::move(decoded));
      seen.insert(std::move(key));
      s.events.append(std::move(*event));
      return LineUse::Used;
    });
    if (malformed > 0) countDrop(s, kDropFileMalformedKind, malformed);
    traceLines(s, Trace::EventLogFile, handled);
    traceDropFileEvents(s);
    s.queues.dropFileRead = TRY(std::move(read));
    return {};
  });
}

void FinishDropFileTake(Server& s) {
  guarded(s, "FinishDropFileTake", [&]() -> Result<void> {
    const QueueRead read = std::exchange(s.queues.dropFileRead, QueueRead{});
    TRY(recordQueue(s, dropQueue(s), read));
    // While a record fails the drop file is held back behind its copy: said at each check.
    TRY(noteHeldBack(s, dropQueue(s), "Drop-file lines", "Bytes of drop-file lines", kDropFileCheckBytes));
    return {};
  });
}

}  // namespace kestrova
