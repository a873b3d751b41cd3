// The daily removal of old log rows: every row of the five log tables older than DelOldLogDays
// calendar days is appended to its export file in Backup/ and then deleted, and the day's log
// counters start again at 1.
#pragma once

#include <span>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// One log table and its export file in Backup/.
struct OldLogTable {
  std::string_view table;
  std::string_view exportFile;                 // "Event_old.txt"
  std::span<const std::string_view> header;    // the header fields
  std::span<const std::string_view> columns;   // the columns written, in the header's order
  bool formattedTime;                          // DateAndTime in the configured date format (all but LogFiles_Action)
};

// The five tables in the order they are processed.
std::span<const OldLogTable> oldLogTables();

// Called by the check at the first hourly step of a new day. Activity 6; LogIndexEvent, LogIndexAlarm,
// LogIndexAction and LogIndexReqAck become 1 (LogIndexMaintenance only when above 999); then each
// table is walked in stored order, a slice of rows at a time, and a row whose date lies more than
// DelOldLogDays calendar days before today is exported (a TAB, CR or LF inside a field becomes a blank;
// the header line goes first into a new file); a slice's export is on disk before its old rows are
// deleted in one transaction. Rows without a date, or dated in the future, stay; so do rows whose date
// cannot be read, reported once per table (" (Module: DeleteOldLogEntries)") while the run goes on.
// The loop is served after the settings, after every 51 rows and after each table. Any other error
// ends the run (" (Module: DeleteOldLogEntries)"); what was done stays done. A reset of the counters
// that fails in a way that may pass (a full disk, an I/O error, another program's lock) is due
// (CycleState::LogCountersResetDue) and its report ends "; the reset of the day's log counters is tried
// again at the next check"; the old rows are left to the next day's run.
void DeleteOldLogEntries(Server& s);

// The check's first step: a reset of the day's counters that is due is tried again, before the check
// writes any log row, so that the new day's rows (those that waited too) are numbered from 1; rows of
// the old day that waited keep their day's numbers. A failure is reported as DeleteOldLogEntries
// reports it, once a check, and the reset stays due while it may pass.
void retryLogCounterReset(Server& s);

}  // namespace kestrova
