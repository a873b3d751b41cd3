#include "server/distribution/matching.h"

#include <array>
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

// The columns of one SuppGrp_Perm row that the matching reads.
struct Group {
  std::string Name;
  bool takesPart{};  // enabled and on duty now
  std::string Priority, PrioritySearch;
  Filter node, message;
  bool CaseSensitive{}, Correlation{}, SkipDupEvent{};
  std::string CriteriaDupEvent, PriorityUp, PrioritySearchUp;
  int HoldTimer{};
  bool SendMessFirstDown{}, SendUpNotInQueue{};
  std::array<std::string, kReceiverSlots> RecvName{}, RecvType{};
  bool ReqAck{};
  int ReqAckWait{}, ReqAckMaxRem{};
};

Result<Group> readGroup(Server& s, Recordset& rs, std::string_view dutyColumn) {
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
  g.node = splitFilter(s, nodeFilter, nodeOp);
  g.message = splitFilter(s, messageFilter, messageOp);
  g.CaseSensitive = TRY(rs.boolean("CaseSensitive"));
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
Result<bool> correlate(Server& s, const Group& g, const Event& e) {
  if (!g.Correlation) return true;
  if (g.SkipDupEvent) {
    bool duplicate = false;
    TestForDuplicate_Hq(s, g.Name, g.CriteriaDupEvent, e.InEventsPriority, e.InEventsName, e.InEventsMessage, duplicate);
    if (duplicate) return false;
  }
  if (compareSeverity(e.InEventsPriority, g.PrioritySearchUp, g.PriorityUp)) {
    bool held = false;
    TestForName_Hq(s, g.Name, e.InEventsName, held);
    return !held && g.SendUpNotInQueue;
  }
  TRY(appendHeldEvent(s, g.Name, g.HoldTimer, e));
  return g.SendMessFirstDown;
}

Result<void> matchGroups(Server& s) {
  SuppGroupList& list = s.distribution.SuppGrp;
  Db& db = TRY(serverDb(s));
  auto groups = TRY(Recordset::open(db, "SuppGrp_Perm"));
  if (groups.recordCount() == 0) return {};
  const EventLayout layout = TRY(readEventLayout(db));
  const std::string_view dutyColumn = todaysDutyColumn(s);
  const auto events = inEvents(s);

  int k = 0;
  for (groups.moveFirst(); !groups.eof(); groups.moveNext()) {
    const Group g = TRY(readGroup(s, groups, dutyColumn));
    if (!g.takesPart) continue;
    if (++k > kSuppGroupListRows) return makeError(9, "Subscript out of range: more than 255 support groups on duty");
    SuppGroupRow& row = list(k);
    bool served = false;
    for (const Event& e : events) {
      if (!compareSeverity(e.InEventsPriority, g.PrioritySearch, g.Priority)) continue;
      if (!passes(s, e.InEventsName, g.node, g.CaseSensitive)) continue;
      if (!passes(s, e.InEventsMessage, g.message, g.CaseSensitive)) continue;
      if (!TRY(correlate(s, g, e))) continue;
      if (!served) {
        row.Name = g.Name;
        row.RecvName = g.RecvName;
        row.RecvType = g.RecvType;
        served = true;
      }
      AppendEventText(row.Mess, e.InEventsDateAndTime, e.InEventsPriority, e.InEventsName, e.InEventsMessage, layout);
    }
    if (row.Mess.starts_with(">>")) row.Mess.erase(0, 2);
    if (row.Mess.size() > kAlarmTextMaxChars) row.Mess = leftChars(row.Mess, kAlarmTextMaxChars);
    if (row.inUse() && g.ReqAck) TRY(RegisterReqAck(s, row.Name, g.ReqAckWait, g.ReqAckMaxRem, row.Mess));
  }
  traceSuppGroups(s, list, false);
  return {};
}

}  // namespace

Result<EventLayout> readEventLayout(Db& db) {
  auto rs = TRY(Recordset::openFirstRow(db, "Event_CheckInterval"));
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

void AppendEventText(std::string& text, std::string_view dateAndTime, std::string_view priority,
                     std::string_view nodeName, std::string_view message, const EventLayout& layout) {
  text += ">>";
  if (layout.SendDate) text += midChars(dateAndTime, 1, 10) + ", ";
  if (layout.SendTime) text += midChars(dateAndTime, 12, 8) + ", ";
  if (layout.SendNodeName) text += leftChars(nodeName, count(layout.SendNodeNameMaxChar)) + ", ";
  if (layout.SendPriority) text += std::string(priority) + ", ";
  if (layout.SendMessage) text += leftChars(message, count(layout.SendMessageMaxChar)) + ", ";
  if (charLength(text) > 2 && text.ends_with(", ")) text.resize(text.size() - 2);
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
