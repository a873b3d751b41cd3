// The alarm log: one LogFiles_Alarm row per delivery attempt, numbered by the day's running index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/logs/log_index.h"
#include "server/runtime/server.h"
#include "server/state/distribution_lists.h"

namespace kestrova {

// Writes the row of the result that (row, kind) locates through the shared daily log index:
// LogIndexAlarm is advanced in every call and the row written in the same transaction; from the 3001st
// of a day on no row is written (counted as a drop). Receiver and status text cut to 100 characters, the message to 250 with CR LF as ">>".
// Sets LogsChanged. Errors go to the error tail (" (Module: UpdateAlarmLog)"); a row whose write fails in
// a way that may pass waits for the next write of the log (log_index.h).
void UpdateAlarmLog(Server& s, int row, ListKind kind);

// The row UpdateAlarmLog writes for a delivery's result, written at `time` ("YYYY-MM-DD HH:MM:SS").
LogRow alarmLogRow(const Recipient& r, std::string time);

// The alarm rows of one run over the send list, written together: add() takes the row as
// UpdateAlarmLog would write it now, write() writes every row taken in one transaction (the running
// numbers as consecutive as one by one). When that fails, each row is written alone, each failure
// reported as UpdateAlarmLog reports it; when it fails in a way that may pass (keepsRowsWaiting: a full
// disk, another program's lock), the rows wait for the next write of the log instead, and the failure
// is reported once.
class AlarmRows {
 public:
  void add(Server& s, int row, ListKind kind);
  void write(Server& s);

 private:
  // The current time as DateAndTime holds it, formatted once a second (a round logs a hundred rows).
  std::string timeText(const Server& s);

  std::vector<LogRow> rows_;
  WallTime timeSecond_{};
  std::string timeText_;
};

}  // namespace kestrova
