// The rows of the event, alarm and action logs as their writers build them, and the rows that wait
// because the database was locked when they were written (written by server/logs/log_index.h).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"

namespace kestrova {

// The columns of one log row other than the index column.
using LogRow = std::vector<std::pair<std::string_view, Value>>;

// Rows of a log whose write found the database locked, by table; the next write of that log (or the
// next check) writes them first.
using PendingLogRows = std::map<std::string, std::vector<LogRow>, std::less<>>;

}  // namespace kestrova
