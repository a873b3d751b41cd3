#include "server/distribution/queue_files.h"

#include <chrono>
#include <utility>

#include "db/errors.h"
#include "platform/text.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

std::string joinFrom(const Fields& f, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < f.size(); ++i) {
    if (i > from) out += '\t';
    out += f[i];
  }
  return out;
}

std::string inMinutes(const Server& s, int minutes) {
  return formatDateTime(toLocal(s.clock.now() + std::chrono::minutes(minutes)));
}

Result<std::int16_t> parseInt16(std::string_view text, std::string_view what) {
  const std::string t = trim(text);
  if (t.empty()) return typeMismatch(std::string(what) + " is empty");
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return typeMismatch(std::string(what) + " \"" + t + "\"");
  long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return typeMismatch(std::string(what) + " \"" + t + "\"");
    v = v * 10 + (t[i] - '0');
    if (v > 32768) return overflow(std::string(what) + " \"" + t + "\"");
  }
  if (negative) v = -v;
  if (v > 32767 || v < -32768) return overflow(std::string(what) + " \"" + t + "\"");
  return static_cast<std::int16_t>(v);
}

// The held lines of the file; a missing file has none.
Result<std::vector<HeldLine>> readHeld(const Server& s) {
  auto lines = TRY(holdQueueFile(s).readLines());
  std::vector<HeldLine> out;
  for (const auto& l : lines)
    if (auto h = parseHeldLine(l)) out.push_back(std::move(*h));
  return out;
}

HeldLine heldLineOf(const Server& s, std::string_view group, int holdMinutes, const Event& event) {
  return HeldLine{std::string(group),        inMinutes(s, holdMinutes), event.InEventsDateAndTime, event.InEventsPriority,
                  event.InEventsName,        leftChars(event.InEventsMessage, kHeldMessageChars), "False"};
}

}  // namespace

QueueFile holdQueueFile(const Server& s) { return QueueFile((s.AppPath / std::string(kHoldQueueFile)).string()); }
QueueFile reqAckFile(const Server& s) { return QueueFile((s.AppPath / std::string(kReqAckFile)).string()); }

std::optional<HeldLine> parseHeldLine(std::string_view line) {
  const Fields f = splitFields(line);
  if (f.size() < 7) return std::nullopt;
  return HeldLine{f[0], f[1], f[2], f[3], f[4], f[5], joinFrom(f, 6)};
}

Fields heldLineFields(const HeldLine& h) {
  return {h.group, h.expiry, h.eventDateTime, h.priority, h.node, h.message, h.reminded};
}

Result<void> appendHeldEvent(Server& s, std::string_view group, int holdMinutes, const Event& event) {
  return holdQueueFile(s).append(heldLineFields(heldLineOf(s, group, holdMinutes, event)));
}

Result<std::optional<ReqAckEntry>> parseReqAckLine(std::string_view line) {
  const Fields f = splitFields(line);
  if (f.size() < 5) return std::optional<ReqAckEntry>{};
  ReqAckEntry e;
  e.group = f[0];
  e.alarmId = TRY(parseInt16(f[1], "alarm id"));
  e.nextReminder = f[2];
  e.remindersLeft = TRY(parseInt16(f[3], "reminders left"));
  e.message = joinFrom(f, 4);
  return std::optional<ReqAckEntry>(std::move(e));
}

Fields reqAckFields(const ReqAckEntry& e) {
  return {e.group, std::to_string(e.alarmId), e.nextReminder, std::to_string(e.remindersLeft), e.message};
}

std::string alarmIdPrefix(std::int16_t id) { return "<ID=" + std::to_string(id) + "> "; }

std::string_view leadingAlarmIdPrefix(std::string_view text) {
  if (text.size() < 9 || text.substr(0, 4) != "<ID=") return {};
  for (std::size_t i = 4; i < 7; ++i)
    if (text[i] < '0' || text[i] > '9') return {};
  if (text[7] != '>' || text[8] != ' ') return {};
  return text.substr(0, 9);
}

Result<void> RegisterReqAck(Server& s, std::string_view group, int waitMinutes, int maxReminders, std::string& text) {
  std::int16_t& id = s.cycle.LastAlarmID;
  id = id >= 999 ? 901 : static_cast<std::int16_t>(id + 1);
  text.insert(0, alarmIdPrefix(id));
  const ReqAckEntry e{std::string(group), id, inMinutes(s, waitMinutes), static_cast<std::int16_t>(maxReminders), text};
  return reqAckFile(s).append(reqAckFields(e));
}

Result<void> RegisterReqAck(Server& s, std::string_view group, int waitMinutes, int maxReminders, SharedText& text) {
  return RegisterReqAck(s, group, waitMinutes, maxReminders, text.edit());
}

bool messagesAgree(std::string_view held, std::string_view newer, std::string_view mode) {
  if (mode == "Whole String Equal") return held == newer;
  if (mode == "Any String Valid") return true;
  const bool first = mode == "First Part Equal";
  if (!first && mode != "Last Part Equal") return false;
  if (newer.empty()) return false;
  const std::size_t k = charLength(newer) / 2;
  return first ? leftChars(held, k) == leftChars(newer, k) : rightChars(held, k) == rightChars(newer, k);
}

HeldEventTexts heldTextsOf(std::string_view dateTime, std::string_view priority, std::string_view node,
                           std::string_view message) {
  HeldEventTexts t{sanitizeField(dateTime), sanitizeField(priority), sanitizeField(node), sanitizeField(message), {}};
  t.heldMessage = leftChars(t.message, kHeldMessageChars);  // a blank for a TAB, CR or LF is still one character
  return t;
}

// The event's texts are compared in the form the held line stores them (a TAB, CR or LF would have
// become a blank there), so an event always finds its own held line.
void TestForDuplicate_Hq(Server& s, std::string_view group, std::string_view mode, std::string_view priority,
                         std::string_view node, std::string_view message, bool& found) {
  HeldLines().testForDuplicate(s, group, mode, heldTextsOf({}, priority, node, message), found);
}

void TestForName_Hq(Server& s, std::string_view group, std::string_view node, bool& found) {
  HeldLines().testForName(s, group, heldTextsOf({}, {}, node, {}), found);
}

Result<void> HeldLines::load(Server& s) {
  if (readError_) return *readError_;
  if (loaded_) return {};
  auto lines = readHeld(s);
  if (!lines.ok()) {
    readError_ = lines.error();
    return lines.error();
  }
  loaded_ = true;
  for (auto& h : *lines) {
    const HeldLine& line = fromFile_.emplace_back(std::move(h));
    add(line.group, line.node, {&line.priority, &line.message});
  }
  return {};
}

HeldLines::ByNode* HeldLines::nodesOf(std::string_view group, bool create) {
  if (lastNodes_ != nullptr && group == lastGroup_) return lastNodes_;
  auto g = byGroup_.find(group);
  if (g == byGroup_.end()) {
    if (!create) return nullptr;
    g = byGroup_.emplace(groups_.emplace_back(group), ByNode{}).first;
  }
  lastGroup_ = std::string(group);
  lastNodes_ = &g->second;
  return lastNodes_;
}

void HeldLines::add(std::string_view group, std::string_view node, Held held) {
  (*nodesOf(group, true))[node].push_back(held);
}

const std::vector<HeldLines::Held>* HeldLines::find(std::string_view group, std::string_view node) {
  const ByNode* nodes = nodesOf(group, false);
  if (nodes == nullptr) return nullptr;
  const auto n = nodes->find(node);
  return n == nodes->end() ? nullptr : &n->second;
}

void HeldLines::testForDuplicate(Server& s, std::string_view group, std::string_view mode, const HeldEventTexts& event,
                                 bool& found) {
  guarded(s, "TestForDuplicate_Hq", [&]() -> Result<void> {
    if (found) return {};
    TRY(load(s));
    if (const auto* held = find(group, event.node)) {
      for (const Held& h : *held) {
        if (*h.priority == event.priority && messagesAgree(*h.message, event.message, mode)) {
          found = true;
          break;
        }
      }
    }
    return {};
  });
}

void HeldLines::testForName(Server& s, std::string_view group, const HeldEventTexts& event, bool& found) {
  guarded(s, "TestForName_Hq", [&]() -> Result<void> {
    if (found) return {};
    TRY(load(s));
    if (find(group, event.node) != nullptr) found = true;
    return {};
  });
}

const std::string& HeldLines::expiry(Server& s, int holdMinutes) {
  const WallTime now = s.clock.now();
  const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != expirySecond_ || holdMinutes != expiryMinutes_) {
    expirySecond_ = second;
    expiryMinutes_ = holdMinutes;
    expiryText_ = inMinutes(s, holdMinutes);
  }
  return expiryText_;
}

void HeldLines::hold(Server& s, std::string_view group, int holdMinutes, const HeldEventTexts& event) {
  if (group != group_) {
    group_ = std::string(group);
    sanitizedGroup_ = sanitizeField(group);
  }
  // The line as appendHeldEvent writes it (the fields are free of TAB, CR and LF already); the file
  // gives the group back as stored.
  const std::string& expires = expiry(s, holdMinutes);
  for (const std::string* f : {&std::as_const(sanitizedGroup_), &expires, &event.dateTime, &event.priority, &event.node,
                               &event.heldMessage}) {
    unwritten_ += *f;
    unwritten_ += '\t';
  }
  unwritten_ += "False\r\n";
  add(sanitizedGroup_, event.node, {&event.priority, &event.heldMessage});
}

Result<void> HeldLines::write(Server& s) {
  if (unwritten_.empty()) return {};
  std::string text;
  text.swap(unwritten_);
  return holdQueueFile(s).appendText(text);
}

void TestForMessage_Hq(std::string_view held, std::string_view newer, std::string_view mode, bool& result) {
  if (mode == "Whole String Equal") return;
  if (messagesAgree(held, newer, mode)) result = true;
}

}  // namespace kestrova
