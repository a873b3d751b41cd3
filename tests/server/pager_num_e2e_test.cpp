// The running server calls numeric pagers through a scripted modem: KestrovaSrv with COM3 on the
// pseudo-terminal of kestrova-ptysim (COM3LINES=none, as a pseudo-terminal has no modem lines), and a
// VexaLog event for a support group with two "PagerNum" receivers, one of whose numbers carries a
// command line. The modem gets the init string, the dial string and, after the receiver's delay, the
// hang-up; the alarm log holds both results; nothing of the bad number reaches the modem.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "support/srv_process.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

void addPager(const TempDir& home, const std::string& name, const std::string& numberSql) {
  sql(home, "INSERT INTO \"Recv_Pager_Num\" (\"Name\", \"Enabled\", \"PagerNumber\", \"SendCode\", \"DelayTime\", "
            "\"BufferMessages\", \"MoCalling\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
            "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('" +
                name + "', -1, " + numberSql + ", ',,1234', '02', 0, 0, " + dutyAllWeekSql() + ")");
}

// When each command reached the modem: the timeline's lines "<ms> <escaped bytes>" split at \r.
std::vector<std::pair<long, std::string>> commandsOf(const std::string& timeline) {
  std::vector<std::pair<long, std::string>> out;
  std::istringstream in(timeline);
  std::string line;
  std::string pending;
  while (std::getline(in, line)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const long ms = std::stol(line.substr(0, blank));
    pending += line.substr(blank + 1);
    for (std::size_t cr = pending.find("\\r"); cr != std::string::npos; cr = pending.find("\\r")) {
      out.emplace_back(ms, pending.substr(0, cr));
      pending.erase(0, cr + 2);
    }
  }
  return out;
}

TEST(PagerNumEndToEnd, ScriptedModemCallsOnePagerAndNeverSeesTheOtherNumber) {
  TempDir home, work;
  SystemClock clock;
  RealProcessRunner runner{clock};

  const PtySimProcess modem = startScriptedPtySim(
      runner, work, "modem", "pager-call.txt",
      {"--received", work.file("received.bin"), "--timeline", work.file("timeline.txt")});
  const std::string& pty = modem.pty;
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty << TempDir::readFile(work.file("modem.err"));

  makeDatabase(home);
  home.write("Kestrova.ini", "COM3=" + pty + "\r\nCOM3LINES=none\r\n");
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Modem Communication'");
  sql(home, "UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"ModemInitString\" = 'ATZ', \"Retries\" = 0, "
            "\"ModemCommDelays\" = 'Short'");
  addPager(home, "Pager Night", "'5550001'");
  addPager(home, "Pager Rogue", "'555' || char(13) || 'ATD0900'");
  addSupportGroup(home, "Network", {{"Pager Rogue", "PagerNum"}, {"Pager Night", "PagerNum"}});

  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events();
  EXPECT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  const bool logged = server.waitForRows("LogFiles_Alarm", 2, 20s);  // a check runs every 5 s, the call holds 2 s
  const bool ended = server.stop();
  runner.kill(*modem.pid);  // SIGTERM: the peer writes what it received
  const std::string trace = home.read("Debug/Modem_Communication.txt");
  ASSERT_TRUE(logged) << server.events() << trace;
  ASSERT_TRUE(ended);

  EXPECT_EQ(TempDir::readFile(work.file("received.bin")), "ATZ\rATDT5550001,,1234\rATH\r");
  const auto commands = commandsOf(TempDir::readFile(work.file("timeline.txt")));
  ASSERT_EQ(commands.size(), 3u) << TempDir::readFile(work.file("timeline.txt"));
  EXPECT_EQ(commands[1].second, "ATDT5550001,,1234");
  EXPECT_EQ(commands[2].second, "ATH");
  const long held = commands[2].first - commands[1].first;
  EXPECT_GE(held, 2000) << "the receiver's DelayTime of 2 seconds";
  EXPECT_LT(held, 4000);

  auto db = Db::open(home.path());
  ASSERT_TRUE(db.ok());
  auto rs = Recordset::open(*db, "LogFiles_Alarm");
  ASSERT_TRUE(rs.ok());
  std::map<std::string, std::pair<std::int64_t, std::string>> results;
  for (; !rs->eof(); rs->moveNext()) {
    EXPECT_EQ(*rs->text("SendType"), "PagerNum");
    results[*rs->text("Receiver")] = {*rs->integer("SendStatusInt"), *rs->text("SendStatus")};
  }
  EXPECT_EQ(results["Pager Night"], (std::pair<std::int64_t, std::string>{1, "PAGER NUM: 1234 sent to pager."}));
  EXPECT_EQ(results["Pager Rogue"], (std::pair<std::int64_t, std::string>{3, "PAGER NUM: Invalid number."}));
  EXPECT_NE(trace.find("    Sending:  ATDT5550001,,1234<CR> --> OK.\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Number:           555<CR>ATD0900\r\n"), std::string::npos) << "shown, never sent";
  EXPECT_EQ(TempDir::readFile(work.file("received.bin")).find("0900"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
