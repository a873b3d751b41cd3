/*
 * Supplies each log view's fixed texts and empties a view's log. The clearing takes the table name
 * from the view and the counter column from the texts chosen by the view's kind, so the two must
 * belong to the same log.
 */
#include "console/logs/log_tools.h"

#include "db/database.h"
#include "db/errors.h"
#include "db/schema.h"

namespace kestrova {

// The tables are function statics, so the returned reference stays valid after the call.
const LogToolTexts& logToolTexts(LogKind kind) {
  static const LogToolTexts kEvent{"Event.txt", "LogIndexEvent", "Are you sure you want to clear the Event Log?",
                                   "Error when clearing the Event Log.", "Module: frmLogFilesEvent2_cmdClearLog_Click",
                                   {"Index", "Time", "Severity", "Source", "Message", "Event Source"}};
  static const LogToolTexts kAlarm{"Alarm.txt", "LogIndexAlarm", "Are you sure you want to clear the Alarm Log?",
                                   "Error when clearing the Alarm Log.", "Module: frmLogFilesAlarm2_cmdClearLog_Click",
                                   {"Index", "Time", "Receiver", "Message", "Send Status Text", "Send Status Code"}};
  static const LogToolTexts kAction{"ReqAck.txt", "LogIndexReqAck", "Are you sure you want to clear the Action Log?",
                                    "Error when clearing the Acknowledge Log.", "Module: frmLogFilesAction2_cmdClearLog_Click",
                                    {"Index", "Time", "Alarm ID", "Receiver", "Status", "Information"}};
  switch (kind) {
    case LogKind::Event: return kEvent;
    case LogKind::Alarm: return kAlarm;
    case LogKind::Action: return kAction;
  }
  // Reached only by a value outside the three cases, which gets the event texts.
  return kEvent;
}

Result<void> clearLog(const std::filesystem::path& database, const LogViewDef& view) {
  Db db = TRY(Db::openFile(database));
  TRY(db.exec("PRAGMA secure_delete = FAST"));
  Transaction tx = TRY(Transaction::begin(db));
  TRY(db.exec("DELETE FROM " + quoteIdentifier(view.table)));
  // Column names cannot be bound as parameters, so the counter is quoted into the text. MIN(rowid)
  // limits the update to one row; in an empty table it is NULL and matches nothing.
  Stmt reset = TRY(db.prepare("UPDATE Settings_General SET " + quoteIdentifier(logToolTexts(view.kind).dayCounter) +
                              " = 1 WHERE rowid = (SELECT MIN(rowid) FROM Settings_General)"));
  TRY(reset.run());
  // With 0 rows changed this returns before the commit.
  if (db.changes() != 1) return makeError(kErrDatabase, "Settings_General holds no row");
  return tx.commit();
}

}  // namespace kestrova
