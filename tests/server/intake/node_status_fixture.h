// A server with status collections in its database, a loop whose waits pass in simulated time while
// real programs get real time to run, a real process runner, and helpers for the node-list sources:
// fake export programs (shell scripts) and a node database reached through the SQLite ODBC driver.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/manual_clock.h"
#include "intake_fixture.h"  // makeEvent
#include "platform/loop.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "server/intake/drop_file.h"
#include "server/intake/node_status.h"

namespace kestrova {

// One row of Event_Status_SNMPc; the defaults let every node of status 1 to 7 pass.
struct Collection {
  std::string name = "collection";
  bool enabled = true;
  std::string groupSearch = "=", groupName = "*";
  std::string labelSearch = "=", labelName = "*";
  std::string subnetSearch = "=", subnetName = "*";
  std::string iconSearch = "=", iconName = "*";
  std::string severitySearch = "<=", severityLevel = "7 - Clear";
  bool caseSensitive = false;
  std::int64_t duty = std::int64_t{1} << 10;  // every weekday at 10 o'clock
  std::string sendAsSeverity = "2 - Major", sendAsSource = "NMS";
};

// Runs statements on an SQLite file (made when missing); fails the test on an error.
inline void sqliteExec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << " in " << sql;
}

class NodeStatusTest : public ServerTest {
 protected:
  void SetUp() override {
    clock.setLocal(2024, 3, 15, 10, 30, 5);  // a Friday
    auto made = createDatabase(dir.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
    s.settings.DateFormat = "YYYY-MM-DD";
    s.settings.DebugMode = "No Debug";
    s.nodeStatus.processes = &runner;
  }

  Db openDb() {
    auto db = Db::open(dir.path());
    EXPECT_TRUE(db.ok()) << db.error().description;
    return db.ok() ? db.take() : Db{};
  }
  void addCollection(const Collection& c) {
    Db db = openDb();
    auto rs = Recordset::open(db, "Event_Status_SNMPc", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok()) << rs.error().description;
    ASSERT_TRUE(rs->addNew().ok());
    const std::pair<const char*, const std::string*> texts[] = {
        {"Name", &c.name},           {"GroupSearch", &c.groupSearch},       {"GroupName", &c.groupName},
        {"LabelSearch", &c.labelSearch}, {"LabelName", &c.labelName},       {"SubnetSearch", &c.subnetSearch},
        {"SubnetName", &c.subnetName}, {"IconSearch", &c.iconSearch},       {"IconName", &c.iconName},
        {"SeveritySearch", &c.severitySearch}, {"SeverityLevel", &c.severityLevel},
        {"SendAsSeverity", &c.sendAsSeverity}, {"SendAsSource", &c.sendAsSource}};
    for (const auto& [column, value] : texts) ASSERT_TRUE(rs->setText(column, *value).ok()) << column;
    ASSERT_TRUE(rs->setBoolean("Enabled", c.enabled).ok());
    ASSERT_TRUE(rs->setBoolean("CaseSensitive", c.caseSensitive).ok());
    for (const char* day : {"DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu", "DutyTimeFri", "DutyTimeSat",
                            "DutyTimeSun"})
      ASSERT_TRUE(rs->setInteger(day, c.duty).ok());
    const auto saved = rs->update();
    ASSERT_TRUE(saved.ok()) << saved.error().description;
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

  // The drop file's lines, each split into its fields.
  std::vector<Fields> dropLines() const {
    std::vector<Fields> out;
    for (const auto& line : splitLines(dir.read("Event.log"))) out.push_back(splitFields(line));
    return out;
  }
  // The fields after the time stamp of each drop-file line.
  std::vector<Fields> reports() const {
    std::vector<Fields> out;
    for (auto fields : dropLines()) {
      if (!fields.empty()) fields.erase(fields.begin());
      out.push_back(std::move(fields));
    }
    return out;
  }

  // An executable shell script in the program folder's bin/.
  std::string script(const std::string& name, const std::string& body) const {
    std::filesystem::create_directories(dir.path() / "bin");
    const auto path = dir.path() / "bin" / name;
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // The SQLite ODBC driver on a node database in the program folder, with a password the driver ignores.
  std::string connectionString(const std::string& database = "nodes.db") const {
    return std::string("DRIVER=") + KESTROVA_SQLITE_ODBC_DRIVER + ";Database=" + (dir.path() / database).string() +
           ";PWD=s3cret-pw";
  }
  // A node database shaped as the manager's: groups, and nodes with their object type.
  void makeNodeDatabase(const std::string& rows, const std::string& database = "nodes.db") {
    sqliteExec(dir.path() / database,
               "CREATE TABLE ATR_NodeGroups (nodegroup_id INTEGER, groupname TEXT);"
               "CREATE TABLE ATR_Nodes (node_name TEXT, PollInterval INTEGER, status INTEGER, icon TEXT, parent TEXT,"
               " node_id INTEGER, nodegroup_id INTEGER, objtype TEXT);" +
                   rows);
  }

  SystemClock realTime;
  RealProcessRunner runner{realTime, std::chrono::milliseconds(200)};
  // Each pass of a wait moves the server's monotonic clock by the time asked for and lets 1 ms of real
  // time go by, so a 401 s limit costs seconds, not minutes, and real programs still get to run; the
  // wall clock stays where the test set it, so rows carry the moment of the check that wrote them.
  Loop loop{clock, simulatedTimeWallStill(clock, 1, std::chrono::milliseconds(1))};
  Server s{clock, log, dir.path(), loop};
};

}  // namespace kestrova
