// The two exports of a log view, streamed from the database to the file by run(), on a thread of the
// pool (the log view's job awaits it): the file is made first, so a target that cannot be written is
// known before a row is read; then the rows are read through a connection of its own (read only, one
// snapshot for the count and the rows) and each line is written as it comes, pausing after every 201
// rows as the design's export did, so the server keeps its share of the disk. The window's thread
// touches neither the file nor the database. The window only looks at the progress. Cancel ends the export at its next row and
// leaves no file. Every TAB, CR and LF inside a field is written as a blank, so a row stays one line of
// its six fields whatever a trap's text holds.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "console/core/text_export.h"
#include "console/logs/log_query.h"
#include "platform/result.h"

namespace kestrova {

class StepTime;

enum class ExportRows { All, Filtered };

// What an export writes: every row of the table in the order the table yields them, or the rows the
// view shows (its filter and sort, none above the newest rowid it counted) as the grid shows them.
struct LogExportOrder {
  ExportRows rows{ExportRows::All};
  LogFilter filter{};
  LogSort sort{kLoadSort};
  QString dateFormat;
  std::optional<std::int64_t> rowidBound;
};

// The line of a table row for the export of all entries (`values` in the export's column order), and
// of a grid row for the export of the filtered entries: the hidden index, then columns 0 to 4.
std::string allEntryLine(const std::array<Value, kLogColumns>& values, std::string_view dateFormat);
std::string filteredEntryLine(const LogGridRow& row);

class LogExport {
 public:
  // An export to `path`; nothing is made before run().
  LogExport(const QString& path, const LogViewDef& view);
  LogExport(const LogExport&) = delete;
  LogExport& operator=(const LogExport&) = delete;
  ~LogExport();

  // Makes the file, writes the header line and the rows from the database file `database`, on the
  // thread that calls it (not the window's), and puts the file in place; a failed or cancelled export
  // drops the file and fails (a cancelled one with nothing written). `time` gives the real length of the pauses (the console's waits; null: as
  // they are). The window may meanwhile cancel and read the counts.
  Result<void> run(const std::filesystem::path& database, const LogExportOrder& order, StepTime* time);
  // Ends the export at its next row; the file is dropped.
  void cancel() { cancel_ = true; }
  bool cancelled() const { return cancel_; }
  std::int64_t written() const { return written_; }
  // The rows the export will write; 0 until they are counted.
  std::int64_t total() const { return total_; }

 private:
  Result<void> writeRows(const std::filesystem::path& database, const LogExportOrder& order, StepTime* time);

  TextExportFile file_;
  const LogViewDef& view_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::int64_t> written_{0}, total_{0};
};

}  // namespace kestrova
