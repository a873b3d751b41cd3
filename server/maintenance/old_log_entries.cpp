#include "server/maintenance/old_log_entries.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/recordset.h"
#include "platform/fd.h"
#include "platform/loop.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::string_view kActivityText = "Delete old entries from log files ...";
constexpr int kRowsBetweenYields = 51;
constexpr std::int64_t kMaintenanceCounterLimit = 999;

constexpr std::string_view kEventHeader[] = {"Index", "Time", "Severity", "Source", "Message", "Event Source"};
constexpr std::string_view kEventColumns[] = {"Index", "DateAndTime", "Priority", "NodeName", "Message", "EventSource"};
constexpr std::string_view kAlarmHeader[] = {"Index", "Time", "Receiver", "Message", "SendStatus Text",
                                             "SendStatus Integer"};
constexpr std::string_view kAlarmColumns[] = {"Index", "DateAndTime", "Receiver", "Message", "SendStatus", "SendStatusInt"};
constexpr std::string_view kReqAckHeader[] = {"Index", "Time", "Alarm ID", "Receiver", "Ack Status", "Ack Info"};
constexpr std::string_view kReqAckColumns[] = {"Indexx", "DateAndTime", "AlarmID", "Receiver", "AckStatus", "AckInfo"};
constexpr std::string_view kActionHeader[] = {"Index",     "Case#",       "StartTime",   "EndTime", "Message to IT Staff",
                                              "Message to Customer", "Signature", "Case Status"};
constexpr std::string_view kActionColumns[] = {"Index",           "CaseNr",          "DateAndTime", "EstimatedOK",
                                               "MessageInternal", "MessageExternal", "Signature",   "CaseStatus"};
constexpr std::string_view kMaintenanceHeader[] = {"Index", "StartTime", "EndTime", "Message to IT Staff",
                                                   "Message to Customer", "Signature"};
constexpr std::string_view kMaintenanceColumns[] = {"Index",           "DateAndTime",     "EstimatedOK",
                                                    "MessageInternal", "MessageExternal", "Signature"};

constexpr OldLogTable kTables[] = {
    {"LogFiles_Event", "Event_old.txt", kEventHeader, kEventColumns, true},
    {"LogFiles_Alarm", "Alarm_old.txt", kAlarmHeader, kAlarmColumns, true},
    {"LogFiles_ReqAck", "ReqAck_old.txt", kReqAckHeader, kReqAckColumns, true},
    {"LogFiles_Action", "Action_old.txt", kActionHeader, kActionColumns, false},
    {"LogFiles_Maintenance", "Maintenance_old.txt", kMaintenanceHeader, kMaintenanceColumns, true},
};

// The day's counters start again; DelOldLogDays comes back.
Result<std::int16_t> resetCounters(Db& db) {
  Recordset rs = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  if (TRY(rs.isNull("DelOldLogDays"))) return makeError(94, "Invalid use of Null: DelOldLogDays");
  const std::int64_t days = TRY(rs.integer("DelOldLogDays"));
  for (const std::string_view counter : {"LogIndexEvent", "LogIndexAlarm", "LogIndexAction", "LogIndexReqAck"})
    TRY(rs.setInteger(counter, 1));
  if (TRY(rs.integer("LogIndexMaintenance")) > kMaintenanceCounterLimit) TRY(rs.setInteger("LogIndexMaintenance", 1));
  TRY(rs.update());
  return static_cast<std::int16_t>(days);
}

// The export file of one table, opened at its first old row: a new file starts with the header line.
class ExportFile {
 public:
  explicit ExportFile(std::string path) : path_(std::move(path)) {}

  Result<void> append(const OldLogTable& t, const Fields& fields) {
    if (!fd_) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
      fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
      if (fd_) {
        TRY(writeAll(fd_.get(), joinFields(Fields(t.header.begin(), t.header.end())) + "\r\n", path_));
      } else if (errno == EEXIST) {
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      }
      if (!fd_) return sysError("open " + path_);
    }
    return writeAll(fd_.get(), joinFields(fields) + "\r\n", path_);
  }

 private:
  std::string path_;
  Fd fd_;
};

// "Formatted time": the date in DateFormat and the time on the 24-hour clock.
std::string formattedTime(const LocalTime& t, const std::string& dateFormat) {
  char time[16];
  std::snprintf(time, sizeof time, " %02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return formatDateAs(t, dateFormat) + time;
}

Result<Fields> exportFields(Recordset& rs, const OldLogTable& t, const LocalTime& date, const std::string& dateFormat) {
  Fields fields;
  for (const std::string_view column : t.columns) {
    if (column == "DateAndTime" && t.formattedTime) fields.push_back(formattedTime(date, dateFormat));
    else fields.push_back(TRY(rs.text(column)));
  }
  return fields;
}

Result<void> removeOldRows(Server& s, Db& db, const OldLogTable& t, std::int16_t keepDays, const LocalTime& today) {
  Recordset rs = TRY(Recordset::open(db, t.table, LockMode::Optimistic));
  ExportFile file((s.AppPath / "Backup" / std::string(t.exportFile)).string());
  int examined = 0;
  for (; !rs.eof(); rs.moveNext()) {
    const std::string stored = TRY(rs.text("DateAndTime"));
    if (!stored.empty()) {
      const std::optional<LocalTime> date = parseDateTime(stored);
      if (!date) return makeError(kErrTypeMismatch, "Type mismatch: DateAndTime \"" + stored + "\" in " + std::string(t.table));
      if (calendarDaysBetween(*date, today) > keepDays) {
        const Fields fields = TRY(exportFields(rs, t, *date, s.settings.DateFormat));
        TRY(file.append(t, fields));
        TRY(rs.deleteCurrent());
      }
    }
    if (++examined >= kRowsBetweenYields) {
      letEventsRun(s.loop);
      examined = 0;
    }
  }
  return {};
}

}  // namespace

std::span<const OldLogTable> oldLogTables() { return kTables; }

void DeleteOldLogEntries(Server& s) {
  setActivity(s, Activity::Maintenance, kActivityText);
  guarded(s, "DeleteOldLogEntries", [&]() -> Result<void> {
    const LocalTime today = localNow(s.clock);
    Db db = TRY(Db::open(s.AppPath));
    const std::int16_t keepDays = TRY(resetCounters(db));
    letEventsRun(s.loop);
    for (const OldLogTable& t : kTables) {
      TRY(removeOldRows(s, db, t, keepDays, today));
      letEventsRun(s.loop);
    }
    return {};
  });
}

}  // namespace kestrova
