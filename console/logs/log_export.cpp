/*
 * Streams a log table, or the filtered rows of a view, into a text file. run() opens the file and
 * writes the header line, then writeRows() counts and reads the rows in one transaction and turns
 * them into lines with one of the two line builders. Both paths feed the same local step, which
 * buffers the text, counts the row, pauses between runs and refuses to go on after a cancel. A
 * failure on the way comes back to run(), which discards the file. The cancel flag and the two
 * counts are atomic because another thread uses them meanwhile.
 */
#include "console/logs/log_export.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "console/core/step_time.h"
#include "console/core/qtext.h"
#include "console/logs/log_tools.h"
#include "db/errors.h"
#include "db/schema.h"
#include "platform/queuefile.h"

namespace kestrova {
namespace {

// The table columns of the export of all entries, in the order of its fields; the second is the time.
const std::array<const char*, kLogColumns>& allEntryColumns(LogKind kind) {
  // These names go into the SELECT and fix the order of the fields. The time must stay second,
  // since allEntryLine() formats that position.
  static const std::array<const char*, kLogColumns> kEvent{"Index", "DateAndTime", "Priority", "NodeName", "Message", "EventSource"};
  static const std::array<const char*, kLogColumns> kAlarm{"Index", "DateAndTime", "Receiver", "Message", "SendStatus", "SendStatusInt"};
  static const std::array<const char*, kLogColumns> kAction{"Indexx", "DateAndTime", "AlarmID", "Receiver", "AckStatus", "AckInfo"};
  switch (kind) {
    case LogKind::Event: return kEvent;
    case LogKind::Alarm: return kAlarm;
    case LogKind::Action: return kAction;
  }
  return kEvent;
}

// A value that is neither integer nor text, such as a null, becomes an empty field, so the later
// fields keep their places.
std::string valueText(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  return {};
}

// Bytes gathered before they go to the file.
constexpr std::size_t kWriteChunk = 64 * 1024;
// How often a pause looks whether the export was cancelled.
constexpr std::chrono::milliseconds kPauseSlice{10};

}  // namespace

std::string allEntryLine(const std::array<Value, kLogColumns>& values, std::string_view dateFormat) {
  Fields fields;
  fields.reserve(kLogColumns);
  for (int i = 0; i < kLogColumns; ++i) {
    const Value& v = values[static_cast<std::size_t>(i)];
    const auto* text = std::get_if<std::string>(&v);
    // A time not stored as text skips the formatting and is written as its plain value.
    fields.push_back(i == 1 && text != nullptr ? logTimeText(*text, dateFormat) : valueText(v));
  }
  return joinFields(fields) + "\r\n";
}

std::string filteredEntryLine(const LogGridRow& row) {
  // The last cell moves to the front: cells 0 to 5 are written in the order 5, 0, 1, 2, 3, 4.
  Fields fields{toStdString(row.cells[kLogColumns - 1])};
  for (int i = 0; i < kLogColumns - 1; ++i) fields.push_back(toStdString(row.cells[static_cast<std::size_t>(i)]));
  return joinFields(fields) + "\r\n";
}

// The view definition is held by reference and must outlive the export.
LogExport::LogExport(const QString& path, const LogViewDef& view) : file_(path), view_(view) {}

LogExport::~LogExport() = default;

Result<void> LogExport::run(const std::filesystem::path& database, const LogExportOrder& order, StepTime* time) {
  // The lambda catches the early returns of TRY, so a failure at any step still passes the discard
  // below.
  Result<void> done = [&]() -> Result<void> {
    TRY(file_.open());
    Fields header;
    for (const QString& title : logToolTexts(view_.kind).header) header.push_back(toStdString(title));
    TRY(file_.write(joinFields(header) + "\r\n"));
    return writeRows(database, order, time);
  }();
  if (!done.ok()) file_.discard();
  return done;
}

Result<void> LogExport::writeRows(const std::filesystem::path& database, const LogExportOrder& order, StepTime* time) {
  const Error cancelled{kErrInvalidCall, "The export was cancelled."};
  // Sleeps in short slices so that a cancel is noticed soon: 25 ms are slept as 10, 10 and 5, with
  // a look at the flag before each.
  const auto pause = [&](std::chrono::milliseconds wait) {
    auto left = time != nullptr ? time->realDelay(wait) : wait;
    while (left.count() > 0 && !cancel_) {
      const auto slice = std::min(left, kPauseSlice);
      std::this_thread::sleep_for(slice);
      left -= slice;
    }
  };
  std::string pending;
  int inRun = 0;
  const auto line = [&](std::string text) -> Result<void> {
    // Tested before the row is counted, so written_ leaves out the refused row.
    if (cancel_) return cancelled;
    pending += text;
    ++written_;
    const bool runDone = ++inRun == kExportRun;
    // The end of a run flushes even a small buffer, so the file is not left waiting for those rows
    // during the pause.
    if (pending.size() >= kWriteChunk || runDone) {
      TRY(file_.write(pending));
      pending.clear();
    }
    if (runDone) {
      inRun = 0;
      pause(kExportPause);
    }
    return {};
  };

  // A cancel also stops a statement that is still counting or sorting before its first row.
  Db db = TRY(openLogReader(database, cancel_));
  // The count and the rows from one snapshot: rows the server writes meanwhile are not read.
  TRY(db.exec("BEGIN"));
  if (order.rows == ExportRows::All) {
    const auto& columns = allEntryColumns(view_.kind);
    Stmt counted = TRY(db.prepare("SELECT COUNT(*) FROM " + quoteIdentifier(view_.table)));
    // Set before the first row is read, so progress can be shown against it from the start.
    if (TRY(counted.step())) total_ = std::get<std::int64_t>(counted.column(0));
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + quoteIdentifier(columns[i]);
    Stmt rows = TRY(db.prepare(sql + " FROM " + quoteIdentifier(view_.table)));
    const std::string format = toStdString(order.dateFormat);
    std::array<Value, kLogColumns> values;
    while (TRY(rows.step())) {
      for (int i = 0; i < kLogColumns; ++i) values[static_cast<std::size_t>(i)] = rows.column(i);
      TRY(line(allEntryLine(values, format)));
    }
  } else {
    // One query object serves the count and the rows, so both use the same filter and rowid bound.
    LogQuery query(db, view_, order.filter, order.sort, order.dateFormat, order.rowidBound);
    total_ = TRY(query.count());
    TRY(query.forEachRow([&](const LogGridRow& row) { return line(filteredEntryLine(row)); }));
  }
  (void)db.exec("COMMIT");
  // What the last, unfinished run left in the buffer.
  if (!pending.empty()) TRY(file_.write(pending));
  // Catches a cancel that came after the last row or in its pause, before commit() completes the
  // file.
  if (cancel_) return cancelled;
  TRY(file_.commit());
  // The file is already committed here: a cancel now shortens the wait but the export still
  // succeeds.
  if (order.rows == ExportRows::Filtered) pause(kFilteredExportEnd);
  return {};
}

}  // namespace kestrova
