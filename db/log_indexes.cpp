#include "db/log_indexes.h"

#include "db/database.h"
#include "db/schema.h"

namespace kestrova {
namespace {

// The action log's Indexx is its primary key, which has its own index. The node and receiver names
// give the log views their filter lists, a seek a name (exact names: the indexes as the columns
// compare). The others serve the log views' header sorts.
constexpr LogIndexDef kLogIndexes[] = {
    {"LogFiles_Event_Index", "LogFiles_Event", "Index"},
    {"LogFiles_Event_DateAndTime", "LogFiles_Event", "DateAndTime"},
    {"LogFiles_Event_NodeName", "LogFiles_Event", "NodeName"},
    {"LogFiles_Event_Priority_Number", "LogFiles_Event", "Priority", LogSortKey::Number},
    {"LogFiles_Event_NodeName_NoCase", "LogFiles_Event", "NodeName", LogSortKey::NoCase},
    {"LogFiles_Event_Message_NoCase", "LogFiles_Event", "Message", LogSortKey::NoCase},
    {"LogFiles_Event_EventSource_NoCase", "LogFiles_Event", "EventSource", LogSortKey::NoCase},
    {"LogFiles_Alarm_Index", "LogFiles_Alarm", "Index"},
    {"LogFiles_Alarm_DateAndTime", "LogFiles_Alarm", "DateAndTime"},
    {"LogFiles_Alarm_Receiver", "LogFiles_Alarm", "Receiver"},
    {"LogFiles_Alarm_Receiver_NoCase", "LogFiles_Alarm", "Receiver", LogSortKey::NoCase},
    {"LogFiles_Alarm_Message_NoCase", "LogFiles_Alarm", "Message", LogSortKey::NoCase},
    {"LogFiles_Alarm_SendStatusInt", "LogFiles_Alarm", "SendStatusInt"},
    {"LogFiles_ReqAck_DateAndTime", "LogFiles_ReqAck", "DateAndTime"},
    {"LogFiles_ReqAck_Receiver", "LogFiles_ReqAck", "Receiver"},
    {"LogFiles_ReqAck_AlarmID", "LogFiles_ReqAck", "AlarmID"},
    {"LogFiles_ReqAck_Receiver_NoCase", "LogFiles_ReqAck", "Receiver", LogSortKey::NoCase},
    {"LogFiles_ReqAck_AckStatus_Text", "LogFiles_ReqAck", "AckStatus", LogSortKey::AckStatusText},
    {"LogFiles_ReqAck_AckInfo_NoCase", "LogFiles_ReqAck", "AckInfo", LogSortKey::NoCase},
};

}  // namespace

std::string logSortKey(LogSortKey key, std::string_view column) {
  const std::string q = quoteIdentifier(column);
  switch (key) {
    case LogSortKey::Column: return q;
    case LogSortKey::NoCase: return q + " COLLATE NOCASE";
    case LogSortKey::Number: return "CAST(" + q + " AS INTEGER)";
    case LogSortKey::AckStatusText:
      return "(CASE " + q +
             " WHEN 1 THEN '1 - Unknown' WHEN 2 THEN '2 - WorkInProgress' WHEN 3 THEN '3 - ProblemSolved' ELSE '' END)"
             " COLLATE NOCASE";
  }
  return q;
}

std::span<const LogIndexDef> logIndexes() { return kLogIndexes; }

std::string sqlCreateLogIndex(const LogIndexDef& index) {
  return "CREATE INDEX IF NOT EXISTS " + quoteIdentifier(index.name) + " ON " + quoteIdentifier(index.table) + " (" +
         logSortKey(index.key, index.column) + ")";
}

Result<void> ensureLogIndexes(Db& db) {
  auto tx = TRY(Transaction::begin(db));
  for (const LogIndexDef& index : kLogIndexes) TRY(db.exec(sqlCreateLogIndex(index)));
  return tx.commit();
}

}  // namespace kestrova
