#include "db/general.h"

#include "db/recordset.h"

namespace kestrova {

Result<GeneralRow> readGeneralSettings(Db& db) {
  auto rs = TRY(Recordset::openFirstRow(db, "Settings_General"));
  GeneralRow g;
  auto number = [&](const char* column) -> Result<int> { return static_cast<int>(TRY(rs.integer(column))); };
  g.Version = TRY(rs.text("Version"));
  g.UseDateFormat = TRY(rs.text("UseDateFormat"));
  g.DebugMode = TRY(rs.text("DebugMode"));
  g.ToolTipText = TRY(rs.boolean("ToolTipText"));
  g.StartupMessage = TRY(rs.boolean("StartupMessage"));
  g.BackupKestrova = TRY(rs.boolean("BackupKestrova"));
  g.BackupHour = TRY(number("BackupHour"));
  g.DelOldLogDays = TRY(number("DelOldLogDays"));
  g.LogIndexEvent = TRY(number("LogIndexEvent"));
  g.LogIndexAlarm = TRY(number("LogIndexAlarm"));
  g.LogIndexAction = TRY(number("LogIndexAction"));
  g.LogIndexMaintenance = TRY(number("LogIndexMaintenance"));
  g.TestUse = TRY(rs.boolean("TestUse"));
  g.TestSendTime = TRY(number("TestSendTime"));
  g.TestSeverity = TRY(rs.text("TestSeverity"));
  g.TestSource = TRY(rs.text("TestSource"));
  g.TestMessage = TRY(rs.text("TestMessage"));
  g.TestLastSent = TRY(rs.text("TestLastSent"));
  g.RemoteBackup = TRY(rs.boolean("RemoteBackup"));
  g.PrimaryAddress = TRY(rs.text("PrimaryAddress"));
  g.BackupAddress = TRY(rs.text("BackupAddress"));
  g.LogIndexReqAck = TRY(number("LogIndexReqAck"));
  g.BufferAllMessOffDuty = TRY(rs.boolean("BufferAllMessOffDuty"));
  g.NotifyDutyListOnOff = TRY(rs.boolean("NotifyDutyListOnOff"));
  return g;
}

}  // namespace kestrova
