/*
 * A simulated clock is moved on and timer1 is called by hand, and each test then looks at which
 * steps ran, in which order, and what the cycle's countdowns, remembered times and activity hold.
 * The steps are defined here as functions that report to one active recorder, installed by the
 * fixture. They do no work themselves, so a test that needs a step's side effect puts its own
 * function in that step's place. Files in a temporary folder, the server's settings and the
 * recorder's flags decide which steps a check calls.
 */
#include "server/app/check_cycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "server/app/agent.h"
#include "server/app/keepalive.h"
#include "server/app/reload.h"
#include "server/app/stop_queue.h"
#include "server/delivery/sms_read.h"
#include "server/distribution/buffer_delivery.h"
#include "server/distribution/daily_test_message.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/duty_journal.h"
#include "server/distribution/hold_queue.h"
#include "server/distribution/matching.h"
#include "server/distribution/receiver_test_message.h"
#include "server/distribution/req_ack.h"
#include "server/distribution/send_list.h"
#include "server/distribution/send_requests.h"
#include "server/distribution/sms_commands.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/node_status.h"
#include "server/intake/syslog_events.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/event_log.h"
#include "server/logs/log_index.h"
#include "server/maintenance/backup_database.h"
#include "server/maintenance/ftp_upload.h"
#include "server/maintenance/old_log_entries.h"
#include "server/maintenance/standby_primary.h"
#include "server/maintenance/standby_replace.h"
#include "server/maintenance/web_logs.h"
#include "support/server_test.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The check's procedures in this program: the program builds the check's own source against these
// in place of the subsystems'. Each step notes its name with the recorder of the running test, or runs
// that test's own step instead; the listener tests answer from its flags.
struct Recorder {
  // Names in call order; a step that runs twice in one check stands here twice, as ProcessSendList
  // does in the full check.
  std::vector<std::string> calls;
  // All false at first, so a test that sets none of them gets a check without these inputs and
  // without a waiting stop queue.
  bool trapOpen{false}, commOpen{false}, sysLogBound{false}, stopQueue{false};
  // Keyed by step name. The transparent std::less<> lets step() look up a string_view without
  // building a std::string first.
  std::map<std::string, std::function<void(Server&)>, std::less<>> instead;

  // The server is not remembered: from here on the steps of any server report to this recorder,
  // and the latest install wins.
  void install(Server&) { active() = this; }
  // Clears the pointer only while it still names this recorder, so the end of one that a later
  // install replaced does not cut off its successor. Without the reset, a later step would reach a
  // destroyed object.
  ~Recorder() {
    if (active() == this) active() = nullptr;
  }
  // One pointer for the whole program, returned by reference so that install() and the destructor
  // can change it. The steps are free functions without access to the fixture and find the
  // recorder through it.
  static Recorder*& active() {
    static Recorder* r = nullptr;
    return r;
  }
  static void step(std::string_view name, Server& s) {
    Recorder* r = active();
    if (r == nullptr) return;
    // A replacement runs without being noted, so one that should show in calls has to push its own
    // name. The one for the trap step in the drop-file error test does not, and is missing from
    // the expected calls there.
    if (const auto it = r->instead.find(name); it != r->instead.end()) it->second(s);
    else r->calls.emplace_back(name);
  }
  // Compares whole names: "SuppGroupCheck" does not count "SuppGroupCheck_Hq", and "ReadSms" alone
  // finds nothing because that step is recorded with its argument.
  int count(std::string_view name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
  // A check always ends with the hold queue's three steps; SuppGroupCheck_Hq marks one check.
  int checks() const { return count("SuppGroupCheck_Hq"); }
};

}  // namespace

// #procedure turns the function's name into the recorded text, so the two cannot drift apart. The
// functions stand outside the unnamed namespace because the check's own source has to link to
// them.
#define KESTROVA_RECORDED(procedure) \
  void procedure(Server& s) { Recorder::step(#procedure, s); }
KESTROVA_RECORDED(SendMdbToBkSrv)
KESTROVA_RECORDED(ReadDb_Updates)
KESTROVA_RECORDED(ProcessTestMessage)
KESTROVA_RECORDED(ProcessSmtpMessage)
KESTROVA_RECORDED(ProcessSnmpMessage)
KESTROVA_RECORDED(ProcessSmsCmd)
KESTROVA_RECORDED(ProcessReqAckLog)
KESTROVA_RECORDED(WriteNmsPollAlarmToEventList)
KESTROVA_RECORDED(WriteSnmpTrapEventsToEventList)
KESTROVA_RECORDED(WriteCommPortEventsToEventList)
KESTROVA_RECORDED(WriteEventLogEventsToEventList)
KESTROVA_RECORDED(WriteSysLogEventsToEventList)
KESTROVA_RECORDED(ProcessJourList)
KESTROVA_RECORDED(ProcessBufferList)
KESTROVA_RECORDED(BackupDatabase)
KESTROVA_RECORDED(ProcessDailyTestMessage)
KESTROVA_RECORDED(ProcessStatusSNMPc)
KESTROVA_RECORDED(DeleteOldLogEntries)
KESTROVA_RECORDED(UpdateEventLog)
KESTROVA_RECORDED(SuppGroupCheck)
KESTROVA_RECORDED(MakeSendList)
KESTROVA_RECORDED(ProcessSendList)
KESTROVA_RECORDED(SuppGroupCheck_Hq)
KESTROVA_RECORDED(MakeSendList_Hq)
KESTROVA_RECORDED(WebLogs)
KESTROVA_RECORDED(FtpLogFiles)
KESTROVA_RECORDED(ProcessStopQueue)
#undef KESTROVA_RECORDED
void ReadSms(Server& s, bool discard) { Recorder::step(discard ? "ReadSms(true)" : "ReadSms(false)", s); }
// With no active recorder this and the tests below answer false instead of following a null
// pointer.
bool TrapReceiverOpen(const Server&) { return Recorder::active() != nullptr && Recorder::active()->trapOpen; }
bool commPortInputOpen(const Server&) { return Recorder::active() != nullptr && Recorder::active()->commOpen; }
bool SysLogBound(const Server&) { return Recorder::active() != nullptr && Recorder::active()->sysLogBound; }
// The queues as their readers name them: which files the check looks for.
QueueSpec dropFileQueue(const Server&) {
  QueueSpec q;
  q.name = "Event.log";
  // Together with anyCase this name also covers the EVENT.LOG that the full check writes.
  q.anyCase = true;
  return q;
}
QueueSpec requestQueue(const Server&, RequestQueue which) {
  QueueSpec q;
  q.name = which == RequestQueue::Mail ? "SmtpMess.log" : "SnmpMess.log";
  return q;
}
// A copy of SmsCmd.log that a call of the commands left, as they tell it.
Result<bool> smsCommandsLeft(const Server& s) {
  QueueSpec q;
  q.name = "SmsCmd.log";
  const QueueEntries entries = TRY(listQueue(s.AppPath, q));
  // Lines still waiting in SmsCmd.log itself do not count, only copies do: with
  // SmsCmd.log.taken-2-40 in the folder the answer is true.
  return !entries.copies.empty();
}
bool stopQueueWaiting(const Server&) { return Recorder::active() != nullptr && Recorder::active()->stopQueue; }
// Not watched here: a due reset of the log counters, the pending log rows, the drop file's settling, the
// standby's replacement and the copies a switch-on during the check left to its end.
void retryLogCounterReset(Server&) {}
void WritePendingLogRows(Server&) {}
void FinishDropFileTake(Server&) {}
void replaceAfterCheck(Server&) {}
void SetAsideCopiesAfterCheck(Server&) {}

namespace {

// Gives each test a fresh server and a fresh recorder on the clock, log and folder of ServerTest,
// so no countdown or recorded call carries over from one test to the next.
class CheckCycleTest : public ServerTest {
 protected:
  CheckCycleTest() {
    // A fixed time away from midnight and at the start of a minute: up to eleven ticks of five
    // seconds stay within 10:00, so no minute, hourly or daily step comes due unless a test moves
    // the clock further.
    clock.setLocal(2026, 12, 14, 10, 0, 0);
    rec.install(s);
  }
  // The server as the start sequence leaves it, with this check interval.
  void start(int interval) {
    // The interval has to be set before the reset, which loads Countdown from it. PollCountdown is
    // loaded from PollMeTimeOut in the same way, so tests that rely on that set the time-out
    // before calling start().
    s.settings.CheckInterval = static_cast<std::int16_t>(interval);
    resetCycle(s);
  }
  // Calls timer1 directly, without the loop. The clock moves first, so the check sees the time at
  // the end of the five seconds.
  void tick() {
    clock.advance(5s);
    timer1(s);
  }

  // Declared before rec and so destroyed after it: the recorder has withdrawn itself by the time
  // the server is taken down.
  Server s{clock, log, dir.path()};
  Recorder rec;
};

// A tick takes 5 off Countdown, and a result below 1 runs the check, which then loads the interval
// again. With interval 7, 7 - 5 = 2 runs nothing and 2 - 5 = -3 runs the check and gives 7. The
// overshoot is not carried over, so the real period is 10 seconds.
TEST_F(CheckCycleTest, CountdownRunsTheCheckWhenItFallsBelowOne) {
  struct Case {
    const char* name;
    int interval;
    std::vector<int> countdownAfterTicks;  // Countdown after each tick
    std::vector<int> checksAfterTicks;     // checks run so far
  };
  const Case kCases[] = {
      {"interval 5 checks at every tick", 5, {5, 5, 5}, {1, 2, 3}},
      {"interval 7 counts 7, 2, -3: every second tick", 7, {2, 7, 2, 7}, {0, 1, 1, 2}},
      {"interval 12 counts 7, 2, -3: every third tick", 12, {7, 2, 12, 7}, {0, 0, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // start() resets the cycle but not the recorder, and checksAfterTicks counts from the start of
    // the case.
    rec.calls.clear();
    start(c.interval);
    for (std::size_t i = 0; i < c.countdownAfterTicks.size(); ++i) {
      tick();
      EXPECT_EQ(s.cycle.Countdown, c.countdownAfterTicks[i]) << "tick " << i + 1;
      EXPECT_EQ(rec.checks(), c.checksAfterTicks[i]) << "tick " << i + 1;
      EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
      EXPECT_EQ(s.cycle.ActivityText, "Countdown for next check ...");
    }
  }
}

// A check is never started inside a check (a step's wait lets a tick run), nor once a stop is requested.
TEST_F(CheckCycleTest, NoCheckStartsInsideACheckOrAfterAStopRequest) {
  start(5);
  int nested = 0;
  rec.instead["SuppGroupCheck_Hq"] = [&](Server&) {
    rec.calls.push_back("SuppGroupCheck_Hq");
    // Only the first check ticks again from inside. If that tick did start a second check, the
    // count would be 2 and this condition would end the recursion, so the test would fail rather
    // than run on.
    if (rec.checks() == 1) {
      tick();  // a tick of timer1 that comes during this check's waits
      nested = rec.checks();
    }
  };
  tick();
  EXPECT_EQ(nested, 1) << "the tick inside the check ran no second check";
  EXPECT_EQ(rec.checks(), 1);
  tick();
  EXPECT_EQ(rec.checks(), 2) << "the next tick after the check checks again";
  // With interval 5 both of the following ticks would be due, so an unchanged count can only come
  // from the stop request.
  s.loop.requestStop();
  tick();
  tick();
  EXPECT_EQ(rec.checks(), 2) << "no check after the stop request";
}

TEST_F(CheckCycleTest, PausedServerKeepsTheCountdownAndTheKeepAliveWatch) {
  s.agent.PollMeTimeOut = 60;
  start(7);
  tick();  // 2
  s.cycle.RunState = kRunStatePaused;
  for (int i = 0; i < 4; ++i) {
    tick();
    // The running tick had brought Countdown down to 2, so 7 shows that a paused tick loads the
    // full interval again and does not merely hold the old value.
    EXPECT_EQ(s.cycle.Countdown, 7);
    // 60 less the 5 of one tick. It stays there however many ticks the pause lasts, so a long
    // pause cannot run the keep-alive watch out.
    EXPECT_EQ(s.cycle.PollCountdown, 55);
    EXPECT_EQ(s.cycle.ActivityCode, Activity::Paused);
    EXPECT_EQ(s.cycle.ActivityText, "Kestrova is Paused");
  }
  EXPECT_EQ(rec.checks(), 0);
  s.cycle.RunState = kRunStateRunning;
  // 7 - 5 = 2, still no check; the next tick reaches -3 and runs it.
  tick();
  EXPECT_EQ(s.cycle.Countdown, 2);
  EXPECT_EQ(rec.checks(), 0);
  tick();
  EXPECT_EQ(rec.checks(), 1) << "the first check comes CheckInterval seconds after the switch-on";
}

// The folder is empty, the recorder's flags are false and the clock stays within the same minute,
// hour and day, so no conditional step has a reason to run.
TEST_F(CheckCycleTest, QuietCheckRunsOnlyTheStepsThatAlwaysRun) {
  start(5);
  tick();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"SendMdbToBkSrv", "SuppGroupCheck_Hq",
                                                 "MakeSendList_Hq", "ProcessSendList"}));
  rec.calls.clear();
  // The recorded SendMdbToBkSrv does not set this flag, so the test does it by hand.
  s.cycle.DatabaseSentToBackup = true;
  tick();
  EXPECT_EQ(rec.calls.front(), "SuppGroupCheck_Hq") << "the standby has the database: no more transfers";
}

TEST_F(CheckCycleTest, ACopyOfARequestQueueIsReadOnAtTheNextCheck) {
  start(5);
  // Keeps SendMdbToBkSrv out of the check, so that front() is the step of the request queue.
  s.cycle.DatabaseSentToBackup = true;
  // Only the copy exists, not SnmpMess.log itself: the copy alone has to be enough for the check
  // to call the reader.
  dir.write("SnmpMess.log.taken-3-0", "x\r\n");
  tick();
  EXPECT_EQ(rec.calls.front(), "ProcessSnmpMessage");
  rec.calls.clear();
  // The recorded step never reads the copy, so it would still be there at the second check.
  std::filesystem::remove(dir.path() / "SnmpMess.log.taken-3-0");
  dir.write("SmtpMess.log.taken-1-4", "x\r\ny\r\n");
  tick();
  EXPECT_EQ(rec.calls.front(), "ProcessSmtpMessage");
}

// Meets the condition of every conditional step at once, so that a single check shows the complete
// order. The expected list is the place to change when a step is added or moved.
TEST_F(CheckCycleTest, FullCheckCallsEveryStepInItsOrder) {
  start(5);
  for (const char* f : {"SmtpMess.log", "SnmpMess.log", "ReqAck.log", "EVENT.LOG"}) dir.write(f, "x\r\n");
  s.cycle.DbUpdated = kDbChanged;
  s.sms.SmsEnabled = true;
  s.ini.ReadSmsCmd = true;
  s.agent.PollMe = true;
  s.agent.PollMeTimeOut = 32000;
  // 3 - 5 = -2, so the keep-alive time-out is reached in this very check and the poll alarm step
  // is called.
  s.cycle.PollCountdown = 3;
  rec.trapOpen = rec.commOpen = rec.sysLogBound = rec.stopQueue = true;
  Activity activityWhileReadingTraps{};
  rec.instead["WriteSnmpTrapEventsToEventList"] = [&](Server& sv) {
    rec.calls.push_back("WriteSnmpTrapEventsToEventList");
    activityWhileReadingTraps = sv.cycle.ActivityCode;
    EXPECT_EQ(sv.events.InEventsCount, 0) << "the check emptied the list before reading the inputs";
    // Puts one event into the freshly emptied list. The quiet check, whose list stays empty, runs
    // neither UpdateEventLog, SuppGroupCheck nor MakeSendList.
    sv.events.append(Event{"2026-12-15 00:00:57", "1 - Critical", "node", "down", "SNMP Trap"});
  };
  rec.instead["ProcessSendList"] = [&](Server& sv) {
    rec.calls.push_back("ProcessSendList");
    // The recorded steps change no server state, so this one raises the flag itself. In the quiet
    // check, where it stays down, WebLogs and FtpLogFiles are not called.
    sv.cycle.LogsChanged = true;
  };
  rec.instead["ReadDb_Updates"] = [&](Server& sv) {
    rec.calls.push_back("ReadDb_Updates");
    // Changed in the middle of the check, so the final Countdown tells whether the closing step
    // uses the new interval or the 5 the check began with.
    sv.settings.CheckInterval = 30;
  };
  // Left in the list on purpose: the trap step finds a count of 0 only if the check emptied the
  // list before it.
  s.events.append(Event{"old", "5 - Normal", "n", "left from an earlier check", "Syslog"});
  clock.setLocal(2026, 12, 15, 0, 0, 57);  // the first check of a new day

  // Called directly, because tick() would first move the clock to 00:01:02 and LastMinute would no
  // longer be 00:00. Countdown goes from 5 to 0, which is already due.
  timer1(s);

  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "SendMdbToBkSrv",
                           "ReadDb_Updates",
                           "ProcessTestMessage",
                           "ProcessSmtpMessage",
                           "ProcessSnmpMessage",
                           "ReadSms(false)",
                           "ProcessSmsCmd",                   // the SMS command step then sees the minute taken
                           "ProcessReqAckLog",                // then the event list is emptied
                           "WriteNmsPollAlarmToEventList",
                           "WriteSnmpTrapEventsToEventList",
                           "WriteCommPortEventsToEventList",
                           "WriteEventLogEventsToEventList",  // any spelling of the drop file
                           "WriteSysLogEventsToEventList",
                           "ProcessJourList",
                           "ProcessBufferList",
                           "BackupDatabase",
                           "ProcessDailyTestMessage",
                           "ProcessStatusSNMPc",
                           "DeleteOldLogEntries",             // a new day
                           "UpdateEventLog",
                           "SuppGroupCheck",
                           "MakeSendList",
                           "ProcessSendList",
                           "SuppGroupCheck_Hq",
                           "MakeSendList_Hq",
                           "ProcessSendList",
                           "ProcessStopQueue",                // what the last stop kept, behind this check's own work
                           "WebLogs",
                           "FtpLogFiles",
                       }));
  EXPECT_EQ(activityWhileReadingTraps, Activity::CheckingEvents);
  // The recorded ReadDb_Updates does not touch DbUpdated, so the cycle itself moved it on from
  // kDbChanged.
  EXPECT_EQ(s.cycle.DbUpdated, kDbReloaded);
  EXPECT_EQ(s.cycle.Countdown, 30) << "a reloaded interval applies at the end of the same check";
  // 32000 * 10 is more than 16 bits can hold, so this also shows that the product is not cut off.
  EXPECT_EQ(s.cycle.PollCountdown, 320000) << "re-armed at ten times the time-out";
  EXPECT_EQ(s.cycle.LastMinute, "00:00");
  EXPECT_EQ(s.cycle.LastHour, 0);
  EXPECT_EQ(s.events.InEventsCount, 0) << "the closing step empties the count";
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
}

// The store is read only with SmsEnabled and in a new minute. The commands run with either
// SmsEnabled or ReadSmsCmd, in a new minute or when a copy is left, and once even if both hold.
TEST_F(CheckCycleTest, NewMinuteReadsTheSmsStoreOrOnlyTheCommands) {
  struct Case {
    const char* name;
    bool smsEnabled, readSmsCmd;
    int minutesLater;
    bool copyLeft;  // a call left lines of SmsCmd.log beyond its 50 in their copy
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"SMS input open, new minute: read the store, then the commands", true, true, 1, false, {"ReadSms(false)", "ProcessSmsCmd"}},
      {"commands only (READSMSCMD), new minute", false, true, 1, false, {"ProcessSmsCmd"}},
      {"neither: nothing", false, false, 1, false, {}},
      {"same minute: nothing", true, true, 0, false, {}},
      {"same minute, lines left in a copy: the commands go on", false, true, 0, true, {"ProcessSmsCmd"}},
      {"same minute, lines left, SMS input open: the commands go on, the store waits", true, false, 0, true,
       {"ProcessSmsCmd"}},
      {"new minute, lines left: the commands once", false, true, 1, true, {"ProcessSmsCmd"}},
      {"lines left, neither: nothing", false, false, 0, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    clock.setLocal(2026, 12, 14, 10, 0, 0);
    start(5);
    // Takes away the copy of an earlier case; remove() only returns false if there is none.
    std::filesystem::remove(dir.path() / "SmsCmd.log.taken-2-40");
    if (c.copyLeft) dir.write("SmsCmd.log.taken-2-40", std::string(40, 'x') + "\r\n");
    s.sms.SmsEnabled = c.smsEnabled;
    s.ini.ReadSmsCmd = c.readSmsCmd;
    // Zero minutes leaves the clock at 10:00, the minute start() has just noted, so the check sees
    // no new minute.
    clock.advance(std::chrono::minutes(c.minutesLater));
    rec.calls.clear();
    timer1(s);
    std::vector<std::string> sms;
    for (const auto& call : rec.calls)
      if (call.starts_with("ReadSms") || call == "ProcessSmsCmd") sms.push_back(call);
    EXPECT_EQ(sms, c.calls);
  }
}

TEST_F(CheckCycleTest, KeepAliveOnAStandbyPausesTheServer) {
  s.ini.PrimarySystem = false;
  s.agent.PollMe = true;
  // Two ticks use it up: 10 - 5 = 5 is still in time, 5 - 5 = 0 is not.
  s.agent.PollMeTimeOut = 10;
  start(5);
  tick();  // PollCountdown 5
  EXPECT_EQ(s.cycle.RunState, kRunStateRunning);
  tick();  // PollCountdown 0: the standby pauses itself, the check still ends normally
  EXPECT_EQ(s.cycle.RunState, kRunStatePaused);
  // A standby answers the time-out by pausing itself; the poll alarm step, which the full check
  // reaches through the same countdown, is not called.
  EXPECT_EQ(rec.count("WriteNmsPollAlarmToEventList"), 0);
  EXPECT_EQ(rec.checks(), 2);
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
  // The pause set during the second check takes effect here: this tick only shows the paused text
  // and the number of checks stays at 2.
  tick();
  EXPECT_EQ(s.cycle.ActivityText, "Kestrova is Paused");
  EXPECT_EQ(rec.checks(), 2);
  EXPECT_TRUE(log.entries.empty());
}

// Both the hour and the date count. In the last case the hour is 10 before and after, so comparing
// hours alone would miss the change, and the new date brings on the hourly steps as well.
TEST_F(CheckCycleTest, HourlyAndDailyStepsRunOnceAcrossAChangeOfHourOrDay) {
  struct Case {
    const char* name;
    int fromDay, fromHour, fromMinute;  // the start (and the last hourly step)
    int toDay, toHour, toMinute;        // the next check
    int hourly, daily;
  };
  const Case kCases[] = {
      {"same hour: nothing", 14, 10, 0, 14, 10, 55, 0, 0},
      {"next hour of the same day: hourly only", 14, 10, 0, 14, 11, 0, 1, 0},
      {"23:xx then 00:xx: hourly and daily", 14, 23, 50, 15, 0, 5, 1, 1},
      {"pause from 10:00 to 11:00 of the next day: still a new day", 14, 10, 0, 15, 11, 0, 1, 1},
      {"pause over a whole day to the same hour: a new hour and a new day", 14, 10, 0, 15, 10, 0, 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rec.calls.clear();
    clock.setLocal(2026, 12, c.fromDay, c.fromHour, c.fromMinute);
    // Resets the cycle at the from time, so that the hour and date noted there are what the next
    // check compares with.
    start(5);
    clock.setLocal(2026, 12, c.toDay, c.toHour, c.toMinute);
    timer1(s);
    tick();  // a second check in the same hour runs nothing more
    EXPECT_EQ(rec.checks(), 2);
    EXPECT_EQ(rec.count("ProcessJourList"), c.hourly);
    EXPECT_EQ(rec.count("ProcessStatusSNMPc"), c.hourly);
    EXPECT_EQ(rec.count("DeleteOldLogEntries"), c.daily);
    EXPECT_EQ(s.cycle.LastHour, c.toHour);
  }
}

TEST_F(CheckCycleTest, ChecksEveryFiveSecondsOverMidnightRunTheDailyStepOnce) {
  clock.setLocal(2026, 12, 14, 23, 58, 0);
  start(5);
  // 60 * 5 s = 300 s. The 24th tick lands exactly on 00:00:00, where hour and date change
  // together; the 36 after it must not repeat the hourly or daily step.
  for (int i = 0; i < 60; ++i) tick();  // five minutes, to 00:03
  EXPECT_EQ(rec.checks(), 60);
  EXPECT_EQ(rec.count("ProcessJourList"), 1);
  EXPECT_EQ(rec.count("DeleteOldLogEntries"), 1);
  EXPECT_EQ(s.cycle.LastCheckDate, (CalendarDate{2026, 12, 15}));
}

TEST_F(CheckCycleTest, ErrorInTheCyclesOwnCodeRepeatsTheCheckAtEveryTick) {
  start(7);
  // A drop file that cannot be tested: from the trap step on, the program folder's path goes through a
  // link that points at itself (a link in the place of a queue file is no error of the cycle: its reader
  // sets it aside).
  ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
  rec.trapOpen = true;
  // Paths below the looping link fail with ELOOP. Breaking AppPath only at this step lets the
  // queue tests before it pass, so that the drop-file test is the first to fail.
  rec.instead["WriteSnmpTrapEventsToEventList"] = [&](Server& srv) { srv.AppPath = dir.path() / "loop"; };
  tick();
  tick();  // -3: the check fails at its drop-file test
  const std::vector<std::string> upToTheFailure{"SendMdbToBkSrv"};
  EXPECT_EQ(rec.calls, upToTheFailure);
  // ASSERT rather than EXPECT, because the next lines read entries[0].
  ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
  EXPECT_NE(log.entries[0].text.find("(Module: timer1)"), std::string::npos) << log.entries[0].text;
  // rfind with position 0 can match only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(log.entries[0].text.rfind("[40] ", 0), 0u) << "ELOOP: " << log.entries[0].text;
  // The failed check did not load the interval again: Countdown stays at -3 and the next tick, at
  // -8, is due at once instead of after another two ticks.
  EXPECT_LT(s.cycle.Countdown, 1);
  EXPECT_EQ(s.cycle.ActivityCode, Activity::CheckingEvents) << "the closing step is skipped";

  rec.calls.clear();
  // Makes the path good again for the steps at the start of the check; the trap step breaks it
  // once more, so the second check fails at the same place.
  s.AppPath = dir.path();
  tick();  // the whole check again, five seconds later
  EXPECT_EQ(rec.calls, upToTheFailure);
  EXPECT_EQ(log.withId(EventId::ProcError).size(), 2u);
  EXPECT_EQ(s.errors.InternalErrorCount, 2);

  s.AppPath = dir.path();
  // Without the replacement the trap step is merely recorded and AppPath stays good, so this check
  // gets through.
  rec.instead.clear();
  rec.calls.clear();
  tick();
  EXPECT_EQ(rec.checks(), 1);
  EXPECT_EQ(s.cycle.Countdown, 7);
  EXPECT_EQ(log.withId(EventId::ProcError).size(), 2u) << "a passing check reports nothing";
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
}

TEST_F(CheckCycleTest, AnythingAStepThrowsIsReportedOnceAndTheNextTickChecksAgain) {
  struct Case {
    const char* name;
    // A function rather than a stored exception, so that a case can also throw something that is
    // not a std::exception, such as the int 42.
    std::function<void()> thrower;
    std::string event;
  };
  const Case kCases[] = {
      {"an exception of no standard type", [] { throw 42; }, "[51] Internal error (Module: timer1)"},
      {"a standard exception", [] { throw std::runtime_error("list broken"); },
       "[51] Internal error: list broken (Module: timer1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    // The expected count of 1 holds for each case, so the count of the case before has to go.
    s.errors = {};
    rec.calls.clear();
    start(5);
    bool thrown = false;
    rec.instead["MakeSendList_Hq"] = [&](Server&) {
      rec.calls.push_back("MakeSendList_Hq");
      // Throws in the first check only; the second passes the same step and shows that the cycle
      // recovers.
      if (!thrown) {
        thrown = true;
        c.thrower();
      }
    };
    // timer1 has to catch whatever a step throws, an int included; nothing may pass through it to
    // its caller.
    EXPECT_NO_THROW(tick());
    ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
    EXPECT_EQ(log.withId(EventId::ProcError)[0].text, c.event);
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
    EXPECT_EQ(rec.count("ProcessSendList"), 0) << "the check stops where it threw";
    EXPECT_LT(s.cycle.Countdown, 1) << "so that the next tick checks again";

    tick();
    // SuppGroupCheck_Hq comes before the step that throws, so the failed check is counted too.
    EXPECT_EQ(rec.checks(), 2);
    EXPECT_EQ(rec.count("ProcessSendList"), 1);
    EXPECT_EQ(s.cycle.Countdown, 5);
    EXPECT_EQ(log.withId(EventId::ProcError).size(), 1u);
  }
}

TEST_F(CheckCycleTest, Timer1TicksOnTheLoopEveryFiveSeconds) {
  // A loop of its own that takes its time from the simulated clock, declared before the server
  // that uses it and so destroyed after it.
  Loop loop(clock, simulatedTime(clock, 0));
  Server onLoop{clock, log, dir.path(), loop};
  Recorder r;
  // Takes over from the fixture's recorder, so the steps of this server are counted in r.
  r.install(onLoop);
  onLoop.settings.CheckInterval = 10;
  resetCycle(onLoop);
  // Comes after resetCycle, so the first tick already finds Countdown at 10: it goes to 5, then to
  // 0 with a check, and the same again.
  startTimer1(onLoop);
  const MonoTime begin = clock.monotonic();
  // The loop's waits move the clock; the bound of real time only stops a broken test.
  waitUntil([&] { return clock.monotonic() - begin >= 20s; }, kWaitLimit, [&] { loop.runOnce(1000); });
  EXPECT_EQ(r.checks(), 2);  // ticks at 5, 10, 15, 20 s: checks at 10 and 20
  disableTimer1(onLoop);
  // Another 20 simulated seconds, enough for two more checks if the timer were still running.
  waitUntil([&] { return clock.monotonic() - begin >= 40s; }, kWaitLimit, [&] { loop.runOnce(1000); });
  EXPECT_EQ(r.checks(), 2);
}

}  // namespace
}  // namespace kestrova
