#include "server/distribution/hold_queue.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "server/distribution/dumps.h"
#include "server/distribution/matching.h"
#include "server/distribution/queue_files.h"
#include "server/intake/drop_file.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"
#include "shared/drop_file_line.h"

namespace kestrova {
namespace {

// The NewMessage value that stands for the held event's own text.
constexpr std::string_view kHeldTextMark = "$M";
constexpr std::string_view kDropKind = "Hold_Queue.log lines beyond 300";

// A moment of the hold queue: the wall-clock value and its "YYYY-MM-DD HH:MM:SS" text, by which
// moments are compared (an equal second is not later).
struct Moment {
  WallTime at{};
  std::string text;
};

Moment momentOf(WallTime t) { return Moment{t, formatDateTime(toLocal(t))}; }

bool readDigits(std::string_view t, std::size_t pos, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Field 2: "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" for midnight; blanks around are ignored.
Result<Moment> readHoldEnd(std::string_view field) {
  const std::string t = trim(field);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool ok = (t.size() == 10 || t.size() == 19) && readDigits(t, 0, 4, year) && t[4] == '-' &&
            readDigits(t, 5, 2, month) && t[7] == '-' && readDigits(t, 8, 2, day);
  if (ok && t.size() == 19)
    ok = t[10] == ' ' && readDigits(t, 11, 2, hour) && t[13] == ':' && readDigits(t, 14, 2, minute) && t[16] == ':' &&
         readDigits(t, 17, 2, second);
  ok = ok && year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour <= 23 &&
       minute <= 59 && second <= 59;
  if (!ok) return typeMismatch("hold end \"" + t + "\" in " + std::string(kHoldQueueFile));
  const LocalTime end{year, month, day, hour, minute, second};
  return Moment{fromLocal(year, month, day, hour, minute, second), formatDateTime(end)};
}

// Field 7: "True" or "False" in any letter case.
Result<bool> readReminded(std::string_view field) {
  const std::string t = trim(field);
  if (equalsNoCase(t, "True")) return true;
  if (equalsNoCase(t, "False")) return false;
  return typeMismatch("reminded \"" + t + "\" in " + std::string(kHoldQueueFile));
}

// One valid line of the file as this run sees it.
struct Held {
  HeldLine line;
  Moment holdEnd;
  bool reminded{};
  bool removed{};
  bool ofKnownGroup{};  // written back in its new form; lines of unknown groups go back as read
};

// The file as read: every line, and which of them were taken (at most 300 valid ones).
struct Queue {
  std::vector<std::string> lines;
  std::vector<std::optional<std::size_t>> taken;  // per line: its index in `held`
  std::vector<Held> held;
  std::uint64_t beyondBound{};  // valid lines skipped because 300 were taken
  // Lines that cannot be read: fewer than seven fields, or a hold end or reminded flag that does not
  // convert (blank lines are nothing and simply go).
  std::vector<std::size_t> unreadable;
  std::optional<Error> firstUnreadable;

  void noteUnreadable(std::size_t i, const Error& why) {
    if (!firstUnreadable) firstUnreadable = why;
    unreadable.push_back(i);
  }
};

// The file's lines; nothing when an entry in its place was set aside instead.
Result<std::optional<Queue>> readQueue(Server& s, const QueueFile& file) {
  QueueLines read = TRY(readStateFile(s, file, "SuppGroupCheck_Hq"));
  if (!read.refused.empty()) return std::optional<Queue>{};
  std::optional<Queue> out(std::in_place);
  Queue& q = *out;
  q.lines = std::move(read.lines);
  q.taken.resize(q.lines.size());
  for (std::size_t i = 0; i < q.lines.size(); ++i) {
    auto line = parseHeldLine(q.lines[i]);
    if (!line) {
      if (!trim(q.lines[i]).empty())
        q.noteUnreadable(i, typeMismatch("a line of fewer than seven fields in " + std::string(kHoldQueueFile)));
      continue;
    }
    auto holdEnd = readHoldEnd(line->expiry);
    auto reminded = holdEnd ? readReminded(line->reminded) : Result<bool>(false);
    if (!holdEnd || !reminded) {
      q.noteUnreadable(i, !holdEnd ? holdEnd.error() : reminded.error());
      continue;
    }
    if (q.held.size() >= static_cast<std::size_t>(kHeldLinesMax)) {
      ++q.beyondBound;
      continue;
    }
    Held h;
    h.holdEnd = std::move(*holdEnd);
    h.reminded = *reminded;
    h.line = std::move(*line);
    q.taken[i] = q.held.size();
    q.held.push_back(std::move(h));
  }
  return out;
}

// Lines that cannot be read leave the queue for a file of their own, so they neither hold up the
// others nor are reported at every check: appended there first, then taken out of the queue (a crash
// in between sets a line aside twice, never loses it). Reported once, the run goes on.
Result<void> setAsideUnreadable(Server& s, const QueueFile& file, const FileLock& lock, Queue& q) {
  if (q.unreadable.empty()) return {};
  std::vector<std::string> lines;
  std::vector<std::optional<std::string>> outcomes(q.lines.begin(), q.lines.end());
  for (const std::size_t i : q.unreadable) {
    lines.push_back(q.lines[i]);
    outcomes[i] = std::nullopt;
  }
  const QueueFile aside = QueueFile((s.AppPath / std::string(kHoldQueueUnreadableFile)).string(), file.lockPath()).underLock(lock);
  TRY(aside.appendLines(lines));
  TRY(file.rewriteOutcomes(q.lines, outcomes, WhenEmpty::KeepFile, kStateFileBound));
  const std::size_t n = q.unreadable.size();
  LogProcError(s, q.firstUnreadable->number,
               q.firstUnreadable->description + ": " + std::to_string(n) + (n == 1 ? " line" : " lines") +
                   " that cannot be read set aside in " + std::string(kHoldQueueUnreadableFile),
               "SuppGroupCheck_Hq");
  // The queue as it now stands: the lines set aside are no longer in it.
  for (std::size_t k = q.unreadable.size(); k-- > 0;) {
    const std::size_t i = q.unreadable[k];
    q.lines.erase(q.lines.begin() + static_cast<std::ptrdiff_t>(i));
    q.taken.erase(q.taken.begin() + static_cast<std::ptrdiff_t>(i));
  }
  q.unreadable.clear();
  return {};
}

// What becomes of line i of the file as read: nothing (dropped or removed), or its new text.
std::optional<std::string> outcome(const Queue& q, std::size_t i) {
  if (!q.taken[i]) return std::nullopt;
  const Held& h = q.held[*q.taken[i]];
  if (h.removed) return std::nullopt;
  if (!h.ofKnownGroup) return q.lines[i];
  HeldLine out = h.line;
  out.expiry = h.holdEnd.text;
  out.reminded = h.reminded ? "True" : "False";
  return joinFields(heldLineFields(out));
}

// Rewrites the file under its lock. The file is read again there: each line that this run read gets
// its outcome, and lines that came in since (or that a rewrite by the console left in another
// order) keep their place; lines the console removed meanwhile stay removed.
Result<void> rewriteQueue(const QueueFile& file, const Queue& q, WhenEmpty empty = WhenEmpty::KeepFile) {
  std::vector<std::optional<std::string>> outcomes(q.lines.size());
  for (std::size_t i = 0; i < q.lines.size(); ++i) outcomes[i] = outcome(q, i);
  return file.rewriteOutcomes(q.lines, outcomes, empty, kStateFileBound);
}

// The columns of one SuppGrp_Perm row that the hold-queue processing reads.
struct HqGroup {
  std::string Name;
  int HoldTimer{}, RemindTimer{};
  bool RemindOnce{}, EscalateWhenExp{}, SendMessWhenExp{}, SendMessWhenUp{};
  std::string NewPriority, NewNodeName, NewMessage;
  std::string PriorityUp, PrioritySearchUp, MessageUp;
  std::array<std::string, kReceiverSlots> RecvName{}, RecvType{};
  bool ReqAck{};
  int ReqAckWait{}, ReqAckMaxRem{};
};

Result<HqGroup> readGroup(Recordset& rs, std::string name) {
  HqGroup g;
  g.Name = std::move(name);
  g.HoldTimer = TRY(readInt32(rs, "HoldTimer"));
  g.RemindTimer = TRY(readInt32(rs, "RemindTimer"));
  g.RemindOnce = TRY(rs.boolean("RemindOnce"));
  g.EscalateWhenExp = TRY(rs.boolean("EscalateWhenExp"));
  g.NewPriority = TRY(rs.text("NewPriority"));
  g.NewNodeName = TRY(rs.text("NewNodeName"));
  g.NewMessage = TRY(rs.text("NewMessage"));
  g.SendMessWhenExp = TRY(rs.boolean("SendMessWhenExp"));
  g.PriorityUp = TRY(rs.text("PriorityUp"));
  g.PrioritySearchUp = TRY(rs.text("PrioritySearchUp"));
  g.MessageUp = TRY(rs.text("MessageUp"));
  g.SendMessWhenUp = TRY(rs.boolean("SendMessWhenUp"));
  for (int i = 0; i < kReceiverSlots; ++i) {
    const std::string digit = std::to_string(i + 1);
    g.RecvName[static_cast<std::size_t>(i)] = TRY(rs.text("RecvName" + digit));
    g.RecvType[static_cast<std::size_t>(i)] = TRY(rs.text("RecvType" + digit));
  }
  g.ReqAck = TRY(rs.boolean("ReqAck"));
  g.ReqAckWait = TRY(readInt32(rs, "ReqAckWait"));
  g.ReqAckMaxRem = TRY(readInt32(rs, "ReqAckMaxRem"));
  return g;
}

// The text of a held event alone, laid out as in every alarm text.
std::string heldEventText(const HeldLine& h, const EventLayout& layout) {
  std::string text;
  AppendEventText(text, h.eventDateTime, h.priority, h.node, h.message, layout);
  text.erase(0, 2);  // the ">>" that joins events
  return text;
}

// The expired line re-enters the server as a new event at the next check.
Result<void> escalate(Server& s, const HqGroup& g, const Held& h, const EventLayout& layout, const Moment& now) {
  const std::string message = g.NewMessage == kHeldTextMark ? heldEventText(h.line, layout) : g.NewMessage;
  // Written to a copy of the server's own while another program holds the drop file's lock.
  return appendOrKeep(s, dropFile(s.AppPath), {dropFileText(DropFileLine{now.text, g.NewPriority, g.NewNodeName, message})});
}

// Decides every held line of one group and fills its entry of the result list.
Result<void> processGroup(Server& s, Queue& q, const HqGroup& g, SuppGroupRow& entry, const EventLayout& layout,
                          const Moment& now) {
  const int lead = g.RemindTimer >= g.HoldTimer ? 0 : g.HoldTimer - g.RemindTimer;
  bool filled = false;
  const auto fill = [&] {
    if (filled) return;
    entry.Name = g.Name;
    entry.RecvName = g.RecvName;
    entry.RecvType = g.RecvType;
    filled = true;
  };
  for (Held& h : q.held) {
    if (h.removed || h.line.group != g.Name) continue;
    h.ofKnownGroup = true;
    bool send = false;
    if (now.text > h.holdEnd.text) {
      h.removed = true;
      if (g.EscalateWhenExp) TRY(escalate(s, g, h, layout, now));
      send = g.SendMessWhenExp;
    } else if (g.RemindOnce && !h.reminded && now.text > momentOf(h.holdEnd.at - std::chrono::minutes(lead)).text) {
      h.reminded = true;
      send = true;
    } else {
      for (const Event& e : s.events.current()) {
        if (!compareSeverity(e.InEventsPriority, g.PrioritySearchUp, g.PriorityUp)) continue;
        // The held line carries the node and message as the file stores them.
        if (sanitizeField(e.InEventsName) != h.line.node) continue;
        bool match = false;
        TestForMessage_Hq(h.line.message, sanitizeField(e.InEventsMessage), g.MessageUp, match);
        if (match) h.removed = true;
        if (g.SendMessWhenUp) {
          fill();
          AppendEventText(entry.Mess, e.InEventsDateAndTime, e.InEventsPriority, e.InEventsName, e.InEventsMessage,
                          layout);
        }
      }
    }
    if (send) {
      fill();
      AppendEventText(entry.Mess, h.line.eventDateTime, h.line.priority, h.line.node, h.line.message, layout);
    }
  }
  if (entry.Mess.starts_with(">>")) entry.Mess.erase(0, 2);
  if (charLength(entry.Mess) > kHqTextMaxChars) entry.Mess = leftChars(entry.Mess, kHqTextCutChars);
  if (entry.inUse() && g.ReqAck) TRY(RegisterReqAck(s, entry.Name, g.ReqAckWait, g.ReqAckMaxRem, entry.Mess));
  return {};
}

bool holdsGroup(const Queue& q, std::string_view name) {
  for (const Held& h : q.held)
    if (!h.removed && h.line.group == name) return true;
  return false;
}

// Walks the support groups in table order (entry k = k-th row). False when there is no group.
Result<bool> processGroups(Server& s, Queue& q) {
  Db& db = TRY(serverDb(s));
  auto groups = TRY(Recordset::open(db, "SuppGrp_Perm"));
  if (groups.recordCount() == 0) return false;
  // Checked before anything is done: a run that stopped halfway would escalate and send the same
  // lines again at every check, since the file is then not rewritten.
  if (groups.recordCount() > static_cast<std::size_t>(kSuppGroupListRows))
    return makeError(9, "Subscript out of range: more than 255 support groups");
  const EventLayout layout = TRY(readEventLayout(s));
  const Moment now = momentOf(s.clock.now());
  int k = 0;
  for (groups.moveFirst(); !groups.eof(); groups.moveNext()) {
    ++k;
    std::string name = TRY(groups.text("Name"));
    if (!holdsGroup(q, name)) continue;
    const HqGroup g = TRY(readGroup(groups, std::move(name)));
    TRY(processGroup(s, q, g, s.distribution.HqSuppGrp(k), layout, now));
  }
  return true;
}

// The file's lock is only tried, at the read and again at the decisions and their rewrite (each made
// under one hold of it, while the loop's events run between the two): while another program holds it,
// the file waits for a later check, said once while it lasts. What another program changed between the
// two holds is kept by the rewrite.
Result<void> runHoldQueue(Server& s) {
  const QueueFile unlocked = holdQueueFile(s);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(unlocked.path(), ec)) && !keptLines(s, unlocked.path()))
    return {};
  const std::string later = std::string(kHoldQueueFile) + " is processed at a later check, once it is free.";
  std::optional<Queue> read;
  {
    const HeldLock lock = TRY(tryLoopLock(s, unlocked, later));
    if (!lock) return {};
    const QueueFile file = unlocked.underLock(*lock);
    // The lines the matching held while the lock was held are in the queue before it is read.
    TRY(writeKeptLines(s, file));
    read = TRY(readQueue(s, file));
    if (!read) return {};
    TRY(setAsideUnreadable(s, file, *lock, *read));
    // No valid line: the file goes, unless a line came in since the read (it waits for the next run).
    if (read->held.empty()) return rewriteQueue(file, *read, WhenEmpty::RemoveFile);
  }
  Queue& q = *read;
  letEventsRun(s.loop);
  const HeldLock lock = TRY(tryLoopLock(s, unlocked, later));
  if (!lock) return {};
  if (!TRY(processGroups(s, q))) return {};
  TRY(rewriteQueue(unlocked.underLock(*lock), q));
  if (q.beyondBound > 0) countDrop(s, kDropKind, q.beyondBound);
  traceSuppGroups(s, s.distribution.HqSuppGrp, true);
  return {};
}

}  // namespace

void SuppGroupCheck_Hq(Server& s) {
  s.distribution.HqSuppGrp.clear();
  guarded(s, "SuppGroupCheck_Hq", [&] { return runHoldQueue(s); });
}

}  // namespace kestrova
