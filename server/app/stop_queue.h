// The stop queue Stop_Queue.log: what waits in memory when the service stops (the events the inputs'
// buffers make, the deliveries the stop kept from being made, the log rows waiting for a database
// another program holds) is written there at the stop, and the first check after the next start takes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// The file, in the program folder. The start does not clear it: a folder that is never started again
// keeps it.
inline constexpr std::string_view kStopQueueFile = "Stop_Queue.log";

// What stops kept and no check has taken yet, each part in its order.
struct StopQueue {
  PendingLogRows logRows;  // by table: LogFiles_Event, LogFiles_Alarm, LogFiles_ReqAck
  std::vector<Recipient> deliveries;
  std::vector<Event> events;

  std::size_t logRowCount() const;
  std::size_t rowCount() const { return logRowCount() + deliveries.size() + events.size(); }
  bool empty() const { return rowCount() == 0; }
};

// The file's text, one line per item by the queue-file line writer: first "Stop_Queue", the form's
// version and the three counts (events, deliveries, log rows); then one "LogRow" line per log row (its
// table, then each column and its value), one "Delivery" line per delivery (every field of the
// receiver and its result) and one "Event" line per event (its five fields); last "End". A backslash,
// TAB, CR and LF inside a field are written as "\\", "\t", "\r" and "\n", so every text comes back
// as it was.
std::string stopQueueText(const StopQueue& queue);
// The queue a text holds; an error that says what is wrong when the text is not a whole queue (no first
// or last line, a line of another kind or out of its place, a field that cannot be read, counts that
// do not agree with the lines).
Result<StopQueue> parseStopQueue(std::string_view text);

// At the stop, once the inputs are closed: the trap buffer, the serial input's buffers and the syslog
// buffer are turned into events by the check's own converters (each input into an empty event list, in
// passes, so that the list's 300 rows drop nothing), the deliveries the stop kept
// (s.delivery.keptAtStop) and the log rows that wait for the database are added, and all of it, after
// what an earlier stop kept that no check has taken yet, is written to Stop_Queue.log: a temporary
// file, synced, renamed over it. No name server is waited for: a reverse name ($d, $e) that is not
// at hand is the address. Writes one 107 saying what it kept, nothing when nothing waited; a failure
// is reported (106 KeepInputAtStop) with what it loses. Drops counted since the last check are reported.
void KeepInputAtStop(Server& s);

// True while Stop_Queue.log, or a taken copy of it, waits.
bool stopQueueWaiting(const Server& s);

// A step of the check while the stop queue waits, after the hourly step and before the check's own
// events are logged. Takes the file away to Stop_Queue.log.taken (a copy an unfinished take left comes
// first) and says so (107), puts its log rows ahead of those that wait and writes them, makes each of
// its deliveries once as it was handed over (they were matched before the stop and are not split into
// one message per event again: each gets its alarm-log row and result trap as a send-list row), then
// logs, matches and delivers its events in lists of up to 300 with the source, node, priority and time
// they had; the check's own event list is set aside meanwhile and comes back untouched. After each part
// the copy's name records how many lines are done ("Stop_Queue.log.taken-<n>"), once its events are
// logged for the events; the copy goes when all are done. Once a stop is requested no part begins: the
// rest waits in the copy for the next start, and what a part under way had not made goes into
// s.delivery.keptAtStop like any delivery the stop keeps. A copy that is not whole is reported (106
// ProcessStopQueue) and moved to Backup/discarded-....
void ProcessStopQueue(Server& s);

}  // namespace kestrova
