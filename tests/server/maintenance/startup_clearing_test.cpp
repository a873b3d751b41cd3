/*
 * Checks the clearing of old trace files and of two tables of pending messages. Each test arranges
 * a temporary directory, calls the procedures on a server working in it, then compares what is
 * left on disk, in the tables and in the event log. A database exists only where a test calls
 * makeDatabase, and the failure test relies on its absence.
 */
#include "server/maintenance/startup_clearing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/recording_event_log.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class StartupClearingTest : public ServerTest {
 protected:
  // GoogleTest builds a new fixture for each test, so the error count checked below starts afresh.
  Server s{clock, log, dir.path()};
};

TEST_F(StartupClearingTest, ClearDebugDirDeletesTheTwentyTraceFilesOnly) {
  fs::create_directories(dir.path() / "Debug" / "Task.txt");  // a folder of that name is no trace file
  for (const auto name : debugDirFiles()) dir.write("Debug/" + std::string(name), "old\r\n");
  dir.write("Debug/SMTP_LogFile.txt", "old\r\n");  // the mail trace's own spelling of Smtp_LogFile.txt
  dir.write("Debug/Event_SmtpMail.txt.1", "rolled over\r\n");
  dir.write("Debug/Notes.txt", "keep\r\n");
  dir.write("Event_List.txt", "keep\r\n");  // not in the Debug folder

  ClearDebugDir(s);

  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "Debug"))
    left.push_back(fs::relative(e.path(), dir.path() / "Debug").string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Notes.txt", "Task.txt"}));
  EXPECT_TRUE(fs::exists(dir.path() / "Event_List.txt"));
  // The loop above writes only names in the list, so a name lost from it would go unnoticed
  // without this count.
  EXPECT_EQ(debugDirFiles().size(), 20u);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StartupClearingTest, ClearDebugDirWithoutTheFolderDoesNothing) {
  ClearDebugDir(s);
  EXPECT_FALSE(fs::exists(dir.path() / "Debug"));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StartupClearingTest, TablesOfPendingMessagesAreEmptied) {
  makeDatabase(dir);
  for (int i = 0; i < 3; ++i)
    sql(dir, "INSERT INTO \"Receiver_Test\" (\"Name\", \"Type\", \"Address\") VALUES ('r', 'PhoneMO', '123')");
  sql(dir, "INSERT INTO \"SuppGrp_SendMess\" (\"Name\", \"Message\") VALUES ('g', 'm')");
  ClearTestMessageDb(s);
  EXPECT_EQ(rows(dir, "Receiver_Test"), 0);
  // The group message outlives the first call: each procedure empties its own table only.
  EXPECT_EQ(rows(dir, "SuppGrp_SendMess"), 1);
  ClearInfoMessageDb(s);
  EXPECT_EQ(rows(dir, "SuppGrp_SendMess"), 0);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StartupClearingTest, MissingDatabaseIsReportedUnderEachProceduresName) {
  ClearTestMessageDb(s);
  ClearInfoMessageDb(s);
  const auto errors = log.withId(EventId::ProcError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].text.ends_with(" (Module: ClearTestMessageDb)")) << errors[0].text;
  EXPECT_TRUE(errors[1].text.ends_with(" (Module: ClearInfoMessageDb)")) << errors[1].text;
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
}

}  // namespace
}  // namespace kestrova
