// The log views' tools without widgets: the export lines of all entries (read from the table) and of
// the filtered entries (the grid's cells), the export written in runs of 201 rows with a 10 ms wait
// after each on the event loop, and Clear Log, which empties a log and restarts its day counter in
// one transaction with the server's writer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "console/logs/log_query.h"
#include "console/logs/log_views.h"
#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

class Console;
class Stepper;

// What each view names in its tools.
struct LogToolTexts {
  const char* offeredFile;   // "Event.txt"
  const char* dayCounter;    // the Settings_General counter ("LogIndexEvent")
  const char* confirmation;  // "Are you sure you want to clear the Event Log?"
  const char* clearError;    // "Error when clearing the Event Log."
  const char* clearProcedure;  // "Module: frmLogFilesEvent2_cmdClearLog_Click"
  QStringList header;        // the export's header fields
};
const LogToolTexts& logToolTexts(LogKind kind);

// The upper pane's height in twips after a Clear Log and at each start-up of the statistics views.
inline constexpr int kLogUpperHeight = 2000;

inline constexpr const char* kExportFilter = "Text (Tab delimited) (*.txt)";
inline constexpr const char* kOnlyTxt = "Only Tab delimited Textfile Format (*.txt)\nare supported.";
// Rows written between two waits of an export, and the waits.
inline constexpr int kExportRun = 201;
inline constexpr std::chrono::milliseconds kExportPause{10};
inline constexpr std::chrono::milliseconds kFilteredExportEnd{40};

// The export of all entries: one line per table row in the order the table yields them, the time as
// the grid writes it, a missing value empty, every CR and LF of the line a blank.
Result<std::vector<QByteArray>> readAllEntryLines(Db& db, const LogViewDef& view, const QString& dateFormat);
// The export line of a grid row: the hidden index, then the grid's columns 0 to 4 as they are.
QByteArray filteredEntryLine(const LogGridRow& row);

// Deletes every row of the view's log and sets its day counter to 1, both in one write transaction:
// the server's writer, which reads and advances the counter with its rows in one transaction too,
// writes wholly before or wholly after, so no index is given twice and no row is lost.
Result<void> clearLog(Db& db, const LogViewDef& view);

// Writes an export on the event loop: the header, then the lines in runs of kExportRun with a wait of
// kExportPause after each run (the console's waits, so a test passes them in simulated time), then an
// optional closing wait; `done` gets the result once the file is in place or has failed. The stepper
// carries the work; cancelling it drops the file unwritten.
void runPacedExport(Console& c, Stepper& stepper, const QString& path, const QStringList& header,
                    std::vector<QByteArray> lines, std::chrono::milliseconds closingWait,
                    std::function<void(const Result<void>&)> done);

}  // namespace kestrova
