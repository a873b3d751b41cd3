// The stop queue Stop_Queue.log: what waits in memory when the service stops (the events the inputs'
// buffers make, the deliveries the stop kept from being made, the log rows waiting for a database another
// program holds) is written there at the stop, and the checks after the next start take it, each item
// once and a check's worth at a time. The queue files (the drop file, SmtpMess.log, SnmpMess.log) are not
// in it: the stop renames each to a taken copy, which the next start keeps for its checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "server/app/stop_queue_file.h"
#include "server/runtime/server.h"

namespace kestrova {

// ---- What a stop keeps ----

// How the result of a kept delivery is recorded: its alarm-log row and its result trap (a send-list row,
// a trap's send request), its alarm-log row only (a mail's send request), or that row with the one-time
// password masked (a mail's send request of "Check Point Mobile Access").
enum class KeptResult { Forward, Log, LogMasked };

struct KeptDelivery {
  KeptDelivery(Recipient r = {}, KeptResult how = KeptResult::Forward)  // NOLINT(google-explicit-constructor)
      : recv(std::move(r)), result(how) {}
  Recipient recv;  // as it was handed to its delivery routine, with the stop's status when a stop kept it
  KeptResult result;
};

// What the take does with a kept event: logs, matches and delivers it (an input's event), or logs it only
// (the event of a send request, whose delivery is kept beside it).
enum class KeptEventUse { Match, LogOnly };

struct KeptEvent {
  KeptEvent(Event e = {}, KeptEventUse how = KeptEventUse::Match)  // NOLINT(google-explicit-constructor)
      : event(std::move(e)), use(how) {}
  Event event;
  KeptEventUse use;
};

struct KeptLogRow {
  std::string table;  // LogFiles_Event, LogFiles_Alarm or LogFiles_ReqAck
  LogRow row;
};

// What a stop of the release before this one took of a queue file, as its file records it ("Taken" lines
// of form 3): the taken copy it read, by the name it had then, and the bytes of it that the kept items
// come from. The start renames such a copy to record them once ("<name>.taken-<n>-<takenTo>"), so its
// checks read only what follows.
struct KeptFilePart {
  std::string copy;
  std::uint64_t takenTo{};
  bool operator==(const KeptFilePart&) const = default;
};

// A line the release before kept for a file of the program folder (a queue or state file: SnmpMess.log,
// SmsCmd.log, Hold_Queue.log, ReqAck.log, ...) whose lock another program held through its stop (form 4;
// this release's stop writes none): the take appends it to its file as the server's appends do, or sets
// it aside as the start sets that file aside (ProcessStopQueue).
struct KeptQueueLine {
  std::string file;  // the file's name in the program folder
  std::string line;  // without its end
};

// What stops kept and no check has taken yet, each part in its order, and (in a file of form 3) what
// that stop took of the queue files (not an item: the take passes it by).
struct StopQueue {
  PendingLogRows logRows;  // by table: LogFiles_Event, LogFiles_Alarm, LogFiles_ReqAck
  std::vector<KeptDelivery> deliveries;
  std::vector<KeptEvent> events;
  std::vector<KeptQueueLine> queueLines;
  std::vector<KeptFilePart> taken;

  std::size_t logRowCount() const;
  std::size_t rowCount() const { return logRowCount() + deliveries.size() + events.size() + queueLines.size(); }
  bool empty() const { return rowCount() == 0; }
};

// One line of the file between its first and its last: the unit the take makes and records.
using StopQueueItem = std::variant<KeptLogRow, KeptDelivery, KeptEvent, KeptQueueLine>;

// ---- The file's text ----

// The error number of a file that is not what a stop writes ("Input past end of file").
inline constexpr long kErrStopQueueNotWhole = 62;
// Whether rows of `table` may wait for the database and be kept (the event, alarm and action logs).
bool isKeptLogTable(std::string_view table);

// The file's text, one line per item by the queue-file line writer: first "Stop_Queue", the form's
// version (2) and the counts of events, deliveries and log rows; then one "LogRow" line per log row (its
// table, then each column and its value), one "Delivery" line per delivery (every field of the receiver,
// its result, and how that result is recorded: "Forward", "Log", "LogMasked") and one "Event" line per
// event (its five fields and "Match" or "LogOnly"); last "End". A backslash, TAB, CR and LF inside a
// field are written as "\\", "\t", "\r" and "\n", so every text comes back as it was. A stop writes the
// log rows first, then the deliveries, then the events; the take makes them in the order of the lines.
// A queue that holds lines for files (KeptQueueLine) is written in form 4: its first line counts them
// too, after the log rows, and each is a "QueueLine" line (the file's name and the line), after the
// events.
std::string stopQueueText(const StopQueue& queue);
std::string stopQueueText(std::span<const StopQueueItem> items);
// The items of a queue in that order.
std::vector<StopQueueItem> stopQueueItems(StopQueue queue);
// The line of one item, with its end.
std::string stopQueueItemLine(const StopQueueItem& item);

// The items a text holds, in its order; an error that says what is wrong when the text is not a whole
// queue (no first or last line, a line of no kind, a field that cannot be read, counts that do not agree
// with the lines). The forms earlier releases wrote are read too: 3 (besides, a count of taken parts and
// their "Taken" lines, the copy's name and the bytes taken, before the items) and 1 (deliveries without
// the way their result is recorded, events without their use, the parts in the order log rows,
// deliveries, events).
Result<std::vector<StopQueueItem>> parseStopQueueItems(std::string_view text);
// The same gathered by part, with the taken parts.
Result<StopQueue> parseStopQueue(std::string_view text);

// "6 events, 2 deliveries and 1 log row", the parts that are there.
std::string stopQueuePartsText(const StopQueue& queue);

// ---- The stop ----

// At the stop, once the inputs are closed, in three steps. First the lines that waited in memory for the
// state files whose lock another program held (server/runtime/pending_lines.h) are written to copies of
// their own, which need no lock and which the next start sets aside with the file (107 "Stop: 3 lines for
// Hold_Queue.log that waited in memory while its lock was held are kept in Hold_Queue.log.taken-1-0, to be
// set aside with the file."); no line for a queue file waits in memory. Then the drop file (every
// spelling),
// SmtpMess.log and SnmpMess.log are each renamed under their writers' lock to a new taken copy, none of
// them read: a line appended after it starts a new file, which the next start sets aside, and the copies
// wait for the checks after the next start, which read them as they read any copy (107 naming them; a
// rename that fails is reported, 106, and the file stays for that start to set aside). The three locks
// are waited for kStopLockPatience in all; a file whose lock another program holds past it stays too
// (107 "Stop: Event.log.lock is held by another program: ..."). Then what waits in
// memory: the trap buffer, the serial input's buffers and the syslog buffer are turned into events by the
// check's own converters (each input into an empty event list, in passes, so that the list's 300 rows
// drop nothing); the deliveries the stop kept (s.delivery.keptAtStop; send requests stay in their copies) and the log rows
// that wait for the database are added; and all of it, after what an earlier stop kept that no check has
// taken yet, is written to Stop_Queue.log (writeSynced), within kStopQueueMaxBytes. No name server is
// waited for: a reverse name ($d, $e) that is not at hand is the address. Writes one 107 saying what it
// kept, nothing when nothing waited. An earlier file that is not the server's own or not whole is set
// aside (reported, 106 KeepInputAtStop) and the stop's own items are written all the same; a failure is
// reported (106 KeepInputAtStop) with what it loses. Drops counted since the last check are reported.
void KeepInputAtStop(Server& s);
// How long a stop waits in all for the writers' locks of the queue files it renames.
inline constexpr std::chrono::milliseconds kStopLockPatience{2000};

// The points of a stop at which a kill leaves something to settle: the queue files renamed to their
// copies, Stop_Queue.log.tmp written and synced but not renamed into place.
enum class KeepStep { Renamed, TempWritten };
// KeepInputAtStop calling `atStep` at each such point (the fault tests end the stop there by throwing,
// as a kill would end it).
void KeepInputAtStop(Server& s, const std::function<void(KeepStep)>& atStep);

// A step of the start sequence, before anything is set aside: what a stop that a kill cut left is
// settled. A Stop_Queue.log.tmp that is whole and the server's own becomes Stop_Queue.log, said once
// (107); it holds what an earlier Stop_Queue.log held, as a stop adds to it, and an earlier file beside
// it that it does not hold is set aside first (counted, 107). Anything else of that name is set aside
// and reported (106 SettleStopQueueKeep). A file of form 3 has its records of the copies its stop took
// settled once: each copy that still has the name it had then is renamed to record the bytes taken, and
// the file is written again without the records.
void SettleStopQueueKeep(Server& s);

// ---- The take ----

// True while Stop_Queue.log, or a taken copy of it, waits.
bool stopQueueWaiting(const Server& s);

// A step of the start sequence, before anything writes a log: a take that a kill cut in the middle of a
// step (the copy's name records the step and what its transaction saw:
// "Stop_Queue.log.taken-<n>-<log>-<counter>-<rows>-<largest rowid>") is settled by the step's own rows,
// read with the copy beside the loop: they follow that rowid, numbered from that counter, with the
// content of the step's items (made); they are not there and the table still ends at that rowid (not
// made: made again). Where the rows cannot tell (the log cleared, another database brought back, a name
// of an earlier build, which lacks the rowid), nothing is guessed from the day counter: a 107 warning
// names the copy and what is taken, a delivery as made (without its alarm-log row), log rows and events
// as not written (written again; the events only logged, not matched again, so none of their alarms is
// sent now, whether or not it was before the cut).
void SettleStopQueueTake(Server& s);

// A step of the check while the stop queue waits, once the check's own events are logged, matched and
// delivered and the hold queue is processed, before the pages are written (a backlog it keeps holds
// nothing new behind it). Takes the file away to Stop_Queue.log.taken (a copy an unfinished take left
// comes first),
// reads it beside the loop as the server's own file (readOwnFile: anything else is moved unread to
// Backup/discarded-... and reported once, 106 ProcessStopQueue naming what it is) and says once that it
// takes it (107), then makes its items in their order, in one check no more than a check makes of its
// own (kTakeDeliveriesACheck deliveries, kTakeEventsACheck events), the rest waiting for the next check:
// log rows written in batches of one table; lines that a stop of the release before kept for files
// (form 4) taken as the server takes lines for those files now: appended to Event.log and SnmpMess.log
// (to a copy of the server's own while another program holds the lock), set aside for SmsCmd.log,
// Hold_Queue.log and ReqAck.log, whose lines a start sets aside (107, and counted), and set aside for any
// other name, or a queue file whose entry is no regular file (106 "Stop_Queue.log.taken holds 1 line for
// Kestrova.key, which is no queue file of this server: set aside unread", and counted); each delivery
// made once as it was handed over (matched before the stop, never split into one message per event
// again; a receiver type that no longer exists gets status 3 and a text naming it), its alarm-log row
// written as soon as its result is known
// (deliver() tells the take at the receiver's answer, before the pause or hang-up its routine makes
// after it) and its result trap sent once the routine has returned; events logged in lists of up to 300
// with the source, node, priority and time they had, then matched and delivered (those of send requests
// only logged); the check's own event list is set aside meanwhile and comes back untouched. Each batch
// and each delivery's row is written in one transaction with the record of the items done: inside it the
// copy is renamed to name the step, after it to "Stop_Queue.log.taken-<items done>"
// (SettleStopQueueTake settles a step a kill cut). The copy goes when every item is made. A write that a
// check could not make either on this day (a day counter that cannot advance: Overflow) is reported as
// that log's writer reports it in a check (106 UpdateEventLog, UpdateAlarmLog, UpdateReqAckLog), and the
// items are recorded as made without those rows (the events still matched and delivered), so the take
// goes on, and so does the file of a later stop. A write that fails otherwise (a full disk, a database
// that another program holds) stops the take there: the rest waits in the copy for a later check, said
// once (106 ProcessStopQueue) and once more when the take goes on (107); a delivery made whose row could
// not be written stays in the copy as that row. Once a stop is requested no batch and no delivery
// begins: what a stop cut short or kept from being begun is logged as such and stays in the copy for the
// next start. A copy that is not whole is reported (106 ProcessStopQueue) and moved to
// Backup/discarded-....
inline constexpr std::size_t kTakeDeliveriesACheck = 50;
inline constexpr std::size_t kTakeEventsACheck = 300;
void ProcessStopQueue(Server& s);

}  // namespace kestrova
