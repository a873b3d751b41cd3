#include "server/distribution/matching.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "db/encodings.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/distribution/cycle_access.h"
#include "server/distribution/dumps.h"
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

// A combined filter split once per group: its non-empty parts and its operator.
struct Filter {
  std::vector<std::string> parts;
  std::string op;
};

Filter splitFilter(Server& s, std::string_view filter, std::string_view op) {
  Filter f;
  f.op = std::string(op);
  const SplitParts parts = SplitUp(s, filter, op == kOpEqual ? kJoinOr : kJoinAnd);
  for (const auto& p : parts)
    if (!p.empty()) f.parts.push_back(p);
  return f;
}

bool passes(Server& s, std::string_view text, const Filter& f, bool caseSensitive) {
  if (f.parts.empty()) return false;
  for (const auto& p : f.parts) {
    const bool match = caseSensitive ? StringCompareBin(s, text, p) : StringCompareText(s, text, p);
    if (match) return f.op != kOpNotEqual;
  }
  return f.op == kOpNotEqual;
}

// A set of texts of one check, by their ids.
class TextSet {
 public:
  TextSet() = default;
  explicit TextSet(std::size_t n, bool all = false) : n_(n), words_((n + 63) / 64, all ? ~std::uint64_t{0} : 0) {
    if (all && n % 64 != 0) words_.back() = (std::uint64_t{1} << (n % 64)) - 1;
  }
  bool has(std::size_t i) const { return (words_[i / 64] >> (i % 64) & 1) != 0; }
  void add(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
  void keepOnly(const TextSet& other) {
    for (std::size_t w = 0; w < words_.size(); ++w) words_[w] &= other.words_[w];
  }
  void addAll(const TextSet& other) {
    for (std::size_t w = 0; w < words_.size(); ++w) words_[w] |= other.words_[w];
  }
  TextSet complement() const {
    TextSet out(n_, true);
    for (std::size_t w = 0; w < words_.size(); ++w) out.words_[w] &= ~words_[w];
    return out;
  }
  // Calls f(i) for every text in the set.
  template <class F>
  void forEach(F&& f) const {
    for (std::size_t w = 0; w < words_.size(); ++w)
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
        f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }

 private:
  std::size_t n_{};
  std::vector<std::uint64_t> words_;
};

// The filters of one field (node name or message) in one check, and the distinct texts of that field
// among the check's events. Each pattern is compiled once and compared once with each text that holds
// its neighbouring literals; each filter's answer for every text follows from those of its parts. The
// errors of invalid patterns are reported at every use of the filter, as many as the comparisons of its
// parts, one by one, would have reported.
class FieldFilters {
 public:
  // The id of an event's text (texts are registered before any filter is used).
  int textId(const std::string& text) {
    const auto [it, added] = textIds_.try_emplace(text, static_cast<int>(texts_.size()));
    if (added) texts_.push_back(&it->first);
    return it->second;
  }

  // The id of a group's filter column and operator: split and compiled once per distinct pair.
  int filterId(Server& s, const std::string& filter, const std::string& op, bool caseSensitive) {
    std::string raw(caseSensitive ? "B" : "T");
    raw += std::to_string(op.size()) + ":" + op + filter;
    if (const auto it = rawIds_.find(raw); it != rawIds_.end()) return it->second;
    const int id = filterId(splitFilter(s, filter, op), caseSensitive);
    rawIds_.emplace(std::move(raw), id);
    return id;
  }

  // The id of a filter; one compiled filter serves every group that has the same one.
  int filterId(const Filter& f, bool caseSensitive) {
    const CompareMode mode = caseSensitive ? CompareMode::Binary : CompareMode::Text;
    std::string key(caseSensitive ? "B" : "T");
    key += f.op == kOpNotEqual ? '!' : '=';
    for (const auto& p : f.parts) key += std::to_string(p.size()) + ":" + p;
    const auto [it, added] = filterIds_.try_emplace(std::move(key), static_cast<int>(filters_.size()));
    if (added) {
      Compiled c;
      c.mode = mode;
      c.notEqual = f.op == kOpNotEqual;
      for (const auto& p : f.parts) c.parts.push_back(patternId(p, mode));
      filters_.push_back(std::move(c));
    }
    return it->second;
  }

  bool passes(Server& s, int filter, int text) {
    Compiled& f = filters_[static_cast<std::size_t>(filter)];
    if (!f.ready) work(f);
    const auto t = static_cast<std::size_t>(text);
    if (!f.invalidMet.empty())
      for (int i = 0; i < f.invalidMet[t]; ++i) reportInvalidPattern(s, f.mode);
    return f.passed.has(t);
  }

 private:
  struct Pattern {
    CompiledPattern compiled;
    CompareMode mode{};
    bool ready{};
    TextSet matched;
  };
  struct Compiled {
    std::vector<int> parts;  // pattern ids
    CompareMode mode{};
    bool notEqual{};
    bool ready{};
    TextSet passed;
    std::vector<std::int8_t> invalidMet;  // per text, when a part is invalid: errors before the answer
  };
  // The texts in one mode: their keys, and per hash of neighbouring keys the texts that hold it.
  struct ModeTexts {
    bool ready{};
    std::vector<TextKeys> keys;
    std::vector<TextSet> byPair;
  };

  int patternId(const std::string& pattern, CompareMode mode) {
    std::string key(mode == CompareMode::Binary ? "B" : "T");
    key += pattern;
    const auto [it, added] = patternIds_.try_emplace(std::move(key), static_cast<int>(patterns_.size()));
    if (added) patterns_.push_back({compilePattern(pattern, mode), mode, false, {}});
    return it->second;
  }

  const ModeTexts& textsIn(CompareMode mode) {
    ModeTexts& m = modes_[mode == CompareMode::Text ? 0 : 1];
    if (m.ready) return m;
    m.ready = true;
    m.keys.reserve(texts_.size());
    m.byPair.assign(TextKeys::kPairBits, TextSet(texts_.size()));
    for (std::size_t t = 0; t < texts_.size(); ++t) {
      m.keys.push_back(textKeys(*texts_[t], mode));
      for (const std::uint16_t h : m.keys.back().pairList) m.byPair[h].add(t);
    }
    return m;
  }

  const TextSet& matched(Pattern& p) {
    if (p.ready) return p.matched;
    p.ready = true;
    const ModeTexts& m = textsIn(p.mode);
    TextSet candidates(texts_.size(), true);
    for (const std::uint16_t h : p.compiled.pairs) candidates.keepOnly(m.byPair[h]);
    p.matched = TextSet(texts_.size());
    candidates.forEach([&](std::size_t t) {
      if (matchCompiled(p.compiled, m.keys[t])) p.matched.add(t);
    });
    return p.matched;
  }

  // The combined-filter rule for every text.
  void work(Compiled& f) {
    f.ready = true;
    f.passed = TextSet(texts_.size());
    if (f.parts.empty()) return;
    bool anyInvalid = false;
    for (const int id : f.parts) anyInvalid = anyInvalid || !patterns_[static_cast<std::size_t>(id)].compiled.valid;
    if (!anyInvalid) {
      TextSet any(texts_.size());
      for (const int id : f.parts) any.addAll(matched(patterns_[static_cast<std::size_t>(id)]));
      f.passed = f.notEqual ? any.complement() : any;
      return;
    }
    // Parts in order, up to the first that matches: each invalid one before it is an error.
    f.invalidMet.assign(texts_.size(), 0);
    for (std::size_t t = 0; t < texts_.size(); ++t) {
      bool match = false;
      for (const int id : f.parts) {
        Pattern& p = patterns_[static_cast<std::size_t>(id)];
        if (!p.compiled.valid) {
          ++f.invalidMet[t];
        } else if (matched(p).has(t)) {
          match = true;
          break;
        }
      }
      if (match != f.notEqual) f.passed.add(t);
    }
  }

  std::unordered_map<std::string, int> textIds_;
  std::vector<const std::string*> texts_;
  std::unordered_map<std::string, int> filterIds_;
  std::unordered_map<std::string, int> rawIds_;
  std::unordered_map<std::string, int> patternIds_;
  std::vector<Pattern> patterns_;
  std::vector<Compiled> filters_;
  std::array<ModeTexts, 2> modes_;
};

// What the check knows of its events: the ids of their texts and the piece each adds to an alarm text.
struct CheckEvent {
  int node{}, message{};
  std::string piece;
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
  const auto duty = static_cast<std::int32_t>(TRY(rs.integer(dutyColumn)));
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
  g.HoldTimer = static_cast<int>(TRY(rs.integer("HoldTimer")));
  g.SendMessFirstDown = TRY(rs.boolean("SendMessFirstDown"));
  g.SendUpNotInQueue = TRY(rs.boolean("SendUpNotInQueue"));
  for (int i = 0; i < kReceiverSlots; ++i) {
    const std::string digit = std::to_string(i + 1);
    g.RecvName[i] = TRY(rs.text("RecvName" + digit));
    g.RecvType[i] = TRY(rs.text("RecvType" + digit));
  }
  g.ReqAck = TRY(rs.boolean("ReqAck"));
  g.ReqAckWait = static_cast<int>(TRY(rs.integer("ReqAckWait")));
  g.ReqAckMaxRem = static_cast<int>(TRY(rs.integer("ReqAckMaxRem")));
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

Result<void> matchAll(Server& s, HeldLines& held) {
  SuppGroupList& list = s.distribution.SuppGrp;
  Db& db = TRY(serverDb(s));
  auto groups = TRY(Recordset::open(db, "SuppGrp_Perm"));
  if (groups.recordCount() == 0) return {};
  const EventLayout layout = TRY(readEventLayout(s));
  const std::string_view dutyColumn = todaysDutyColumn(s);
  const auto events = inEvents(s);
  FieldFilters nodes, messages;
  std::vector<CheckEvent> checked;
  checked.reserve(events.size());
  for (const Event& e : events)
    checked.push_back({nodes.textId(e.InEventsName), messages.textId(e.InEventsMessage),
                       eventTextPiece(e.InEventsDateAndTime, e.InEventsPriority, e.InEventsName, e.InEventsMessage, layout), std::nullopt});

  int k = 0;
  for (groups.moveFirst(); !groups.eof(); groups.moveNext()) {
    const Group g = TRY(readGroup(s, groups, dutyColumn, nodes, messages));
    if (!g.takesPart) continue;
    if (++k > kSuppGroupListRows) return makeError(9, "Subscript out of range: more than 255 support groups on duty");
    SuppGroupRow& row = list(k);
    bool served = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      CheckEvent& c = checked[i];
      if (!compareSeverity(e.InEventsPriority, g.PrioritySearch, g.Priority)) continue;
      if (!nodes.passes(s, g.node, c.node)) continue;
      if (!messages.passes(s, g.message, c.message)) continue;
      if (!correlate(s, g, e, c, held)) continue;
      if (!served) {
        row.Name = g.Name;
        row.RecvName = g.RecvName;
        row.RecvType = g.RecvType;
        served = true;
      }
      row.Mess += c.piece;
    }
    if (row.Mess.starts_with(">>")) row.Mess.erase(0, 2);
    if (row.Mess.size() > kAlarmTextMaxChars) row.Mess = leftChars(row.Mess, kAlarmTextMaxChars);
    if (row.inUse() && g.ReqAck) TRY(RegisterReqAck(s, row.Name, g.ReqAckWait, g.ReqAckMaxRem, row.Mess));
  }
  traceSuppGroups(s, list, false);
  return {};
}

// The matching, then the lines it held written to the hold queue together (also when the matching
// stopped at an error: what it held stays held).
Result<void> matchGroups(Server& s) {
  HeldLines held;
  const Result<void> matched = matchAll(s, held);
  const Result<void> written = held.write(s);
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
  l.SendNodeNameMaxChar = static_cast<int>(TRY(rs.integer("SendNodeNameMaxChar")));
  l.SendMessageMaxChar = static_cast<int>(TRY(rs.integer("SendMessageMaxChar")));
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
  yieldToEvents(s);
  guarded(s, "SuppGroupCheck", [&] { return matchGroups(s); });
}

}  // namespace kestrova
