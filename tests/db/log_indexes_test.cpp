// The indexes of the log tables: in a new database, after a migration from an old one, and made again
// where a database lacks them; the log pages' newest-first read uses them, and a page by key of every
// order the log views sort by is a seek of its key and rowid.
#include "db/log_indexes.h"

#include <gtest/gtest.h>

#include <string>

#include "db/create.h"
#include "db/migrate.h"
#include "db_fixture.h"
#include "legacy_fixture.h"

namespace kestrova {
namespace {

using testing::errorOf;
using testing::makeLegacyDatabase;
using testing::rawQuery;

std::string indexesOf(const std::filesystem::path& file) {
  return rawQuery(file, "SELECT group_concat(name || ' ON ' || tbl_name, ', ') FROM (SELECT name, tbl_name FROM sqlite_master"
                        " WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)");
}

// The details of a statement's query plan, joined by "; ".
std::string planOf(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!out.empty()) out += "; ";
      out += reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

constexpr const char* kAllIndexes =
    "LogFiles_Alarm_DateAndTime ON LogFiles_Alarm, LogFiles_Alarm_Index ON LogFiles_Alarm, "
    "LogFiles_Alarm_Message_NoCase ON LogFiles_Alarm, LogFiles_Alarm_Receiver ON LogFiles_Alarm, "
    "LogFiles_Alarm_Receiver_NoCase ON LogFiles_Alarm, LogFiles_Alarm_SendStatusInt ON LogFiles_Alarm, "
    "LogFiles_Event_DateAndTime ON LogFiles_Event, LogFiles_Event_EventSource_NoCase ON LogFiles_Event, "
    "LogFiles_Event_Index ON LogFiles_Event, LogFiles_Event_Message_NoCase ON LogFiles_Event, "
    "LogFiles_Event_NodeName ON LogFiles_Event, LogFiles_Event_NodeName_NoCase ON LogFiles_Event, "
    "LogFiles_Event_Priority_Number ON LogFiles_Event, LogFiles_ReqAck_AckInfo_NoCase ON LogFiles_ReqAck, "
    "LogFiles_ReqAck_AckStatus_Text ON LogFiles_ReqAck, LogFiles_ReqAck_AlarmID ON LogFiles_ReqAck, "
    "LogFiles_ReqAck_DateAndTime ON LogFiles_ReqAck, LogFiles_ReqAck_Receiver ON LogFiles_ReqAck, "
    "LogFiles_ReqAck_Receiver_NoCase ON LogFiles_ReqAck";

TEST(LogIndexesTest, NewAndMigratedDatabasesCarryThemAndTheNewestFirstReadUsesThem) {
  TempDir made, migrated;
  ASSERT_EQ(errorOf(createDatabase(made.path())), 0);
  ASSERT_EQ(errorOf(makeLegacyDatabase(migrated.path(), 8, 0, "8.00")), 0);
  EXPECT_EQ(indexesOf(migrated.path() / kDatabaseFileName), "<null>") << "an old database has none";
  UpgradeContext upg{migrated.path(), "8.00", {}};
  ASSERT_EQ(errorOf(UpgradeDatabase(upg)), 0);
  for (const TempDir* dir : {&made, &migrated}) {
    const auto file = dir->path() / kDatabaseFileName;
    EXPECT_EQ(indexesOf(file), kAllIndexes);
    // A page of the newest rows walks the index instead of sorting the whole table.
    EXPECT_EQ(planOf(file, "SELECT * FROM \"LogFiles_Event\" ORDER BY \"Index\" DESC LIMIT 200"),
              "SCAN LogFiles_Event USING INDEX LogFiles_Event_Index");
    EXPECT_EQ(planOf(file, "SELECT * FROM \"LogFiles_Alarm\" ORDER BY \"Index\" DESC LIMIT 200"),
              "SCAN LogFiles_Alarm USING INDEX LogFiles_Alarm_Index");
  }
}

// A page by key goes on from the rows of the last key beyond its rowid, then from the keys beyond it:
// both are seeks along the index of the key (its collation, or its expression), whatever the order.
TEST(LogIndexesTest, APageByKeyOfEveryOrderIsASeek) {
  TempDir dir;
  ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
  const auto file = dir.path() / kDatabaseFileName;
  for (const LogIndexDef& index : logIndexes()) {
    SCOPED_TRACE(std::string(index.name));
    const std::string key = logSortKey(index.key, index.column), table = "\"" + std::string(index.table) + "\"";
    const std::string ties = planOf(file, "SELECT rowid FROM " + table + " WHERE +rowid <= 9 AND " + key +
                                              " = 'x' AND rowid > 5 ORDER BY rowid DESC LIMIT 200");
    EXPECT_NE(ties.find(std::string(index.name) + " ("), std::string::npos) << ties;
    EXPECT_NE(ties.find("AND rowid>?)"), std::string::npos) << ties;
    EXPECT_EQ(ties.find("TEMP B-TREE"), std::string::npos) << ties;
    const std::string beyond = planOf(file, "SELECT rowid FROM " + table + " WHERE +rowid <= 9 AND " + key + " > 'x' ORDER BY " +
                                                key + " ASC, rowid ASC LIMIT 200");
    EXPECT_NE(beyond.find("SEARCH " + std::string(index.table)), std::string::npos) << beyond;
    EXPECT_NE(beyond.find(std::string(index.name) + " ("), std::string::npos) << beyond;
    EXPECT_EQ(beyond.find("TEMP B-TREE"), std::string::npos) << beyond;
  }
}

TEST(LogIndexesTest, ADatabaseWithoutThemGetsThemAgainAndASecondRunChangesNothing) {
  TempDir dir;
  ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
  const auto file = dir.path() / kDatabaseFileName;
  for (const LogIndexDef& index : logIndexes())
    rawQuery(file, "DROP INDEX \"" + std::string(index.name) + "\"");
  ASSERT_EQ(indexesOf(file), "<null>");
  auto db = KV(Db::open(dir.path()));
  ASSERT_EQ(errorOf(ensureLogIndexes(db)), 0);
  ASSERT_EQ(errorOf(ensureLogIndexes(db)), 0);
  EXPECT_EQ(indexesOf(file), kAllIndexes);
}

}  // namespace
}  // namespace kestrova
