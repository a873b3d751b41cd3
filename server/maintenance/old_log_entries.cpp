#include "server/maintenance/old_log_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/recordset.h"
#include "platform/background.h"
#include "platform/fd.h"
#include "platform/folder_files.h"
#include "platform/loop.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "server/logs/log_index.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::string_view kActivityText = "Delete old entries from log files ...";
constexpr int kRowsBetweenYields = 51;
// Rows read, exported and deleted together: what the run holds in memory at once.
constexpr int kRowsPerSlice = 2000;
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
  const std::int16_t days = TRY(requiredInt16(rs, "DelOldLogDays"));
  for (const std::string_view counter : {"LogIndexEvent", "LogIndexAlarm", "LogIndexAction", "LogIndexReqAck"})
    TRY(rs.setInteger(counter, 1));
  if (TRY(rs.integer("LogIndexMaintenance")) > kMaintenanceCounterLimit) TRY(rs.setInteger("LogIndexMaintenance", 1));
  TRY(rs.update());
  return days;
}

constexpr std::string_view kResetRetried = "; the reset of the day's log counters is tried again at the next check";

// resetCounters on the server's connection. A failure that may pass (a full disk, an I/O error, another
// program's lock: what keeps log rows waiting) leaves the reset due for the next check, and its report
// says so; one that would fail again (no DelOldLogDays, a column missing) leaves the counters to the next
// day's run.
Result<std::int16_t> resetDayCounters(Server& s) {
  Result<std::int16_t> reset = [&]() -> Result<std::int16_t> {
    Db& db = TRY(serverDb(s));
    return resetCounters(db);
  }();
  s.cycle.LogCountersResetDue = !reset.ok() && keepsRowsWaiting(reset.error());
  if (!s.cycle.LogCountersResetDue) return reset;
  Error due = reset.error();
  due.description += kResetRetried;
  return due;
}

// The export file of one table, opened at its first old row: a new file starts with the header line.
// Lines are gathered and written a slice at a time; flush() puts them on disk before their rows go
// (the server's commits are safe against a crash of the process only, the export against a power loss
// too, so no row can go whose line is not on disk). Run beside the loop: it waits for the disk.
class ExportFile {
 public:
  ExportFile(std::filesystem::path home, std::string name)
      : home_(std::move(home)), name_(std::move(name)), path_((home_ / "Backup" / name_).string()) {}

  void add(const Fields& fields) {
    pending_ += joinFields(fields);
    pending_ += "\r\n";
  }

  Result<void> flush(const OldLogTable& t) {
    if (pending_.empty()) return {};
    if (!fd_) {
      // In the Backup folder, taken only as a folder and the file only as a regular file in it, never
      // through a link; made as the program folder owner's (platform/folder_files.h).
      const HeldFolder backup = TRY(openFolderIn(home_, "Backup"));
      auto made = createInFolder(backup, name_, O_WRONLY | O_APPEND, 0640);
      if (made) {
        fd_ = std::move(*made);
        TRY(writeAll(fd_.get(), joinFields(Fields(t.header.begin(), t.header.end())) + "\r\n", path_));
      } else if (made.error().number == EEXIST) {
        fd_ = TRY(openOrCreateInFolder(backup, name_, O_WRONLY | O_APPEND, 0640));
      } else {
        return made.error();
      }
    }
    TRY(writeAll(fd_.get(), pending_, path_));
    if (::fdatasync(fd_.get()) != 0) return sysError("fdatasync " + path_);
    pending_.clear();
    return {};
  }

 private:
  std::filesystem::path home_;
  std::string name_;
  std::string path_;
  Fd fd_;
  std::string pending_;
};

// A stored value as the export writes it: Null empty, numbers in decimal.
std::string fieldText(const Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&v)) return std::to_string(*number);
  return {};
}

std::string quoted(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

// One slice of a table in stored order: its rowid, then DateAndTime, then the exported columns.
Result<Stmt> prepareSlice(Db& db, const OldLogTable& t) {
  std::string sql = "SELECT rowid, \"DateAndTime\"";
  for (const std::string_view column : t.columns) sql += ", " + quoted(column);
  sql += " FROM " + quoted(t.table) + " WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
  return db.prepare(sql);
}

// A row kept because its DateAndTime cannot be read as a date: reported once per table and run.
struct UnreadableDates {
  std::uint64_t rows{};
  std::string first;
};

// Walks one table a slice at a time, so memory stays bounded whatever its size: each slice's old rows
// are exported (and the export put on disk) before they are deleted in one transaction.
Result<void> removeOldRows(Server& s, Db& db, const OldLogTable& t, std::int16_t keepDays, const LocalTime& today) {
  Stmt select = TRY(prepareSlice(db, t));
  Stmt remove = TRY(db.prepare("DELETE FROM " + quoted(t.table) + " WHERE rowid = ?1"));
  // Shared with the thread that puts it on disk.
  const auto file = std::make_shared<ExportFile>(s.AppPath, std::string(t.exportFile));
  UnreadableDates unreadable;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  int examined = 0;
  std::vector<std::int64_t> old;
  for (bool more = true; more;) {
    TRY(select.reset());
    TRY(select.bind(1, Value{after}));
    TRY(select.bind(2, Value{std::int64_t{kRowsPerSlice}}));
    struct Row {
      std::int64_t rowid;
      std::vector<Value> values;  // DateAndTime, then the exported columns
    };
    std::vector<Row> rows;
    while (TRY(select.step())) {
      Row row{std::get<std::int64_t>(select.column(0)), {}};
      for (int i = 1; i < select.columnCount(); ++i) row.values.push_back(select.column(i));
      rows.push_back(std::move(row));
    }
    TRY(select.reset());  // no statement stays open while the loop runs
    more = rows.size() == static_cast<std::size_t>(kRowsPerSlice);
    old.clear();
    for (const Row& row : rows) {
      after = row.rowid;
      const std::string stored = fieldText(row.values[0]);
      if (!stored.empty()) {
        const std::optional<LocalTime> date = parseDateTime(stored);
        if (!date) {
          if (unreadable.rows++ == 0) unreadable.first = stored;
        } else if (calendarDaysBetween(*date, today) > keepDays) {
          Fields fields;
          for (std::size_t i = 0; i < t.columns.size(); ++i) {
            if (t.columns[i] == "DateAndTime" && t.formattedTime) fields.push_back(formatDateTimeAs(*date, s.settings.DateFormat));
            else fields.push_back(fieldText(row.values[i + 1]));
          }
          file->add(fields);
          old.push_back(row.rowid);
        }
      }
      if (++examined >= kRowsBetweenYields) {
        letEventsRun(s.loop);
        examined = 0;
      }
    }
    if (old.empty()) continue;
    TRY(computeBesideLoop(s.loop, [file, t] { return file->flush(t); }));
    auto tx = TRY(Transaction::begin(db));
    for (const std::int64_t rowid : old) {
      TRY(remove.reset());
      TRY(remove.bind(1, Value{rowid}));
      TRY(remove.run());
    }
    TRY(remove.reset());
    TRY(tx.commit());
  }
  if (unreadable.rows > 0)
    LogProcError(s,
                 typeMismatch("DateAndTime \"" + unreadable.first + "\" in " + std::string(t.table) + ": " +
                              std::to_string(unreadable.rows) +
                              (unreadable.rows == 1 ? " row that cannot be read stays" : " rows that cannot be read stay") +
                              " in the table"),
                 "DeleteOldLogEntries");
  return {};
}

}  // namespace

std::span<const OldLogTable> oldLogTables() { return kTables; }

void DeleteOldLogEntries(Server& s) {
  setActivity(s, Activity::Maintenance, kActivityText);
  guarded(s, "DeleteOldLogEntries", [&]() -> Result<void> {
    const LocalTime today = localNow(s.clock);
    const std::int16_t keepDays = TRY(resetDayCounters(s));
    Db& db = TRY(serverDb(s));
    letEventsRun(s.loop);
    for (const OldLogTable& t : kTables) {
      TRY(removeOldRows(s, db, t, keepDays, today));
      letEventsRun(s.loop);
    }
    return {};
  });
}

void retryLogCounterReset(Server& s) {
  if (!s.cycle.LogCountersResetDue) return;
  guarded(s, "DeleteOldLogEntries", [&]() -> Result<void> {
    TRY(resetDayCounters(s));
    return {};
  });
}

}  // namespace kestrova
