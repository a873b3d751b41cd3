// The indexes of the log tables: in a new database, after a migration from an old one, and made again
// where a database lacks them; the log pages' newest-first read uses them, and a page by key of every
// order the log views sort by is a seek of its key and rowid.
#include "db/log_indexes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/create.h"
#include "db/migrate.h"
#include "db/vocabulary.h"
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
    // A page of the newest rows walks the index instead of sorting the whole table, and so does an
    // HTML page, whose rows of one second (a thousand in a busy check) stand in index order.
    const struct {
      const char* order;
      const char* plan;
    } kNewestFirst[] = {
        {"\"LogFiles_Event\" ORDER BY \"Index\" DESC", "SCAN LogFiles_Event USING INDEX LogFiles_Event_Index"},
        {"\"LogFiles_Alarm\" ORDER BY \"Index\" DESC", "SCAN LogFiles_Alarm USING INDEX LogFiles_Alarm_Index"},
        {"\"LogFiles_Event\" ORDER BY \"DateAndTime\" DESC, \"Index\" DESC",
         "SCAN LogFiles_Event USING INDEX LogFiles_Event_DateAndTime"},
        {"\"LogFiles_Alarm\" ORDER BY \"DateAndTime\" DESC, \"Index\" DESC",
         "SCAN LogFiles_Alarm USING INDEX LogFiles_Alarm_DateAndTime"},
        {"\"LogFiles_ReqAck\" ORDER BY \"DateAndTime\" DESC, \"Indexx\" DESC",
         "SCAN LogFiles_ReqAck USING INDEX LogFiles_ReqAck_DateAndTime"},
    };
    for (const auto& c : kNewestFirst) {
      SCOPED_TRACE(c.order);
      EXPECT_EQ(planOf(file, std::string("SELECT * FROM ") + c.order + " LIMIT 200"), c.plan);
    }
  }
}

// A page by key goes on from the rows of the last key beyond its rowid, then from the keys beyond it:
// both are seeks along the index of the key (its collation, or its expression), whatever the order.
TEST(LogIndexesTest, APageByKeyOfEveryOrderIsASeek) {
  TempDir dir;
  ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
  const auto file = dir.path() / kDatabaseFileName;
  for (const LogIndexDef& index : logIndexes()) {
    if (!index.then.empty()) continue;  // the pages' order (above), not a view's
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

// A database made when the text sorts were COLLATE NOCASE and DateAndTime was indexed alone carries
// indexes of those names on those keys, which the orders no longer use: they are made again on the
// current keys, by KestrovaDb migrate, by the upgrade of a current database (a fix release) and by the
// server's start alike.
TEST(LogIndexesTest, IndexesMadeOnEarlierKeysAreMadeAgainOnTheCurrentOnes) {
  struct Case {
    const char* name;
    // What it made, where it names it.
    std::function<Result<std::optional<std::vector<std::string>>>(const std::filesystem::path&)> remake;
  };
  const Case cases[] = {
      {"KestrovaDb migrate",
       [](const std::filesystem::path& folder) -> Result<std::optional<std::vector<std::string>>> {
         return std::optional(TRY(completeLogIndexes(folder)));
       }},
      {"the upgrade of a current database",
       [](const std::filesystem::path& folder) -> Result<std::optional<std::vector<std::string>>> {
         UpgradeContext upg{folder, std::string(kSchemaVersion), {}};
         TRY(UpgradeDatabase(upg));
         return std::optional<std::vector<std::string>>();
       }},
      {"the server's start",
       [](const std::filesystem::path& folder) -> Result<std::optional<std::vector<std::string>>> {
         auto db = TRY(Db::open(folder));
         TRY(ensureLogIndexes(db));
         return std::optional<std::vector<std::string>>();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
    const auto file = dir.path() / kDatabaseFileName;
    std::vector<std::string> earlier;
    for (const LogIndexDef& index : logIndexes()) {
      if (index.key != LogSortKey::NoCase && index.then.empty()) continue;
      earlier.emplace_back(index.name);
      rawQuery(file, "DROP INDEX \"" + std::string(index.name) + "\"");
      rawQuery(file, "CREATE INDEX \"" + std::string(index.name) + "\" ON \"" + std::string(index.table) + "\" (\"" +
                         std::string(index.column) + "\"" + (index.key == LogSortKey::NoCase ? " COLLATE NOCASE" : "") +
                         ")");
    }
    ASSERT_EQ(earlier.size(), 10u);
    const auto made = KV(c.remake(dir.path()));
    if (made) {
      EXPECT_EQ(*made, earlier);
    }
    for (const LogIndexDef& index : logIndexes())
      EXPECT_EQ(rawQuery(file, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = '" +
                                   std::string(index.name) + "'"),
                sqlStoredLogIndex(index));
    EXPECT_EQ(indexesOf(file), kAllIndexes);
    EXPECT_EQ(planOf(file, "SELECT rowid FROM \"LogFiles_Alarm\" ORDER BY lower(\"Message\") ASC, rowid ASC LIMIT 200"),
              "SCAN LogFiles_Alarm USING INDEX LogFiles_Alarm_Message_NoCase");
    EXPECT_TRUE(KV(completeLogIndexes(dir.path())).empty()) << "a second run finds nothing to make";
  }
}

}  // namespace
}  // namespace kestrova
