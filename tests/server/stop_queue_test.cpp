// The stop queue in simulated time over a program folder of its own: what the inputs hold at a stop, the
// deliveries the stop kept and the log rows that wait go to Stop_Queue.log, and the first check after the
// next start logs, matches and delivers them; a file that is not whole is set aside, an unfinished take
// goes on where it was, and a stop during a take keeps what it had not made for the start after.
#include "server/app/stop_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "server/app/lifecycle.h"
#include "server/delivery/delivery.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/panel_builders.h"
#include "server/intake/panel_records.h"
#include "server/intake/syslog_receiver.h"
#include "server/runtime/errors.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the mail receivers were handed, "name:message" per delivery.
std::vector<std::string> gDelivered;

void recordDelivery(Server&, Recipient& r) {
  gDelivered.push_back(r.Name + ":" + r.Mess.str());
  r.SendStatusInt = SendStatus::Sent;
  r.SendStatus = "SMTP: Message sent successfully.";
}

// Delivers as recordDelivery does, except the first call: the stop is requested while that mail goes
// out (a mail server that stopped answering), and it ends without reaching its receiver.
void stopDuringTheFirst(Server& s, Recipient& r) {
  const bool first = gDelivered.empty();
  gDelivered.push_back(r.Name + ":" + r.Mess.str());
  if (!first) return recordDelivery(s, r);
  s.loop.requestStop();
  (void)stopCutsDelivery(s);
}

Recipient mailReceiver(const std::string& name, const std::string& message) {
  Recipient r;
  r.Name = name;
  r.Type = std::string(kRecvTypeMailSMTP);
  r.Addr = name + "@noc.example";
  r.Oper = "Nowhere";
  r.Mess = message;
  return r;
}

const snmp::Oid kFanTrap{1, 3, 6, 1, 4, 1, 6813, 99, 7};
const snmp::Oid kFanState{1, 3, 6, 1, 4, 1, 6813, 99, 7, 1};

class StopQueueTest : public ServerTest {
 protected:
  StopQueueTest() {
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    gDelivered.clear();
  }

  // A program folder whose agent, trap receiver and syslog listeners (1 UDP, 2 TCP) open on 127.0.0.1 at
  // ports the system chooses, with a check every 30 s, the fan trap's definition, and the group Core
  // that tells Mia of every event of a core-* node.
  void makeFolder() {
    makeDatabase(dir);
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
    sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', \"UdpPort\"=0, "
             "\"Community\"='public', \"SkipTrapsNotDef\"=0");
    sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP', \"IpAddress1\"='127.0.0.1', "
             "\"ListeningPort1\"=0, \"Enabled2\"=-1, \"Protocol2\"='TCP', \"IpAddress2\"='127.0.0.1', \"ListeningPort2\"=0");
    sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=30");
    sql(dir, "INSERT INTO \"Event_SNMP_MibTrap\" (\"TrapOid\", \"TrapName\", \"LogEvent\", \"Priority\", \"NodeName\", "
             "\"Message\") VALUES ('1.3.6.1.4.1.6813.99.7', 'fanTrap', -1, '2 - Major', 'core-fan', 'fan $1')");
    sql(dir, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
             "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
             "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Nowhere', 0, '', " +
                 dutyAllWeekSql() + ")");
    addSupportGroup(dir, "Core", {{"Mia", "MailSMTP"}});
  }

  // A server on the test's loop (or `on`) whose mail deliveries are recorded.
  std::unique_ptr<Server> makeServer() { return makeServer(loop); }
  std::unique_ptr<Server> makeServer(Loop& on) {
    auto s = std::make_unique<Server>(clock, log, dir.path(), on);
    s->delivery.overrides[kRecvTypeMailSMTP] = recordDelivery;
    return s;
  }

  // Serves the loop in simulated time until `done` holds; whether it did.
  bool pump(const std::function<bool()>& done) { return waitUntil(done, kWaitLimit, [&] { loop.runOnce(10); }); }
  // Runs the server's loop until its first check has ended.
  bool firstCheck(Server& s) {
    return waitUntil([&] { return s.cycle.CheckNumber >= 1 && !s.cycle.CheckRunning; }, kWaitLimit,
                     [&] { s.loop.runOnce(1000); });
  }
  // "receiver|status|status text|message" of every alarm-log row, in the order written.
  std::vector<std::string> alarmRows() const {
    return column0(dir.path() / "Kestrova.mdb",
                   "SELECT \"Receiver\" || '|' || \"SendStatusInt\" || '|' || \"SendStatus\" || '|' || \"Message\" "
                   "FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }

  // "time|priority|node|message|source" of every logged event, in the order logged.
  std::vector<std::string> logged() const {
    return column0(dir.path() / "Kestrova.mdb",
                   "SELECT \"DateAndTime\" || '|' || \"Priority\" || '|' || \"NodeName\" || '|' || \"Message\" || '|' || "
                   "\"EventSource\" FROM \"LogFiles_Event\" ORDER BY rowid");
  }
  bool fileThere(const std::string& name) const { return fs::exists(dir.path() / name); }
  // A queue file as a stop writes it: the server's own, readable and writable by it alone.
  void writeQueue(const std::string& name, std::string_view text) const {
    dir.write(name, text);
    fs::permissions(dir.path() / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The names in the program folder that begin with "Stop_Queue".
  std::vector<std::string> queueFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("Stop_Queue")) out.push_back(e.path().filename().string());
    return out;
  }
  bool logHas(EventId id, const std::string& text) const {
    for (const auto& t : texts(id))
      if (t == text) return true;
    return false;
  }

  Loop loop{clock, simulatedTime(clock, 0)};
};

TEST_F(StopQueueTest, WhatWaitsAtTheStopIsLoggedMatchedAndDeliveredByTheFirstCheckAfterTheNextStart) {
  makeFolder();
  const std::string started = formatDateTime(localNow(clock));
  std::string arrived;
  {
    auto first = makeServer();
    ASSERT_TRUE(StartSequence(*first));
    // A trap and a syslog line over UDP in their buffers, and a TCP sender whose last line has no end yet.
    auto sender = UdpSocket::bind({"127.0.0.1", 0});
    ASSERT_TRUE(sender.ok());
    const auto trap = snmp::encodeMessage(
        snmp::makeTrapV2("public", 1, 500, kFanTrap, {{kFanState, snmp::Value::octetString("failed")}}));
    ASSERT_TRUE(trap.ok());
    ASSERT_TRUE(sender->sendTo({reinterpret_cast<const char*>(trap->data()), trap->size()},
                               {"127.0.0.1", first->traps.snmpManager.localEndpoint()->port})
                    .ok());
    const std::uint16_t udpPort = first->sysLog.listeners[0].udp.localEndpoint()->port;
    ASSERT_TRUE(sender->sendTo("<10>core-sw: link flap", {"127.0.0.1", udpPort}).ok());
    auto tcp = TcpConnection::connect({"127.0.0.1", first->sysLog.listeners[1].tcp.localEndpoint()->port});
    ASSERT_TRUE(tcp.ok());
    ASSERT_TRUE(waitUntil([&] { return tcp->finishConnect().valueOr(false); }, kWaitLimit));
    ASSERT_TRUE(tcp->write("<12>core-sw: fan slow").ok());
    const auto pendingOnTcp = [&] {
      for (const auto& [n, c] : first->sysLog.listeners[1].connections)
        if (c->pending == "<12>core-sw: fan slow") return true;
      return false;
    };
    ASSERT_TRUE(pump([&] { return first->traps.InTrapNext == 2 && first->sysLog.InSysLogNext == 2 && pendingOnTcp(); }));
    arrived = formatDateTime(localNow(clock));
    // The deliveries the stop kept from being made, one with a text that holds what a line must escape,
    // and an alarm-log row that waits for the database.
    first->delivery.keptAtStop = {mailReceiver("Mia", "kept\tone\r\nline two \\ end"), mailReceiver("Olof", "kept two")};
    first->pendingLogRows["LogFiles_Alarm"].push_back(
        LogRow{{"DateAndTime", Value{std::string("2026-12-14 09:40:00")}}, {"Receiver", Value{std::string("Ulla")}},
               {"Message", Value{std::string("waited")}}, {"SendStatus", Value{std::string("SMTP: sent")}},
               {"SendStatusInt", Value{std::int64_t{1}}}, {"SendType", Value{std::string("MailSMTP")}}});
    StopSequence(*first);
  }
  EXPECT_TRUE(logHas(EventId::Notice,
                     "Stop: 3 events, 2 deliveries and 1 log row waiting are kept in Stop_Queue.log for the next start."));
  EXPECT_EQ(log.entries.back().id, EventId::ServiceStopped);
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing is logged at the stop";
  EXPECT_EQ(gDelivered, std::vector<std::string>{}) << "nothing is delivered at the stop";
  EXPECT_EQ(queueFiles(), std::vector<std::string>{"Stop_Queue.log"});

  clock.advance(10min);
  auto second = makeServer();
  log.entries.clear();
  ASSERT_TRUE(StartSequence(*second));
  EXPECT_TRUE(fileThere("Stop_Queue.log")) << "the start leaves it for the first check";
  for (const auto& t : texts(EventId::Notice)) EXPECT_EQ(t.find("Stop_Queue"), std::string::npos) << t;
  ASSERT_TRUE(firstCheck(*second));

  const auto events = logged();
  ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
  const std::vector<std::string> fields[] = {{"2 - Major", "core-fan", "fan failed", "SNMP Trap"},
                                             {"2 - Major", "127.0.0.1", "core-sw: link flap", "Syslog"},
                                             {"4 - Warning", "127.0.0.1", "core-sw: fan slow", "Syslog"}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string time = events[i].substr(0, 19);
    EXPECT_TRUE(time >= started && time <= arrived) << events[i] << ": the time it arrived";
    EXPECT_EQ(events[i].substr(20), fields[i][0] + "|" + fields[i][1] + "|" + fields[i][2] + "|" + fields[i][3]);
  }
  ASSERT_EQ(gDelivered.size(), 3u) << ::testing::PrintToString(gDelivered);
  EXPECT_EQ(gDelivered[0], "Mia:kept\tone\r\nline two \\ end") << "first the kept deliveries, as they were";
  EXPECT_EQ(gDelivered[1], "Olof:kept two");
  EXPECT_NE(gDelivered[2].find("fan failed"), std::string::npos) << "then the alarm of the kept trap event";
  const auto results = alarmResults(dir);
  for (const char* receiver : {"Ulla", "Mia", "Olof"}) EXPECT_TRUE(results.contains(receiver)) << receiver;
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_TRUE(logHas(EventId::Notice,
                     "Start: 3 events, 2 deliveries and 1 log row kept at the stop are taken from Stop_Queue.log."))
      << ::testing::PrintToString(texts(EventId::Notice));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// The next start's take of kept mails, and the stop comes again during its first mail (the mail server
// stopped answering once more): that mail is cut short, the others are not begun, each is logged so and
// stays in the copy with the events of the same file, which are not begun. The start after makes each
// kept mail once, as it was handed over (a text joined by ">>", as a buffered message keeps it, goes
// out whole, whatever OneMessOneEvent and MaxMessages say), then logs and matches the events once.
TEST_F(StopQueueTest, AStopDuringTheTakeKeepsWhatItHadNotMadeAndTheStartAfterMakesEachOnce) {
  makeFolder();
  sql(dir, "UPDATE \"Event_CheckInterval\" SET \"OneMessOneEvent\"=-1, \"MaxMessages\"=1");
  const std::string joined = "core-ups-1 on battery>>core-ups-1 battery low";
  StopQueue q;
  q.deliveries = {mailReceiver("Mia", "core-sw-07 link down"), mailReceiver("Ben", "core-sw-07 link down"),
                  mailReceiver("Eva", joined)};
  q.events = {Event{"2026-12-14 09:30:00", "1 - Critical", "core-rt-2", "bgp peer down", "Log File"}};
  writeQueue("Stop_Queue.log", stopQueueText(q));
  {
    Loop firstLoop{clock, simulatedTime(clock, 0)};
    auto first = makeServer(firstLoop);
    first->delivery.overrides[kRecvTypeMailSMTP] = stopDuringTheFirst;
    ASSERT_TRUE(StartSequence(*first));
    ASSERT_TRUE(firstCheck(*first));
    StopSequence(*first);
  }
  EXPECT_EQ(gDelivered, std::vector<std::string>{"Mia:core-sw-07 link down"}) << "no other mail is begun";
  const std::string cutShort(kTextCutShortAtStop), notSent(kTextNotSentAtStop);
  EXPECT_EQ(alarmRows(), (std::vector<std::string>{"Mia|0|" + cutShort + "|core-sw-07 link down",
                                                   "Ben|0|" + notSent + "|core-sw-07 link down",
                                                   "Eva|0|" + notSent + "|" + joined}));
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 0) << "the events are not begun at the stop";
  EXPECT_EQ(queueFiles(), std::vector<std::string>{"Stop_Queue.log.taken"}) << "nothing of the copy is done";
  const auto keptAgain = parseStopQueue(dir.read("Stop_Queue.log.taken"));
  ASSERT_TRUE(keptAgain.ok()) << keptAgain.error().description;
  std::vector<std::string> kept;
  for (const KeptDelivery& d : keptAgain->deliveries) kept.push_back(d.recv.Name + ":" + d.recv.Mess.str());
  EXPECT_EQ(kept, (std::vector<std::string>{"Mia:core-sw-07 link down", "Ben:core-sw-07 link down", "Eva:" + joined}))
      << "each once, as it was handed over";
  EXPECT_EQ(keptAgain->events.size(), 1u);

  clock.advance(10min);
  gDelivered.clear();
  log.entries.clear();
  auto second = makeServer();
  ASSERT_TRUE(StartSequence(*second));
  ASSERT_TRUE(firstCheck(*second));
  ASSERT_EQ(gDelivered.size(), 4u) << ::testing::PrintToString(gDelivered);
  EXPECT_EQ(std::vector<std::string>(gDelivered.begin(), gDelivered.begin() + 3), kept) << "first the kept mails";
  EXPECT_NE(gDelivered[3].find("bgp peer down"), std::string::npos) << "then the copy's event, matched to Mia";
  EXPECT_EQ(logged(), std::vector<std::string>{"2026-12-14 09:30:00|1 - Critical|core-rt-2|bgp peer down|Log File"});
  EXPECT_EQ(rows(dir, "LogFiles_Alarm"), 7);
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_EQ(texts(EventId::Notice),
            (std::vector<std::string>{"Start: 1 event and 3 deliveries kept at the stop are taken from Stop_Queue.log."}));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Full buffers and a serial panel that sent more than a check cuts: the stop makes every event (the
// event list of 300 rows drops none of them) and the first check after the start logs them all.
TEST_F(StopQueueTest, FullBuffersAtTheStopAreKeptWholeAndLoggedWhole) {
  makeFolder();
  {
    auto first = makeServer();
    ASSERT_TRUE(StartSequence(*first));
    for (int n = 1; n <= TrapReceiver::kSlots; ++n) {
      TrapSlot& t = first->traps.slot(n);
      t.InTrapOid = "1.3.6.1.4.1.9.0." + std::to_string(n);
      t.InTrapSourceNetwork = "10.0.1.1";
      t.InTrapSourceAgent = "0.0.0.0";
      t.InTrapTime = "2026-12-14 09:41:07";
    }
    first->traps.InTrapNext = TrapReceiver::kSlots + 1;
    for (int n = 1; n <= SysLogBuffer::kSlots; ++n)
      ASSERT_TRUE(storeSysLogMessage(*first, kSysLog1, "10.0.2.2", "<11>message " + std::to_string(n)));
    first->commInput.CommPortSystem = std::string(kCommPortNokia);
    for (int n = 1; n <= 25; ++n)
      first->commInput.CommPortBufferNokia += testing::nokiaRecord("panel-" + std::to_string(n), "alarm", "Minor");
    StopSequence(*first);
  }
  EXPECT_TRUE(logHas(EventId::Notice, "Stop: 625 events waiting are kept in Stop_Queue.log for the next start."))
      << ::testing::PrintToString(texts(EventId::Notice));
  auto second = makeServer();
  log.entries.clear();
  ASSERT_TRUE(StartSequence(*second));
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 625);
  for (const auto& [source, n] : {std::pair<std::string, int>{"SNMP Trap", 300}, {"Syslog", 300}, {"Comm Port", 25}})
    EXPECT_EQ(column0(dir.path() / "Kestrova.mdb",
                      "SELECT \"Index\" FROM \"LogFiles_Event\" WHERE \"EventSource\" = '" + source + "'")
                  .size(),
              static_cast<std::size_t>(n))
        << source;
  for (const auto& t : texts(EventId::Notice)) EXPECT_EQ(t.find("dropped"), std::string::npos) << t;
  EXPECT_TRUE(queueFiles().empty());
}

// What the serial panels sent that a check would still wait for: at the stop nothing more arrives, so
// every whole record is an event, and a part of one is counted as dropped.
TEST_F(StopQueueTest, PanelRecordsAreCutAtTheStopWithoutWaitingForMore) {
  struct Case {
    const char* name;
    std::string_view system;
    std::string held;  // what the panel sent and no check cut
    std::vector<std::string> events;  // "priority|node|message"
    bool partDropped;
  };
  const std::string cerberus = testing::cerberusRecord("core-a smoke hall 2") + testing::cerberusRecord("core-b heat store");
  const Case kCases[] = {
      {"Tecoma: one line, fewer characters than a check waits for", kCommPortTecoma,
       "2024-03-15 10:00:00 Z1door open\n", {"5 - Normal|Tecoma|door open"}, false},
      {"Cerberus: two whole records and the start of a third", kCommPortCerberus, cerberus + "0123456789",
       {"1 - Critical|core-a|smoke hall 2", "1 - Critical|core-b|heat store"}, true},
  };
  makeDatabase(dir);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir.path() / "Stop_Queue.log");
    log.entries.clear();
    Server s{clock, log, dir.path(), loop};
    s.commInput.CommPortSystem = std::string(c.system);
    (c.system == kCommPortTecoma ? s.commInput.CommPortBufferTecoma : s.commInput.CommPortBufferCerberus) = c.held;
    KeepInputAtStop(s);
    const auto kept = parseStopQueue(dir.read("Stop_Queue.log"));
    ASSERT_TRUE(kept.ok()) << kept.error().description;
    std::vector<std::string> events;
    for (const KeptEvent& k : kept->events) {
      const Event& e = k.event;
      EXPECT_EQ(e.InEventsEventSource, kSourceCommPort);
      events.push_back(e.InEventsPriority + "|" + e.InEventsName + "|" + e.InEventsMessage);
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(logHas(EventId::Notice, "Comm Port incomplete records: 1 dropped since the last check."), c.partDropped)
        << ::testing::PrintToString(texts(EventId::Notice));
  }
}

// A copy that is not what a stop writes is reported and set aside whole, never read in part.
TEST_F(StopQueueTest, AFileThatIsNotWholeIsReportedAndSetAside) {
  StopQueue q;
  q.events = {Event{"2026-12-14 09:41:07", "2 - Major", "core-fan", "fan failed", "SNMP Trap"},
              Event{"2026-12-14 09:41:08", "3 - Minor", "core-sw", "link flap", "Syslog"}};
  q.deliveries = {mailReceiver("Mia", "kept")};
  const std::string whole = stopQueueText(q);
  ASSERT_TRUE(parseStopQueue(whole).ok());
  const auto without = [&](const std::string& line) {
    std::string text = whole;
    text.erase(text.find(line), line.size());
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string why;
  };
  const Case kCases[] = {
      {"a stop cut short: no last line", without("End\r\n"), "its last line \"End\" is missing"},
      {"a line lost", without("Event\t2026-12-14 09:41:08\t3 - Minor\tcore-sw\tlink flap\tSyslog\tMatch\r\n"),
       "it holds 1 event and 1 delivery where its first line counts 2 events, 1 delivery and 0 log rows"},
      {"a form of a later program", "Stop_Queue\t3\t0\t0\t0\r\nEnd\r\n", "it has the form 3, this program reads 1 and 2"},
      {"a line of no kind", "Stop_Queue\t1\t0\t0\t0\r\nSomething\tx\r\nEnd\r\n",
       "line 2 is of no kind, or out of its place"},
      {"an event before a delivery",
       "Stop_Queue\t1\t1\t1\t0\r\nEvent\ta\tb\tc\td\te\r\n"
       "Delivery\tMia\tMailSMTP\ta\t\tm\t0\t\t0\t0\t\r\nEnd\r\n",
       "line 3 is of no kind, or out of its place"},
      {"a backslash that stands for nothing", "Stop_Queue\t1\t1\t0\t0\r\nEvent\ta\\q\tb\tc\td\te\r\nEnd\r\n",
       "a backslash that stands for nothing"},
      {"an empty file", "", "it is empty"},
  };
  makeDatabase(dir);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "Backup");
    log.entries.clear();
    writeQueue("Stop_Queue.log", c.text);
    Server s{clock, log, dir.path(), loop};
    ProcessStopQueue(s);
    EXPECT_EQ(errors(), std::vector<std::string>{"[62] Stop_Queue.log.taken cannot be read whole: " + c.why +
                                                 " (Module: ProcessStopQueue)"});
    const std::size_t lines = splitLines(c.text).size();
    EXPECT_EQ(texts(EventId::Notice),
              std::vector<std::string>{"Check: " + std::to_string(lines) +
                                       " waiting lines were not delivered and are kept in Backup/discarded-20261214-094107 "
                                       "(Stop_Queue.log.taken " + std::to_string(lines) + ")."});
    EXPECT_EQ(dir.read("Backup/discarded-20261214-094107/Stop_Queue.log.taken"), c.text) << "kept as it was";
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    EXPECT_EQ(rows(dir, "LogFiles_Event"), 0);
    EXPECT_TRUE(gDelivered.empty());
  }
}

// A stop that finds the file of an earlier stop untaken (the service stopped before its first check)
// keeps it ahead of what it adds; a take that a crash cut short goes on from the line its copy's name
// records, and a file a later stop wrote is taken after it in the same check.
TEST_F(StopQueueTest, AnUntakenFileAndAnUnfinishedTakeAreNeitherLostNorRepeated) {
  makeDatabase(dir);
  StopQueue earlier;
  earlier.events = {Event{"2026-12-14 08:00:00", "3 - Minor", "edge-1", "earlier", "Syslog"}};
  writeQueue("Stop_Queue.log", stopQueueText(earlier));
  {
    Server s{clock, log, dir.path(), loop};
    s.delivery.keptAtStop = {mailReceiver("Mia", "cut short")};
    KeepInputAtStop(s);
  }
  EXPECT_TRUE(logHas(EventId::Notice, "Stop: 1 delivery waiting is kept in Stop_Queue.log for the next start. It also "
                                      "holds 1 event kept at an earlier stop."))
      << ::testing::PrintToString(texts(EventId::Notice));
  const auto both = parseStopQueue(dir.read("Stop_Queue.log"));
  ASSERT_TRUE(both.ok()) << both.error().description;
  ASSERT_EQ(both->events.size(), 1u);
  EXPECT_EQ(both->events[0].event.InEventsMessage, "earlier");
  ASSERT_EQ(both->deliveries.size(), 1u);
  EXPECT_EQ(both->deliveries[0].recv.Mess, "cut short");

  // That file became a copy whose delivery was made before the crash; a later stop wrote another file.
  fs::rename(dir.path() / "Stop_Queue.log", dir.path() / "Stop_Queue.log.taken-1");
  StopQueue later;
  later.events = {Event{"2026-12-14 09:00:00", "2 - Major", "edge-2", "later", "Syslog"}};
  writeQueue("Stop_Queue.log", stopQueueText(later));
  log.entries.clear();
  Server s{clock, log, dir.path(), loop};
  s.delivery.overrides[kRecvTypeMailSMTP] = recordDelivery;
  const Event own{"2026-12-14 09:41:07", "1 - Critical", "core-9", "the check's own", "Log File"};
  s.events.append(own);
  ProcessStopQueue(s);
  EXPECT_EQ(s.events.current().size(), 1u) << "the check's own list comes back as it was";
  EXPECT_EQ(s.events.row(1), own);
  EXPECT_TRUE(gDelivered.empty()) << "the delivery is not made again";
  EXPECT_EQ(logged(), (std::vector<std::string>{"2026-12-14 08:00:00|3 - Minor|edge-1|earlier|Syslog",
                                                "2026-12-14 09:00:00|2 - Major|edge-2|later|Syslog"}));
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_EQ(texts(EventId::Notice),
            (std::vector<std::string>{"Start: 1 event kept at the stop is taken from Stop_Queue.log.",
                                      "Start: 1 event kept at the stop is taken from Stop_Queue.log."}));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace kestrova
