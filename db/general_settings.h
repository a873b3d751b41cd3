// The one row of Settings_General as a typed value: read at start and reload by server and console.
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

struct GeneralRow {
  std::string Version, UseDateFormat, DebugMode;
  bool ToolTipText{}, StartupMessage{}, BackupKestrova{};
  int BackupHour{}, DelOldLogDays{};
  int LogIndexEvent{}, LogIndexAlarm{}, LogIndexAction{}, LogIndexMaintenance{};
  bool TestUse{};
  int TestSendTime{};
  std::string TestSeverity, TestSource, TestMessage, TestLastSent;
  bool RemoteBackup{};
  std::string PrimaryAddress, BackupAddress;
  std::int32_t LogIndexReqAck{};
  bool BufferAllMessOffDuty{}, NotifyDutyListOnOff{};
};

// Reads the first row of Settings_General (kErrNoCurrentRecord when the table has no row).
Result<GeneralRow> readGeneralSettings(Db& db);

// Whether the first row of Settings_General has RemoteBackup switched off (stored as 0), read by a
// statement kept prepared on the connection: a look that costs next to nothing, for a step that runs at
// every check. False also when it cannot be told so (no row, a Null, an error): the caller then reads the
// settings whole and meets what they hold.
bool remoteBackupOff(Db& db);

}  // namespace kestrova
