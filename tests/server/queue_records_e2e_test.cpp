// How far the queue files are made, against the running KestrovaSrv: a kill while SMS commands run
// leaves only the lines not begun for the next start to set aside (each line is recorded as made before
// it runs), so that feeding the set-aside file back in runs none twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// 20 SMS command lines: free texts but the 8th, a command whose program is waited for a minute (its
// reply); the server is killed during that wait, after the 8th line ran and before the 9th begins.
TEST(QueueRecordsEndToEnd, AKillDuringSmsCommandsLeavesOnlyTheLinesNotBegunToBeSetAside) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work1, work2;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Event_SMS\" SET \"SIL\" = 0, \"WaitForReply\" = -1, \"WaitForReplyTime\" = 60, "
            "\"ExecProg1\" = 'rec.sh'");
  // The reply goes back through the first mobile receiver.
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Ops', -1, '4670123', 'gsm', 0, " + dutyAllWeekSql() + ")");
  home.write("Kestrova.ini", "READSMSCMD=1\r\n");
  fs::create_directories(home.path() / "ExecProg");
  {
    std::ofstream(home.path() / "ExecProg/rec.sh", std::ios::binary)
        << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls.txt\"\n";
  }
  ::chmod((home.path() / "ExecProg/rec.sh").c_str(), 0755);
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i)
    lines.push_back(i == 8 ? "4670123\t1 eight" : "4670123\tnote " + std::to_string(i));
  std::string notBegun;
  for (std::size_t i = 8; i < lines.size(); ++i) notBegun += lines[i] + "\r\n";
  {
    SrvProcess server(runner, home, work1);
    ASSERT_TRUE(server.started()) << server.events() << work1.read("err");
    {
      std::ofstream out(home.path() / "sms-fill.tmp", std::ios::binary);
      for (const std::string& l : lines) out << l << "\r\n";
    }
    fs::permissions(home.path() / "sms-fill.tmp", fs::perms(0660));
    fs::rename(home.path() / "sms-fill.tmp", home.path() / "SmsCmd.log");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(home.path() / "ExecProg/calls.txt"); }, 3 * kWaitLimit))
        << server.events();
    server.kill9();
  }
  EXPECT_EQ(home.read("ExecProg/calls.txt"), "[4670123][eight]");

  SrvProcess server(runner, home, work2);
  ASSERT_TRUE(server.started()) << server.events() << work2.read("err");
  const std::string events = server.events();
  const auto said = events.find("Start: ");
  ASSERT_NE(said, std::string::npos) << events;
  const std::string start = events.substr(said, events.find('\n', said) - said);
  EXPECT_TRUE(start.find(" waiting lines were not delivered and are kept in Backup/") != std::string::npos &&
              start.find("SmsCmd.log") != std::string::npos && start.ends_with(" 12).")) << start;
  std::string setAside;
  for (const auto& folder : fs::directory_iterator(home.path() / "Backup"))
    for (const auto& e : fs::directory_iterator(folder.path()))
      if (e.path().filename().string().starts_with("SmsCmd.log")) setAside += TempDir::readFile(e.path().string());
  EXPECT_EQ(setAside, notBegun) << "the lines from the 9th on, none that ran";
  EXPECT_TRUE(server.stop()) << server.events();
}

}  // namespace
}  // namespace kestrova
