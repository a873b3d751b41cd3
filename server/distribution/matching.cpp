#include "server/distribution/matching.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/distribution/check_interval_row.h"
#include "server/distribution/dumps.h"
#include "server/distribution/group_filters.h"
#include "server/distribution/queue_files.h"
#include "server/runtime/errors.h"
#include "server/runtime/group_match.h"
#include "server/runtime/wildcard.h"

namespace kestrova {
namespace {

inline constexpr std::size_t kAlarmTextMaxChars = 25000;

// Characters from position `from` (1-based) on, at most `n` of them.
std::string midChars(std::string_view s, std::size_t from, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 1; i < from && pos < s.size(); ++i) nextChar(s, pos);
  return leftChars(s.substr(pos), n);
}

std::size_t count(int n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

bool passes(Server& s, std::string_view text, const SplitFilter& f, bool caseSensitive) {
  if (f.parts.empty()) return false;
  for (const auto& p : f.parts) {
    const bool match = caseSensitive ? StringCompareBin(s, text, p) : StringCompareText(s, text, p);
    if (match) return f.op != kOpNotEqual;
  }
  return f.op == kOpNotEqual;
}

// What the check knows of its events: the ids of their texts and the piece each adds to an alarm text.
struct CheckEvent {
  int node{}, message{};
  std::string piece;
  std::size_t pieceChars{};
  std::optional<HeldEventTexts> held;  // worked out when a correlating group first takes the event
};

// The columns of one SuppGrp_Perm row that the matching reads.
struct Group {
  std::string Name;
  bool takesPart{};  // enabled and on duty now
  std::string Priority, PrioritySearch;
  int node{}, message{};  // FieldFilters ids
  bool CaseSensitive{}, Correlation{}, SkipDupEvent{};
  std::string CriteriaDupEvent, PriorityUp, PrioritySearchUp;
  int HoldTimer{};
  bool SendMessFirstDown{}, SendUpNotInQueue{};
  std::array<std::string, kReceiverSlots> RecvName{}, RecvType{};
  bool ReqAck{};
  int ReqAckWait{}, ReqAckMaxRem{};
};

Result<Group> readGroup(Server& s, Recordset& rs, std::string_view dutyColumn, FieldFilters& nodes,
                        FieldFilters& messages) {
  Group g;
  g.Name = TRY(rs.text("Name"));
  const auto duty = TRY(readInt32(rs, dutyColumn));
  const bool onDuty = DutyTimeCheck(s, duty);
  if (!onDuty || !TRY(rs.boolean("Enabled"))) return g;
  g.takesPart = true;
  g.Priority = TRY(rs.text("Priority"));
  g.PrioritySearch = TRY(rs.text("PrioritySearch"));
  const std::string nodeFilter = TRY(rs.text("NodeName"));
  const std::string nodeOp = TRY(rs.text("NodeNameSearch"));
  const std::string messageFilter = TRY(rs.text("Message"));
  const std::string messageOp = TRY(rs.text("MessageSearch"));
  g.CaseSensitive = TRY(rs.boolean("CaseSensitive"));
  g.node = nodes.filterId(s, nodeFilter, nodeOp, g.CaseSensitive);
  g.message = messages.filterId(s, messageFilter, messageOp, g.CaseSensitive);
  g.Correlation = TRY(rs.boolean("Correlation"));
  g.SkipDupEvent = TRY(rs.boolean("SkipDupEvent"));
  g.CriteriaDupEvent = TRY(rs.text("CriteriaDupEvent"));
  g.PriorityUp = TRY(rs.text("PriorityUp"));
  g.PrioritySearchUp = TRY(rs.text("PrioritySearchUp"));
  g.HoldTimer = TRY(readInt32(rs, "HoldTimer"));
  g.SendMessFirstDown = TRY(rs.boolean("SendMessFirstDown"));
  g.SendUpNotInQueue = TRY(rs.boolean("SendUpNotInQueue"));
  for (int i = 0; i < kReceiverSlots; ++i) {
    const std::string digit = std::to_string(i + 1);
    g.RecvName[i] = TRY(rs.text("RecvName" + digit));
    g.RecvType[i] = TRY(rs.text("RecvType" + digit));
  }
  g.ReqAck = TRY(rs.boolean("ReqAck"));
  g.ReqAckWait = TRY(readInt32(rs, "ReqAckWait"));
  g.ReqAckMaxRem = TRY(readInt32(rs, "ReqAckMaxRem"));
  return g;
}

// Whether the event goes out now; a down event of a correlating group is held.
bool correlate(Server& s, const Group& g, const Event& e, CheckEvent& c, HeldLines& held) {
  if (!g.Correlation) return true;
  if (!c.held) c.held = heldTextsOf(e.InEventsDateAndTime, e.InEventsPriority, e.InEventsName, e.InEventsMessage);
  if (g.SkipDupEvent) {
    bool duplicate = false;
    held.testForDuplicate(s, g.Name, g.CriteriaDupEvent, *c.held, duplicate);
    if (duplicate) return false;
  }
  if (compareSeverity(e.InEventsPriority, g.PrioritySearchUp, g.PriorityUp)) {
    bool isHeld = false;
    held.testForName(s, g.Name, *c.held, isHeld);
    return !isHeld && g.SendUpNotInQueue;
  }
  held.hold(s, g.Name, g.HoldTimer, *c.held);
  return g.SendMessFirstDown;
}

// Room for the lines this check can hold, estimated from above: every event held by every enabled,
// correlating group. Holding then does not grow the storage step by step, in the first check of a
// process as in the later ones. Columns that cannot be read count as nothing here; the matching meets
// them in its order.
void reserveHeldLines(Recordset& groups, std::size_t events, HeldLines& held) {
  std::size_t lines = 0;
  for (groups.moveFirst(); !groups.eof(); groups.moveNext()) {
    const auto correlating = groups.boolean("Correlation");
    const auto enabled = groups.boolean("Enabled");
    if (correlating.ok() && *correlating && enabled.ok() && *enabled) lines += events;
  }
  if (lines > 0) held.reserve(lines);
}

// The text of a group that took the events `taken`: their pieces joined, without the first ">>", cut
// at 25,000 characters. Pieces beyond the cut are never copied.
std::string groupText(const std::vector<CheckEvent>& checked, const std::vector<int>& taken, bool validPieces) {
  std::string text;
  if (!validPieces) {
    // Characters may join across pieces: cut the whole text.
    for (const int i : taken) text += checked[static_cast<std::size_t>(i)].piece;
    if (text.starts_with(">>")) text.erase(0, 2);
    if (text.size() > kAlarmTextMaxChars) text = leftChars(text, kAlarmTextMaxChars);
    return text;
  }
  std::size_t bytes = 0, chars = 0;
  for (std::size_t n = 0; n < taken.size() && chars < kAlarmTextMaxChars; ++n) {
    const CheckEvent& c = checked[static_cast<std::size_t>(taken[n])];
    const std::size_t skip = n == 0 ? 2 : 0;  // every piece begins with ">>"
    bytes += c.piece.size() - skip;
    chars += c.pieceChars - skip;
  }
  text.reserve(bytes);
  chars = 0;
  for (std::size_t n = 0; n < taken.size() && chars < kAlarmTextMaxChars; ++n) {
    const CheckEvent& c = checked[static_cast<std::size_t>(taken[n])];
    const std::size_t skip = n == 0 ? 2 : 0;
    const std::string_view piece = std::string_view(c.piece).substr(skip);
    const std::size_t pieceChars = c.pieceChars - skip;
    if (chars + pieceChars <= kAlarmTextMaxChars) {
      text += piece;
      chars += pieceChars;
    } else {
      text += leftChars(piece, kAlarmTextMaxChars - chars);
      chars = kAlarmTextMaxChars;
    }
  }
  return text;
}

// `checked` receives what the check knows of its events; the held lines refer to their texts.
Result<void> matchAll(Server& s, std::vector<CheckEvent>& checked, HeldLines& held, FieldFilters& nodes,
                      FieldFilters& messages) {
  SuppGroupList& list = s.distribution.SuppGrp;
  Db& db = TRY(serverDb(s));
  auto groups = TRY(Recordset::open(db, "SuppGrp_Perm"));
  if (groups.recordCount() == 0) return {};
  const EventLayout layout = TRY(readEventLayout(s));
  const std::string_view dutyColumn = todaysDutyColumn(s);
  const auto events = s.events.current();
  checked.reserve(events.size());  // never grows again: the held lines refer to its texts
  bool validPieces = true;
  for (const Event& e : events) {
    CheckEvent& c = checked.emplace_back();
    c.node = nodes.addEvent(e.InEventsName);
    c.message = messages.addEvent(e.InEventsMessage);
    c.piece = eventTextPiece(e.InEventsDateAndTime, e.InEventsPriority, e.InEventsName, e.InEventsMessage, layout);
    c.pieceChars = charLength(c.piece);
    validPieces = validPieces && isValidUtf8(c.piece);
  }

  // The events of each priority text (bits by event number).
  struct PriorityEvents {
    std::string_view priority;
    std::vector<std::uint64_t> events;
  };
  const std::size_t words = (events.size() + 63) / 64;
  std::vector<PriorityEvents> priorities;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string_view p = events[i].InEventsPriority;
    auto it = std::find_if(priorities.begin(), priorities.end(), [&](const PriorityEvents& x) { return x.priority == p; });
    if (it == priorities.end()) it = priorities.insert(priorities.end(), {p, std::vector<std::uint64_t>(words, 0)});
    it->events[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  std::vector<std::uint64_t> severe(words, 0);
  reserveHeldLines(groups, events.size(), held);

  // Groups that took the same events share one text.
  std::map<std::vector<int>, SharedText> texts;
  std::vector<int> taken;
  int k = 0;
  for (groups.moveFirst(); !groups.eof(); groups.moveNext()) {
    const Group g = TRY(readGroup(s, groups, dutyColumn, nodes, messages));
    if (!g.takesPart) continue;
    if (++k > kSuppGroupListRows) return makeError(9, "Subscript out of range: more than 255 support groups on duty");
    SuppGroupRow& row = list(k);
    taken.clear();
    if (nodes.reportsErrors(g.node) || messages.reportsErrors(g.message)) {
      // Event by event, so that the errors come as the comparisons meet them.
      for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        CheckEvent& c = checked[i];
        if (!compareSeverity(e.InEventsPriority, g.PrioritySearch, g.Priority)) continue;
        if (!nodes.passes(s, g.node, c.node)) continue;
        if (!messages.passes(s, g.message, c.message)) continue;
        if (!correlate(s, g, e, c, held)) continue;
        taken.push_back(static_cast<int>(i));
      }
    } else {
      const std::uint64_t* node = nodes.passingEvents(g.node);
      const std::uint64_t* message = messages.passingEvents(g.message);
      std::fill(severe.begin(), severe.end(), 0);
      for (const PriorityEvents& p : priorities)
        if (compareSeverity(p.priority, g.PrioritySearch, g.Priority))
          for (std::size_t w = 0; w < severe.size(); ++w) severe[w] |= p.events[w];
      for (std::size_t w = 0; w < severe.size(); ++w) {
        for (std::uint64_t bits = severe[w] & node[w] & message[w]; bits != 0; bits &= bits - 1) {
          const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
          if (correlate(s, g, events[i], checked[i], held)) taken.push_back(static_cast<int>(i));
        }
      }
    }
    if (taken.empty()) continue;
    row.Name = g.Name;
    row.RecvName = g.RecvName;
    row.RecvType = g.RecvType;
    const auto [text, added] = texts.try_emplace(taken);
    if (added) text->second = groupText(checked, taken, validPieces);
    row.Mess = text->second;
    if (g.ReqAck) TRY(RegisterReqAck(s, row.Name, g.ReqAckWait, g.ReqAckMaxRem, row.Mess));
  }
  traceSuppGroups(s, list, false);
  return {};
}

// The matching, then the lines it held written to the hold queue together (also when the matching
// stopped at an error: what it held stays held).
Result<void> matchGroups(Server& s) {
  auto& filters = s.distribution.groupFilters;
  if (!filters) filters = std::make_shared<GroupFilters>();
  filters->nodes.beginCheck();
  filters->messages.beginCheck();
  HeldLines& held = filters->held;
  held.clear();
  std::vector<CheckEvent> checked;
  const Result<void> matched = matchAll(s, checked, held, filters->nodes, filters->messages);
  filters->nodes.endCheck();
  filters->messages.endCheck();
  const Result<void> written = held.write(s);
  held.clear();  // it refers to this check's event texts
  if (matched.ok()) return written;
  if (!written.ok()) LogProcError(s, written.error(), "SuppGroupCheck");
  return matched;
}

}  // namespace

Result<EventLayout> readEventLayout(Server& s) {
  const auto row = TRY(checkIntervalRow(s));
  Recordset& rs = *row;
  EventLayout l;
  l.SendDate = TRY(rs.boolean("SendDate"));
  l.SendTime = TRY(rs.boolean("SendTime"));
  l.SendNodeName = TRY(rs.boolean("SendNodeName"));
  l.SendPriority = TRY(rs.boolean("SendPriority"));
  l.SendMessage = TRY(rs.boolean("SendMessage"));
  l.SendNodeNameMaxChar = TRY(readInt32(rs, "SendNodeNameMaxChar"));
  l.SendMessageMaxChar = TRY(readInt32(rs, "SendMessageMaxChar"));
  return l;
}

std::string eventTextPiece(std::string_view dateAndTime, std::string_view priority, std::string_view nodeName,
                           std::string_view message, const EventLayout& layout) {
  std::string piece = ">>";
  if (layout.SendDate) piece += midChars(dateAndTime, 1, 10) + ", ";
  if (layout.SendTime) piece += midChars(dateAndTime, 12, 8) + ", ";
  if (layout.SendNodeName) piece += leftChars(nodeName, count(layout.SendNodeNameMaxChar)) + ", ";
  if (layout.SendPriority) piece += std::string(priority) + ", ";
  if (layout.SendMessage) piece += leftChars(message, count(layout.SendMessageMaxChar)) + ", ";
  // The piece ends in ", " only when a field follows the ">>", so it is longer than two characters.
  if (piece.ends_with(", ")) piece.resize(piece.size() - 2);
  return piece;
}

void AppendEventText(std::string& text, std::string_view dateAndTime, std::string_view priority,
                     std::string_view nodeName, std::string_view message, const EventLayout& layout) {
  text += eventTextPiece(dateAndTime, priority, nodeName, message, layout);
}

void AppendEventText(SharedText& text, std::string_view dateAndTime, std::string_view priority,
                     std::string_view nodeName, std::string_view message, const EventLayout& layout) {
  AppendEventText(text.edit(), dateAndTime, priority, nodeName, message, layout);
}

bool combinedFilterPasses(Server& s, std::string_view text, std::string_view filter, std::string_view op,
                          bool caseSensitive) {
  return passes(s, text, splitFilter(s, filter, op), caseSensitive);
}

std::string_view todaysDutyColumn(const Server& s) {
  const int wd = localNow(s.clock).weekday;  // 0 = Sunday
  return kDutyColumns[static_cast<std::size_t>(wd == 0 ? 6 : wd - 1)];
}

void SuppGroupCheck(Server& s) {
  s.distribution.SuppGrp.clear();
  letEventsRun(s.loop);
  guarded(s, "SuppGroupCheck", [&] { return matchGroups(s); });
}

}  // namespace kestrova
