#include "server/app/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LifecycleTest : public ServerTest {
 protected:
  LifecycleTest() {
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    s.steps.ServiceOpen = [this](Server& sv, const InputDescription& input) {
      const std::string_view name = input.name;
      calls.push_back("open " + std::string(name));
      buffersAtOpen.push_back(sv.traps.InTrapNext == 1 && sv.sysLog.InSysLogNext == 1);
      if (name == "smtpServer") LogProcError(sv, 10048, "Address already in use", "ServiceOpen");
    };
    s.steps.ServiceClose = [this](Server& sv, const InputDescription& input) {
      calls.push_back("close " + std::string(input.name));
      timerOnAtClose.push_back(sv.cycle.timer1 != 0);
    };
    s.steps.ReadDb_Trap = [this](Server&) { calls.push_back("ReadDb_Trap"); };
    s.steps.SuppGroupCheck_Hq = [this](Server&) { calls.push_back("check"); };
  }

  Loop loop{clock, simulatedTime(clock, 0)};
  Server s{clock, log, dir.path(), loop};
  std::vector<std::string> calls;
  std::vector<bool> buffersAtOpen;   // both buffers ready when each input was opened
  std::vector<bool> timerOnAtClose;  // timer1 on when each input was closed
};

TEST_F(LifecycleTest, StartSequenceSetsEveryStartValueAndClearsThePreviousRun) {
  makeDatabase(dir);
  sql(dir, "UPDATE \"Settings_General\" SET \"UseDateFormat\"='DD/MM/YYYY', \"DebugMode\"='Filter Process', "
           "\"BufferAllMessOffDuty\"=-1, \"NotifyDutyListOnOff\"=-1");
  sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=7");
  sql(dir, "INSERT INTO \"Receiver_Test\" (\"Name\", \"Type\", \"Address\") VALUES ('r', 'PhoneMO', '1')");
  sql(dir, "INSERT INTO \"SuppGrp_SendMess\" (\"Name\", \"Message\") VALUES ('g', 'm')");
  dir.write("Kestrova.ini", "PRIMARYSYSTEM=0\r\n");
  fs::create_directories(dir.path() / "Debug");
  dir.write("Debug/Event_List.txt", "old");
  for (const char* f : {"Event.log", "EVENT.LOG", "SmtpMess.log", "SnmpMess.log", "SmsCmd.log", "Hold_Queue.log",
                        "ReqAck.log", "Other.log", "Event.log.taken", "SnmpMess.log.taken", "SmtpMess.log.taken"})
    dir.write(f, "x\r\n");
  s.steps.TrapReceiverOpen = [](const Server&) { return true; };
  s.agent.PollMeTimeOut = 600;  // as the opening of the agent would set it

  ASSERT_TRUE(StartSequence(s));

  const std::vector<std::string> opened{"open snmpAgent", "open snmpManager", "open commPort", "open sysLog1",
                                        "open sysLog2",   "open smtpServer",  "open smsServer", "open backupServer",
                                        "ReadDb_Trap"};
  EXPECT_EQ(calls, opened);
  const auto& c = s.cycle;
  EXPECT_EQ(c.ConnectionString, (dir.path() / "Kestrova.mdb").string());
  EXPECT_EQ(s.settings.DateFormat, "DD/MM/YYYY");
  EXPECT_EQ(s.settings.DebugMode, "Filter Process");
  EXPECT_EQ(c.ProgramVersion, "9.02");
  EXPECT_TRUE(s.settings.BufferAllMessOffDuty);
  EXPECT_TRUE(s.settings.NotifyDutyListOnOff);
  EXPECT_FALSE(s.ini.PrimarySystem) << "the settings file was read";
  EXPECT_EQ(c.StartTime, clock.now());
  EXPECT_EQ(s.listeners.LogFileState, 1);
  EXPECT_EQ(c.LastAlarmID, 900);
  EXPECT_EQ(s.settings.CheckInterval, 7);
  EXPECT_EQ(s.traps.InTrapNext, 1);
  EXPECT_EQ(s.sysLog.InSysLogNext, 1);
  // The openings' waits run the loop: what arrives then finds its buffer ready, and a queue line it
  // writes is not set aside as a leftover of the previous run.
  EXPECT_EQ(buffersAtOpen, std::vector<bool>(8, true));
  EXPECT_EQ(c.RunState, kRunStateRunning);
  EXPECT_EQ(c.Countdown, 7);
  EXPECT_EQ(c.ActivityCode, Activity::Countdown);
  EXPECT_EQ(c.ActivityText, "Countdown for next check ...");
  EXPECT_EQ(c.DbUpdated, kDbReloaded);
  EXPECT_EQ(c.LastHour, 9);
  EXPECT_EQ(c.LastMinute, "09:41");
  EXPECT_EQ(c.PollCountdown, 600);
  EXPECT_EQ(s.errors.InternalErrorCount, 0) << "reset after the inputs were opened";
  EXPECT_EQ(s.errors.LastInternalError, "No internal execution error.");
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[1].id, EventId::ProcError) << "the failed input stays in the event log";
  EXPECT_EQ(log.entries[0], (RecordedEvent{EventType::Warning, EventId::Notice,
                                           "Start: 10 waiting lines were not delivered and are kept in "
                                           "Backup/discarded-20261214-094107 (EVENT.LOG 1, Event.log 1, "
                                           "Event.log.taken 1, SmtpMess.log 1, SmtpMess.log.taken 1, SnmpMess.log 1, "
                                           "SnmpMess.log.taken 1, SmsCmd.log 1, Hold_Queue.log 1, ReqAck.log 1)."}));
  EXPECT_EQ(log.entries[2], (RecordedEvent{EventType::Information, EventId::ServiceStarted, ""}));

  EXPECT_FALSE(fs::exists(dir.path() / "Debug" / "Event_List.txt"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".log" || e.path().extension() == ".taken") left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"Other.log"})) << "lines of unfinished takes are unread requests too";
  EXPECT_EQ(dir.read("Backup/discarded-20261214-094107/SmtpMess.log"), "x\r\n") << "set aside, not deleted";
  EXPECT_EQ(rows(dir, "Receiver_Test"), 0);
  EXPECT_EQ(rows(dir, "SuppGrp_SendMess"), 0);

  // timer1 is on: ticks at 5 and 10 s, the countdown from 7 runs the check at the second.
  calls.clear();
  const MonoTime begin = clock.monotonic();
  // The loop's waits move the clock; the bound of real time only stops a broken test.
  waitUntil([&] { return clock.monotonic() - begin >= 10s; }, 10s, [&] { loop.runOnce(1000); });
  EXPECT_EQ(calls, (std::vector<std::string>{"check"}));

  // A second start report changes nothing.
  s.cycle.Countdown = 3;
  EXPECT_TRUE(StartSequence(s));
  EXPECT_EQ(s.cycle.Countdown, 3);
  EXPECT_EQ(log.withId(EventId::ServiceStarted).size(), 1u);
}

TEST_F(LifecycleTest, StartMakesTheLogIndexesADatabaseLacks) {
  makeDatabase(dir);
  sql(dir, "DROP INDEX \"LogFiles_Event_Index\"");
  sql(dir, "DROP INDEX \"LogFiles_ReqAck_DateAndTime\"");
  ASSERT_TRUE(StartSequence(s));
  EXPECT_EQ(column0(dir.path() / "Kestrova.mdb",
                    "SELECT name FROM sqlite_master WHERE name IN ('LogFiles_Event_Index', 'LogFiles_ReqAck_DateAndTime')")
                .size(),
            2u);
}

TEST_F(LifecycleTest, StartOnAnotherStoredVersionSaysWhichAndHowToUpgradeIt) {
  struct Case {
    const char* version;
    std::string advice;
  };
  const Case kCases[] = {
      {"8.20", "this program needs 9.02: upgrade it with KestrovaUpg, or stop the server and run KestrovaDb migrate " +
                   dir.path().string() + "."},
      {"9.05", "this program (9.02) can neither use nor upgrade it. KestrovaUpg and KestrovaDb migrate upgrade the "
               "stored versions 5.00 to 5.20, 6.00 to 6.02, 7.00 to 7.22, 8.00 to 8.28 and 9.00 to 9.01."},
  };
  makeDatabase(dir);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    sql(dir, std::string("UPDATE \"Settings_General\" SET \"Version\" = '") + c.version + "'");
    Server fresh{clock, log, dir.path(), loop};
    fresh.steps = s.steps;
    log.entries.clear();
    EXPECT_FALSE(StartSequence(fresh));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, "[3197] The database " + (dir.path() / "Kestrova.mdb").string() +
                                       " has the stored version " + c.version + "; " + c.advice +
                                       " (Module: dartSvc_State)");
    EXPECT_EQ(fresh.cycle.timer1, 0u);
    EXPECT_TRUE(calls.empty()) << "no input is opened";
  }
}

TEST_F(LifecycleTest, StartWithoutADatabaseFailsOnceAndLeavesTheTimerOff) {
  EXPECT_FALSE(StartSequence(s));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].text.ends_with(" (Module: dartSvc_State)")) << log.entries[0].text;
  EXPECT_EQ(log.entries[0].text.rfind("[3024] ", 0), 0u) << log.entries[0].text;
  EXPECT_EQ(s.cycle.timer1, 0u);
  EXPECT_TRUE(calls.empty()) << "no input is opened";
  EXPECT_TRUE(StartSequence(s)) << "the sequence runs at most once per process";
  EXPECT_EQ(log.entries.size(), 1u);
}

TEST_F(LifecycleTest, StopSequenceClosesTheAgentLastThenWritesItsEntry) {
  makeDatabase(dir);
  ASSERT_TRUE(StartSequence(s));
  EXPECT_TRUE(s.database.connection->isOpen()) << "the start sequence leaves the connection open for the checks";
  calls.clear();
  const MonoTime begin = clock.monotonic();
  StopSequence(s);
  EXPECT_FALSE(s.database.connection->isOpen());
  EXPECT_EQ(calls, (std::vector<std::string>{"close backupServer", "close smsServer", "close smtpServer",
                                             "close sysLog1", "close sysLog2", "close commPort",
                                             "close snmpManager", "close snmpAgent"}));
  EXPECT_EQ(clock.monotonic() - begin, 1600ms) << "200 ms after each of the seven, and once more";
  EXPECT_EQ(s.cycle.timer1, 0u);
  EXPECT_EQ(timerOnAtClose, std::vector<bool>(8, false)) << "no tick runs a check inside the closing waits";
  EXPECT_EQ(log.entries.back(), (RecordedEvent{EventType::Information, EventId::ServiceStopped, ""}));
}

TEST_F(LifecycleTest, StopBeforeAnyStartStillEndsWithItsEntry) {
  StopSequence(s);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, EventId::ServiceStopped);
}

}  // namespace
}  // namespace kestrova
