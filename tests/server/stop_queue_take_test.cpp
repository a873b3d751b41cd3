// The take of Stop_Queue.log in simulated time: a kill at each of its steps, a full disk and a database
// another program holds, and entries that are no file of the server's own; each item is made once and
// nothing is lost, and every failure is said once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "server/app/lifecycle.h"
#include "server/app/stop_queue.h"
#include "server/logs/event_log.h"
#include "server/stop_queue_fixture.h"
#include "support/full_disk_vfs.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace stop_queue_fixture;

// How a test ends a take as a kill would: thrown at a step, caught by the procedure's guard, after which
// the server is dropped without its stop sequence.
struct Killed {};

LogRow waitingAlarmRow(const std::string& receiver) {
  return LogRow{{"DateAndTime", Value{std::string("2026-12-14 09:40:00")}}, {"Receiver", Value{receiver}},
                {"Message", Value{std::string("waited")}}, {"SendStatus", Value{std::string("SMTP: sent")}},
                {"SendStatusInt", Value{std::int64_t{1}}}, {"SendType", Value{std::string("MailSMTP")}}};
}

Event edgeEvent(const std::string& node, const std::string& message) {
  return Event{"2026-12-14 09:30:00", "3 - Minor", node, message, "Syslog"};
}

std::size_t countOf(const std::vector<std::string>& all, const std::string& one) {
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), one));
}

class StopQueueTakeTest : public StopQueueTest {
 protected:
  // The event-log messages and the alarm-log receivers, in the order written.
  std::vector<std::string> messages() const {
    return column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid");
  }
  std::vector<std::string> receivers() const {
    return column0(dir.path() / "Kestrova.mdb", "SELECT \"Receiver\" FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }
  std::size_t errorsOf(std::string_view procedure) const {
    std::size_t n = 0;
    for (const auto& e : errors()) n += e.ends_with("(Module: " + std::string(procedure) + ")");
    return n;
  }
};

// A kill at every point of a take where it leaves something to settle (a delivery answered and not yet
// recorded; a step's transaction open; a step committed and its copy not yet renamed; a step recorded,
// its events not yet matched or its delivery's routine still in its pause after the answer), then a
// start, on logs that already hold a row of an earlier day: each log row, event and delivery is made
// once, except the delivery killed between its answer and the commit of its record, which goes twice
// (the one window left, the write itself). A kill in the pause after the answer sends nothing twice.
// Every cut step is settled by its own rows, without a report.
TEST_F(StopQueueTakeTest, AKillAtEachStepOfATakeMakesEachRowAndEachAnsweredDeliveryOnce) {
  StopQueue q;
  q.logRows["LogFiles_Alarm"] = {waitingAlarmRow("Ulla"), waitingAlarmRow("Ola")};
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two"), mailReceiver("Eva", "kept three")};
  q.events = {KeptEvent{edgeEvent("edge-1", "first")}, KeptEvent{edgeEvent("edge-2", "second")},
              KeptEvent{edgeEvent("edge-3", "only logged"), KeptEventUse::LogOnly}};
  const std::string text = stopQueueText(q);
  int points = 0;
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at point " + std::to_string(killAt));
    freshFolder();
    sql(dir, "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"Receiver\", \"SendStatusInt\") VALUES (6121300001, 'Earlier', 1)");
    sql(dir, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (6121300001, 'earlier')");
    writeQueue("Stop_Queue.log", text);
    gDelivered.clear();
    std::optional<std::string> killedAt;
    bool answerNotRecorded = false;  // the kill came between a delivery's answer and its record's commit
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      int calls = 0;
      bool answered = false;
      static std::function<void(const std::string&)> gPoint;
      gPoint = [&](const std::string& point) {
        if (point == "delivered") answered = true;
        if (++calls == killAt) {
          killedAt = point;
          answerNotRecorded = answered && (point == "delivered" || point == "in its transaction");
          throw Killed{};
        }
        if (point == "committed") answered = false;
      };
      first->stopQueueTake.atStep = [&](TakeStep step) {
        constexpr const char* kNames[] = {"delivered", "in its transaction", "committed", "recorded"};
        gPoint(kNames[static_cast<int>(step)]);
      };
      // The mail routine's shape: the answer reported, then its pause of a second, a point of its own.
      first->delivery.overrides[kRecvTypeMailSMTP] = [](Server& s, Recipient& r) {
        recordDelivery(s, r);
        deliveryAnswered(s);
        gPoint("in the pause after the answer");
        (void)WaitMsUnlessStopping(s.loop, 1000);
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
    }  // no stop sequence: the kill
    const std::vector<std::string> beforeKill = gDelivered;
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));

    SCOPED_TRACE("the point: " + killedAt.value_or("none, the take ran to its end"));
    EXPECT_EQ(messages(), (std::vector<std::string>{"earlier", "first", "second", "only logged"}));
    std::vector<std::string> mailed = receivers();
    EXPECT_EQ(mailed, (std::vector<std::string>{"Earlier", "Ulla", "Ola", "Mia", "Ben", "Eva"})) << "each row once, in its order";
    for (const std::string& name : {"Mia", "Ben", "Eva"}) {
      const std::size_t sent = countOf(gDelivered, name + ":kept " + (name == "Mia" ? "one" : name == "Ben" ? "two" : "three"));
      // Twice only the delivery whose answer came and whose record the kill cut off.
      const bool cutAfterItsAnswer = answerNotRecorded && beforeKill.back().starts_with(name + ":");
      EXPECT_EQ(sent, cutAfterItsAnswer ? 2u : 1u) << name << " " << ::testing::PrintToString(gDelivered);
    }
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    for (const auto& t : texts(EventId::Notice)) EXPECT_EQ(t.find("cannot be told"), std::string::npos) << t;
    if (!killedAt) break;  // the take ran to its end: every point has been a kill's
    ++points;
  }
  // Three for each batch (the log rows, the matched events, the events only logged), five for each delivery.
  EXPECT_EQ(points, 3 * 3 + 3 * 5);
}

// A busy day: a day counter that cannot advance fails its log's write with Overflow before anything is
// written, as it fails a check's. The take reports it as the check's writer does (its text, its
// procedure), writes none of those rows, still makes the deliveries and matches and delivers the events,
// and goes on to its end and to the file a later stop wrote.
TEST_F(StopQueueTakeTest, OnABusyDayTheTakeReportsTheFullCounterAsACheckDoesAndStillDeliversEverything) {
  struct Case {
    const char* name;
    std::string counter;  // the day counter that is full, and its value
    std::int64_t value;
    StopQueue kept;       // what the copy of an unfinished take holds
    std::vector<std::string> reports;
    std::vector<std::string> eventRows, alarmRows, actionRows;  // what the logs then hold
    std::vector<std::string> mails;                            // "receiver:" and the start of the text
  };
  StopQueue busy;  // 100 traps' and 100 syslog events of core nodes, which the group Core mails to Mia
  for (int i = 1; i <= 100; ++i)
    busy.events.emplace_back(Event{"2026-12-14 09:30:00", "2 - Major", "core-fan", "fan " + std::to_string(i), "SNMP Trap"});
  for (int i = 1; i <= 100; ++i)
    busy.events.emplace_back(Event{"2026-12-14 09:30:01", "3 - Minor", "core-sw-" + std::to_string(i), "link down", "Syslog"});
  StopQueue twoMails;
  twoMails.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  StopQueue actionRows;
  for (const char* receiver : {"Ulla", "Ola"})
    actionRows.logRows["LogFiles_ReqAck"].push_back(
        LogRow{{"DateAndTime", Value{std::string("2026-12-14 09:40:00")}}, {"AlarmID", Value{std::int64_t{901}}},
               {"Receiver", Value{std::string(receiver)}}, {"AckStatus", Value{std::int64_t{1}}},
               {"AckInfo", Value{std::string("acknowledged")}}});
  const std::string full = "[6] Overflow: the day counter ";
  const std::string alarmFull = full + "LogIndexAlarm (32767) cannot advance by 1. (Module: UpdateAlarmLog)";
  const Case kCases[] = {
      {"the event log's counter at 32700, 200 kept events (the later stop's one event still fits, past 3000 rows)",
       "LogIndexEvent", 32700, busy, {full + "LogIndexEvent (32700) cannot advance by 200. (Module: UpdateEventLog)"}, {},
       {"Mia", "Eva", "Mia"}, {}, {"Mia:2026-12-14, 09:30:00, core-fan, 2 - Major, fan 1>>", "Eva:kept later", "Mia:2026-12-14, 09:45:00, core-late"}},
      {"the alarm log's counter at 32767, two kept deliveries (said once a check, the other rows counted)",
       "LogIndexAlarm", 32767, twoMails, {alarmFull}, {"late"}, {}, {},
       {"Mia:kept one", "Ben:kept two", "Eva:kept later", "Mia:2026-12-14, 09:45:00, core-late"}},
      {"the action log's counter at its end, two kept rows", "LogIndexReqAck", 2147483647, actionRows,
       {full + "LogIndexReqAck (2147483647) cannot advance by 2. (Module: UpdateReqAckLog)"}, {"late"}, {"Eva", "Mia"}, {},
       {"Eva:kept later", "Mia:2026-12-14, 09:45:00, core-late"}},
  };
  // What a later stop kept, in a file of its own: a mail and an event of a core node.
  StopQueue later;
  later.events = {KeptEvent{Event{"2026-12-14 09:45:00", "1 - Critical", "core-late", "late", "Syslog"}}};
  later.deliveries = {mailReceiver("Eva", "kept later")};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    sql(dir, "UPDATE \"Settings_General\" SET \"" + c.counter + "\" = " + std::to_string(c.value));
    writeQueue("Stop_Queue.log.taken", stopQueueText(c.kept));
    writeQueue("Stop_Queue.log", stopQueueText(later));
    gDelivered.clear();
    log.entries.clear();
    Loop takeLoop{clock, simulatedTime(clock, 0)};
    auto s = makeServer(takeLoop);
    ASSERT_TRUE(StartSequence(*s));
    ASSERT_TRUE(firstCheck(*s));
    EXPECT_EQ(errors(), c.reports);
    EXPECT_TRUE(queueFiles().empty()) << "both taken to their end: " << ::testing::PrintToString(queueFiles());
    EXPECT_EQ(messages(), c.eventRows);
    EXPECT_EQ(receivers(), c.alarmRows);
    EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Receiver\" FROM \"LogFiles_ReqAck\" ORDER BY rowid"),
              c.actionRows);
    ASSERT_EQ(gDelivered.size(), c.mails.size()) << ::testing::PrintToString(gDelivered);
    for (std::size_t i = 0; i < c.mails.size(); ++i) EXPECT_TRUE(gDelivered[i].starts_with(c.mails[i])) << gDelivered[i];
    if (c.counter == "LogIndexEvent") {
      EXPECT_NE(gDelivered[0].find("core-sw-100, 3 - Minor, link down"), std::string::npos) << "all 200 matched";
      // A check's own write of the same events on that day says the same.
      sql(dir, "UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 32700");
      log.entries.clear();
      for (const KeptEvent& e : busy.events) s->events.append(e.event);
      UpdateEventLog(*s);
      EXPECT_EQ(errors(), std::vector<std::string>{c.reports[0]}) << "as a check reports it";
    }
  }
}

// A kill at each point of a take on a day whose event and alarm counters are both full (every record is
// then the copy's rename alone), then a start on the same day: no row is written, each delivery is made
// at most once (twice only the one whose answer came and whose record the kill cut off), and the copy
// goes. A kill after a batch's record and before its events were matched loses their alarm, as a kill
// during a check's delivery loses that check's.
TEST_F(StopQueueTakeTest, AKillAtEachPointOfABusyDaysTakeMakesEachDeliveryAtMostOnce) {
  StopQueue q;
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  for (int i = 1; i <= 200; ++i) q.events.emplace_back(Event{"2026-12-14 09:30:00", "2 - Major", "core-fan", "fan " + std::to_string(i), "SNMP Trap"});
  const std::string text = stopQueueText(q);
  const std::string alarm = "Mia:2026-12-14, 09:30:00, core-fan, 2 - Major, fan 1>>";
  int points = 0;
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at point " + std::to_string(killAt));
    freshFolder();
    sql(dir, "UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 32700, \"LogIndexAlarm\" = 32767");
    writeQueue("Stop_Queue.log", text);
    gDelivered.clear();
    bool killed = false, answerNotRecorded = false;
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      int calls = 0;
      first->stopQueueTake.atStep = [&](TakeStep step) {
        if (++calls != killAt) return;
        killed = true;
        answerNotRecorded = step == TakeStep::Delivered;
        throw Killed{};
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
    }
    const std::string lastBeforeKill = gDelivered.empty() ? "" : gDelivered.back();
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));

    for (const std::string& mail : {std::string("Mia:kept one"), std::string("Ben:kept two"), alarm}) {
      std::size_t sent = 0;
      for (const auto& d : gDelivered) sent += d.starts_with(mail);
      const bool cutAfterItsAnswer = answerNotRecorded && lastBeforeKill.starts_with(mail);
      EXPECT_LE(sent, cutAfterItsAnswer ? 2u : 1u) << mail << " " << ::testing::PrintToString(gDelivered);
      if (!killed) EXPECT_EQ(sent, 1u) << mail;
    }
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(receivers().empty());
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    if (!killed) break;
    ++points;
  }
  // Each delivery: its answer and its record; the events' batch: its record.
  EXPECT_EQ(points, 2 * 2 + 1);
}

// A step a kill cut, then the log cleared from the console (its rows deleted, its day counter set to 1)
// before the next start: the step's own rows are the witness, so a committed delivery is not sent again,
// and where the rows can no longer tell whether it was written, that is said (naming the copy and what
// is taken) and the delivery is taken as made. Another log cleared leaves the step told by its rows.
TEST_F(StopQueueTakeTest, ACutStepAfterTheLogWasClearedMakesNoDeliveryTwice) {
  struct Case {
    const char* name;
    TakeStep killAt;       // of Mia's step
    std::string cleared;   // the log cleared, and its counter
    std::string counter;
    std::vector<std::string> alarmRows;
    std::string warning;   // the report's end; empty: none
  };
  const std::string copy = "Start: Stop_Queue.log.taken-0-A-1-1-1: whether its step was written to LogFiles_Alarm cannot be "
                           "told (the log was cleared, or the database replaced, since): ";
  const Case kCases[] = {
      {"the alarm log cleared after the step committed", TakeStep::Committed, "LogFiles_Alarm", "LogIndexAlarm", {"Ben"},
       "the delivery to Mia is taken as made, without its row in LogFiles_Alarm."},
      {"the alarm log cleared while the step had not committed", TakeStep::InTransaction, "LogFiles_Alarm", "LogIndexAlarm",
       {"Ben"}, "the delivery to Mia is taken as made, without its row in LogFiles_Alarm."},
      {"the event log cleared after the step committed", TakeStep::Committed, "LogFiles_Event", "LogIndexEvent",
       {"Earlier", "Mia", "Ben"}, ""},
  };
  StopQueue q;
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    sql(dir, "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"Receiver\", \"SendStatusInt\") VALUES (6121300001, 'Earlier', 1)");
    sql(dir, "UPDATE \"Settings_General\" SET \"LogIndexAlarm\" = 1");
    writeQueue("Stop_Queue.log", stopQueueText(q));
    gDelivered.clear();
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      first->stopQueueTake.atStep = [&](TakeStep step) {
        if (step == c.killAt) throw Killed{};
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
    }
    ASSERT_EQ(queueFiles(), std::vector<std::string>{"Stop_Queue.log.taken-0-A-1-1-1"}) << "a step cut";
    sql(dir, "DELETE FROM \"" + c.cleared + "\"");
    sql(dir, "UPDATE \"Settings_General\" SET \"" + c.counter + "\" = 1");
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));
    EXPECT_EQ(gDelivered, (std::vector<std::string>{"Mia:kept one", "Ben:kept two"})) << "each mail once";
    EXPECT_EQ(receivers(), c.alarmRows);
    std::vector<std::string> warnings;
    for (const auto& t : texts(EventId::Notice))
      if (t.find("cannot be told") != std::string::npos) warnings.push_back(t);
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{copy + c.warning});
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A copy an earlier release named after a cut step ("Stop_Queue.log.taken-<done>-<log>-<counter>-<rows>",
// without the rowid) is still settled: by the step's rows where they are the table's last ones, else
// reported and the delivery taken as made; no mail goes twice either way.
TEST_F(StopQueueTakeTest, ACopyNamedByAnEarlierReleaseIsSettledByItsRowsOrReported) {
  struct Case {
    const char* name;
    bool rowThere;
    std::vector<std::string> alarmRows;
    bool reported;
  };
  const Case kCases[] = {
      {"its delivery's row is the table's last", true, {"Mia", "Ben"}, false},
      {"its delivery's row is not there", false, {"Ben"}, true},
  };
  StopQueue q;
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    writeQueue("Stop_Queue.log.taken-0-A-1-1", stopQueueText(q));
    if (c.rowThere) {
      sql(dir, "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"Receiver\", \"SendStatusInt\", \"SendType\") "
               "VALUES (6121400001, 'Mia', 1, 'MailSMTP')");
      sql(dir, "UPDATE \"Settings_General\" SET \"LogIndexAlarm\" = 2");
    }
    gDelivered.clear();
    log.entries.clear();
    Loop takeLoop{clock, simulatedTime(clock, 0)};
    auto s = makeServer(takeLoop);
    ASSERT_TRUE(StartSequence(*s));
    ASSERT_TRUE(firstCheck(*s));
    EXPECT_EQ(gDelivered, std::vector<std::string>{"Ben:kept two"}) << "Mia's mail was made before the kill";
    EXPECT_EQ(receivers(), c.alarmRows);
    std::size_t reports = 0;
    for (const auto& t : texts(EventId::Notice)) reports += t.starts_with("Start: Stop_Queue.log.taken-0-A-1-1: whether");
    EXPECT_EQ(reports, c.reported ? 1u : 0u) << ::testing::PrintToString(texts(EventId::Notice));
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  }
}

// A batch of events a kill cut in its transaction (the first of two batches of 300 written), then a
// database brought back from a copy whose event counter is higher: the cut batch's rows are looked for,
// not judged by the counter. A copy that holds what the take wrote before the cut (the table ends where
// the cut batch found it) gets the batch written, 600 of 600 rows once; a copy from before the take
// (the rows cannot tell) gets the batch written again and the report says so.
TEST_F(StopQueueTakeTest, ARestoredDatabaseWithAHigherCounterGetsTheCutBatchWrittenOrReported) {
  struct Case {
    const char* name;
    bool fromBeforeTheTake;
    std::size_t rows;  // event rows then
    bool reported;
  };
  const Case kCases[] = {
      {"a copy that holds the first batch, its counter at 2000", false, 600, false},
      {"a copy from before the take, its counter at 2000", true, 300, true},
  };
  StopQueue q;
  for (int i = 1; i <= 600; ++i) q.events.emplace_back(edgeEvent("edge-" + std::to_string(i), "kept " + std::to_string(i)));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    const fs::path before = dir.path() / "Backup" / "Kestrova_Mon.mdb";
    fs::create_directories(before.parent_path());
    {
      auto db = Db::open(dir.path());
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(copyDatabaseTo(*db, before).ok());
    }
    writeQueue("Stop_Queue.log", stopQueueText(q));
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      int calls = 0;
      first->stopQueueTake.atStep = [&](TakeStep step) {
        if (++calls == 4) {  // the second batch's transaction
          EXPECT_EQ(step, TakeStep::InTransaction);
          throw Killed{};
        }
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
      ASSERT_TRUE(nextCheck(*first)) << "a check takes 300 events; the next one the second batch";
    }
    ASSERT_EQ(queueFiles(), std::vector<std::string>{"Stop_Queue.log.taken-300-E-301-300-300"});
    ASSERT_EQ(messages().size(), 300u);
    {
      auto db = Db::open(dir.path());
      ASSERT_TRUE(db.ok());
      if (c.fromBeforeTheTake) {
        ASSERT_TRUE(restoreDatabaseFrom(*db, before).ok());
      }
      ASSERT_TRUE(db->exec("UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 2000").ok());
    }
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));
    const std::vector<std::string> logged = messages();
    EXPECT_EQ(logged.size(), c.rows);
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), logged.size()) << "each row once";
    EXPECT_EQ(logged.back(), "kept 600");
    std::vector<std::string> warnings;
    for (const auto& t : texts(EventId::Notice))
      if (t.find("cannot be told") != std::string::npos) warnings.push_back(t);
    if (c.reported) {
      EXPECT_EQ(warnings, std::vector<std::string>{
                              "Start: Stop_Queue.log.taken-300-E-301-300-300: whether its step was written to LogFiles_Event "
                              "cannot be told (the log was cleared, or the database replaced, since): its 300 events are "
                              "logged again (they may be in the event log twice) and not matched again: no alarm of theirs "
                              "is sent now, whether or not it was sent before the cut."});
    } else {
      EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    }
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A take that cannot write its rows (a disk that fills up, a database another program holds from the
// first delivery's answer on) stops there: the delivery made keeps its row in the copy, nothing after
// it begins, and one report says so however many checks meet it. Then either the server is killed and
// started again once the room or the database is free, or the same run goes on once it is (and says so
// once): every row, event and delivery once.
TEST_F(StopQueueTakeTest, ATakeThatCannotWriteStopsThereSaysSoOnceAndLosesNothing) {
  enum class Block { FullDisk, HeldDatabase };
  struct Case {
    const char* name;
    Block block;
    bool killed;        // killed, then started again; else the same run goes on
    std::string cause;  // in the report
  };
  const Case kCases[] = {
      {"a full disk, then a kill and a start with room", Block::FullDisk, true, "database or disk is full"},
      {"a full disk that has room again in the same run", Block::FullDisk, false, "database or disk is full"},
      {"a database another program holds, then a kill and a start once it lets go", Block::HeldDatabase, true,
       "[3218] Could not update; currently locked by another program"},
      {"a database another program holds, let go in the same run", Block::HeldDatabase, false,
       "[3218] Could not update; currently locked by another program"},
  };
  StopQueue q;
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  for (int i = 1; i <= 300; ++i) q.events.emplace_back(edgeEvent("edge-" + std::to_string(i), "kept " + std::to_string(i)));
  const std::string text = stopQueueText(q);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    writeQueue("Stop_Queue.log", text);
    gDelivered.clear();
    log.entries.clear();
    std::optional<testing::FullDiskVfs> disk;
    if (c.block == Block::FullDisk) disk.emplace(std::int64_t{1} << 30);
    std::optional<Db> holder;
    // The first mail is answered, and then the disk is full or the database held.
    static std::function<void()> gBlock;
    gBlock = [&] {
      if (disk) disk->setFree(0);
      if (c.block == Block::HeldDatabase && !holder) {
        auto db = Db::open(dir.path());
        ASSERT_TRUE(db.ok()) << db.error().description;
        ASSERT_TRUE(db->exec("BEGIN EXCLUSIVE").ok());
        holder.emplace(std::move(*db));
      }
    };
    const auto release = [&] {
      if (disk) disk->setFree(std::int64_t{1} << 30);
      if (holder) ASSERT_TRUE(holder->exec("COMMIT").ok());
      holder.reset();
    };
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      first->delivery.overrides[kRecvTypeMailSMTP] = [](Server& s, Recipient& r) {
        recordDelivery(s, r);
        if (gDelivered.size() == 1) gBlock();
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
      for (int n = 0; n < 2; ++n) ASSERT_TRUE(nextCheck(*first));
      EXPECT_EQ(gDelivered, std::vector<std::string>{"Mia:kept one"}) << "nothing after the row that failed begins";
      EXPECT_EQ(errorsOf("ProcessStopQueue"), 1u) << "said once in three checks\n" << ::testing::PrintToString(errors());
      for (const auto& e : errors())
        if (e.ends_with("(Module: ProcessStopQueue)")) {
          EXPECT_NE(e.find(c.cause), std::string::npos) << e;
          EXPECT_NE(e.find(": the take of Stop_Queue.log stops; 302 of its 302 items wait in Stop_Queue.log.taken for a "
                           "later check"),
                    std::string::npos)
              << e;
        }
      const auto copy = parseStopQueueItems(dir.read("Stop_Queue.log.taken"));
      ASSERT_TRUE(copy.ok()) << ::testing::PrintToString(queueFiles());
      ASSERT_EQ(copy->size(), 302u);
      ASSERT_TRUE(std::holds_alternative<KeptLogRow>((*copy)[0])) << "the answered mail's row waits in its place";
      EXPECT_EQ(std::get<KeptLogRow>((*copy)[0]).table, "LogFiles_Alarm");
      if (!c.killed) {
        release();
        ASSERT_TRUE(nextCheck(*first));
        const std::string goesOn = "Check: the take of Stop_Queue.log goes on (it had stopped: ";
        std::size_t said = 0;
        for (const auto& t : texts(EventId::Notice)) said += t.starts_with(goesOn);
        EXPECT_EQ(said, 1u) << ::testing::PrintToString(texts(EventId::Notice));
      }
    }
    if (c.killed) {
      release();
      log.entries.clear();
      Loop secondLoop{clock, simulatedTime(clock, 0)};
      auto second = makeServer(secondLoop);
      ASSERT_TRUE(StartSequence(*second));
      ASSERT_TRUE(firstCheck(*second));
      EXPECT_EQ(errorsOf("ProcessStopQueue"), 0u) << ::testing::PrintToString(errors());
    }
    EXPECT_EQ(gDelivered, (std::vector<std::string>{"Mia:kept one", "Ben:kept two"})) << "each mail once";
    EXPECT_EQ(receivers(), (std::vector<std::string>{"Mia", "Ben"}));
    const auto logged = messages();
    EXPECT_EQ(logged.size(), 300u);
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), 300u) << "each event once";
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  }
}

// Deliveries of a file an earlier release left (its first form): a receiver type this program does not
// know fails with status 3 and its name; a receiver deleted since the stop still gets the alarm at the
// address kept with it (it was matched while the receiver was on duty, as a send-list row already made
// is, and no one else is told of that alarm).
TEST_F(StopQueueTakeTest, DeliveriesOfAnEarlierReleasesFileGoToTheirKeptAddressAndAnUnknownTypeFailsNamingIt) {
  makeFolder();
  const std::string notSent(kTextNotSentAtStop);
  writeQueue("Stop_Queue.log",
             "Stop_Queue\t1\t1\t2\t0\r\n"
             "Delivery\tRelay-1\tCarrierPigeon\tloft 3\t\tcore-sw-07 link down\t0\t\t0\t0\t" + notSent + "\r\n"
             "Delivery\tOlof\tMailSMTP\tolof@noc.example\tNowhere\tcore-sw-07 link down\t0\t\t0\t0\t" + notSent + "\r\n"
             "Event\t2026-12-14 09:30:00\t3 - Minor\tedge-1\tfirst form\tSyslog\r\n"
             "End\r\n");
  auto s = makeServer();
  ASSERT_TRUE(StartSequence(*s));
  ASSERT_TRUE(firstCheck(*s));
  EXPECT_EQ(alarmRows(),
            (std::vector<std::string>{"Relay-1|3|Not sent: the receiver type \"CarrierPigeon\" is unknown.|core-sw-07 link down",
                                      "Olof|1|SMTP: Message sent successfully.|core-sw-07 link down"}));
  EXPECT_EQ(gAddresses, std::vector<std::string>{"olof@noc.example"}) << "Olof is no receiver of the folder's";
  EXPECT_EQ(messages(), std::vector<std::string>{"first form"});
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Entries named Stop_Queue.log that are no file the server wrote: never opened in a way that can block,
// never read, moved unread to Backup/discarded-... and reported once, naming what each is, by the take
// (which goes on: a second check says nothing more) and by a stop (which writes its own items all the
// same).
TEST_F(StopQueueTakeTest, AnEntryThatIsNoFileOfTheServersOwnIsSetAsideOnceAndTheStopKeepsItsOwnItems) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string what;
    fs::file_type type;  // as it lies in Backup/discarded-...
    bool asRoot;         // needs root to make
  };
  const auto regular = [](const fs::path& p, std::uintmax_t size, fs::perms perms) {
    std::ofstream(p).close();
    fs::resize_file(p, size);  // sparse: no disk is filled
    fs::permissions(p, perms);
  };
  const Case kCases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe",
       fs::file_type::fifo, false},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a symbolic link",
       fs::file_type::symlink, false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "a folder", fs::file_type::directory,
       false},
      {"one line of 64 MB", [&](const fs::path& p) { regular(p, 64'000'000, fs::perms::owner_read | fs::perms::owner_write); },
       "a file with a line of more than 1048576 bytes", fs::file_type::regular, false},
      {"a file of 100 MiB", [&](const fs::path& p) { regular(p, 100u << 20, fs::perms::owner_read | fs::perms::owner_write); },
       "a file of more than 67108864 bytes (104857600)", fs::file_type::regular, false},
      {"a file others may write", [&](const fs::path& p) { regular(p, 0, fs::perms(0646)); },
       "a file that its group or others may write (mode 0646)", fs::file_type::regular, false},
      {"a file its group may write", [&](const fs::path& p) { regular(p, 0, fs::perms(0620)); },
       "a file that its group or others may write (mode 0620)", fs::file_type::regular, false},
      {"a file of another user",
       [&](const fs::path& p) {
         regular(p, 0, fs::perms::owner_read | fs::perms::owner_write);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "a file of another user (uid 65534)", fs::file_type::regular, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] the row \"" << c.name << "\" needs root to give a file to another user\n";
      continue;
    }
    freshFolder();
    // The take: the check goes on, the entry is moved as it is, said once.
    c.make(dir.path() / "Stop_Queue.log");
    log.entries.clear();
    {
      Loop takeLoop{clock, simulatedTime(clock, 0)};
      auto s = makeServer(takeLoop);
      ASSERT_TRUE(StartSequence(*s));
      ASSERT_TRUE(firstCheck(*s));
      ASSERT_TRUE(nextCheck(*s));
      const auto reported = errors();
      ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
      EXPECT_TRUE(reported[0].starts_with("[75] Stop_Queue.log.taken is " + c.what +
                                          ", not a file this server wrote: moved unread to Backup/discarded-"))
          << reported[0];
      EXPECT_TRUE(reported[0].ends_with(" (Module: ProcessStopQueue)")) << reported[0];
      EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{"Stop_Queue.log.taken", c.type}}));
      EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
      // The stop after keeps its own.
      s->delivery.keptAtStop = {mailReceiver("Mia", "its own")};
      StopSequence(*s);
      const auto own = parseStopQueue(dir.read("Stop_Queue.log"));
      ASSERT_TRUE(own.ok()) << own.error().description;
      ASSERT_EQ(own->deliveries.size(), 1u);
      EXPECT_EQ(own->deliveries[0].recv.Mess, "its own");
    }
    // The stop: the entry met in the place of the file is moved aside, the stop's own items are written.
    fs::remove(dir.path() / "Stop_Queue.log");
    fs::remove_all(dir.path() / "Backup");
    c.make(dir.path() / "Stop_Queue.log");
    log.entries.clear();
    {
      Loop stopLoop{clock, simulatedTime(clock, 0)};
      Server s{clock, log, dir.path(), stopLoop};
      s.delivery.keptAtStop = {mailReceiver("Mia", "its own")};
      KeepInputAtStop(s);
    }
    const auto reported = errors();
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_TRUE(reported[0].starts_with("[75] Stop_Queue.log is " + c.what +
                                        ", not a file this server wrote: moved unread to Backup/discarded-"))
        << reported[0];
    EXPECT_TRUE(reported[0].ends_with(" (Module: KeepInputAtStop)")) << reported[0];
    EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{"Stop_Queue.log", c.type}}));
    EXPECT_TRUE(logHas(EventId::Notice, "Stop: 1 delivery waiting is kept in Stop_Queue.log for the next start."));
    const auto own = parseStopQueue(dir.read("Stop_Queue.log"));
    ASSERT_TRUE(own.ok()) << own.error().description;
    EXPECT_EQ(own->deliveries.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrova
