#include "db/general_settings.h"

#include "db/recordset.h"

namespace kestrova {

Result<GeneralRow> readGeneralSettings(Db& db) {
  auto rs = TRY(Recordset::openFirstRow(db, "Settings_General"));
  GeneralRow g;
  g.Version = TRY(rs.text("Version"));
  g.UseDateFormat = TRY(rs.text("UseDateFormat"));
  g.DebugMode = TRY(rs.text("DebugMode"));
  g.ToolTipText = TRY(rs.boolean("ToolTipText"));
  g.StartupMessage = TRY(rs.boolean("StartupMessage"));
  g.BackupKestrova = TRY(rs.boolean("BackupKestrova"));
  g.BackupHour = TRY(readInt32(rs, "BackupHour"));
  g.DelOldLogDays = TRY(readInt32(rs, "DelOldLogDays"));
  g.LogIndexEvent = TRY(readInt32(rs, "LogIndexEvent"));
  g.LogIndexAlarm = TRY(readInt32(rs, "LogIndexAlarm"));
  g.LogIndexAction = TRY(readInt32(rs, "LogIndexAction"));
  g.LogIndexMaintenance = TRY(readInt32(rs, "LogIndexMaintenance"));
  g.TestUse = TRY(rs.boolean("TestUse"));
  g.TestSendTime = TRY(readInt32(rs, "TestSendTime"));
  g.TestSeverity = TRY(rs.text("TestSeverity"));
  g.TestSource = TRY(rs.text("TestSource"));
  g.TestMessage = TRY(rs.text("TestMessage"));
  g.TestLastSent = TRY(rs.text("TestLastSent"));
  g.RemoteBackup = TRY(rs.boolean("RemoteBackup"));
  g.PrimaryAddress = TRY(rs.text("PrimaryAddress"));
  g.BackupAddress = TRY(rs.text("BackupAddress"));
  g.LogIndexReqAck = TRY(readInt32(rs, "LogIndexReqAck"));
  g.BufferAllMessOffDuty = TRY(rs.boolean("BufferAllMessOffDuty"));
  g.NotifyDutyListOnOff = TRY(rs.boolean("NotifyDutyListOnOff"));
  return g;
}

bool remoteBackupOff(Db& db) {
  auto stmt = db.cachedStatement(R"(SELECT "RemoteBackup" FROM "Settings_General" ORDER BY rowid LIMIT 1)");
  if (!stmt.ok()) return false;
  const auto row = (*stmt)->step();
  const Value v = row.ok() && *row ? (*stmt)->column(0) : Value{};
  (void)(*stmt)->reset();  // no read transaction stays open behind the look
  return std::holds_alternative<std::int64_t>(v) && std::get<std::int64_t>(v) == 0;
}

}  // namespace kestrova
