#include "server/app/lifecycle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/socket.h"
#include "server/app/agent.h"
#include "server/app/check_cycle.h"
#include "server/app/inputs.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a start at 09:41:07 says of the line a kill cut short at the end of the copy it keeps.
std::string cutLineSaid(const std::string& copy) {
  return "[75] " + copy + " ends in a line without its end, which an append cut short (a kill, a failed write) and "
         "no sender was told is taken: it is moved unread to Backup/discarded-20261214-094107 (Module: dartSvc_State)";
}

class LifecycleTest : public ServerTest {
 protected:
  LifecycleTest() { clock.setLocal(2026, 12, 14, 9, 41, 7); }

  // A database whose agent opens on 127.0.0.1 and a free port; the other inputs as a new database has
  // them (switched off).
  void makeServerDatabase() {
    makeDatabase(dir);
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  }
  // The names of the inputs opened so far, in the order of their first opening.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const InputDescription* input : s.listeners.opened) out.emplace_back(input->name);
    return out;
  }

  std::function<void()> eachSlice;  // runs at each slice of the loop's waits
  Loop loop{clock, simulatedTime(clock, 0, std::chrono::hours(1), &eachSlice)};
  Server s{clock, log, dir.path(), loop};
};

TEST_F(LifecycleTest, StartSequenceSetsEveryStartValueAndClearsThePreviousRun) {
  makeServerDatabase();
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
  // A copy a run of the server took: kept for the checks.
  dir.write("Event.log.taken-4-0", "2026-12-14 09:40:00\t3 - Minor\tedge-1\ttaken by a run\r\n");
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"PollMeTimeOut\"=600");
  // The trap receiver opens, so its definitions are loaded after the openings.
  sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  sql(dir, "INSERT INTO \"Event_SNMP_MibTrap\" (\"TrapOid\", \"TrapName\", \"LogEvent\", \"Priority\", \"NodeName\", "
           "\"Message\") VALUES ('.1.3.6.1.6.3.1.1.5.3', 'linkDown', -1, '2 - Major', '$R', 'down')");
  // The SMTP listener fails: its port is held.
  auto holder = TcpListener::listen({"127.0.0.1", 0});
  ASSERT_TRUE(holder.ok());
  sql(dir, "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', \"TcpPort\"=" +
               std::to_string(holder->localEndpoint()->port));
  std::vector<bool> buffersReady;  // both buffers ready at each pass of the openings' waits
  eachSlice = [&] {
    if (!s.listeners.opened.empty()) buffersReady.push_back(s.traps.InTrapNext == 1 && s.sysLog.InSysLogNext == 1);
  };

  const WallTime started = clock.now();
  ASSERT_TRUE(StartSequence(s));
  eachSlice = nullptr;

  EXPECT_EQ(opened(), (std::vector<std::string>{"snmpAgent", "snmpManager", "commPort", "sysLog1", "sysLog2",
                                                "smtpServer", "smsServer", "backupServer"}));
  EXPECT_EQ(s.traps.definition(1).SnmpTrapName, "linkDown") << "the trap definitions are loaded";
  const auto& c = s.cycle;
  EXPECT_EQ(c.ConnectionString, (dir.path() / "Kestrova.mdb").string());
  EXPECT_EQ(s.settings.DateFormat, "DD/MM/YYYY");
  EXPECT_EQ(s.settings.DebugMode, "Filter Process");
  EXPECT_EQ(c.ProgramVersion, "9.02");
  EXPECT_TRUE(s.settings.BufferAllMessOffDuty);
  EXPECT_TRUE(s.settings.NotifyDutyListOnOff);
  EXPECT_FALSE(s.ini.PrimarySystem) << "the settings file was read";
  EXPECT_EQ(c.StartTime, started) << "taken before the inputs are opened";
  EXPECT_EQ(s.listeners.LogFileState, 1);
  EXPECT_EQ(c.LastAlarmID, 900);
  EXPECT_EQ(s.settings.CheckInterval, 7);
  EXPECT_EQ(s.traps.InTrapNext, 1);
  EXPECT_EQ(s.sysLog.InSysLogNext, 1);
  // The openings' waits run the loop: what arrives then finds its buffer ready, and a queue line it
  // writes is not set aside as a leftover of the previous run.
  ASSERT_FALSE(buffersReady.empty());
  EXPECT_EQ(buffersReady, std::vector<bool>(buffersReady.size(), true));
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
                                           "Backup/discarded-20261214-094107 (Event.log 1, EVENT.LOG 1, "
                                           "Event.log.taken 1, SmtpMess.log 1, SmtpMess.log.taken 1, SnmpMess.log 1, "
                                           "SnmpMess.log.taken 1, SmsCmd.log 1, Hold_Queue.log 1, ReqAck.log 1)."}));
  EXPECT_EQ(log.entries[2], (RecordedEvent{EventType::Information, EventId::ServiceStarted, ""}));

  EXPECT_FALSE(fs::exists(dir.path() / "Debug" / "Event_List.txt"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".log" || e.path().extension() == ".taken") left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"Other.log"})) << "copies of another form are set aside too";
  EXPECT_TRUE(fs::exists(dir.path() / "Event.log.taken-4-0")) << "a copy a run took is kept for the checks";
  EXPECT_EQ(dir.read("Backup/discarded-20261214-094107/SmtpMess.log"), "x\r\n") << "set aside, not deleted";
  EXPECT_EQ(rows(dir, "Receiver_Test"), 0);
  EXPECT_EQ(rows(dir, "SuppGrp_SendMess"), 0);

  // timer1 is on: ticks at 5 and 10 s, the countdown from 7 runs the check at the second.
  const MonoTime begin = clock.monotonic();
  // The loop's waits move the clock; the bound of real time only stops a broken test.
  waitUntil([&] { return clock.monotonic() - begin >= 10s; }, kWaitLimit, [&] { loop.runOnce(1000); });
  EXPECT_EQ(s.cycle.CheckNumber, 1u);

  // A second start report changes nothing.
  s.cycle.Countdown = 3;
  EXPECT_TRUE(StartSequence(s));
  EXPECT_EQ(s.cycle.Countdown, 3);
  EXPECT_EQ(log.withId(EventId::ServiceStarted).size(), 1u);
}

TEST_F(LifecycleTest, StartMakesTheLogIndexesADatabaseLacks) {
  makeServerDatabase();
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
    log.entries.clear();
    EXPECT_FALSE(StartSequence(fresh));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, "[3197] The database " + (dir.path() / "Kestrova.mdb").string() +
                                       " has the stored version " + c.version + "; " + c.advice +
                                       " (Module: dartSvc_State)");
    EXPECT_FALSE(timer1On(fresh));
    EXPECT_TRUE(fresh.listeners.opened.empty()) << "no input is opened";
  }
}

// A stop (or a crash) during a copy of the database left its temporary file, a whole database: the
// start removes it and says what it removed; the copies themselves stay.
TEST_F(LifecycleTest, StartRemovesWhatUnfinishedCopiesLeftAndSaysSo) {
  makeServerDatabase();
  fs::create_directories(dir.path() / "Backup");
  dir.write("Backup/Kestrova_Wed.mdb.tmp-k3Rz0Q", std::string(4096, 'x'));
  dir.write("Backup/Kestrova_Wed.mdb", "last Wednesday's copy");
  ASSERT_TRUE(StartSequence(s));
  EXPECT_FALSE(fs::exists(dir.path() / "Backup/Kestrova_Wed.mdb.tmp-k3Rz0Q"));
  EXPECT_EQ(dir.read("Backup/Kestrova_Wed.mdb"), "last Wednesday's copy");
  EXPECT_EQ(log.withId(EventId::Notice).at(0).text,
            "Start: removed what unfinished copies of the database left in Backup: Kestrova_Wed.mdb.tmp-k3Rz0Q (4096 bytes).");
  StopSequence(s);
}

TEST_F(LifecycleTest, StartWithoutADatabaseFailsOnceAndLeavesTheTimerOff) {
  EXPECT_FALSE(StartSequence(s));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].text.ends_with(" (Module: dartSvc_State)")) << log.entries[0].text;
  EXPECT_EQ(log.entries[0].text.rfind("[3024] ", 0), 0u) << log.entries[0].text;
  EXPECT_FALSE(timer1On(s));
  EXPECT_TRUE(s.listeners.opened.empty()) << "no input is opened";
  EXPECT_TRUE(StartSequence(s)) << "the sequence runs at most once per process";
  EXPECT_EQ(log.entries.size(), 1u);
}

// After a failed start the stop closes what the start opened and repeats nothing of the failure: a
// start without a database opened no input, one that failed later had opened them all.
TEST_F(LifecycleTest, StopAfterAFailedStartClosesOnlyWhatTheStartOpened) {
  EXPECT_FALSE(StartSequence(s));  // no database
  StopSequence(s, StopAfter::FailedStart);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].id, EventId::ProcError);
  EXPECT_EQ(log.entries[1], (RecordedEvent{EventType::Information, EventId::ServiceStopped, ""}));

  makeServerDatabase();
  sql(dir, "DELETE FROM \"Event_CheckInterval\"");  // read after the inputs are opened
  log.entries.clear();
  Server later{clock, log, dir.path(), loop};
  EXPECT_FALSE(StartSequence(later));
  ASSERT_EQ(log.entries.size(), 1u);
  ASSERT_TRUE(agentSocket(later).isOpen());
  StopSequence(later, StopAfter::FailedStart);
  EXPECT_FALSE(agentSocket(later).isOpen());
  EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Status\" FROM \"Settings_SNMP_Agent\""),
            std::vector<std::string>{"Not Started"});
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[1].id, EventId::ServiceStopped);
}

TEST_F(LifecycleTest, StopSequenceClosesTheAgentLastThenWritesItsEntry) {
  makeServerDatabase();
  ASSERT_TRUE(StartSequence(s));
  EXPECT_TRUE(s.database.connection->isOpen()) << "the start sequence leaves the connection open for the checks";
  ASSERT_TRUE(agentSocket(s).isOpen());
  std::vector<std::string> closeOrder;
  for (const InputDescription* input : inputsCloseOrder()) closeOrder.emplace_back(input->name);
  EXPECT_EQ(closeOrder, (std::vector<std::string>{"backupServer", "smsServer", "smtpServer", "sysLog1", "sysLog2",
                                                  "commPort", "snmpManager", "snmpAgent"}))
      << "the order the stop sequence closes them in";
  // At each pass of the closing waits: whether the agent still answers, and whether timer1 is on.
  std::vector<bool> agentOpen, timerOn;
  eachSlice = [&] {
    agentOpen.push_back(agentSocket(s).isOpen());
    timerOn.push_back(timer1On(s));
  };
  const std::uint64_t checks = s.cycle.CheckNumber;
  const MonoTime begin = clock.monotonic();
  StopSequence(s);
  eachSlice = nullptr;
  EXPECT_FALSE(s.database.connection->isOpen());
  EXPECT_EQ(clock.monotonic() - begin, 1600ms) << "200 ms after each of the eight";
  std::vector<bool> agentLast(70, true);  // ten passes of 20 ms after each of the seven others
  agentLast.resize(80, false);
  EXPECT_EQ(agentOpen, agentLast) << "the agent is closed last";
  EXPECT_FALSE(timer1On(s));
  EXPECT_EQ(timerOn, std::vector<bool>(80, false)) << "timer1 is off before the first close";
  EXPECT_EQ(s.cycle.CheckNumber, checks) << "no tick runs a check inside the closing waits";
  EXPECT_EQ(log.entries.back(), (RecordedEvent{EventType::Information, EventId::ServiceStopped, ""}));
}

// The stop does not ask whether the start ran: a close that cannot read its input's row (there is no
// database) reports that and the sequence goes on to its entry.
TEST_F(LifecycleTest, StopBeforeAnyStartStillEndsWithItsEntry) {
  StopSequence(s);
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back().id, EventId::ServiceStopped);
  for (std::size_t i = 0; i + 1 < log.entries.size(); ++i)
    EXPECT_TRUE(log.entries[i].text.ends_with(" (Module: ServiceClose)")) << log.entries[i].text;
}

// A set-aside of taken copies, at a start or once the check a switch-on came in ends: of a copy whose
// record failed, only what the run did not make (it remembers how far that is; the copy's name says
// less), so that feeding the set-aside file back in makes nothing twice.
TEST_F(LifecycleTest, ASetAsideLeavesOutWhatTheRunMadeOfACopyWhoseRecordFailed) {
  const std::string one = "2026-12-14 09:40:00\tPhoneMO\tOp\tR1\t+41\t\t5\tm\r\n";
  const std::string rest = "2026-12-14 09:40:00\tPhoneMO\tOp\tR2\t+41\t\t5\tm\r\n"
                           "2026-12-14 09:40:00\tPhoneMO\tOp\tR3\t+41\t\t5\tm\r\n";
  struct Case {
    const char* name;
    void (*setAside)(Server&);
  };
  const Case cases[] = {
      {"the set-aside of the queue files (a start, a switch-on between checks)",
       [](Server& srv) {
         SetAside aside;
         EXPECT_TRUE(setAsideQueueFiles(srv, {"SnmpMess.log"}, TakenCopies::SetAside, aside).ok());
       }},
      {"a switch-on's set-aside of the copies once the check it came in ends",
       [](Server& srv) {
         srv.agent.CopiesAfterCheck.emplace("SnmpMess.log", 3);
         SetAsideCopiesAfterCheck(srv);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "Backup");
    dir.write("SnmpMess.log.taken-3-0", one + rest);
    s.queues.trapRequests.unrecorded[3] = one.size();
    c.setAside(s);
    std::vector<fs::path> moved;
    for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
      for (const auto& file : fs::directory_iterator(folder.path())) moved.push_back(file.path());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(TempDir::readFile(moved[0].string()), rest);
    EXPECT_FALSE(fs::exists(dir.path() / "SnmpMess.log.taken-3-0"));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A copy that a kill left while the server appended to it has its second name "<name>.copying" beside it
// (one file): the start keeps the copy for the checks as any copy and drops only that name, noting the
// copy so that the check that reads it sets the line the kill cut short at its end aside instead of
// making it. A "<name>.copying" of its own (a kill before a copy had its name) is set aside as ever.
TEST_F(LifecycleTest, StartKeepsACopyAKillLeftWhileItWasAppendedToAndDropsItsSecondName) {
  makeServerDatabase();
  const std::string whole = "2026-12-14 09:40:00\t3 - Minor\tedge\tone\r\n";
  dir.write("Event.log.taken-2-0", whole + "2026-12-14 09:40:01\t3 - Minor\tedge\ttw");
  fs::create_hard_link(dir.path() / "Event.log.taken-2-0", dir.path() / "Event.log.copying");
  dir.write("SnmpMess.log.copying", "2026-12-14 09:41:30\tMailSMTP\tNowhere\tMia\tmia@noc.example\t\t3\tunanswered\r\n");
  ASSERT_TRUE(StartSequence(s));
  EXPECT_FALSE(fs::exists(dir.path() / "Event.log.copying"));
  EXPECT_EQ(dir.read("Event.log.taken-2-0"), whole) << "its whole lines kept for the checks";
  EXPECT_EQ(dir.read("Backup/discarded-20261214-094107/Event.log.taken-2-0"), "2026-12-14 09:40:01\t3 - Minor\tedge\ttw")
      << "the line the kill cut short set aside";
  EXPECT_EQ(s.queues.dropFile.cutShort, std::set<std::uint64_t>{2});
  EXPECT_GE(s.queues.dropFile.lastNumber, 2u) << "its number is given to no other copy";
  std::vector<std::string> starts;
  for (const std::string& t : texts(EventId::Notice))
    if (t.starts_with("Start: ")) starts.push_back(t);
  ASSERT_EQ(starts.size(), 1u) << ::testing::PrintToString(texts(EventId::Notice));
  EXPECT_TRUE(starts[0].ends_with(" (SnmpMess.log.copying 1).")) << starts[0];
  EXPECT_EQ(errors(), std::vector<std::string>{cutLineSaid("Event.log.taken-2-0")}) << ::testing::PrintToString(errors());
  StopSequence(s);
}

// A line a kill cut short at the end of a copy the server appended to (a mail of "Use Event Filter"
// whose sender got no answer) is set aside by the start that finds the copy's mark, and said, so a
// start that ends before its first check (stopped, or killed: a restart within the check interval, a
// crash loop) leaves nothing of it for the next run to read: the checks of the start after it log the
// copy's whole line once, never the cut one, not even as a line without four fields dropped.
TEST_F(LifecycleTest, ALineAKillCutShortIsSetAsideByTheStartThatFindsItSoNoLaterRunReadsIt) {
  const std::string whole = "2026-12-14 09:40:00\t3 - Minor\tgw\tka-1 the mail text of today\r\n";
  const std::string cut = "2026-12-14 09:40:01\t3 - Minor\tgw\tka-3 the mail text of today\r\n";
  enum class Ended { Stop, Kill };
  struct Case {
    const char* name;
    std::string tail;  // what the kill left of the line under way
    Ended firstStart;
  };
  const Case cases[] = {
      {"8 bytes short, the first start stopped", cut.substr(0, cut.size() - 8), Ended::Stop},
      {"8 bytes short, the first start killed", cut.substr(0, cut.size() - 8), Ended::Kill},
      {"cut before its fourth field, the first start killed", cut.substr(0, cut.find("\tka-3")), Ended::Kill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    log.entries.clear();
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    makeServerDatabase();
    dir.write("Event.log.taken-1-0", whole + c.tail);
    fs::create_hard_link(dir.path() / "Event.log.taken-1-0", dir.path() / "Event.log.copying");

    // The first start, ended before its first check. Killed, it runs in a process of its own, which
    // tells whether it said the line set aside once.
    const auto firstStart = [&](Loop& on) {
      Server first{clock, log, dir.path(), on};
      const bool started = StartSequence(first);
      const bool said = errors() == std::vector<std::string>{cutLineSaid("Event.log.taken-1-0")};
      if (c.firstStart == Ended::Kill) ::_exit(started && said ? 0 : 1);
      EXPECT_TRUE(started);
      EXPECT_TRUE(said) << ::testing::PrintToString(errors());
      EXPECT_EQ(first.cycle.CheckNumber, 0u);
      StopSequence(first);
    };
    if (c.firstStart == Ended::Kill) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Loop childLoop{clock, simulatedTime(clock, 0)};
        firstStart(childLoop);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first start ran and said the line set aside";
    } else {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      firstStart(firstLoop);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Event.log.copying"));
    EXPECT_EQ(dir.read("Backup/discarded-20261214-094107/Event.log.taken-1-0"), c.tail);

    // The next start, and two checks: the first reads the copy and notes its size, the second would read
    // an unended last line of a copy that stayed quiet.
    log.entries.clear();
    Loop nextLoop{clock, simulatedTime(clock, 0)};
    Server next{clock, log, dir.path(), nextLoop};
    ASSERT_TRUE(StartSequence(next));
    for (std::uint64_t check = 1; check <= 2; ++check)
      ASSERT_TRUE(waitUntil([&] { return next.cycle.CheckNumber >= check && !next.cycle.CheckRunning; }, kWaitLimit,
                            [&] { nextLoop.runOnce(1000); }));
    EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\""),
              std::vector<std::string>{"ka-1 the mail text of today"});
    for (const auto& e : log.entries) EXPECT_EQ(e.text.find("without four fields"), std::string::npos) << e.text;
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    EXPECT_FALSE(fs::exists(dir.path() / "Event.log.taken-1-0")) << "read to its end and gone";
    StopSequence(next);
  }
}

}  // namespace
}  // namespace kestrova
