// The running server calls numeric pagers through a scripted modem: KestrovaSrv with COM3 on the
// pseudo-terminal of kestrova-ptysim (COM3LINES=none, as a pseudo-terminal has no modem lines), and a
// VexaLog event for a support group with two "PagerNum" receivers, one of whose numbers carries a
// command line. The modem gets the init string, the dial string and, after the receiver's delay, the
// hang-up; the alarm log holds both results; nothing of the bad number reaches the modem.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/modem_run.h"

namespace kestrova {
namespace {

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
  ModemRun run;
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "modem", "pager-call.txt", {"--timeline", run.work.file("timeline.txt")}));
  ASSERT_NO_FATAL_FAILURE(
      run.makeFolder("\"ModemInitString\" = 'ATZ', \"Retries\" = 0, \"ModemCommDelays\" = 'Short'", ModemTrace::On));
  const TempDir& home = run.home;
  addPager(home, "Pager Night", "'5550001'");
  addPager(home, "Pager Rogue", "'555' || char(13) || 'ATD0900'");
  addSupportGroup(home, "Network", {{"Pager Rogue", "PagerNum"}, {"Pager Night", "PagerNum"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(2));
  const std::string trace = run.trace();

  EXPECT_EQ(run.received("modem"), "ATZ\rATDT5550001,,1234\rATH\r");
  const std::string timeline = TempDir::readFile(run.work.file("timeline.txt"));
  const auto commands = commandsOf(timeline);
  ASSERT_EQ(commands.size(), 3u) << timeline;
  EXPECT_EQ(commands[1].second, "ATDT5550001,,1234");
  EXPECT_EQ(commands[2].second, "ATH");
  EXPECT_GE(commands[2].first - commands[1].first, 2000) << "the receiver's DelayTime of 2 seconds";
  // Hung up at the end of that delay, by nothing else: the call's delay as read is 2 s, and the hang-up
  // is the next thing the call writes after the dial string, with no reply or time-out between.
  const std::size_t night = trace.find("Receiver:         Pager Night\r\n");
  ASSERT_NE(night, std::string::npos) << trace;
  EXPECT_NE(trace.find("\r\nDelay:            2\r\n", night), std::string::npos) << trace;
  const std::string dialled = "    Sending:  ATDT5550001,,1234<CR> --> OK.\r\n";
  const std::size_t dial = trace.find(dialled, night);
  ASSERT_NE(dial, std::string::npos) << trace;
  const std::size_t next = dial + dialled.size();
  const std::string line = trace.substr(next, trace.find("\r\n", next) + 2 - next);  // after its time stamp
  EXPECT_TRUE(line.ends_with("    Sending:  ATH<CR>\r\n")) << trace.substr(next);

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
  EXPECT_EQ(run.received("modem").find("0900"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
