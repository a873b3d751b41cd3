// The rows of the event, alarm and action logs as their writers build them, and the rows that wait
// because their write failed in a way that may pass: a full disk, an I/O error, a read-only or missing
// file, another program's lock (written by server/logs/log_index.h).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "platform/clock.h"

namespace kestrova {

// The columns of one log row other than the index column.
using LogRow = std::vector<std::pair<std::string_view, Value>>;

// Rows of logs by table (what a stop keeps of the waiting rows in Stop_Queue.log).
using PendingLogRows = std::map<std::string, std::vector<LogRow>, std::less<>>;

// A row whose write failed, with the date that numbers it: the day whose running numbers the failed
// write would have given it (its year, month and day count).
struct WaitingLogRow {
  LogRow row;
  LocalTime indexDate;
};

// The rows of one log that wait for its next write, in the order they were to be written, and why the
// last write that kept them failed.
struct WaitingLogRows {
  std::vector<WaitingLogRow> rows;
  std::string why;    // as the check's report names it: "database or disk is full"
  std::string noted;  // the kind under which the check's report says them, once noted
};

// The waiting rows by table.
using WaitingLogs = std::map<std::string, WaitingLogRows, std::less<>>;

}  // namespace kestrova
