#include "db/log_indexes.h"

#include <algorithm>
#include <iterator>

#include "db/database.h"
#include "db/schema.h"

namespace kestrova {
namespace {

// The action log's Indexx is its primary key, which has its own index. DateAndTime with the index
// column is the order of the HTML pages, newest first: a page reads its few rows and stops, also when
// a check wrote a thousand rows within one second. The node and receiver names give the log views
// their filter lists, a seek a name (exact names: the indexes as the columns compare). The others
// serve the log views' header sorts.
constexpr LogIndexDef kLogIndexes[] = {
    {"LogFiles_Event_Index", "LogFiles_Event", "Index"},
    {"LogFiles_Event_DateAndTime", "LogFiles_Event", "DateAndTime", LogSortKey::Column, "Index"},
    {"LogFiles_Event_NodeName", "LogFiles_Event", "NodeName"},
    {"LogFiles_Event_Priority_Number", "LogFiles_Event", "Priority", LogSortKey::Number},
    {"LogFiles_Event_NodeName_NoCase", "LogFiles_Event", "NodeName", LogSortKey::NoCase},
    {"LogFiles_Event_Message_NoCase", "LogFiles_Event", "Message", LogSortKey::NoCase},
    {"LogFiles_Event_EventSource_NoCase", "LogFiles_Event", "EventSource", LogSortKey::NoCase},
    {"LogFiles_Alarm_Index", "LogFiles_Alarm", "Index"},
    {"LogFiles_Alarm_DateAndTime", "LogFiles_Alarm", "DateAndTime", LogSortKey::Column, "Index"},
    {"LogFiles_Alarm_Receiver", "LogFiles_Alarm", "Receiver"},
    {"LogFiles_Alarm_Receiver_NoCase", "LogFiles_Alarm", "Receiver", LogSortKey::NoCase},
    {"LogFiles_Alarm_Message_NoCase", "LogFiles_Alarm", "Message", LogSortKey::NoCase},
    {"LogFiles_Alarm_SendStatusInt", "LogFiles_Alarm", "SendStatusInt"},
    {"LogFiles_ReqAck_DateAndTime", "LogFiles_ReqAck", "DateAndTime", LogSortKey::Column, "Indexx"},
    {"LogFiles_ReqAck_Receiver", "LogFiles_ReqAck", "Receiver"},
    {"LogFiles_ReqAck_AlarmID", "LogFiles_ReqAck", "AlarmID"},
    {"LogFiles_ReqAck_Receiver_NoCase", "LogFiles_ReqAck", "Receiver", LogSortKey::NoCase},
    {"LogFiles_ReqAck_AckStatus_Text", "LogFiles_ReqAck", "AckStatus", LogSortKey::AckStatusText},
    {"LogFiles_ReqAck_AckInfo_NoCase", "LogFiles_ReqAck", "AckInfo", LogSortKey::NoCase},
};

// "<name>" ON "<table>" (<key>[, "<then>"])
std::string indexBody(const LogIndexDef& index) {
  std::string keys = logSortKey(index.key, index.column);
  if (!index.then.empty()) keys += ", " + quoteIdentifier(index.then);
  return quoteIdentifier(index.name) + " ON " + quoteIdentifier(index.table) + " (" + keys + ")";
}

constexpr std::uintmax_t kIndexEntryBytes = 10;  // an entry's rowid, record header and cell pointer
constexpr std::uintmax_t kAbsentKeyBytes = 2;    // the key of a column a later step adds

// The log indexes to make: those missing and those made on earlier keys than the current ones.
Result<std::vector<const LogIndexDef*>> missingLogIndexes(Db& db) {
  const std::vector<std::string_view> names = TRY(logIndexesToMake(db));
  std::vector<const LogIndexDef*> missing;
  for (const LogIndexDef& index : logIndexes())
    if (std::ranges::find(names, index.name) != names.end()) missing.push_back(&index);
  return missing;
}

// The bytes the keys of `indexes` (all of one table) take, each in turn, and the table's row count.
Result<std::vector<std::uintmax_t>> keyBytes(Db& db, std::string_view table,
                                             const std::vector<const LogIndexDef*>& indexes, std::uintmax_t& rows) {
  rows = 0;
  auto columns = db.fileColumns(quoteIdentifier(table));
  if (!columns.ok()) {
    if (columns.error().number == kErrTableNotFound) return std::vector<std::uintmax_t>(indexes.size(), 0);
    return columns.error();
  }
  std::string sql = "SELECT count(*)";
  std::vector<bool> present;
  for (const LogIndexDef* index : indexes) {
    present.push_back(std::ranges::find((*columns)->begin(), (*columns)->end(), index->column) != (*columns)->end());
    if (present.back()) sql += ", coalesce(sum(length(CAST(" + logSortKey(index->key, index->column) + " AS BLOB))), 0)";
  }
  auto stmt = TRY(db.prepare(sql + " FROM " + quoteIdentifier(table)));
  TRY(stmt.step());
  rows = static_cast<std::uintmax_t>(std::get<std::int64_t>(stmt.column(0)));
  std::vector<std::uintmax_t> bytes;
  int column = 1;
  for (bool isThere : present)
    bytes.push_back(isThere ? static_cast<std::uintmax_t>(std::get<std::int64_t>(stmt.column(column++)))
                            : kAbsentKeyBytes * rows);
  return bytes;
}

}  // namespace

std::string logSortKey(LogSortKey key, std::string_view column) {
  const std::string q = quoteIdentifier(column);
  switch (key) {
    case LogSortKey::Column: return q;
    // The text with its letters A to Z in lower case: ordered byte by byte, it is the order of COLLATE
    // NOCASE, which folds the same letters, but an index compares its keys at memory speed. With NOCASE,
    // every row the server adds compared its message letter by letter with some twenty keys of the
    // index, most of them the same alarm text again (one for each receiver of a group).
    case LogSortKey::NoCase: return "lower(" + q + ")";
    case LogSortKey::Number: return "CAST(" + q + " AS INTEGER)";
    case LogSortKey::AckStatusText:
      return "(CASE " + q +
             " WHEN 1 THEN '1 - Unknown' WHEN 2 THEN '2 - WorkInProgress' WHEN 3 THEN '3 - ProblemSolved' ELSE '' END)"
             " COLLATE NOCASE";
  }
  return q;
}

std::span<const LogIndexDef> logIndexes() { return kLogIndexes; }

std::string sqlCreateLogIndex(const LogIndexDef& index) { return "CREATE INDEX IF NOT EXISTS " + indexBody(index); }

std::string sqlStoredLogIndex(const LogIndexDef& index) { return "CREATE INDEX " + indexBody(index); }

Result<std::vector<std::string_view>> logIndexesToMake(Db& db) {
  std::vector<std::string_view> out;
  Stmt stored = TRY(db.prepare("SELECT \"sql\" FROM \"sqlite_master\" WHERE \"type\" = 'index' AND \"name\" = ?"));
  for (const LogIndexDef& index : kLogIndexes) {
    TRY(stored.reset());
    TRY(stored.bind(1, Value{std::string(index.name)}));
    if (TRY(stored.step()) && stored.column(0) == Value{sqlStoredLogIndex(index)}) continue;
    out.push_back(index.name);
  }
  return out;
}

Result<void> ensureLogIndexes(Db& db) {
  auto tx = TRY(Transaction::begin(db));
  const std::vector<std::string_view> toMake = TRY(logIndexesToMake(db));
  for (const LogIndexDef& index : kLogIndexes) {
    if (std::find(toMake.begin(), toMake.end(), index.name) == toMake.end()) continue;
    // One made on an earlier key than its view sorts by would serve no order: it is made again.
    TRY(db.exec("DROP INDEX IF EXISTS " + quoteIdentifier(index.name)));
    TRY(db.exec(sqlCreateLogIndex(index)));
  }
  return tx.commit();
}

Result<std::vector<std::string>> makeMissingLogIndexes(Db& db) {
  std::vector<std::string> made;
  for (const LogIndexDef* index : TRY(missingLogIndexes(db))) {
    // One made on an earlier key is made again, in the same transaction.
    auto tx = TRY(Transaction::begin(db));
    TRY(db.exec("DROP INDEX IF EXISTS " + quoteIdentifier(index->name)));
    TRY(db.exec(sqlCreateLogIndex(*index)));
    TRY(tx.commit());
    TRY(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    made.emplace_back(index->name);
  }
  return made;
}

Result<std::vector<std::string>> completeLogIndexes(const std::filesystem::path& folder) {
  {
    // A file that lacks none is only looked at: not even its journal mode changes.
    auto asIs = TRY(Db::openAsIs(folder));
    if (TRY(missingLogIndexes(asIs)).empty()) return std::vector<std::string>{};
  }
  auto db = TRY(Db::open(folder));
  return makeMissingLogIndexes(db);
}

Result<std::uintmax_t> logIndexSpaceNeeded(Db& db) {
  const std::vector<const LogIndexDef*> missing = TRY(missingLogIndexes(db));
  std::uintmax_t total = 0, largest = 0;
  std::vector<std::string_view> tables;
  for (const LogIndexDef* index : missing)
    if (std::ranges::find(tables, index->table) == tables.end()) tables.push_back(index->table);
  for (std::string_view table : tables) {
    std::vector<const LogIndexDef*> ofTable;
    std::ranges::copy_if(missing, std::back_inserter(ofTable), [&](const LogIndexDef* i) { return i->table == table; });
    std::uintmax_t rows = 0;
    const std::vector<std::uintmax_t> keys = TRY(keyBytes(db, table, ofTable, rows));
    for (std::uintmax_t key : keys) {
      const std::uintmax_t bytes = key + kIndexEntryBytes * rows;
      total += bytes;
      largest = std::max(largest, bytes);
    }
  }
  return total + 2 * largest;
}

}  // namespace kestrova
