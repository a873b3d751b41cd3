// The stop's half of the stop queue: KeepInputAtStop, and the start's settling of what a kill cut short
// (SettleStopQueueKeep) (server/app/stop_queue.h).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "db/errors.h"
#include "platform/own_file.h"
#include "platform/queuefile.h"
#include "server/app/lifecycle.h"
#include "server/app/stop_queue.h"
#include "server/distribution/send_requests.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/syslog_events.h"
#include "server/intake/trap_events.h"
#include "server/runtime/errors.h"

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
  to.taken.insert(to.taken.end(), std::make_move_iterator(from.taken.begin()), std::make_move_iterator(from.taken.end()));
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
    else to.events.push_back(std::move(std::get<KeptEvent>(item)));
  }
  q = std::move(kept);
  return lost;
}

// The size of a regular file (no link followed), else nothing.
std::optional<std::uint64_t> regularFileSize(const fs::path& entry) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The queue files whose copies a stop takes and records, and whether their other spellings count.
struct QueueName {
  std::string_view name;
  bool anyCase;
};
constexpr QueueName kTakenQueues[] = {{kDropFileName, true}, {"SmtpMess.log", false}, {"SnmpMess.log", false}};

// The copy of a queue file a record names; nothing when it names none.
std::optional<QueueCopy> recordedCopy(const KeptFilePart& part) {
  for (const QueueName& queue : kTakenQueues)
    if (auto copy = parseQueueCopy(part.copy, queue.name, queue.anyCase)) return copy;
  return std::nullopt;
}

// A queue of send requests at the stop: renamed to a taken copy under its writers' lock, then its copies
// read, each line a request while the requests fit.
class RequestsAtStop {
 public:
  RequestsAtStop(Server& s, RequestQueue q) : s_(s), q_(q), name_(requestQueueFile(q)) {}

  // Under the writers' lock the file (a regular one) is renamed to a copy numbered after those there are
  // and above `numberAbove`, the copy of a take that never finished getting its number first.
  Result<void> take(std::uint64_t numberAbove) {
    auto lock = TRY(FileLock::acquire(QueueFile((s_.AppPath / name_).string()).lockPath()));
    std::vector<QueueCopy> copies;
    std::error_code ec;
    for (fs::directory_iterator it(s_.AppPath, ec), end; !ec && it != end; it.increment(ec))
      if (auto copy = parseQueueCopy(it->path().filename().string(), name_, false)) copies.push_back(std::move(*copy));
    if (ec) return Error{ec.value(), "read " + s_.AppPath.string() + ": " + ec.message()};
    std::sort(copies.begin(), copies.end(), [](const QueueCopy& a, const QueueCopy& b) { return a.seq < b.seq; });
    std::uint64_t next = numberAbove + 1;
    for (const auto& c : copies) next = std::max(next, c.seq + 1);
    for (auto& c : copies) {
      if (c.seq != 0) continue;
      const QueueCopy numbered{c.name, next++, 0};
      TRY(rename(c, numbered));
      c = numbered;
    }
    std::sort(copies.begin(), copies.end(), [](const QueueCopy& a, const QueueCopy& b) { return a.seq < b.seq; });
    const fs::path file = s_.AppPath / name_;
    if (OwnFileOpen entry = TRY(openOwnFile(file, FileOwner::ServerAndGroup)); !entry.refused.empty()) {
      refused_.emplace_back(file, entry.refused);
    } else if (entry.exists) {
      const QueueCopy fresh{name_, next, 0};
      fs::rename(file, s_.AppPath / fresh.fileName(), ec);
      if (ec) return Error{ec.value(), "rename " + name_ + ": " + ec.message()};
      copies.push_back(fresh);
    }
    for (const auto& c : copies) copies_.push_back(Copy{c, 0, regularFileSize(s_.AppPath / c.fileName()).value_or(0)});
    return {};
  }

  // Each line of the copies after what checks read before becomes its delivery and its event, as the
  // check makes them, while they fit in `room`; from the first that does not, the lines stay. A line
  // without its fields is used up and counted, as the check counts it.
  Result<void> read(std::size_t& room, std::vector<KeptDelivery>& deliveries, std::vector<KeptEvent>& events) {
    const KeptResult result = q_ == RequestQueue::Trap ? KeptResult::Forward
                              : mailRequestsMasked(s_) ? KeptResult::LogMasked
                                                       : KeptResult::Log;
    for (Copy& copy : copies_) {
      const fs::path path = s_.AppPath / copy.copy.fileName();
      OwnFileLines lines = TRY(OwnFileLines::open(path, FileOwner::ServerAndGroup, kRequestMaxLineBytes));
      if (!lines.exists()) continue;
      if (!lines.refused().empty()) {
        refused_.emplace_back(path, lines.refused());
        continue;
      }
      copy.size = lines.size();
      if (copy.copy.readTo > copy.size) copy.copy.readTo = 0;
      TRY(lines.seek(copy.copy.readTo));
      for (;;) {
        auto line = TRY(lines.next());
        if (!line) {
          if (!lines.refused().empty()) return {};  // a line no writer of ours makes: the rest stays
          break;
        }
        auto request = sendRequestOfLine(s_, q_, *line);
        if (!request) {
          if (!line->empty()) countDrop(s_, kRequestLineDropKind);
          copy.taken = lines.offset() - copy.copy.readTo;
          continue;
        }
        KeptEvent event{std::move(request->event), KeptEventUse::LogOnly};
        std::optional<KeptDelivery> delivery;
        if (!request->delivery.Name.empty()) delivery.emplace(std::move(request->delivery), result);
        std::size_t size = stopQueueItemLine(event).size();
        if (delivery) size += stopQueueItemLine(*delivery).size();
        if (size > room || stopQueueItemLine(event).size() > kStopQueueMaxLineBytes ||
            (delivery && stopQueueItemLine(*delivery).size() > kStopQueueMaxLineBytes))
          return {};
        room -= size;
        copy.taken = lines.offset() - copy.copy.readTo;
        events.push_back(std::move(event));
        if (delivery) deliveries.push_back(std::move(*delivery));
      }
    }
    return {};
  }

  // What lies in the place of the file or a copy and is not the server's own: set aside (106).
  void setAsideRefused() {
    for (const auto& [entry, what] : refused_) setAsideAtStop(s_, entry, what, "not a file this server wrote");
  }

  void addTakenParts(std::vector<KeptFilePart>& parts) const {
    for (const Copy& copy : copies_)
      if (copy.taken > 0) parts.push_back(KeptFilePart{copy.copy.fileName(), copy.copy.readTo + copy.taken});
  }
  void addRest(std::uint64_t& bytes, std::vector<std::string>& where) const {
    for (const Copy& copy : copies_) {
      const std::uint64_t to = copy.copy.readTo + copy.taken;
      if (copy.size <= to) continue;
      bytes += copy.size - to;
      where.push_back(QueueCopy{copy.copy.name, copy.copy.seq, to}.fileName());
    }
  }

  // Each copy whose lines were taken renamed to record them.
  Result<void> settle() {
    for (Copy& copy : copies_) {
      if (copy.taken == 0) continue;
      const QueueCopy settled{copy.copy.name, copy.copy.seq, copy.copy.readTo + copy.taken};
      TRY(rename(copy.copy, settled));
      copy.copy = settled;
      copy.taken = 0;
    }
    return {};
  }

 private:
  struct Copy {
    QueueCopy copy;
    std::uint64_t taken{};
    std::uint64_t size{};
  };

  Result<void> rename(const QueueCopy& from, const QueueCopy& to) const {
    std::error_code ec;
    fs::rename(s_.AppPath / from.fileName(), s_.AppPath / to.fileName(), ec);
    if (ec) return Error{ec.value(), "rename " + from.fileName() + ": " + ec.message()};
    return {};
  }

  Server& s_;
  RequestQueue q_;
  std::string name_;
  std::vector<Copy> copies_;
  std::vector<std::pair<fs::path, std::string>> refused_;
};

void keepInputAtStop(Server& s, const std::function<void(KeepStep)>& atStep) {
  const auto at = [&atStep](KeepStep step) {
    if (atStep) atStep(step);
  };
  guarded(s, kKeepProcedure, [&]() -> Result<void> {
    // What waits in memory: the log rows, the deliveries the stop kept, the inputs' buffers.
    StopQueue memory;
    for (auto& [table, rows] : s.pendingLogRows)
      if (!rows.empty() && isKeptLogTable(table)) memory.logRows[table] = std::move(rows);
    s.pendingLogRows.clear();
    for (Recipient& r : s.delivery.keptAtStop)
      if (!r.Name.empty()) memory.deliveries.emplace_back(std::move(r));
    s.delivery.keptAtStop.clear();
    const KeptResult mailResult = mailRequestsMasked(s) ? KeptResult::LogMasked : KeptResult::Log;
    for (Recipient& r : s.delivery.keptMailRequests)
      if (!r.Name.empty()) memory.deliveries.emplace_back(std::move(r), mailResult);
    s.delivery.keptMailRequests.clear();
    // The inputs in the check's order: traps, the serial input, (the drop file,) syslog. Each buffer
    // holds at most 300 items and the serial input gives at most 20 a pass, so no pass fills the list.
    // No name server is waited for once a stop was requested: a reverse name no look-up has at hand is
    // the address (ReverseDnsLookup).
    std::vector<KeptEvent> beforeDropFile, syslog;
    if (s.traps.InTrapNext > 1) collect(s, beforeDropFile, [&] { WriteSnmpTrapEventsToEventList(s); });
    for (bool more = commPortInputHolds(s); more;)
      collect(s, beforeDropFile, [&] { more = WriteHeldCommPortEventsToEventList(s); });
    if (s.sysLog.InSysLogNext > 1) collect(s, syslog, [&] { WriteSysLogEventsToEventList(s); });
    s.drops.waiting.clear();  // what waited is in the file now, or reported lost below

    memory.events = std::move(beforeDropFile);
    memory.events.insert(memory.events.end(), std::make_move_iterator(syslog.begin()),
                         std::make_move_iterator(syslog.end()));

    StopQueue earlier = earlierQueue(s);
    // What an earlier stop took of the queue files was settled by the start since, and only this stop's
    // record counts; yet while the earlier file names copies, this stop's copies get numbers above them,
    // so that no name it records can be one of this stop's should a kill come before this stop writes.
    std::uint64_t namedAbove = 0;
    for (const KeptFilePart& part : earlier.taken)
      if (const auto copy = recordedCopy(part)) namedAbove = std::max(namedAbove, copy->seq);
    earlier.taken.clear();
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
    // In-memory items beyond the bound (never met by what one stop holds) are lost, and said so.
    const StopQueue lost = keepWithin(memory, kStopQueueMaxBytes > earlierSize ? kStopQueueMaxBytes - earlierSize : 0);
    if (!lost.empty())
      LogProcError(s, kErrFileAccess,
                   std::string(kStopQueueFile) + " holds at most " + std::to_string(kStopQueueMaxBytes) +
                       " bytes and lines of at most " + std::to_string(kStopQueueMaxLineBytes) + ": " +
                       stopQueuePartsText(lost) + " waiting " + std::string(isOrAre(lost)) + " lost",
                   kKeepProcedure);
    // Room is left for the records of the copies taken, a short line each.
    constexpr std::size_t kRecordsRoom = std::size_t{64} << 10;
    std::size_t room = kStopQueueMaxBytes - std::min(kStopQueueMaxBytes, earlierSize + textSize(memory) + kRecordsRoom);
    const std::string lostUnwritten = stopQueuePartsText(memory);  // what an unwritten file loses
    const std::string_view lostVerb = memory.rowCount() == 1 ? "is" : "are";
    StopQueue kept;
    kept.logRows = std::move(memory.logRows);
    kept.deliveries = std::move(memory.deliveries);

    // The files the inputs and outside programs fill, each renamed to a taken copy under its writers'
    // lock first: an append meanwhile waits for the lock, one after it starts a fresh file.
    const auto failed = [&](const Error& e, std::string_view file) {
      LogProcError(s, e.number,
                   e.description + ": the lines waiting in " + std::string(file) +
                       " stay there, and the next start sets them aside",
                   kKeepProcedure);
    };
    RequestsAtStop mail(s, RequestQueue::Mail), trap(s, RequestQueue::Trap);
    std::vector<KeptEvent> requestEvents;
    for (RequestsAtStop* queue : {&mail, &trap}) {
      const std::string_view file = requestQueueFile(queue == &mail ? RequestQueue::Mail : RequestQueue::Trap);
      if (auto taken = queue->take(namedAbove); !taken) {
        failed(taken.error(), file);
        continue;
      }
      if (auto read = queue->read(room, kept.deliveries, requestEvents); !read) failed(read.error(), file);
      queue->setAsideRefused();
    }
    std::optional<DropFileAtStop> drop;
    std::vector<Event> dropEvents;
    if (auto taken = DropFileAtStop::take(s, namedAbove); !taken) {
      failed(taken.error(), kDropFileName);
    } else {
      drop.emplace(std::move(*taken));
      auto events = drop->events(s, [&room](const Event& e) {
        const std::size_t size = stopQueueItemLine(KeptEvent{e}).size();
        if (size > room || size > kStopQueueMaxLineBytes) return false;
        room -= size;
        return true;
      });
      for (const auto& [entry, what] : drop->refused())
        setAsideAtStop(s, entry, what, "not a file of waiting lines");
      if (events) {
        dropEvents = std::move(*events);
      } else {
        failed(events.error(), kDropFileName);
        drop.reset();  // nothing of it is kept: its copies stay whole for the start to set aside
      }
    }
    kept.events = std::move(requestEvents);
    for (KeptEvent& e : memory.events) {
      if (e.event.InEventsEventSource == kSourceSyslog && !dropEvents.empty()) {
        // The drop file's events come before the first of syslog, as a check reads them.
        for (Event& d : dropEvents) kept.events.emplace_back(std::move(d));
        dropEvents.clear();
      }
      kept.events.push_back(std::move(e));
    }
    for (Event& d : dropEvents) kept.events.emplace_back(std::move(d));
    mail.addTakenParts(kept.taken);
    trap.addTakenParts(kept.taken);
    if (drop)
      for (auto& [copy, to] : drop->takenParts()) kept.taken.push_back(KeptFilePart{copy, to});
    at(KeepStep::Read);

    // Once Stop_Queue.log holds what was taken, the copies are renamed to record it (a kill in between
    // leaves them for the start to settle from the file's record).
    const auto settle = [&] {
      const auto settled = [&s](Result<void> done) {
        if (!done) LogProcError(s, done.error(), kKeepProcedure);
      };
      settled(mail.settle());
      settled(trap.settle());
      if (drop) settled(drop->settle(s));
    };
    // What waits after what the stop kept, for the next start to set aside.
    const auto sayRest = [&] {
      std::uint64_t bytes = 0;
      std::vector<std::string> where;
      mail.addRest(bytes, where);
      trap.addRest(bytes, where);
      if (drop) {
        bytes += drop->restBytes();
        for (auto& name : drop->restCopies()) where.push_back(std::move(name));
      }
      if (bytes == 0) return;
      std::string copies;
      for (const auto& name : where) copies += (copies.empty() ? "" : ", ") + name;
      logWarning(s, "Stop: more waits than a check takes, or than " + std::string(kStopQueueFile) +
                        " holds: the " + std::to_string(bytes) + " bytes after what is kept stay in " + copies +
                        ", and the next start sets them aside.");
    };
    if (kept.empty()) {
      // Nothing to keep (lines that are no event or request are used up, as a check uses them up).
      settle();
      sayRest();
      return {};
    }

    const std::string keptText = stopQueuePartsText(kept);
    const std::string_view verb = isOrAre(kept);
    const std::string earlierText = stopQueuePartsText(earlier);
    StopQueue all = std::move(earlier);
    append(all, std::move(kept));
    if (Result<void> written = writeSynced(stopQueuePath(s.AppPath), stopQueueText(all), [&] { at(KeepStep::TempWritten); });
        !written) {
      std::string text = written.error().description + "; ";
      if (!lostUnwritten.empty()) text += lostUnwritten + " waiting in memory " + std::string(lostVerb) + " lost, ";
      return Error{written.error().number, text + "the lines waiting in the queue files and the drop file stay there "
                                                  "for the next start to set aside"};
    }
    at(KeepStep::Written);
    settle();
    std::string text = "Stop: " + keptText + " waiting " + std::string(verb) + " kept in " + std::string(kStopQueueFile) +
                       " for the next start.";
    if (!earlierText.empty()) text += " It also holds " + earlierText + " kept at an earlier stop.";
    logInformation(s, text);
    sayRest();
    return {};
  });
  reportDrops(s);
}

// Renames the copy a record names, when it still has that name, to record the bytes the stop took of it.
Result<void> settlePart(const Server& s, const KeptFilePart& part) {
  const auto copy = recordedCopy(part);
  if (!copy || copy->seq == 0 || part.takenTo < copy->readTo || !regularFileSize(s.AppPath / part.copy)) return {};
  const fs::path settled = s.AppPath / QueueCopy{copy->name, copy->seq, part.takenTo}.fileName();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(settled, ec))) return {};
  fs::rename(s.AppPath / part.copy, settled, ec);
  if (ec) return Error{ec.value(), "rename " + part.copy + ": " + ec.message()};
  return {};
}

}  // namespace

void KeepInputAtStop(Server& s) { keepInputAtStop(s, {}); }

void KeepInputAtStop(Server& s, const std::function<void(KeepStep)>& atStep) { keepInputAtStop(s, atStep); }

void SettleStopQueueKeep(Server& s) {
  guarded(s, kSettleProcedure, [&]() -> Result<void> {
    const fs::path file = stopQueuePath(s.AppPath);
    const fs::path temp = syncedTempPath(file);
    const std::string tempName = temp.filename().string();
    // A stop that a kill ended after it had written and synced its file, before putting it in place.
    auto tmp = TRY(readOwnFile(temp, kStopQueueMaxBytes, kStopQueueMaxLineBytes));
    if (tmp.exists && !tmp.refused.empty()) {
      SetAside aside;
      const auto moved = setAsideUnread(s, temp, tmp.refused, aside);
      LogProcError(s, kErrFileAccess,
                   tempName + " is " + tmp.refused + ", not a file this server wrote: " +
                       (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
                   kSettleProcedure);
    } else if (tmp.exists) {
      if (auto whole = parseStopQueue(tmp.text); !whole) {
        LogProcError(s, whole.error().number, tempName + " cannot be read whole: " + whole.error().description,
                     kSettleProcedure);
        SetAside aside;
        Result<void> moved = setAsideFile(s, temp, aside);
        reportSetAside(s, aside, "Start");
        TRY(std::move(moved));
      } else {
        std::error_code ec;
        fs::rename(temp, file, ec);
        if (ec) return Error{ec.value(), "rename " + tempName + ": " + ec.message()};
        logInformation(s, "Start: " + tempName + ", written whole by a stop that ended before it put it in place, is "
                                                 "taken as " + std::string(kStopQueueFile) + ".");
      }
    }
    // The copies the last stop took, renamed to record it when a kill came before the stop did.
    auto read = TRY(readOwnFile(file, kStopQueueMaxBytes, kStopQueueMaxLineBytes));
    if (!read.exists || !read.refused.empty()) return {};  // the take sets it aside
    auto queue = parseStopQueue(read.text);
    if (!queue) return {};  // the take sets it aside
    for (const KeptFilePart& part : queue->taken) TRY(settlePart(s, part));
    return {};
  });
}

}  // namespace kestrova
