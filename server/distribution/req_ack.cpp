#include "server/distribution/req_ack.h"


#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>

#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "server/delivery/exec_prog.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/logs/action_log.h"
#include "server/logs/alarm_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::size_t kAlarmIdPrefixChars = 9;

// ---- ReqAck.log ----

// Reads the digits of text from pos; false when there are none or more than `most`.
bool readAckDigits(std::string_view text, std::size_t& pos, std::size_t most, int& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < most) value = value * 10 + (text[pos++] - '0');
  return pos > start && (pos == text.size() || text[pos] < '0' || text[pos] > '9');
}

bool readChar(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// A date as the files hold it ("YYYY-MM-DD HH:MM:SS"; one-digit parts, a missing time or missing
// seconds also read), in the form "YYYY-MM-DD HH:MM:SS"; nothing when it is no valid date.
std::optional<std::string> readDateTime(std::string_view raw) {
  const std::string text = trim(raw);
  LocalTime t;
  std::size_t p = 0;
  if (!readAckDigits(text, p, 4, t.year) || !readChar(text, p, '-') || !readAckDigits(text, p, 2, t.month) ||
      !readChar(text, p, '-') || !readAckDigits(text, p, 2, t.day))
    return std::nullopt;
  if (p < text.size()) {
    if (!readChar(text, p, ' ') || !readAckDigits(text, p, 2, t.hour) || !readChar(text, p, ':') ||
        !readAckDigits(text, p, 2, t.minute))
      return std::nullopt;
    if (p < text.size() && (!readChar(text, p, ':') || !readAckDigits(text, p, 2, t.second))) return std::nullopt;
    if (p != text.size()) return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.year < 100 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] ||
      (t.month == 2 && t.day == 29 && !leap) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  return formatDateTime(t);
}

// The first 50 entries of the file's lines, and the line each came from; a line with fewer than four
// TABs is passed over. A field that does not convert fails the read.
Result<std::vector<ReqAckEntry>> readEntries(const std::vector<std::string>& lines,
                                             std::vector<std::size_t>* lineOf = nullptr) {
  std::vector<ReqAckEntry> entries;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (entries.size() == kReqAckEntries) break;
    std::optional<ReqAckEntry> entry = TRY(parseReqAckLine(line));
    if (!entry) continue;
    const std::optional<std::string> next = readDateTime(entry->nextReminder);
    if (!next) return typeMismatch("next reminder \"" + entry->nextReminder + "\"");
    entry->nextReminder = *next;
    entries.push_back(std::move(*entry));
    if (lineOf != nullptr) lineOf->push_back(i);
  }
  return entries;
}

// The line of an entry; the message goes back as it was read, TABs included.
std::string entryLine(const ReqAckEntry& e) {
  Fields head = reqAckFields(e);
  head.pop_back();
  return joinFields(head) + "\t" + e.message;
}

// ---- reminders ----

// What a reminder reads of its group's SuppGrp_Perm row.
struct ReminderGroup {
  std::array<std::string, kReceiverSlots> RecvName{}, RecvType{};
  std::int64_t ReqAckWait{};
  bool ReqAckNoAck{};
  std::string ReqAckRunProg;
};

// The group's row, found by its exact name; nothing when there is none.
Result<std::optional<ReminderGroup>> findGroup(Recordset& groups, const std::string& name) {
  if (!TRY(groups.findName(name))) return std::optional<ReminderGroup>{};
  ReminderGroup g;
  for (int i = 0; i < kReceiverSlots; ++i) {
    const std::string digit = std::to_string(i + 1);
    g.RecvName[static_cast<std::size_t>(i)] = TRY(groups.text("RecvName" + digit));
    g.RecvType[static_cast<std::size_t>(i)] = TRY(groups.text("RecvType" + digit));
  }
  g.ReqAckWait = TRY(groups.integer("ReqAckWait"));
  g.ReqAckNoAck = TRY(groups.boolean("ReqAckNoAck"));
  g.ReqAckRunProg = TRY(groups.text("ReqAckRunProg"));
  return std::optional<ReminderGroup>(std::move(g));
}

// Starts the no-acknowledgement program for one row and puts its outcome in the row.
void runNoAckProgram(Server& s, const std::string& runProg, SendRow& row, const std::string& message) {
  const ProgramCall call = noAckProgramCall(runProg, row, message);
  std::int32_t result = 0;
  if (!call.program.empty()) RunExecProg(s, call.program, call.args, result, ProgramOrigin::Configured);
  if (result != 0) {
    row.Recv.SendStatusInt = SendStatus::Sent;
    row.Recv.SendStatus = "RUNPROG: Program executed successfully.";
  } else {
    row.Recv.SendStatusInt = SendStatus::Failed;
    row.Recv.SendStatus = "RUNPROG: Error [" + std::to_string(result) + "] when executing the program.";
  }
}

// Sends one due entry to the group's current receivers and counts it down.
void remind(Server& s, ReqAckEntry& e, const ReminderGroup& g) {
  SuppGroupRow& slot = s.distribution.SuppGrp(1);
  slot.Name = e.group;
  slot.Mess = e.message;
  slot.RecvName = g.RecvName;
  slot.RecvType = g.RecvType;
  MakeSendList(s);

  const bool lastReminder = e.remindersLeft < 2;
  for (int r = 1; r <= kSendListRows; ++r) {
    SendRow& row = s.distribution.Send(r);
    if (!row.inUse()) continue;
    const std::string message = row.Recv.Mess;  // mail and popup deliveries rewrite it
    deliverSendRow(s, row);
    UpdateAlarmLog(s, r, ListKind::SendList);
    if (g.ReqAckNoAck && lastReminder) {
      runNoAckProgram(s, g.ReqAckRunProg, row, message);
      UpdateAlarmLog(s, r, ListKind::SendList);
    }
  }

  if (e.remindersLeft <= 0) {
    e.group.clear();
  } else {
    --e.remindersLeft;
    e.nextReminder = formatDateTime(toLocal(s.clock.now() + std::chrono::minutes(g.ReqAckWait)));
  }
}

// The file is read, decided and rewritten under one hold of its lock, which is only tried: while another
// program holds it, the file waits for a later check, said once while it lasts.
Result<void> processReqAckLog(Server& s) {
  letEventsRun(s.loop);
  const QueueFile unlocked = reqAckFile(s);
  const HeldLock lock =
      TRY(tryLoopLock(s, unlocked, std::string(kReqAckFile) + " is processed at a later check, once it is free."));
  if (!lock) return {};
  const QueueFile file = unlocked.underLock(*lock);
  // The alarms registered while the lock was held are in the file before it is read.
  TRY(writeKeptLines(s, file));
  const QueueLines read = TRY(readStateFile(s, file, "ProcessReqAckLog"));
  if (!read.refused.empty()) return {};
  const std::vector<std::string>& lines = read.lines;
  std::vector<std::size_t> lineOf;
  std::vector<ReqAckEntry> entries = TRY(readEntries(lines, &lineOf));
  // Alarms acknowledged while another program held the file.
  const std::set<std::int16_t> acknowledged = s.pendingLines.acknowledgedAlarms;
  s.distribution.SuppGrp.clear();

  {
    Db& db = TRY(serverDb(s));
    auto groups = TRY(Recordset::open(db, "SuppGrp_Perm", LockMode::ReadOnly));
    for (ReqAckEntry& e : entries) {
      if (e.group.empty()) break;
      if (acknowledged.contains(e.alarmId)) continue;
      if (!(formatDateTime(localNow(s.clock)) > e.nextReminder)) continue;
      const std::optional<ReminderGroup> group = TRY(findGroup(groups, e.group));
      if (!group) continue;
      remind(s, e, *group);
    }
  }
  letEventsRun(s.loop);

  // Lines the console cleared meanwhile stay cleared; every other line read gets its outcome.
  std::vector<std::string> kept;
  std::vector<std::optional<std::string>> outcomes(lines.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const ReqAckEntry& e = entries[k];
    if (e.group.empty() || e.remindersLeft <= 0 || acknowledged.contains(e.alarmId)) continue;
    kept.push_back(entryLine(e));
    outcomes[lineOf[k]] = kept.back();
  }
  TRY(file.rewriteOutcomes(lines, outcomes, WhenEmpty::RemoveFile, kStateFileBound));
  s.pendingLines.acknowledgedAlarms.clear();
  if (!kept.empty() && traceOn(s, Trace::ReqAck)) traceLines(s, Trace::ReqAck, kept, TraceWrite::Replace);
  return {};
}

// ---- acknowledgement received ----

// Removes every entry of the alarm from ReqAck.log (an entry in its place that is set aside has none).
Result<void> removeAlarm(Server& s, std::int16_t alarmId) {
  const QueueFile unlocked = reqAckFile(s);
  // The file is read and rewritten under one hold of its lock, which is only tried: while another program
  // holds it, the alarm is removed at the next processing of the file, and meanwhile not reminded of.
  const HeldLock lock = TRY(tryLoopLock(
      s, unlocked, "acknowledged alarms leave " + std::string(kReqAckFile) + " at a later check, once it is free."));
  if (!lock) {
    s.pendingLines.acknowledgedAlarms.insert(alarmId);
    return {};
  }
  const QueueFile file = unlocked.underLock(*lock);
  const QueueLines read = TRY(readStateFile(s, file, "ProcessReqAckClear"));
  if (!read.refused.empty()) return {};
  const std::vector<std::string>& lines = read.lines;
  std::vector<std::size_t> lineOf;
  const std::vector<ReqAckEntry> entries = TRY(readEntries(lines, &lineOf));
  std::vector<std::optional<std::string>> outcomes(lines.size());
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (!entries[k].group.empty() && entries[k].alarmId != alarmId) outcomes[lineOf[k]] = entryLine(entries[k]);
  return file.rewriteOutcomes(lines, outcomes, WhenEmpty::RemoveFile, kStateFileBound);
}

// The Name of the first mobile receiver with this exact number, else the number itself.
Result<std::string> receiverOf(Server& s, const std::string& sender) {
  Db& db = TRY(serverDb(s));
  auto receivers = TRY(Recordset::open(db, "Recv_Phone_MO", LockMode::ReadOnly));
  for (; !receivers.eof(); receivers.moveNext()) {
    if (TRY(receivers.text("PhoneNumber")) != sender) continue;
    std::string name = TRY(receivers.text("Name"));
    if (!name.empty()) return name;
  }
  return sender;
}

}  // namespace

ProgramCall noAckProgramCall(std::string_view runProg, const SendRow& row, std::string_view message) {
  ProgramCall call;
  std::vector<std::string> words = splitAtBlanks(runProg);
  if (words.empty()) return call;
  call.program = std::move(words.front());
  const std::string text(message.substr(leftChars(message, kAlarmIdPrefixChars).size()));
  const std::pair<std::string_view, const std::string*> placeholders[] = {
      {"$N", &row.Recv.Name}, {"$A", &row.Recv.Addr}, {"$O", &row.Recv.Oper}, {"$M", &text}};
  for (std::size_t w = 1; w < words.size(); ++w) {
    std::string arg = std::move(words[w]);
    for (const auto& [mark, value] : placeholders) {
      for (std::size_t p = arg.find(mark); p != std::string::npos; p = arg.find(mark, p + value->size()))
        arg.replace(p, mark.size(), *value);
    }
    call.args.push_back(std::move(arg));
  }
  return call;
}

void ProcessReqAckLog(Server& s) { guarded(s, "ProcessReqAckLog", [&] { return processReqAckLog(s); }); }

void ProcessReqAckClear(Server& s, std::string& alarmId, std::string& sender, std::string& status, std::string& info) {
  guarded(s, "ProcessReqAckClear", [&]() -> Result<void> {
    const std::optional<std::int16_t> id = numberToInt16(alarmId);
    if (!id) return {};
    TRY(removeAlarm(s, *id));
    const std::string receiver = TRY(receiverOf(s, sender));
    std::optional<std::int16_t> ackStatus = numberToInt16(status);
    if (!ackStatus) {
      status = "1";
      ackStatus = 1;
    }
    if (info.empty()) info = " ";
    UpdateReqAckLog(s, *id, receiver, *ackStatus, info);
    ForwardReqAckStatus(s, *id, receiver, *ackStatus, info);
    return {};
  });
}

}  // namespace kestrova
