// The take's half of the stop queue: SettleStopQueueTake, stopQueueWaiting and ProcessStopQueue
// (server/app/stop_queue.h).
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "db/recordset.h"
#include "db/schema.h"
#include "platform/background.h"
#include "platform/clock.h"
#include "platform/own_file.h"
#include "platform/queue_take.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "server/app/lifecycle.h"
#include "server/app/stop_queue.h"
#include "server/delivery/delivery.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/matching.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/intake/smtp_listener.h"
#include "server/logs/alarm_log.h"
#include "server/logs/event_log.h"
#include "server/logs/log_index.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTakeProcedure = "ProcessStopQueue";
constexpr std::string_view kTakenSuffix = ".taken";

std::string takenName() { return std::string(kStopQueueFile) + std::string(kTakenSuffix); }

// The files a line kept by a stop of the release before (form 4) may be for, as our writers spell them,
// and what becomes of it: appended as the server appends, where a start keeps the file's copies, or set
// aside, where a start sets the file aside.
enum class KeptLineUse { Append, SetAside };
struct KeptLineFile {
  std::string_view name;
  KeptLineUse use;
};
constexpr KeptLineFile kKeptLineFiles[] = {
    {"Event.log", KeptLineUse::Append},       {"SnmpMess.log", KeptLineUse::Append},
    {"SmsCmd.log", KeptLineUse::SetAside},    {"Hold_Queue.log", KeptLineUse::SetAside},
    {"ReqAck.log", KeptLineUse::SetAside},
};

// The logs a step writes, by the letter a copy's name gives them.
constexpr std::pair<char, const DailyLog*> kStepLogs[] = {{'E', &kEventLog}, {'A', &kAlarmLog}, {'R', &kActionLog}};

const DailyLog* logOfTable(std::string_view table) {
  for (const auto& [letter, log] : kStepLogs)
    if (log->table == table) return log;
  return nullptr;
}

char letterOf(const DailyLog& log) {
  for (const auto& [letter, l] : kStepLogs)
    if (l == &log) return letter;
  return '?';
}

// A step under way when the take ended: what its transaction saw (the day counter of its log, and the
// largest rowid of the log's table, after which its rows go), and the items it makes.
struct Step {
  const DailyLog* log{};
  std::int64_t counter{};
  std::size_t items{};
  std::optional<std::int64_t> lastRowid;  // none in the names an earlier build wrote
};

// A copy the take renamed the file to: "Stop_Queue.log.taken" (nothing done yet),
// "Stop_Queue.log.taken-<items done>", or
// "Stop_Queue.log.taken-<items done>-<log>-<counter>-<items>-<largest rowid>" while a step's transaction
// is open (an earlier build wrote the same without the rowid).
struct TakenCopy {
  fs::path path;
  std::size_t done{};
  std::optional<Step> step;
};

std::optional<TakenCopy> parseCopyName(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == takenName()) return TakenCopy{path, 0, std::nullopt};
  if (!name.starts_with(takenName() + "-")) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(name).substr(takenName().size() + 1);
  for (std::size_t dash; (dash = rest.find('-')) != std::string_view::npos; rest.remove_prefix(dash + 1))
    parts.push_back(rest.substr(0, dash));
  parts.push_back(rest);
  const auto done = decimalNumber(parts[0]);
  if (!done) return std::nullopt;
  if (parts.size() == 1) return TakenCopy{path, *done, std::nullopt};
  if ((parts.size() != 4 && parts.size() != 5) || parts[1].size() != 1) return std::nullopt;
  const DailyLog* log = nullptr;
  for (const auto& [letter, l] : kStepLogs)
    if (letter == parts[1][0]) log = l;
  const auto counter = decimalNumber(parts[2]), items = decimalNumber(parts[3]);
  if (log == nullptr || !counter || !items) return std::nullopt;
  Step step{log, static_cast<std::int64_t>(*counter), *items, std::nullopt};
  if (parts.size() == 5) {
    const auto rowid = decimalNumber(parts[4]);
    if (!rowid) return std::nullopt;
    step.lastRowid = static_cast<std::int64_t>(*rowid);
  }
  return TakenCopy{path, *done, step};
}

fs::path doneName(const Server& s, std::size_t done) {
  return s.AppPath / (done == 0 ? takenName() : takenName() + "-" + std::to_string(done));
}

fs::path stepName(const Server& s, std::size_t done, const Step& step) {
  return s.AppPath / (takenName() + "-" + std::to_string(done) + "-" + letterOf(*step.log) + "-" +
                      std::to_string(step.counter) + "-" + std::to_string(step.items) + "-" +
                      std::to_string(step.lastRowid.value_or(0)));
}

// The procedure that writes a log in a check, whose name a failed write of the take reports.
std::string_view writerOf(const DailyLog& log) {
  if (&log == &kEventLog) return "UpdateEventLog";
  if (&log == &kAlarmLog) return "UpdateAlarmLog";
  return "UpdateReqAckLog";
}

// The alarm-log row of a kept delivery's result (a one-time password masked where its result asks).
LogRow resultRow(const Server& s, const Recipient& r, KeptResult how) {
  Recipient logged = r;
  if (how == KeptResult::LogMasked) logged.Mess = maskOneTimePasswordText(logged.Mess);
  return alarmLogRow(logged, formatDateTime(localNow(s.clock)));
}

// The copy an unfinished take left (the first by name, should there be more).
std::optional<TakenCopy> takenCopy(const Server& s) {
  std::optional<TakenCopy> found;
  std::error_code ec;
  for (fs::directory_iterator it(s.AppPath, ec), end; !ec && it != end; it.increment(ec)) {
    auto copy = parseCopyName(it->path());
    if (copy && (!found || copy->path < found->path)) found = std::move(copy);
  }
  return found;
}

Result<void> renameCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec)
    return Error{ec.value(), "rename " + from.filename().string() + " to " + to.filename().string() + ": " + ec.message()};
  return {};
}

// What the take of one copy came to: every item made and the copy gone, stopped (by a failure or a stop
// request), or a check's worth made and the rest waiting for the next check.
enum class TakeEnd { Done, Stopped, Later };

// What the take may still make in this check: no more than a check makes of its own.
struct CheckBudget {
  std::size_t deliveries = kTakeDeliveriesACheck;
  std::size_t events = kTakeEventsACheck;
};

// A failure that stopped the take: reported once (until the take goes on again), with what waits.
TakeEnd blockedBy(Server& s, const Error& e, const std::string& waiting) {
  StopQueueTakeState& st = s.stopQueueTake;
  if (!st.blocked) {
    LogProcError(s, e.number, e.description + ": the take of " + std::string(kStopQueueFile) + " stops; " + waiting,
                 kTakeProcedure);
    st.blocked = e;
  }
  return TakeEnd::Stopped;
}

// A copy whose name cannot be set: nothing more is taken in this run (the next start settles it).
TakeEnd suspended(Server& s, const Error& e) {
  s.stopQueueTake.suspended = true;
  LogProcError(s, e.number,
               e.description + ": the take of " + std::string(kStopQueueFile) + " waits for the next start of the server",
               kTakeProcedure);
  return TakeEnd::Stopped;
}

void atStep(Server& s, TakeStep step) {
  if (s.stopQueueTake.atStep) s.stopQueueTake.atStep(step);
}

// Moves the check's event list away and brings it back, whatever happens between.
class EventListAside {
 public:
  explicit EventListAside(EventList& list) : list_(list), saved_(std::move(list)) { list_.clear(); }
  ~EventListAside() { list_ = std::move(saved_); }
  EventListAside(const EventListAside&) = delete;
  EventListAside& operator=(const EventListAside&) = delete;

 private:
  EventList& list_;
  EventList saved_;
};

// One take of one copy, item by item.
class Take {
 public:
  Take(Server& s, TakenCopy copy, std::vector<StopQueueItem> items, CheckBudget& budget)
      : s_(s), copy_(std::move(copy)), items_(std::move(items)), budget_(budget) {}

  // Makes the items after those done, in their order, as far as the check's budget goes; Done once every
  // item is made and the copy gone.
  Result<TakeEnd> run() {
    std::size_t i = copy_.done;
    while (i < items_.size()) {
      const StopQueueItem& item = items_[i];
      if (std::holds_alternative<KeptDelivery>(item)) {
        if (!stayFrom_ && budget_.deliveries == 0) return TakeEnd::Later;
        // Once a stop is requested the deliveries are not begun but logged so by deliver(), and stay.
        if (TRY(deliveryStep(i)) == TakeEnd::Stopped) return TakeEnd::Stopped;
        if (!stayFrom_) --budget_.deliveries;
        i = stayFrom_ ? i + 1 : copy_.done;
        continue;
      }
      if (stayFrom_ || s_.loop.stopRequested()) return TakeEnd::Stopped;  // no batch begins at a stop
      if (std::holds_alternative<KeptQueueLine>(item)) {
        const std::size_t end = linesEnd(i);
        if (TRY(queueLinesStep(i, end)) == TakeEnd::Stopped) return TakeEnd::Stopped;
        i = end;
        continue;
      }
      const bool events = std::holds_alternative<KeptEvent>(item);
      if (events && budget_.events == 0) return TakeEnd::Later;
      const std::size_t end = batchEnd(i, events ? budget_.events : items_.size());
      if (TRY(batchStep(i, end)) == TakeEnd::Stopped) return TakeEnd::Stopped;
      if (events) budget_.events -= end - i;
      i = end;
    }
    if (stayFrom_) return TakeEnd::Stopped;
    std::error_code ec;
    if (!fs::remove(copy_.path, ec) && ec)
      return suspended(s_, Error{ec.value(), "delete " + copy_.path.string() + ": " + ec.message()});
    return TakeEnd::Done;
  }

 private:
  // The end of the batch from item i: log rows of one table, or up to 300 events (and `most`) of one use.
  std::size_t batchEnd(std::size_t i, std::size_t most) const {
    std::size_t j = i + 1;
    if (const auto* first = std::get_if<KeptLogRow>(&items_[i])) {
      while (j < items_.size()) {
        const auto* l = std::get_if<KeptLogRow>(&items_[j]);
        if (l == nullptr || l->table != first->table) break;
        ++j;
      }
      return j;
    }
    const auto& e = std::get<KeptEvent>(items_[i]);
    while (j < items_.size() && j - i < std::min(most, static_cast<std::size_t>(EventList::kRows))) {
      const auto* next = std::get_if<KeptEvent>(&items_[j]);
      if (next == nullptr || next->use != e.use) break;
      ++j;
    }
    return j;
  }

  // The end of the lines for one file from item i.
  std::size_t linesEnd(std::size_t i) const {
    const std::string& file = std::get<KeptQueueLine>(items_[i]).file;
    std::size_t j = i + 1;
    while (j < items_.size()) {
      const auto* next = std::get_if<KeptQueueLine>(&items_[j]);
      if (next == nullptr || next->file != file) break;
      ++j;
    }
    return j;
  }

  // Items i .. end-1, lines for one file that a stop of the release before kept (form 4), taken as the
  // server takes lines for that file now: for a queue file whose copies a start keeps (Event.log,
  // SnmpMess.log), appended (to a copy of the server's own while another program holds its lock); for one
  // that a start sets aside (SmsCmd.log, Hold_Queue.log, ReqAck.log), set aside to Backup and counted. A
  // line for any other name (the key, the settings, a file or folder of the server's or none), or for a
  // queue file whose entry is no regular file, is set aside too, as the record it is, and reported (106).
  // Then recorded as made. A kill between the append (or the set-aside) and the record makes them twice.
  Result<TakeEnd> queueLinesStep(std::size_t i, std::size_t end) {
    const std::string& name = std::get<KeptQueueLine>(items_[i]).file;
    const auto* known = std::find_if(std::begin(kKeptLineFiles), std::end(kKeptLineFiles),
                                     [&name](const KeptLineFile& f) { return f.name == name; });
    const fs::path path = s_.AppPath / name;
    std::optional<std::string> refused;  // why no file takes them
    if (known == std::end(kKeptLineFiles)) refused = "which is no queue file of this server";
    else if (const auto what = notARegularFile(path)) refused = "whose entry is " + *what + ", not a queue file";
    std::vector<std::string> lines;
    lines.reserve(end - i);
    for (std::size_t j = i; j < end; ++j) {
      if (!refused) {
        lines.push_back(std::get<KeptQueueLine>(items_[j]).line);
        continue;
      }
      std::string record = stopQueueItemLine(items_[j]);  // as the file holds it, read by nothing
      record.resize(record.size() - 2);
      lines.push_back(std::move(record));
    }
    const std::string count = std::to_string(end - i) + (end - i == 1 ? " line" : " lines");
    if (refused || known->use == KeptLineUse::SetAside) {
      SetAside aside;
      aside.folder = asideFolder_;  // one folder for the lines a take sets aside, however many runs they are
      const std::string asName = refused ? std::string(kStopQueueFile) : name;
      if (auto moved = setAsideLinesAs(s_.AppPath, setAsideFolderName(s_), asName, lines, aside); !moved)
        return stoppedBy(moved.error());
      asideFolder_ = aside.folder;
      if (refused)
        LogProcError(s_, kErrFileAccess,
                     copy_.path.filename().string() + " holds " + count + " for " + name + ", " + *refused +
                         ": set aside unread",
                     kTakeProcedure);
      else
        logWarning(s_, "Check: " + copy_.path.filename().string() + " holds " + count + " for " + name +
                           " that a stop kept, and a start sets that file aside: so are they.");
      reportSetAside(s_, aside, "Check");
    } else if (auto written = appendOrKeep(s_, QueueFile(path.string()), std::move(lines)); !written) {
      return stoppedBy(written.error());
    }
    const fs::path next = doneName(s_, copy_.done + (end - i));
    if (auto renamed = renameCopy(copy_.path, next); !renamed) return suspended(s_, renamed.error());
    copy_.path = next;
    copy_.done += end - i;
    goesOn();
    atStep(s_, TakeStep::Recorded);
    return TakeEnd::Done;
  }

  // A take that had stopped at a failure goes on: said once.
  void goesOn() {
    if (auto& blocked = s_.stopQueueTake.blocked) {
      logInformation(s_, "Check: the take of " + std::string(kStopQueueFile) + " goes on (it had stopped: " +
                             blocked->description + ").");
      blocked.reset();
    }
  }

  // Items i .. end-1: log rows written, or events logged (and, unless they are only logged, matched and
  // delivered).
  Result<TakeEnd> batchStep(std::size_t i, std::size_t end) {
    std::vector<LogRow> rows;
    rows.reserve(end - i);
    const DailyLog* log = &kEventLog;
    if (const auto* l = std::get_if<KeptLogRow>(&items_[i])) {
      log = logOfTable(l->table);
      if (log == nullptr) return makeError(kErrStopQueueNotWhole, "a log row of no log table");
      for (std::size_t j = i; j < end; ++j) rows.push_back(std::get<KeptLogRow>(items_[j]).row);
    } else {
      const std::string now = formatDateTime(localNow(s_.clock));
      for (std::size_t j = i; j < end; ++j) rows.push_back(eventLogRow(std::get<KeptEvent>(items_[j]).event, now));
    }
    const auto recorded = record(*log, rows, end - i);
    if (!recorded) return stoppedBy(recorded.error());
    if (*recorded == TakeEnd::Stopped) return TakeEnd::Stopped;
    const auto* first = std::get_if<KeptEvent>(&items_[i]);
    if (first != nullptr && first->use == KeptEventUse::Match) {
      const EventListAside aside(s_.events);
      for (std::size_t j = i; j < end; ++j) s_.events.append(std::get<KeptEvent>(items_[j]).event);
      SuppGroupCheck(s_);
      MakeSendList(s_);
      ProcessSendList(s_);
    }
    return TakeEnd::Done;
  }

  // Item i, a delivery: made as it was handed over, its alarm-log row written with the record that it is
  // made as soon as its result is known (at its receiver's answer, before the pause or hang-up its
  // routine makes after it), then its result trap sent when its kind forwards results.
  Result<TakeEnd> deliveryStep(std::size_t i) {
    const KeptResult result = std::get<KeptDelivery>(items_[i]).result;
    SendListTable& send = s_.distribution.Send;
    send.clear();
    SendRow& row = send(1);
    row.Recv = std::get<KeptDelivery>(items_[i]).recv;
    Recipient& r = row.Recv;
    const std::size_t keptBefore = s_.delivery.keptAtStop.size();
    std::optional<TakeEnd> recorded;
    std::exception_ptr thrown;  // by the record: thrown on once the routine has returned, never through it
    const DeliveryAnswered answered = [&](Recipient& made) {
      try {
        recorded = recordDelivery(i, made, result);
      } catch (...) {
        thrown = std::current_exception();
      }
    };
    if (deliveryKind(r.Type) == nullptr) {
      r.SendStatusInt = SendStatus::Failed;
      r.SendStatus = "Not sent: the receiver type \"" + r.Type + "\" is unknown.";
      answered(r);
    } else {
      deliver(s_, r, answered);
    }
    if (thrown) std::rethrow_exception(thrown);
    // A delivery that a stop kept from its receiver (not made, so not recorded) stays in the copy, and so
    // does every item after it.
    if (s_.delivery.keptAtStop.size() > keptBefore) {
      s_.delivery.keptAtStop.resize(keptBefore);
      stayFrom_ = true;
      logAlone(resultRow(s_, r, result));
    }
    if (result == KeptResult::Forward) ForwardSendStatus(s_, 1, ListKind::SendList);
    send.clear();
    return recorded.value_or(TakeEnd::Done);
  }

  // Item i's delivery, its result known: its alarm-log row and the record that it is made.
  TakeEnd recordDelivery(std::size_t i, const Recipient& made, KeptResult result) {
    atStep(s_, TakeStep::Delivered);
    LogRow logRow = resultRow(s_, made, result);
    auto recorded = record(kAlarmLog, std::span<const LogRow>(&logRow, 1), 1);
    if (!recorded) return keepRowOf(i, std::move(logRow), recorded.error());
    return *recorded;
  }

  // The row of a delivery that stays in the copy, written as any alarm row is (a locked database keeps
  // it for the next write).
  void logAlone(LogRow row) {
    guarded(s_, "UpdateAlarmLog", [&]() -> Result<void> {
      Db& db = TRY(serverDb(s_));
      const DailyLogWrite written = TRY(writeDailyLogRows(s_, db, kAlarmLog, s_.cycle.LastHour, {&row, 1}));
      if (written.written > 0) s_.cycle.LogsChanged = true;
      return {};
    });
  }

  // A delivery made whose row could not be written: the copy keeps the row in the delivery's place, so
  // the row is written at a later check and the delivery is not made again. Where the copy cannot be
  // rewritten, the row waits in memory and the delivery counts as made.
  TakeEnd keepRowOf(std::size_t i, LogRow row, const Error& why) {
    items_[i] = KeptLogRow{std::string(kAlarmLog.table), row};
    if (writeSynced(copy_.path, stopQueueText(items_))) return stoppedBy(why);
    keepLogRowsWaiting(s_, kAlarmLog, s_.cycle.LastHour, {&row, 1}, why);
    const fs::path next = doneName(s_, copy_.done + 1);
    if (auto renamed = renameCopy(copy_.path, next); !renamed) return suspended(s_, renamed.error());
    copy_.path = next;
    ++copy_.done;
    return stoppedBy(why);
  }

  TakeEnd stoppedBy(const Error& e) {
    return blockedBy(s_, e,
                     std::to_string(items_.size() - copy_.done) + " of its " + std::to_string(items_.size()) +
                         " items wait in " + copy_.path.filename().string() + " for a later check");
  }

  // Writes the rows of `items` items in one transaction with the record that they are made: inside it the
  // copy is named after the step (with what the transaction saw: the day counter and the largest rowid
  // of the log's table), after it after the items done. A write that a check could not make either on
  // this day (a day counter that cannot advance: Overflow) is reported as the log's own writer reports it
  // in a check, and the items are recorded as made without their rows.
  Result<TakeEnd> record(const DailyLog& log, std::span<const LogRow> rows, std::size_t items) {
    Db& db = TRY(serverDb(s_));
    std::optional<fs::path> marked;
    auto written = writeDailyLogRows(db, log, logIndexDate(s_.clock.now(), s_.cycle.LastHour), rows,
                                     [&](const DailyLogWrite& done) -> Result<void> {
                                       const fs::path step = stepName(
                                           s_, copy_.done, Step{&log, done.firstNumber, items, done.lastRowidBefore});
                                       TRY(renameCopy(copy_.path, step));
                                       marked = step;
                                       atStep(s_, TakeStep::InTransaction);
                                       return {};
                                     });
    if (!written) {
      if (marked) {
        if (auto back = renameCopy(*marked, copy_.path); !back) return suspended(s_, back.error());
      }
      if (written.error().number != kErrOverflow) return written.error();
      if (isDayCounterOverflow(written.error())) noteDayCounterOverflow(s_, log, written.error(), rows.size());
      else LogProcError(s_, written.error(), writerOf(log));
      marked = copy_.path;
    } else {
      atStep(s_, TakeStep::Committed);
      countDrop(s_, log.dropKind, static_cast<std::uint64_t>(written->dropped));
      if (&log != &kEventLog && written->written > 0) s_.cycle.LogsChanged = true;  // the published pages
    }
    const fs::path next = doneName(s_, copy_.done + items);
    if (auto renamed = renameCopy(*marked, next); !renamed) return suspended(s_, renamed.error());
    copy_.path = next;
    copy_.done += items;
    goesOn();
    atStep(s_, TakeStep::Recorded);
    return TakeEnd::Done;
  }

  Server& s_;
  TakenCopy copy_;
  std::vector<StopQueueItem> items_;
  CheckBudget& budget_;
  bool stayFrom_{};  // a delivery that a stop kept stays in the copy, and every item after it
  fs::path asideFolder_;  // where this take set lines aside, once it has
};

// What the loop's helper thread read of a copy.
struct Loaded {
  std::optional<Error> error;
  OwnFileText file;
  std::optional<Result<std::vector<StopQueueItem>>> items;
};

// Reads and parses a copy beside the loop: the disk may be slow, the file long.
Loaded loadCopy(Loop& loop, const fs::path& path) {
  return computeBesideLoop(loop, [path] {
    Loaded out;
    auto file = readOwnFile(path, kStopQueueMaxBytes, kStopQueueMaxLineBytes);
    if (!file) {
      out.error = file.error();
      return out;
    }
    out.file = std::move(*file);
    if (out.file.exists && out.file.refused.empty()) out.items.emplace(parseStopQueueItems(out.file.text));
    return out;
  });
}

// ---- Settling a step a kill cut ----

// What the log's table says of a step a kill cut.
enum class Witness { Made, NotMade, CannotTell };

// The columns of an item's row that the step wrote as they stand in the table (beside its index): a log
// row's every column; an event's (its time only when it had one: the take gives others the time of the
// write); a delivery's receiver and type (its result is not kept in the copy).
LogRow expectedRow(const StopQueueItem& item) {
  if (const auto* l = std::get_if<KeptLogRow>(&item)) return l->row;
  if (const auto* e = std::get_if<KeptEvent>(&item)) {
    LogRow row = eventLogRow(e->event, std::string());
    if (!isDateTimeText(e->event.InEventsDateAndTime)) std::erase_if(row, [](const auto& c) { return c.first == "DateAndTime"; });
    return row;
  }
  const Recipient& r = std::get<KeptDelivery>(item).recv;
  return LogRow{{"Receiver", Value{leftChars(r.Name, 100)}}, {"SendType", Value{r.Type}}};
}

// The row of `table` at `rowid` by column name; empty when there is none.
Result<std::map<std::string, Value>> rowAt(Db& db, const DailyLog& log, std::int64_t rowid) {
  Stmt* read = TRY(db.cachedStatement("SELECT * FROM " + quoteIdentifier(log.table) + " WHERE rowid = ?"));
  std::map<std::string, Value> row;
  Result<void> done = read->bind(1, Value{rowid});
  if (done.ok()) {
    auto found = read->step();
    if (!found) done = found.error();
    else if (*found)
      for (int i = 0; i < read->columnCount(); ++i) row.emplace(read->columnName(i), read->column(i));
  }
  TRY(read->reset());
  TRY(std::move(done));
  return row;
}

// Whether the rows from `firstRowid` on are the step's rows: numbered from the step's counter on, each
// with the content its item gives.
Result<bool> holdsStepRows(Db& db, const Step& step, std::span<const StopQueueItem> items, std::int64_t firstRowid,
                           std::int64_t rows) {
  const TableDef* table = findTable(step.log->table);
  if (table == nullptr || rows <= 0 || firstRowid < 1) return false;
  for (std::int64_t k = 0; k < rows; ++k) {
    const auto row = TRY(rowAt(db, *step.log, firstRowid + k));
    const auto index = row.find(std::string(step.log->indexColumn));
    const auto* number = index == row.end() ? nullptr : std::get_if<std::int64_t>(&index->second);
    if (number == nullptr || *number % 10000 != step.counter + k) return false;
    for (const auto& [column, value] : expectedRow(items[static_cast<std::size_t>(k)])) {
      const ColumnDef* def = table->column(column);
      const auto stored = row.find(std::string(column));
      if (def == nullptr || stored == row.end()) return false;
      const auto expected = storedValue(db, *def, value);
      if (!expected || *expected != stored->second) return false;
    }
  }
  return true;
}

// Whether the step committed, from its own rows: they follow the largest rowid its transaction saw,
// numbered from the counter it read, with the content of its items. Without them, it did not commit
// where the table still ends where the transaction found it (its last row there, none after; an empty
// table only while the counter still reads what the transaction read, which a clearing of the log
// would have set to 1). Anything else (the log cleared since, a database brought back from a copy, a
// name an earlier build wrote, a step that wrote no rows, being past a day's 3000) cannot be told from
// the rows; such a step of no rows is told by the counter only where the table is as the step left it.
Result<Witness> witnessOf(Db& db, const Step& step, std::span<const StopQueueItem> items) {
  const std::int64_t rows = rowsWrittenOfDay(step.counter, static_cast<std::int64_t>(items.size()));
  const std::int64_t last = TRY(largestRowid(db, step.log->table));
  auto general = TRY(Recordset::openFirstRow(db, "Settings_General"));
  const std::int64_t counter = TRY(general.integer(step.log->counter));
  if (!step.lastRowid) {
    // An earlier build's name: the step's rows can only be the table's last ones.
    if (rows > 0 && TRY(holdsStepRows(db, step, items, last - rows + 1, rows))) return Witness::Made;
    return Witness::CannotTell;
  }
  const std::int64_t before = *step.lastRowid;
  if (rows > 0 && TRY(holdsStepRows(db, step, items, before + 1, rows))) return Witness::Made;
  const bool asTheStepFoundIt =
      last == before && (before == 0 ? counter == step.counter && step.counter != 1 : !TRY(rowAt(db, *step.log, before)).empty());
  if (!asTheStepFoundIt) return Witness::CannotTell;
  if (rows > 0 || counter == step.counter) return Witness::NotMade;
  if (counter == step.counter + static_cast<std::int64_t>(items.size())) return Witness::Made;
  return Witness::CannotTell;
}

// What a step that cannot be told is taken as: a delivery as made (without its alarm-log row); log rows
// and events as not written, written again (events only logged, not matched again: none of their alarms
// is sent). The copy's text says so before its name does. Returns what is assumed, for the report.
Result<std::string> assumeMade(const TakenCopy& copy, std::vector<StopQueueItem>& items, std::size_t& done) {
  const Step& step = *copy.step;
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(copy.done);
  const auto end = first + static_cast<std::ptrdiff_t>(step.items);
  if (const auto* d = std::get_if<KeptDelivery>(&*first)) {
    done = copy.done + step.items;
    return "the delivery to " + d->recv.Name + " is taken as made, without its row in " + std::string(step.log->table);
  }
  done = copy.done;
  const std::string n = std::to_string(step.items);
  if (std::holds_alternative<KeptLogRow>(*first))
    return "its " + n + " rows of " + std::string(step.log->table) + " are written again (they may be there twice)";
  bool matched = false;
  for (auto it = first; it != end; ++it) {
    auto& e = std::get<KeptEvent>(*it);
    matched = matched || e.use == KeptEventUse::Match;
    e.use = KeptEventUse::LogOnly;
  }
  if (matched) TRY(writeSynced(copy.path, stopQueueText(items)));
  return "its " + n + " events are logged again (they may be in the event log twice) and not matched again: no alarm "
         "of theirs is sent now, whether or not it was sent before the cut";
}

// Takes one queue, as far as the check's budget goes: the copy an unfinished take left, else the file
// renamed to a copy now.
Result<TakeEnd> takeStopQueue(Server& s, CheckBudget& budget) {
  StopQueueTakeState& st = s.stopQueueTake;
  std::optional<TakenCopy> copy = takenCopy(s);
  if (!copy) {
    copy = TakenCopy{doneName(s, 0), 0, std::nullopt};
    TRY(renameCopy(stopQueuePath(s.AppPath), copy->path));  // whatever it is: it is looked at as the copy
    st.announced = false;
  }
  // A step a kill cut that the start did not settle: the day counter has moved since, so only the next
  // start can tell whether it was made.
  if (copy->step)
    return suspended(s, makeError(kErrStopQueueNotWhole, copy->path.filename().string() + " names a step not settled"));

  Loaded loaded = loadCopy(s.loop, copy->path);
  const std::string name = copy->path.filename().string();
  if (loaded.error) return blockedBy(s, *loaded.error, name + " waits for a later check");
  if (!loaded.file.exists) return TakeEnd::Done;
  if (!loaded.file.refused.empty()) {
    SetAside aside;
    const auto moved = setAsideUnread(s, copy->path, loaded.file.refused, aside);
    if (!moved) return suspended(s, moved.error());
    LogProcError(s, kErrFileAccess,
                 name + " is " + loaded.file.refused + ", not a file this server wrote: moved unread to " + *moved,
                 kTakeProcedure);
    st.announced = false;
    return TakeEnd::Done;
  }
  Result<std::vector<StopQueueItem>>& parsed = *loaded.items;
  if (parsed && copy->done > parsed->size())
    parsed = makeError(kErrStopQueueNotWhole, "its name says " + std::to_string(copy->done) + " lines are done, it has " +
                                         std::to_string(parsed->size()));
  if (!parsed) {
    LogProcError(s, parsed.error().number, name + " cannot be read whole: " + parsed.error().description, kTakeProcedure);
    SetAside aside;
    const Result<void> moved = setAsideFile(s, copy->path, aside);
    reportSetAside(s, aside, "Check");
    st.announced = false;
    if (!moved) return suspended(s, moved.error());
    return TakeEnd::Done;
  }
  if (!st.announced && copy->done < parsed->size()) {
    StopQueue rest;
    for (std::size_t i = copy->done; i < parsed->size(); ++i) {
      const StopQueueItem& item = (*parsed)[i];
      if (const auto* l = std::get_if<KeptLogRow>(&item)) rest.logRows[l->table].push_back(l->row);
      else if (const auto* d = std::get_if<KeptDelivery>(&item)) rest.deliveries.push_back(*d);
      else if (const auto* e = std::get_if<KeptEvent>(&item)) rest.events.push_back(*e);
      else rest.queueLines.push_back(std::get<KeptQueueLine>(item));
    }
    logInformation(s, "Start: " + stopQueuePartsText(rest) + " kept at the stop " +
                          (rest.rowCount() == 1 ? "is" : "are") + " taken from " + std::string(kStopQueueFile) + ".");
    st.announced = true;
  }
  const TakeEnd end = TRY(Take(s, std::move(*copy), std::move(*parsed), budget).run());
  if (end == TakeEnd::Done) st.announced = false;
  return end;
}

}  // namespace

bool stopQueueWaiting(const Server& s) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(stopQueuePath(s.AppPath), ec)) || takenCopy(s).has_value();
}

void SettleStopQueueTake(Server& s) {
  guarded(s, kTakeProcedure, [&]() -> Result<void> {
    // A rewrite of a copy that a kill cut leaves its temporary file: the copy itself is whole.
    std::error_code ec;
    for (fs::directory_iterator it(s.AppPath, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code each;
      if (name.starts_with(takenName()) && name.ends_with(".tmp") && it->is_regular_file(each)) fs::remove(it->path(), each);
    }
    const std::optional<TakenCopy> copy = takenCopy(s);
    if (!copy || !copy->step) return {};
    const Step& step = *copy->step;
    Loaded loaded = loadCopy(s.loop, copy->path);
    // A copy the disk cannot give now keeps its name: the take waits for the next start.
    if (loaded.error) return *loaded.error;
    if (!loaded.file.exists) return {};
    // A copy that is not a whole queue of the server's own, or that has fewer items than its name says:
    // the take says what it is and sets it aside.
    if (!loaded.file.refused.empty() || !*loaded.items) return renameCopy(copy->path, doneName(s, copy->done));
    if (copy->done + step.items > (*loaded.items)->size())
      return renameCopy(copy->path, doneName(s, copy->done + step.items));
    std::vector<StopQueueItem>& items = **loaded.items;
    const std::span<const StopQueueItem> stepItems(items.data() + copy->done, step.items);
    // Nothing of the server has written a log since the kill; others may have cleared it, or brought
    // another database.
    Db& db = TRY(serverDb(s));
    std::size_t done = copy->done;
    switch (TRY(witnessOf(db, step, stepItems))) {
      case Witness::Made: done += step.items; break;
      case Witness::NotMade: break;
      case Witness::CannotTell: {
        const std::string assumed = TRY(assumeMade(*copy, items, done));
        logWarning(s, "Start: " + copy->path.filename().string() + ": whether its step was written to " +
                          std::string(step.log->table) +
                          " cannot be told (the log was cleared, or the database replaced, since): " + assumed + ".");
        break;
      }
    }
    return renameCopy(copy->path, doneName(s, done));
  });
}

void ProcessStopQueue(Server& s) {
  guarded(s, kTakeProcedure, [&]() -> Result<void> {
    // A copy an unfinished take left, then the file a later stop wrote, as far as a check's worth goes.
    CheckBudget budget;
    for (int round = 0; round < 2 && !s.stopQueueTake.suspended && stopQueueWaiting(s) && !s.loop.stopRequested();
         ++round)
      if (TRY(takeStopQueue(s, budget)) != TakeEnd::Done) break;
    return {};
  });
}

}  // namespace kestrova
