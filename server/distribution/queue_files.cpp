#include "server/distribution/queue_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

#include "db/errors.h"
#include "platform/clock.h"
#include "platform/own_file.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"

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

// The held lines of the file, read for `procedure`; a missing file has none, nor has an entry in its
// place that is set aside.
Result<std::vector<HeldLine>> readHeld(Server& s, std::string_view procedure) {
  const auto read = TRY(readStateFile(s, holdQueueFile(s).withPatience(kLoopLockPatience), procedure));
  std::vector<HeldLine> out;
  for (const auto& l : read.lines)
    if (auto h = parseHeldLine(l)) out.push_back(std::move(*h));
  return out;
}

// Moves what lies in the place of a state file unread to Backup/discarded-... and says so once.
void setAsideStateFile(Server& s, const std::string& path, const std::string& what, std::string_view procedure) {
  SetAside aside;
  const std::filesystem::path entry(path);
  const auto moved = moveAsideUnread(s.AppPath, setAsideFolderName(localNow(s.clock)), entry, what, aside);
  LogProcError(s, kErrFileAccess,
               entry.filename().string() + " is " + what + ", not a file this server wrote: " +
                   (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
               procedure);
}

HeldLine heldLineOf(const Server& s, std::string_view group, int holdMinutes, const Event& event) {
  return HeldLine{std::string(group),        inMinutes(s, holdMinutes), event.InEventsDateAndTime, event.InEventsPriority,
                  event.InEventsName,        leftChars(event.InEventsMessage, kHeldMessageChars), "False"};
}

}  // namespace

QueueFile holdQueueFile(const Server& s) { return QueueFile((s.AppPath / std::string(kHoldQueueFile)).string()); }
QueueFile reqAckFile(const Server& s) { return QueueFile((s.AppPath / std::string(kReqAckFile)).string()); }

Result<QueueLines> readStateFile(Server& s, const QueueFile& file, std::string_view procedure) {
  QueueLines read = TRY(file.readLinesWithin(kStateFileBound));
  if (!read.refused.empty()) setAsideStateFile(s, file.path(), read.refused, procedure);
  return read;
}

std::optional<HeldLine> parseHeldLine(std::string_view line) {
  const Fields f = splitFields(line);
  if (f.size() < 7) return std::nullopt;
  return HeldLine{f[0], f[1], f[2], f[3], f[4], f[5], joinFrom(f, 6)};
}

Fields heldLineFields(const HeldLine& h) {
  return {h.group, h.expiry, h.eventDateTime, h.priority, h.node, h.message, h.reminded};
}

Result<void> appendHeldEvent(Server& s, std::string_view group, int holdMinutes, const Event& event) {
  return appendOrKeep(s, holdQueueFile(s), {joinFields(heldLineFields(heldLineOf(s, group, holdMinutes, event)))});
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
  // Kept in memory while another program holds the file's lock.
  return appendOrKeep(s, reqAckFile(s), {joinFields(reqAckFields(e))});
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
  HeldEventTexts t;
  t.dateTime = sanitizeField(dateTime);
  t.priority = sanitizeField(priority);
  t.node = sanitizeField(node);
  t.message = sanitizeField(message);
  t.heldMessage = leftChars(t.message, kHeldMessageChars);  // a blank for a TAB, CR or LF is still one character
  t.nodeHash = std::hash<std::string_view>{}(t.node);
  for (const std::string* f : {&t.dateTime, &t.priority, &t.node, &t.heldMessage}) {
    t.lineEnd += *f;
    t.lineEnd += '\t';
  }
  t.lineEnd += "False\r\n";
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

Result<void> HeldLines::load(Server& s, std::string_view procedure) {
  if (readError_) return *readError_;
  if (loaded_) return {};
  auto lines = readHeld(s, procedure);
  if (!lines.ok() && lockBusy(lines.error())) {
    // Another program holds the file: the look-ups of this check see the lines held in memory only.
    sayLockHeld(s, holdQueueFile(s),
                "the look-ups in " + std::string(kHoldQueueFile) +
                    " see only the lines held in memory, and new held lines are kept, until it is free.");
    lines = std::vector<HeldLine>();
  }
  if (!lines.ok()) {
    readError_ = lines.error();
    return lines.error();
  }
  loaded_ = true;
  // Lines held while the file's lock was held wait in memory: they count as in the file.
  if (const auto* kept = keptLines(s, holdQueueFile(s).path()))
    for (const auto& l : *kept)
      if (auto h = parseHeldLine(l)) lines->push_back(std::move(*h));
  for (auto& h : *lines) {
    const HeldLine& line = fromFile_.emplace_back(std::move(h));
    add(groupOf(line.group, true), line.node, std::hash<std::string_view>{}(line.node),
        {&line.priority, &line.message, kNone});
  }
  return {};
}

void HeldLines::clear() {
  loaded_ = false;
  readError_.reset();
  fromFile_.clear();
  groups_.clear();
  for (Nodes& n : nodes_) empty(n);
  groupIds_.clear();
  held_.clear();
  lastGroup_.clear();
  lastGroupId_ = kNone;
  lines_.clear();
  runs_.clear();
  written_ = 0;
  events_.clear();
  eventNodes_.clear();
  std::fill(eventSlots_.begin(), eventSlots_.end(), EventSlot{nullptr, 0});
  empty(heldNodes_);
  heads_.clear();
  sameNode_.clear();
  inGroup_.clear();
  chainedGroup_ = kNone;
  group_.clear();
}

std::uint32_t HeldLines::groupOf(std::string_view group, bool create) {
  if (lastGroupId_ != kNone && group == lastGroup_) return lastGroupId_;
  auto g = groupIds_.find(group);
  if (g == groupIds_.end()) {
    if (!create) return kNone;
    const auto id = static_cast<std::uint32_t>(groupIds_.size());
    if (id == nodes_.size()) nodes_.emplace_back();
    g = groupIds_.emplace(groups_.emplace_back(group), id).first;
  }
  lastGroup_.assign(group);
  lastGroupId_ = g->second;
  return lastGroupId_;
}

std::size_t HeldLines::slotOf(const Nodes& nodes, std::string_view node, std::size_t hash) {
  const std::size_t mask = nodes.slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = nodes.slots[i];
    if (slot.first == kNone || (slot.hash == hash && slot.node == node)) return i;
  }
}

void HeldLines::empty(Nodes& nodes) {
  if (nodes.used == 0) return;
  std::fill(nodes.slots.begin(), nodes.slots.end(), Slot{0, {}, kNone});
  nodes.used = 0;
}

void HeldLines::grow(Nodes& nodes) {
  if ((nodes.used + 1) * 2 <= nodes.slots.size()) return;
  std::vector<Slot> old(std::max<std::size_t>(nodes.slots.size() * 2, 16), Slot{0, {}, kNone});
  old.swap(nodes.slots);
  for (const Slot& slot : old)
    if (slot.first != kNone) nodes.slots[slotOf(nodes, slot.node, slot.hash)] = slot;
}

void HeldLines::add(std::uint32_t group, std::string_view node, std::size_t nodeHash, Held held) {
  Nodes& nodes = nodes_[group];
  grow(nodes);
  Slot& slot = nodes.slots[slotOf(nodes, node, nodeHash)];
  if (slot.first == kNone) {
    slot = Slot{nodeHash, node, kNone};
    ++nodes.used;
  }
  held.next = slot.first;
  slot.first = static_cast<std::uint32_t>(held_.size());
  held_.push_back(held);
}

std::uint32_t HeldLines::find(std::string_view group, std::string_view node, std::size_t nodeHash) {
  const std::uint32_t id = groupOf(group, false);
  if (id == kNone) return kNone;
  const Nodes& nodes = nodes_[id];
  if (nodes.used == 0) return kNone;
  return nodes.slots[slotOf(nodes, node, nodeHash)].first;
}

std::size_t HeldLines::eventSlotOf(const HeldEventTexts* event) const {
  const std::size_t mask = eventSlots_.size() - 1;
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event));
  for (std::size_t i = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32);; ++i) {
    const EventSlot& slot = eventSlots_[i & mask];
    if (!slot.event || slot.event == event) return i & mask;
  }
}

std::uint32_t HeldLines::numberOf(const HeldEventTexts& event) {
  if ((events_.size() + 1) * 2 > eventSlots_.size()) {
    eventSlots_.assign(std::max<std::size_t>(eventSlots_.size() * 2, 64), EventSlot{nullptr, 0});
    for (std::size_t n = 0; n < events_.size(); ++n)
      eventSlots_[eventSlotOf(events_[n])] = EventSlot{events_[n], static_cast<std::uint32_t>(n)};
  }
  EventSlot& slot = eventSlots_[eventSlotOf(&event)];
  if (slot.event) return slot.number;
  grow(heldNodes_);
  Slot& node = heldNodes_.slots[slotOf(heldNodes_, event.node, event.nodeHash)];
  if (node.first == kNone) {
    node = Slot{event.nodeHash, event.node, static_cast<std::uint32_t>(heads_.size())};
    ++heldNodes_.used;
    heads_.push_back(kNone);
  }
  slot = EventSlot{&event, static_cast<std::uint32_t>(events_.size())};
  events_.push_back(&event);
  eventNodes_.push_back(node.first);
  sameNode_.push_back(kNone);
  inGroup_.push_back(0);
  return slot.number;
}

std::uint32_t HeldLines::heldNode(const HeldEventTexts& event) const {
  if (heldNodes_.used == 0) return kNone;
  return heldNodes_.slots[slotOf(heldNodes_, event.node, event.nodeHash)].first;
}

void HeldLines::enterGroup(std::uint32_t group) {
  if (group == chainedGroup_) return;
  chainedGroup_ = group;
  std::fill(heads_.begin(), heads_.end(), kNone);
  std::fill(inGroup_.begin(), inGroup_.end(), 0);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (runs_[r].group != group) continue;
    const std::size_t end = r + 1 < runs_.size() ? runs_[r + 1].first : lines_.size();
    for (std::size_t k = runs_[r].first; k < end; ++k) link(lines_[k]);
  }
}

void HeldLines::link(std::uint32_t event) {
  if (inGroup_[event]) return;  // held again: its line is chained already
  inGroup_[event] = 1;
  const std::uint32_t node = eventNodes_[event];
  sameNode_[event] = heads_[node];
  heads_[node] = event;
}

template <class Match>
bool HeldLines::anyLine(std::string_view group, const HeldEventTexts& event, Match match) {
  for (std::uint32_t i = find(group, event.node, event.nodeHash); i != kNone; i = held_[i].next)
    if (match(*held_[i].priority, *held_[i].message)) return true;
  if (lines_.empty()) return false;
  const std::uint32_t id = groupOf(group, false);
  if (id == kNone) return false;
  enterGroup(id);
  const std::uint32_t node = heldNode(event);
  if (node == kNone) return false;
  for (std::uint32_t e = heads_[node]; e != kNone; e = sameNode_[e])
    if (match(events_[e]->priority, events_[e]->heldMessage)) return true;
  return false;
}

void HeldLines::testForDuplicate(Server& s, std::string_view group, std::string_view mode, const HeldEventTexts& event,
                                 bool& found) {
  guarded(s, "TestForDuplicate_Hq", [&]() -> Result<void> {
    if (found) return {};
    TRY(load(s, "TestForDuplicate_Hq"));
    found = anyLine(group, event, [&](const std::string& priority, const std::string& message) {
      return priority == event.priority && messagesAgree(message, event.message, mode);
    });
    return {};
  });
}

void HeldLines::testForName(Server& s, std::string_view group, const HeldEventTexts& event, bool& found) {
  guarded(s, "TestForName_Hq", [&]() -> Result<void> {
    if (found) return {};
    TRY(load(s, "TestForName_Hq"));
    found = anyLine(group, event, [](const std::string&, const std::string&) { return true; });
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
    ++expiryVersion_;
  }
  return expiryText_;
}

void HeldLines::hold(Server& s, std::string_view group, int holdMinutes, const HeldEventTexts& event) {
  // The line as appendHeldEvent writes it (the fields are free of TAB, CR and LF already); the file
  // gives the group back as stored.
  const std::uint64_t version = expiryVersion_;
  const std::string& expires = expiry(s, holdMinutes);
  if (runs_.empty() || group != group_ || version != expiryVersion_) {
    group_.assign(group);
    const std::string sanitized = sanitizeField(group);
    runs_.push_back({groupOf(sanitized, true), sanitized + '\t' + expires + '\t',
                     static_cast<std::uint32_t>(lines_.size())});
  }
  const std::uint32_t number = numberOf(event);
  enterGroup(runs_.back().group);
  lines_.push_back(number);
  link(number);
}

void HeldLines::reserve(std::size_t lines) { lines_.reserve(lines); }

Result<void> HeldLines::write(Server& s) {
  if (written_ == lines_.size()) return {};
  std::size_t k = written_, run = 0;
  // The lines go into a regular file: an entry in its place that is none (made since the look-ups read
  // the file, or met by none of them) is set aside first, as a reader would, so the lines are not lost.
  QueueFile file = holdQueueFile(s);
  if (const auto what = notARegularFile(file.path())) setAsideStateFile(s, file.path(), *what, "SuppGroupCheck");
  const Result<void> written = appendPiecesOrKeep(s, file, [&] {
    piece_.clear();
    for (; k < lines_.size() && piece_.size() < kPieceBytes; ++k) {
      while (run + 1 < runs_.size() && runs_[run + 1].first <= k) ++run;
      piece_ += runs_[run].start;
      piece_ += events_[lines_[k]]->lineEnd;
    }
    return std::string_view(piece_);
  });
  written_ = lines_.size();
  return written;
}

void TestForMessage_Hq(std::string_view held, std::string_view newer, std::string_view mode, bool& result) {
  if (mode == "Whole String Equal") return;
  if (messagesAgree(held, newer, mode)) result = true;
}

}  // namespace kestrova
