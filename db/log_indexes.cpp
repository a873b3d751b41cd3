#include "db/log_indexes.h"

#include "db/database.h"
#include "db/schema.h"

namespace kestrova {
namespace {

// The action log's Indexx is its primary key, which has its own index. The node and receiver names
// give the log views their filter lists, a seek a name.
constexpr LogIndexDef kLogIndexes[] = {
    {"LogFiles_Event_Index", "LogFiles_Event", "Index"},
    {"LogFiles_Event_DateAndTime", "LogFiles_Event", "DateAndTime"},
    {"LogFiles_Event_NodeName", "LogFiles_Event", "NodeName"},
    {"LogFiles_Alarm_Index", "LogFiles_Alarm", "Index"},
    {"LogFiles_Alarm_DateAndTime", "LogFiles_Alarm", "DateAndTime"},
    {"LogFiles_Alarm_Receiver", "LogFiles_Alarm", "Receiver"},
    {"LogFiles_ReqAck_DateAndTime", "LogFiles_ReqAck", "DateAndTime"},
    {"LogFiles_ReqAck_Receiver", "LogFiles_ReqAck", "Receiver"},
};

}  // namespace

std::span<const LogIndexDef> logIndexes() { return kLogIndexes; }

std::string sqlCreateLogIndex(const LogIndexDef& index) {
  return "CREATE INDEX IF NOT EXISTS " + quoteIdentifier(index.name) + " ON " + quoteIdentifier(index.table) + " (" +
         quoteIdentifier(index.column) + ")";
}

Result<void> ensureLogIndexes(Db& db) {
  auto tx = TRY(Transaction::begin(db));
  for (const LogIndexDef& index : kLogIndexes) TRY(db.exec(sqlCreateLogIndex(index)));
  return tx.commit();
}

}  // namespace kestrova
