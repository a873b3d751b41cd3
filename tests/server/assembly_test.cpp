#include "server/app/assembly.h"

#include <gtest/gtest.h>

#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace kestrova {
namespace {

// The type of what each entry of the table holds, by entry, in the table's order. The binding names
// every entry: a table with an entry more or less does not build until this list is brought up to date.
std::vector<std::pair<std::string_view, std::type_index>> entryTypes(const CheckSteps& t) {
  const auto& [WritePendingLogRows, SendMdbToBkSrv, ReadDb_Updates, ProcessTestMessage, ProcessSmtpMessage,
                ProcessSnmpMessage, ReadSms, ProcessSmsCmd, ProcessReqAckLog, WriteNmsPollAlarmToEventList,
                WriteSnmpTrapEventsToEventList, WriteCommPortEventsToEventList, WriteEventLogEventsToEventList,
                WriteSysLogEventsToEventList, ProcessJourList, ProcessBufferList, BackupDatabase,
                ProcessDailyTestMessage, ProcessStatusSNMPc, DeleteOldLogEntries, UpdateEventLog,
                FinishDropFileTake, SuppGroupCheck, MakeSendList, ProcessSendList, NextSendRound,
                SuppGroupCheck_Hq, MakeSendList_Hq, WebLogs, FtpLogFiles, ReplaceDatabase, TrapReceiverOpen,
                CommPortOpen, SysLogBound, DropFileWaiting, ServiceOpen, ServiceClose, ReadDb_Trap,
                CheckResultTrapTarget] = t;
  return {
      {"WritePendingLogRows", WritePendingLogRows.target_type()},
      {"SendMdbToBkSrv", SendMdbToBkSrv.target_type()},
      {"ReadDb_Updates", ReadDb_Updates.target_type()},
      {"ProcessTestMessage", ProcessTestMessage.target_type()},
      {"ProcessSmtpMessage", ProcessSmtpMessage.target_type()},
      {"ProcessSnmpMessage", ProcessSnmpMessage.target_type()},
      {"ReadSms", ReadSms.target_type()},
      {"ProcessSmsCmd", ProcessSmsCmd.target_type()},
      {"ProcessReqAckLog", ProcessReqAckLog.target_type()},
      {"WriteNmsPollAlarmToEventList", WriteNmsPollAlarmToEventList.target_type()},
      {"WriteSnmpTrapEventsToEventList", WriteSnmpTrapEventsToEventList.target_type()},
      {"WriteCommPortEventsToEventList", WriteCommPortEventsToEventList.target_type()},
      {"WriteEventLogEventsToEventList", WriteEventLogEventsToEventList.target_type()},
      {"WriteSysLogEventsToEventList", WriteSysLogEventsToEventList.target_type()},
      {"ProcessJourList", ProcessJourList.target_type()},
      {"ProcessBufferList", ProcessBufferList.target_type()},
      {"BackupDatabase", BackupDatabase.target_type()},
      {"ProcessDailyTestMessage", ProcessDailyTestMessage.target_type()},
      {"ProcessStatusSNMPc", ProcessStatusSNMPc.target_type()},
      {"DeleteOldLogEntries", DeleteOldLogEntries.target_type()},
      {"UpdateEventLog", UpdateEventLog.target_type()},
      {"FinishDropFileTake", FinishDropFileTake.target_type()},
      {"SuppGroupCheck", SuppGroupCheck.target_type()},
      {"MakeSendList", MakeSendList.target_type()},
      {"ProcessSendList", ProcessSendList.target_type()},
      {"NextSendRound", NextSendRound.target_type()},
      {"SuppGroupCheck_Hq", SuppGroupCheck_Hq.target_type()},
      {"MakeSendList_Hq", MakeSendList_Hq.target_type()},
      {"WebLogs", WebLogs.target_type()},
      {"FtpLogFiles", FtpLogFiles.target_type()},
      {"ReplaceDatabase", ReplaceDatabase.target_type()},
      {"TrapReceiverOpen", TrapReceiverOpen.target_type()},
      {"CommPortOpen", CommPortOpen.target_type()},
      {"SysLogBound", SysLogBound.target_type()},
      {"DropFileWaiting", DropFileWaiting.target_type()},
      {"ServiceOpen", ServiceOpen.target_type()},
      {"ServiceClose", ServiceClose.target_type()},
      {"ReadDb_Trap", ReadDb_Trap.target_type()},
      {"CheckResultTrapTarget", CheckResultTrapTarget.target_type()},
  };
}

TEST(AssemblyTest, EveryEntryOfTheServersStepTableIsBuiltNoneIsLeftAsItsPlaceholder) {
  const auto built = entryTypes(serverSteps());
  const auto placeholders = entryTypes(notAvailableSteps());
  ASSERT_EQ(built.size(), placeholders.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(built[i].first);
    EXPECT_NE(built[i].second, placeholders[i].second) << "still \"not available yet\"";
  }
}

}  // namespace
}  // namespace kestrova
