// The stop's half of the stop queue: KeepInputAtStop (server/app/stop_queue.h).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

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
}

std::size_t textSize(const StopQueue& q) { return stopQueueText(q).size(); }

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
    SetAside aside;
    const auto moved = setAsideUnread(s, stopQueuePath(s.AppPath), read->refused, aside);
    LogProcError(s, kErrFileAccess,
                 std::string(kStopQueueFile) + " is " + read->refused + ", not a file this server wrote: " +
                     (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
                 kKeepProcedure);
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

// The files whose waiting lines the stop keeps, under their writers' locks until they are settled.
struct HeldFiles {
  std::optional<DropFileAtStop> drop;
  QueueFile mail, trap;
  std::optional<QueueFile::HeldLines> mailLines, trapLines;
  std::size_t mailTaken{}, trapTaken{};
};

// Takes the send requests of one queue while they fit: each becomes its delivery and its event, as the
// check makes them. A line without its fields is used up and counted, as the check counts it.
void takeRequests(Server& s, RequestQueue q, const QueueFile::HeldLines& held, std::size_t& taken, std::size_t& room,
                  std::vector<KeptDelivery>& deliveries, std::vector<KeptEvent>& events) {
  const KeptResult result = q == RequestQueue::Trap  ? KeptResult::Forward
                            : mailRequestsMasked(s) ? KeptResult::LogMasked
                                                    : KeptResult::Log;
  for (const std::string& line : held.lines()) {
    auto request = sendRequestOfLine(s, q, line);
    if (!request) {
      if (!line.empty()) countDrop(s, kRequestLineDropKind);
      ++taken;
      continue;
    }
    KeptEvent event{std::move(request->event), KeptEventUse::LogOnly};
    std::optional<KeptDelivery> delivery;
    if (!request->delivery.Name.empty()) delivery.emplace(std::move(request->delivery), result);
    std::size_t size = stopQueueItemLine(event).size();
    if (delivery) size += stopQueueItemLine(*delivery).size();
    if (size > room || stopQueueItemLine(event).size() > kStopQueueMaxLineBytes) return;
    room -= size;
    ++taken;
    events.push_back(std::move(event));
    if (delivery) deliveries.push_back(std::move(*delivery));
  }
}

}  // namespace

void KeepInputAtStop(Server& s) {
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
    std::size_t room = kStopQueueMaxBytes - std::min(kStopQueueMaxBytes, earlierSize + textSize(memory));
    const std::string lostUnwritten = stopQueuePartsText(memory);  // what an unwritten file loses
    const std::string_view lostVerb = memory.rowCount() == 1 ? "is" : "are";
    StopQueue kept;
    kept.logRows = std::move(memory.logRows);
    kept.deliveries = std::move(memory.deliveries);

    // The files the inputs and outside programs fill, each under its writers' lock, held until the file
    // is written and they are settled: an append meanwhile waits and then starts a fresh file.
    HeldFiles files{std::nullopt, QueueFile((s.AppPath / std::string(requestQueueFile(RequestQueue::Mail))).string()),
                    QueueFile((s.AppPath / std::string(requestQueueFile(RequestQueue::Trap))).string()), std::nullopt,
                    std::nullopt, 0, 0};
    const auto held = [&](auto result, auto& into, std::string_view file) {
      if (result) into.emplace(std::move(*result));
      else LogProcError(s, result.error().number,
                        result.error().description + ": the lines waiting in " + std::string(file) +
                            " stay there, and the next start sets them aside",
                        kKeepProcedure);
    };
    held(DropFileAtStop::hold(s), files.drop, kDropFileName);
    held(files.mail.holdLines(), files.mailLines, requestQueueFile(RequestQueue::Mail));
    held(files.trap.holdLines(), files.trapLines, requestQueueFile(RequestQueue::Trap));
    std::vector<KeptEvent> requestEvents;
    if (files.mailLines)
      takeRequests(s, RequestQueue::Mail, *files.mailLines, files.mailTaken, room, kept.deliveries, requestEvents);
    if (files.trapLines)
      takeRequests(s, RequestQueue::Trap, *files.trapLines, files.trapTaken, room, kept.deliveries, requestEvents);
    std::vector<Event> dropEvents;
    if (files.drop) {
      dropEvents = files.drop->events(s, [&room](const Event& e) {
        const std::size_t size = stopQueueItemLine(KeptEvent{e}).size();
        if (size > room || size > kStopQueueMaxLineBytes) return false;
        room -= size;
        return true;
      });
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
    if (kept.empty()) return {};

    const std::string keptText = stopQueuePartsText(kept);
    const std::string_view verb = isOrAre(kept);
    const std::string earlierText = stopQueuePartsText(earlier);
    StopQueue all = std::move(earlier);
    append(all, std::move(kept));
    if (Result<void> written = writeSynced(stopQueuePath(s.AppPath), stopQueueText(all)); !written) {
      std::string text = written.error().description + "; ";
      if (!lostUnwritten.empty()) text += lostUnwritten + " waiting in memory " + std::string(lostVerb) + " lost, ";
      return Error{written.error().number, text + "the lines waiting in the queue files and the drop file stay there "
                                                  "for the next start to set aside"};
    }
    // Only now do the taken lines leave their files (a kill in between leaves them in both: the next
    // start sets aside what the take makes, nothing is lost).
    const auto settled = [&s](Result<void> done) {
      if (!done) LogProcError(s, done.error(), kKeepProcedure);
    };
    if (files.drop) settled(files.drop->settle(s));
    if (files.mailLines) settled(files.mailLines->settle(files.mailTaken));
    if (files.trapLines) settled(files.trapLines->settle(files.trapTaken));
    std::string text = "Stop: " + keptText + " waiting " + std::string(verb) + " kept in " + std::string(kStopQueueFile) +
                       " for the next start.";
    if (!earlierText.empty()) text += " It also holds " + earlierText + " kept at an earlier stop.";
    logInformation(s, text);
    return {};
  });
  reportDrops(s);
}

}  // namespace kestrova
