#include "server/intake/drop_file.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kTakenSuffix = ".taken";

std::string lockPathOf(const std::filesystem::path& home) {
  return (home / (std::string(kDropFileName) + ".lock")).string();
}

// The names under which the drop file (or the lines of its unfinished take) lies in the folder:
// every spelling of "Event.log", ours first, the others in name order.
std::vector<std::string> dropFileSpellings(const std::filesystem::path& home) {
  const std::string canonical(kDropFileName);
  const std::string folded = toLower(canonical);
  const std::string foldedTaken = folded + std::string(kTakenSuffix);
  std::set<std::string> others;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string lower = toLower(name);
    std::string stem;
    if (lower == folded) stem = name;
    else if (lower == foldedTaken) stem = name.substr(0, name.size() - kTakenSuffix.size());
    if (!stem.empty() && stem != canonical) others.insert(stem);
  }
  std::vector<std::string> names{canonical};
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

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

void traceEventList(Server& s) { traceEventList(s, "Event.log", kSourceLogFile); }

}  // namespace

QueueFile dropFile(const std::filesystem::path& home) {
  return QueueFile((home / std::string(kDropFileName)).string(), lockPathOf(home));
}

std::string dropFileText(const DropFileLine& line) {
  std::string text = sanitizeField(line.dateAndTime);
  text += '\t';
  text += sanitizeField(line.priority);
  text += '\t';
  text += sanitizeField(line.nodeName);
  text += '\t';
  text += sanitizeField(line.message, LineBreaks::Arrows);
  return text;
}

Result<void> appendToDropFile(const std::filesystem::path& home, const DropFileLine& line) {
  return dropFile(home).appendLines({dropFileText(line)});
}

std::optional<Event> parseDropFileLine(std::string_view line) {
  const auto tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const auto tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  const auto tab3 = line.find('\t', tab2 + 1);
  if (tab3 == std::string_view::npos) return std::nullopt;
  Event e;
  e.InEventsDateAndTime = std::string(line.substr(0, tab1));
  e.InEventsPriority = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
  e.InEventsName = std::string(line.substr(tab2 + 1, tab3 - tab2 - 1));
  e.InEventsMessage = std::string(line.substr(tab3 + 1));
  std::replace(e.InEventsMessage.begin(), e.InEventsMessage.end(), '\t', ' ');
  e.InEventsEventSource = std::string(kSourceLogFile);
  return e;
}

bool dropFileWaiting(const Server& s) {
  std::error_code ec;
  for (const auto& name : dropFileSpellings(s.AppPath)) {
    if (std::filesystem::exists(s.AppPath / name, ec)) return true;
    if (std::filesystem::exists(s.AppPath / (name + std::string(kTakenSuffix)), ec)) return true;
  }
  return false;
}

void WriteEventLogEventsToEventList(Server& s) {
  guarded(s, "WriteEventLogEventsToEventList", [&]() -> Result<void> {
    if (!dropFileWaiting(s)) return {};
    const std::string lockPath = lockPathOf(s.AppPath);

    // Take every spelling away under the lock; appends made from now on go to a fresh file. Each
    // spelling keeps its own lines: those that do not fit go back to it, and a take that cannot be
    // finished gives back exactly its own events.
    struct Take {
      QueueFile file;
      std::vector<std::string> lines;
      std::vector<std::string> unread;  // lines that wait for the next check, in their order
      int eventBegin{}, eventEnd{};
    };
    std::vector<Take> takes;
    std::optional<Error> failure;
    for (const auto& name : dropFileSpellings(s.AppPath)) {
      QueueFile file((s.AppPath / name).string(), lockPath);
      auto got = file.takeForReading();
      if (!got) {
        if (!failure) failure = got.error();  // this spelling stays for the next check
        continue;
      }
      takes.push_back(Take{std::move(file), got.take(), {}, 0, 0});
    }

    std::unordered_set<std::string> seen;
    for (const Event& e : s.events.current())
      if (e.InEventsEventSource == kSourceLogFile) seen.insert(repeatKey(e));

    std::vector<std::string> handled;
    for (auto& t : takes) {
      t.eventBegin = s.events.InEventsCount;
      for (auto& raw : t.lines) {
        std::string text = decodeOutside(raw);
        auto event = parseDropFileLine(text);
        if (!event) {  // fewer than three TABs
          handled.push_back(std::move(text));
          continue;
        }
        std::string key = repeatKey(*event);
        if (seen.contains(key)) {  // a repeat of this check's events, used up even with the list full
          handled.push_back(std::move(text));
          continue;
        }
        if (s.events.full()) {  // waits for the next check
          t.unread.push_back(std::move(raw));
          continue;
        }
        handled.push_back(std::move(text));
        seen.insert(std::move(key));
        s.events.append(std::move(*event));
      }
      t.eventEnd = s.events.InEventsCount;
    }
    traceLines(s, Trace::EventLogFile, handled);

    // Finish the takes, the last first, so that giving back the events of a failed one only moves
    // rows that are already settled.
    for (auto t = takes.rbegin(); t != takes.rend(); ++t) {
      auto finished = t->file.finishTaking(t->unread);
      if (finished) continue;
      // Its lines are still kept aside and come again next check: take their events out now so
      // that none is doubled.
      s.events.removeRows(t->eventBegin + 1, t->eventEnd - t->eventBegin);
      if (!failure) failure = finished.error();
    }

    traceEventList(s);
    if (failure) return *failure;
    return {};
  });
}

}  // namespace kestrova
