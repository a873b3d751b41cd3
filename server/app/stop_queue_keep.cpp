// The stop's half of the stop queue: KeepInputAtStop, and the start's settling of what a kill cut short
// (SettleStopQueueKeep) (server/app/stop_queue.h).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "db/errors.h"
#include "platform/own_file.h"
#include "platform/queue_take.h"
#include "server/app/lifecycle.h"
#include "server/app/stop_queue.h"
#include "server/distribution/send_requests.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/syslog_events.h"
#include "server/intake/trap_events.h"
#include "server/logs/log_index.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kKeepProcedure = "KeepInputAtStop";
constexpr std::string_view kSettleProcedure = "SettleStopQueueKeep";

std::string_view isOrAre(const StopQueue& q) { return q.rowCount() == 1 ? "is" : "are"; }

// Runs one of the check's converters on an empty event list and moves what it made to `out`.
template <class Convert>
void collect(Server& s, std::vector<KeptEvent>& out, Convert convert) {
  s.events.clear();
  convert();
  for (Event& e : s.events.current()) out.emplace_back(std::move(e));
  s.events.clear();
}

void append(StopQueue& to, StopQueue&& from) {
  for (auto& [table, rows] : from.logRows) {
    auto& kept = to.logRows[table];
    kept.insert(kept.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  to.deliveries.insert(to.deliveries.end(), std::make_move_iterator(from.deliveries.begin()),
                       std::make_move_iterator(from.deliveries.end()));
  to.events.insert(to.events.end(), std::make_move_iterator(from.events.begin()),
                   std::make_move_iterator(from.events.end()));
  to.queueLines.insert(to.queueLines.end(), std::make_move_iterator(from.queueLines.begin()),
                       std::make_move_iterator(from.queueLines.end()));
}

std::size_t textSize(const StopQueue& q) { return stopQueueText(q).size(); }

// Sets aside an entry that lies in the place of a file the stop reads and is no file of it, unread, and
// says so (106).
void setAsideAtStop(Server& s, const fs::path& entry, std::string_view what, std::string_view isNot) {
  SetAside aside;
  const auto moved = setAsideUnread(s, entry, what, aside);
  LogProcError(s, kErrFileAccess,
               entry.filename().string() + " is " + std::string(what) + ", " + std::string(isNot) + ": " +
                   (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
               kKeepProcedure);
}

// The queue an earlier stop left untaken, or an empty one. What is not the server's own file (not read)
// or not whole, or what would not leave room within the bound, is reported and set aside, so that the
// stop's own items are written all the same.
StopQueue earlierQueue(Server& s) {
  const auto setAside = [&](long number, std::string_view why) {
    LogProcError(s, number, std::string(kStopQueueFile) + " " + std::string(why), kKeepProcedure);
    SetAside aside;
    const Result<void> moved = setAsideFile(s, stopQueuePath(s.AppPath), aside);
    reportSetAside(s, aside, "Stop");
    if (!moved) LogProcError(s, moved.error(), kKeepProcedure);
  };
  auto read = readOwnFile(stopQueuePath(s.AppPath), kStopQueueMaxBytes, kStopQueueMaxLineBytes);
  if (!read) {
    setAside(read.error().number, "cannot be read: " + read.error().description);
    return {};
  }
  if (!read->exists) return {};
  if (!read->refused.empty()) {
    setAsideAtStop(s, stopQueuePath(s.AppPath), read->refused, "not a file this server wrote");
    return {};
  }
  auto earlier = parseStopQueue(read->text);
  if (!earlier) {
    setAside(earlier.error().number, "cannot be read whole: " + earlier.error().description);
    return {};
  }
  earlier->taken.clear();  // settled by the start since
  return std::move(*earlier);
}

// Keeps only the items whose lines fit: each within kStopQueueMaxLineBytes and the text within
// `room`, in their order. What does not fit is returned.
StopQueue keepWithin(StopQueue& q, std::size_t room) {
  std::vector<StopQueueItem> items = stopQueueItems(std::move(q));
  StopQueue kept, lost;
  std::size_t used = 0;
  for (StopQueueItem& item : items) {
    const std::size_t size = stopQueueItemLine(item).size();
    const bool fits = size <= kStopQueueMaxLineBytes && used + size <= room;
    if (fits) used += size;
    StopQueue& to = fits ? kept : lost;
    if (auto* l = std::get_if<KeptLogRow>(&item)) to.logRows[l->table].push_back(std::move(l->row));
    else if (auto* d = std::get_if<KeptDelivery>(&item)) to.deliveries.push_back(std::move(*d));
    else if (auto* e = std::get_if<KeptEvent>(&item)) to.events.push_back(std::move(*e));
    else to.queueLines.push_back(std::move(std::get<KeptQueueLine>(item)));
  }
  q = std::move(kept);
  return lost;
}

// The queue files the inputs and outside programs fill, each renamed under its writers' lock to a new
// taken copy, for the next start's checks; none is read. Said once (107). The locks are waited for
// kStopLockPatience in all (one known held since the last check only tried): a file whose lock another
// program holds past it, or whose rename fails, is reported and stays for that start to set aside
// (counted then).
void takeQueueFilesAtStop(Server& s, std::chrono::steady_clock::time_point deadline) {
  const std::pair<QueueSpec, QueueTakeState*> queues[] = {
      {requestQueue(s, RequestQueue::Mail), &s.queues.mailRequests},
      {requestQueue(s, RequestQueue::Trap), &s.queues.trapRequests},
      {dropFileQueue(s), &s.queues.dropFile}};
  std::string files, copies;
  for (const auto& [queue, state] : queues) {
    // A lock that the last check found held, or that the server's own lines went around to a copy of
    // their own since, is tried once: the stop does not wait on a holder that has kept it that long.
    const bool heldBefore = state->lockBusy || state->appending.has_value();
    auto taken = takeQueueFiles(s.AppPath, queue, *state, heldBefore ? std::chrono::steady_clock::now() : deadline);
    if (!taken && lockBusy(taken.error())) {
      logWarning(s, "Stop: " + fs::path(queue.lockPath).filename().string() + " is held by another program" +
                        (heldBefore ? " since the last check (tried once, not waited for)" : "") +
                        ": the lines waiting in " + queue.name + " stay there, and the next start sets them aside.");
      continue;
    }
    if (!taken) {
      LogProcError(s, taken.error().number,
                   taken.error().description + ": the lines waiting in " + queue.name +
                       " stay there, and the next start sets them aside",
                   kKeepProcedure);
      continue;
    }
    for (const QueueCopy& c : *taken) {
      files += (files.empty() ? "" : ", ") + c.name;
      copies += (copies.empty() ? "" : ", ") + c.fileName();
    }
  }
  if (!copies.empty())
    logInformation(s, "Stop: the lines waiting in " + files + " are kept in " + copies +
                          " for the checks after the next start.");
}

// What waits in memory: the log rows, the deliveries the stop kept, and the inputs' buffers made into
// events in the check's order (traps, the serial input, syslog). Each buffer holds at most 300 items and
// the serial input gives at most 20 a pass, so no pass fills the list. No name server is waited for once
// a stop was requested: a reverse name no look-up has at hand is the address (ReverseDnsLookup).
StopQueue memoryAtStop(Server& s) {
  StopQueue memory;
  for (auto& [table, rows] : takeWaitingLogRows(s))
    if (!rows.empty() && isKeptLogTable(table)) memory.logRows[table] = std::move(rows);
  for (Recipient& r : s.delivery.keptAtStop)
    if (!r.Name.empty()) memory.deliveries.emplace_back(std::move(r));
  s.delivery.keptAtStop.clear();
  if (s.traps.InTrapNext > 1) collect(s, memory.events, [&] { WriteSnmpTrapEventsToEventList(s); });
  for (bool more = commPortInputHolds(s); more;)
    collect(s, memory.events, [&] { more = WriteHeldCommPortEventsToEventList(s); });
  if (s.sysLog.InSysLogNext > 1) collect(s, memory.events, [&] { WriteSysLogEventsToEventList(s); });
  s.drops.waiting.clear();  // what waited is in the file now, or reported lost below
  return memory;
}

// Writes what memory held, after what an earlier stop kept, to Stop_Queue.log, within its bound.
Result<void> writeStopQueue(Server& s, StopQueue memory, const std::function<void(KeepStep)>& at) {
  StopQueue earlier = earlierQueue(s);
  std::size_t earlierSize = textSize(earlier);
  if (earlierSize + textSize(memory) > kStopQueueMaxBytes && !earlier.empty()) {
    // No room for both: the earlier file goes aside whole (reported), the stop's own items are kept.
    LogProcError(s, kErrFileAccess,
                 std::string(kStopQueueFile) + " of an earlier stop leaves no room for this stop's items within " +
                     std::to_string(kStopQueueMaxBytes) + " bytes: it is set aside",
                 kKeepProcedure);
    SetAside aside;
    if (auto moved = setAsideFile(s, stopQueuePath(s.AppPath), aside); !moved)
      LogProcError(s, moved.error(), kKeepProcedure);
    reportSetAside(s, aside, "Stop");
    earlier = StopQueue{};
    earlierSize = textSize(earlier);
  }
  // Items beyond the bound (never met by what one stop holds) are lost, and said so.
  const StopQueue lost = keepWithin(memory, kStopQueueMaxBytes > earlierSize ? kStopQueueMaxBytes - earlierSize : 0);
  if (!lost.empty())
    LogProcError(s, kErrFileAccess,
                 std::string(kStopQueueFile) + " holds at most " + std::to_string(kStopQueueMaxBytes) +
                     " bytes and lines of at most " + std::to_string(kStopQueueMaxLineBytes) + ": " +
                     stopQueuePartsText(lost) + " waiting " + std::string(isOrAre(lost)) + " lost",
                 kKeepProcedure);
  if (memory.empty()) return {};

  const std::string keptText = stopQueuePartsText(memory);
  const std::string_view verb = isOrAre(memory);
  const std::string earlierText = stopQueuePartsText(earlier);
  StopQueue all = std::move(earlier);
  append(all, std::move(memory));
  if (Result<void> written = writeSynced(stopQueuePath(s.AppPath), stopQueueText(all), [&] { at(KeepStep::TempWritten); });
      !written)
    return Error{written.error().number,
                 written.error().description + "; " + keptText + " waiting in memory " + std::string(verb) + " lost"};
  std::string text = "Stop: " + keptText + " waiting " + std::string(verb) + " kept in " + std::string(kStopQueueFile) +
                     " for the next start.";
  if (!earlierText.empty()) text += " It also holds " + earlierText + " kept at an earlier stop.";
  logInformation(s, text);
  return {};
}

void keepInputAtStop(Server& s, const std::function<void(KeepStep)>& atStep) {
  const auto at = [&atStep](KeepStep step) {
    if (atStep) atStep(step);
  };
  guarded(s, kKeepProcedure, [&]() -> Result<void> {
    // The lines that waited in memory for the state files, which the next start sets aside, go to copies
    // of their own, without waiting for a lock; the queue files' lines never waited in memory.
    keptLinesToCopies(s, "Stop", kKeepProcedure);
    // One patience for every lock the stop waits for.
    takeQueueFilesAtStop(s, std::chrono::steady_clock::now() + kStopLockPatience);
    at(KeepStep::Renamed);
    return writeStopQueue(s, memoryAtStop(s), at);
  });
  reportDrops(s);
}

// The queue files whose copies a stop of form 3 recorded, and whether their other spellings count.
struct RecordedQueue {
  std::string_view name;
  bool anyCase;
};
constexpr RecordedQueue kRecordedQueues[] = {{kDropFileName, true}, {"SmtpMess.log", false}, {"SnmpMess.log", false}};

// Renames the copy a record names, when it still has that name, to record the bytes the stop took of it.
Result<void> settlePart(const Server& s, const KeptFilePart& part) {
  std::optional<QueueCopy> copy;
  for (const RecordedQueue& queue : kRecordedQueues)
    if (!copy) copy = parseQueueCopy(part.copy, queue.name, queue.anyCase);
  struct stat st{};
  if (!copy || part.takenTo < copy->readTo || ::lstat((s.AppPath / part.copy).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  const fs::path settled = s.AppPath / QueueCopy{copy->name, copy->seq, part.takenTo}.fileName();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(settled, ec))) return {};
  fs::rename(s.AppPath / part.copy, settled, ec);
  if (ec) return Error{ec.value(), "rename " + part.copy + ": " + ec.message()};
  return {};
}

// Sets aside an entry of the stop queue's names that is not the server's own file, unread, and says so.
void setAsideAtStart(Server& s, const fs::path& entry, std::string_view what) {
  SetAside aside;
  const auto moved = setAsideUnread(s, entry, what, aside);
  LogProcError(s, kErrFileAccess,
               entry.filename().string() + " is " + std::string(what) + ", not a file this server wrote: " +
                   (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
               kSettleProcedure);
}

// Whether `later` holds what `earlier` holds: a stop keeps the items of the file it found ahead of its
// own, each part (the log rows of each table, the deliveries, the events) in its order.
bool holdsItems(const StopQueue& later, const StopQueue& earlier) {
  const auto startsWith = [](const auto& all, const auto& first, auto item) {
    if (first.size() > all.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i)
      if (stopQueueItemLine(item(all[i])) != stopQueueItemLine(item(first[i]))) return false;
    return true;
  };
  for (const auto& [logTable, rows] : earlier.logRows) {
    const std::string& table = logTable;
    const auto it = later.logRows.find(table);
    const auto row = [&table](const LogRow& r) { return StopQueueItem{KeptLogRow{table, r}}; };
    if (it == later.logRows.end() ? !rows.empty() : !startsWith(it->second, rows, row)) return false;
  }
  return startsWith(later.deliveries, earlier.deliveries, [](const KeptDelivery& d) { return StopQueueItem{d}; }) &&
         startsWith(later.events, earlier.events, [](const KeptEvent& e) { return StopQueueItem{e}; }) &&
         startsWith(later.queueLines, earlier.queueLines, [](const KeptQueueLine& l) { return StopQueueItem{l}; });
}

// A Stop_Queue.log.tmp that a stop wrote whole and synced, and a kill kept from being put in place,
// becomes Stop_Queue.log; an earlier Stop_Queue.log whose items it does not hold is set aside first.
Result<void> settleTemp(Server& s) {
  const fs::path file = stopQueuePath(s.AppPath);
  const fs::path temp = syncedTempPath(file);
  const std::string tempName = temp.filename().string();
  auto tmp = TRY(readOwnFile(temp, kStopQueueMaxBytes, kStopQueueMaxLineBytes));
  if (!tmp.exists) return {};
  if (!tmp.refused.empty()) {
    setAsideAtStart(s, temp, tmp.refused);
    return {};
  }
  auto whole = parseStopQueue(tmp.text);
  if (!whole) {
    LogProcError(s, whole.error().number, tempName + " cannot be read whole: " + whole.error().description,
                 kSettleProcedure);
    SetAside aside;
    Result<void> moved = setAsideFile(s, temp, aside);
    reportSetAside(s, aside, "Start");
    return moved;
  }
  auto old = TRY(readOwnFile(file, kStopQueueMaxBytes, kStopQueueMaxLineBytes));
  if (old.exists && !old.refused.empty()) {
    setAsideAtStart(s, file, old.refused);
  } else if (old.exists) {
    const auto items = parseStopQueue(old.text);
    if (!items || !holdsItems(*whole, *items)) {
      SetAside aside;
      Result<void> moved = setAsideFile(s, file, aside);
      logWarning(s, "Start: " + std::string(kStopQueueFile) + " is not held by " + tempName +
                        ", which takes its place: it is set aside.");
      reportSetAside(s, aside, "Start");
      TRY(std::move(moved));
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return Error{ec.value(), "rename " + tempName + ": " + ec.message()};
  logInformation(s, "Start: " + tempName + ", written whole by a stop that ended before it put it in place, is taken as " +
                        std::string(kStopQueueFile) + ".");
  return {};
}

}  // namespace

void KeepInputAtStop(Server& s) { keepInputAtStop(s, {}); }

void KeepInputAtStop(Server& s, const std::function<void(KeepStep)>& atStep) { keepInputAtStop(s, atStep); }

void SettleStopQueueKeep(Server& s) {
  guarded(s, kSettleProcedure, [&]() -> Result<void> {
    TRY(settleTemp(s));
    // A file of the release before records which copies of the queue files its stop read: each is renamed
    // to record it, once, and the file written again without the records.
    const fs::path file = stopQueuePath(s.AppPath);
    auto read = TRY(readOwnFile(file, kStopQueueMaxBytes, kStopQueueMaxLineBytes));
    if (!read.exists || !read.refused.empty()) return {};  // the take sets it aside
    auto queue = parseStopQueue(read.text);
    if (!queue || queue->taken.empty()) return {};  // the take sets one that is not whole aside
    for (const KeptFilePart& part : queue->taken) TRY(settlePart(s, part));
    return writeSynced(file, stopQueueText(*queue));
  });
}

}  // namespace kestrova
