// The log views' tools without widgets: the texts each view names in them, the exports' file type and
// pacing (the exports themselves: log_export.h), and Clear Log, which empties a log and restarts its
// day counter in one transaction against the server's writer, off the window's thread.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>

#include "console/logs/log_views.h"
#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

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
// Rows written between two pauses of an export, the pauses, and the wait after the filtered export.
inline constexpr int kExportRun = 201;
inline constexpr std::chrono::milliseconds kExportPause{10};
inline constexpr std::chrono::milliseconds kFilteredExportEnd{40};

// Deletes every row of the view's log and sets its day counter to 1, both in one write transaction on
// a connection of its own to `database` (so that a thread of the pool may run it): the server's
// writer, which reads and advances the counter with its rows in one transaction too, writes wholly
// before or wholly after (rows that find the log locked wait in the server for its next write), so no
// index is given twice and no row is lost. The pages the rows leave are freed without being
// overwritten with zeros first (SQLite's secure delete, on where it was built so): overwriting the
// pages of a year of logs kept the log locked against the server for many times as long.
Result<void> clearLog(const std::filesystem::path& database, const LogViewDef& view);

}  // namespace kestrova
