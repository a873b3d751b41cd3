// The stop queue in simulated time over a program folder of its own: what the inputs hold at a stop, the
// deliveries the stop kept and the log rows that wait go to Stop_Queue.log, and the first check after the
// next start logs, matches and delivers them; a file that is not whole is set aside, an unfinished take
// goes on where it was, and a stop during a take keeps what it had not made for the start after.
#include "server/app/stop_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "server/app/lifecycle.h"
#include "server/delivery/delivery.h"
#include "server/distribution/send_requests.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/smtp_mail.h"
#include "server/intake/panel_builders.h"
#include "server/intake/panel_records.h"
#include "server/intake/syslog_receiver.h"
#include "server/logs/log_index.h"
#include "server/runtime/errors.h"
#include "shared/drop_file_line.h"
#include "server/stop_queue_fixture.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace stop_queue_fixture;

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
    ASSERT_NO_FATAL_FAILURE(sendFanTrap(*sender, *first));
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
    const LogRow waited{{"DateAndTime", Value{std::string("2026-12-14 09:40:00")}}, {"Receiver", Value{std::string("Ulla")}},
                        {"Message", Value{std::string("waited")}}, {"SendStatus", Value{std::string("SMTP: sent")}},
                        {"SendStatusInt", Value{std::int64_t{1}}}, {"SendType", Value{std::string("MailSMTP")}}};
    keepLogRowsWaiting(*first, kAlarmLog, first->cycle.LastHour, {&waited, 1}, Error{kErrRecordLocked, "locked"});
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

// What the drop file and the queue files that the inputs fill hold at a clean stop (a copy that a check
// read in part and watches, the drop file in two spellings with a repeat and a line without its fields, a
// mail's send request carrying a one-time password, a trap's send request): renamed under their writers'
// locks to taken copies, read by none, and a line that comes after the stop is left where the next start
// sets it aside. The first check after that start makes each as the check would have: the events logged
// once (the drop file's matched, a core node's alarm mailed to Mia), each request delivered once, the
// one-time password in clear only in the SMS. The copies are no "waiting lines" of the start's.
TEST_F(StopQueueTest, TheDropFileAndTheRequestQueuesWaitingAtAStopAreMadeOnceByTheFirstCheckAfterTheNextStart) {
  makeFolder();
  const auto line = [](const std::string& node, const std::string& message) {
    return "2026-12-14 09:40:00\t3 - Minor\t" + node + "\t" + message;
  };
  const std::string readBefore = line("edge-1", "read by the check before") + "\r\n";
  {
    auto first = makeServer();
    first->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*first));
    first->smtp.SendingSystem = std::string(kCheckPointMobileAccess);
    writeQueue("Event.log.taken-1-" + std::to_string(readBefore.size()),
               readBefore + line("edge-2", "appended to the watched copy") + "\r\n");
    ASSERT_TRUE(dropFile(dir.path()).appendLines({line("core-sw-1", "fan failed"), line("core-sw-1", "fan failed"),
                                                  "a line without its fields"}).ok());
    dir.write("EVENT.LOG", line("edge-3", "another spelling") + "\r\n");
    ASSERT_TRUE(QueueFile((dir.path() / "SmtpMess.log").string())
                    .append({"2026-12-14 09:40:01", "PhoneMO", "Nobody", "4670000001", "gw@noc.example", "OTP: 123456"})
                    .ok());
    ASSERT_TRUE(QueueFile((dir.path() / "SnmpMess.log").string())
                    .append({"2026-12-14 09:40:02", "PhoneMO", "Nobody", "Rx", "4670000002", "", "2", "from a trap"})
                    .ok());
    StopSequence(*first);
  }
  EXPECT_EQ(texts(EventId::Notice),
            std::vector<std::string>{"Stop: the lines waiting in SmtpMess.log, SnmpMess.log, Event.log, EVENT.LOG are kept "
                                     "in SmtpMess.log.taken-1-0, SnmpMess.log.taken-1-0, Event.log.taken-2-0, "
                                     "EVENT.LOG.taken-3-0 for the checks after the next start."});
  EXPECT_FALSE(fileThere("Stop_Queue.log")) << "nothing waited in memory";
  EXPECT_EQ(logged(), std::vector<std::string>{}) << "nothing is logged at the stop";
  EXPECT_TRUE(gDelivered.empty());
  for (const char* gone : {"SmtpMess.log", "SnmpMess.log", "Event.log", "EVENT.LOG"}) EXPECT_FALSE(fileThere(gone)) << gone;
  // A line that comes once the stop has taken the drop file.
  ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:45:00", "1 - Critical", "core-sw-9", "while no server ran"}).ok());

  clock.advance(10min);
  log.entries.clear();
  auto second = makeServer();
  second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
  ASSERT_TRUE(StartSequence(*second));
  second->smtp.SendingSystem = std::string(kCheckPointMobileAccess);
  const auto aside = texts(EventId::Notice);
  ASSERT_EQ(aside.size(), 1u) << "the copies read to their end are not set aside\n" << ::testing::PrintToString(aside);
  EXPECT_TRUE(aside[0].starts_with("Start: 1 waiting line was not delivered and is kept in Backup/discarded-"))
      << aside[0];
  EXPECT_TRUE(aside[0].ends_with("(Event.log 1).")) << aside[0];
  std::vector<std::string> backup;
  for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
    for (const auto& f : fs::directory_iterator(folder.path())) backup.push_back(TempDir::readFile(f.path().string()));
  EXPECT_EQ(backup, std::vector<std::string>{"2026-12-14 09:45:00\t1 - Critical\tcore-sw-9\twhile no server ran\r\n"});
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_TRUE(logHas(EventId::Notice, std::string(kDropFileMalformedKind) + ": 1 dropped since the last check."));

  EXPECT_EQ(logged(), (std::vector<std::string>{"2026-12-14 09:40:01|5 - Normal|gw@noc.example|OTP: ******|SMTP Mail",
                                                "2026-12-14 09:40:02|2 - Major|Rx|from a trap|SNMP Trap",
                                                "2026-12-14 09:40:00|3 - Minor|edge-2|appended to the watched copy|Log File",
                                                "2026-12-14 09:40:00|3 - Minor|core-sw-1|fan failed|Log File",
                                                "2026-12-14 09:40:00|3 - Minor|edge-3|another spelling|Log File"}));
  ASSERT_EQ(gDelivered.size(), 3u) << ::testing::PrintToString(gDelivered);
  EXPECT_EQ(gDelivered[0], "4670000001:OTP: 123456") << "the SMS carries the password";
  EXPECT_EQ(gDelivered[1], "Rx:from a trap");
  EXPECT_NE(gDelivered[2].find("fan failed"), std::string::npos) << "the core node's alarm";
  const auto alarms = alarmRows();
  ASSERT_EQ(alarms.size(), 3u) << ::testing::PrintToString(alarms);
  EXPECT_EQ(alarms[0], "4670000001|1|SMTP: Message sent successfully.|OTP: ******");
  EXPECT_EQ(alarms[1], "Rx|1|SMTP: Message sent successfully.|from a trap");
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A writer appends drop-file lines while a stop takes the drop file: each line is either kept by the stop
// (and logged by the checks after the next start, 300 a check, until its copies are gone) or left in a
// file that that start sets aside, never lost and never both.
TEST_F(StopQueueTest, LinesAppendedWhileTheStopTakesTheDropFileAreKeptOrSetAsideOnce) {
  makeFolder();
  constexpr int kMostLines = 1000;  // with the five after it, within the event log's 3000 rows a day
  std::atomic<int> written{0};
  std::atomic<bool> stopped{false};
  {
    // Lines until the stop has ended (at most kMostLines, then it waits for the stop), then five more.
    std::jthread writer([&] {
      int i = 0;
      const auto append = [&] {
        const std::string message = "line " + std::to_string(++i);
        ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", message}).ok());
        written = i;
      };
      while (!stopped && i < kMostLines) append();
      ASSERT_TRUE(waitUntil([&] { return stopped.load(); }, kWaitLimit));
      for (int more = 0; more < 5; ++more) append();
    });
    ASSERT_TRUE(waitUntil([&] { return written >= 20; }, kWaitLimit));
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s);
    stopped = true;
  }
  const int total = written;
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  ASSERT_TRUE(StartSequence(*second));
  ASSERT_TRUE(firstCheck(*second));
  // A slow stop keeps more than a check's 300: the rest waits in the copies for the checks after. A copy
  // read to its end goes at the check after its last reading, so two more checks than its lines need.
  const auto dropFileCopies = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string().starts_with("Event.log.taken");
    return n;
  };
  for (int more = 0; dropFileCopies() > 0 && more <= total / 300 + 2; ++more) ASSERT_TRUE(nextCheck(*second));
  EXPECT_EQ(dropFileCopies(), 0) << "every line the stop kept is read";
  std::set<std::string> logged;
  for (const std::string& m : column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\""))
    logged.insert(m);
  std::string aside;
  if (fs::exists(dir.path() / "Backup"))
    for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
      for (const auto& f : fs::directory_iterator(folder.path())) aside += TempDir::readFile(f.path().string());
  int kept = 0, setAside = 0;
  for (int i = 1; i <= total; ++i) {
    const std::string line = "line " + std::to_string(i);
    const bool inLog = logged.contains(line);
    const bool inBackup = aside.find("\t" + line + "\r\n") != std::string::npos;
    EXPECT_NE(inLog, inBackup) << line << (inLog ? " is logged and set aside" : " is lost");
    kept += inLog;
    setAside += inBackup;
  }
  EXPECT_GE(setAside, 5) << "the lines written after the stop";
  std::cout << total << " lines: " << kept << " kept by the stop, " << setAside << " set aside by the start\n";
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Many deliveries waiting at a stop, as mail send requests in SmtpMess.log or as deliveries the stop kept
// in Stop_Queue.log: the checks after the next start make 50 a check, as a check makes its own, so a trap
// that comes right after the start is logged, matched and mailed by the first check, not held behind
// them; every delivery is made once.
TEST_F(StopQueueTest, ManyDeliveriesWaitingAtAStopAreMadeFiftyACheckAndHoldNothingBehindThem) {
  struct Case {
    const char* name;
    bool requests;  // in SmtpMess.log; else kept in Stop_Queue.log
  };
  constexpr int kWaiting = 200;
  for (const Case c : {Case{"mail send requests in SmtpMess.log", true}, Case{"deliveries the stop kept", false}}) {
    SCOPED_TRACE(c.name);
    freshFolder();
    gDelivered.clear();
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      ASSERT_TRUE(StartSequence(*first));
      for (int i = 1; i <= kWaiting; ++i) {
        const std::string n = std::to_string(i);
        if (c.requests)
          ASSERT_TRUE(QueueFile((dir.path() / "SmtpMess.log").string())
                          .append({"2026-12-14 09:40:01", "PhoneMO", "Nobody", "4670" + n, "gw@noc.example", "request " + n})
                          .ok());
        else
          first->delivery.keptAtStop.push_back(mailReceiver("Rx" + n, "kept " + n));
      }
      StopSequence(*first);
    }
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*second));
    // A trap right after the start.
    auto sender = UdpSocket::bind({"127.0.0.1", 0});
    ASSERT_TRUE(sender.ok());
    ASSERT_NO_FATAL_FAILURE(sendFanTrap(*sender, *second));
    ASSERT_TRUE(waitUntil([&] { return second->traps.InTrapNext == 2; }, kWaitLimit, [&] { secondLoop.runOnce(10); }));
    ASSERT_TRUE(firstCheck(*second));
    std::size_t waiting = 0;
    for (const std::string& d : gDelivered) waiting += d.find("fan failed") == std::string::npos;
    EXPECT_EQ(waiting, 50u) << "a check makes 50 of those that waited";
    const auto events = logged();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.find("fan failed") != std::string::npos; }),
              1)
        << "the trap is logged by the first check";
    EXPECT_EQ(std::count_if(gDelivered.begin(), gDelivered.end(),
                            [](const std::string& d) { return d.starts_with("Mia:") && d.find("fan failed") != std::string::npos; }),
              1)
        << "and its alarm mailed by it";
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(nextCheck(*second));
    std::set<std::string> made;
    for (const std::string& d : gDelivered)
      if (d.find("fan failed") == std::string::npos) EXPECT_TRUE(made.insert(d).second) << d << " twice";
    EXPECT_EQ(made.size(), static_cast<std::size_t>(kWaiting)) << "every one once";
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// What the mails of the next test run once each is recorded (a peer that acts while it is being sent).
std::function<void(Server&, const Recipient&)> gWhileMailing;
void recordMailAndAct(Server& s, Recipient& r) {
  recordDelivery(s, r);
  if (gWhileMailing) gWhileMailing(s, r);
}

// A backlog of kept deliveries holds nothing new behind it: a trap and a drop-file line that come while
// the first check makes its 50 of 120 kept mails are logged, matched and mailed by the next check before
// it makes its 50, and every kept mail is made once, 50 a check.
TEST_F(StopQueueTest, WhatComesDuringAKeptBacklogIsLoggedAndMatchedBeforeTheNextChecksKeptDeliveries) {
  makeFolder();
  constexpr int kKept = 120;
  {
    Loop firstLoop{clock, simulatedTime(clock, 0)};
    auto first = makeServer(firstLoop);
    ASSERT_TRUE(StartSequence(*first));
    for (int i = 1; i <= kKept; ++i)
      first->delivery.keptAtStop.push_back(mailReceiver("Rx" + std::to_string(i), "kept " + std::to_string(i)));
    StopSequence(*first);
  }
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  second->delivery.overrides[kRecvTypeMailSMTP] = recordMailAndAct;
  ASSERT_TRUE(StartSequence(*second));
  auto sender = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(sender.ok());
  // While the tenth kept mail goes out: a trap over loopback and a line of a core node in the drop file.
  // When the 51st goes out: what the event log and Mia have by then.
  std::vector<std::string> loggedBefore51, miaBefore51;
  gWhileMailing = [&](Server& s, const Recipient& r) {
    if (r.Name == "Rx10") {
      ASSERT_NO_FATAL_FAILURE(sendFanTrap(*sender, s));
      ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:41:20", "2 - Major", "core-psu", "psu lost"}).ok());
    }
    if (r.Name == "Rx51") {
      loggedBefore51 = logged();
      for (const std::string& d : gDelivered)
        if (d.starts_with("Mia:")) miaBefore51.push_back(d);
    }
  };
  const auto kept = [&] {
    std::vector<std::string> out;
    for (const std::string& d : gDelivered)
      if (d.starts_with("Rx")) out.push_back(d);
    return out;
  };
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(kept().size(), 50u);
  EXPECT_EQ(gDelivered.size(), 50u) << "what came during the take waits for the next check";

  ASSERT_TRUE(nextCheck(*second));
  const auto has = [](const std::vector<std::string>& texts, const std::string& part) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  EXPECT_EQ(has(loggedBefore51, "|core-fan|fan failed|SNMP Trap"), 1) << ::testing::PrintToString(loggedBefore51);
  EXPECT_EQ(has(loggedBefore51, "|core-psu|psu lost|Log File"), 1) << ::testing::PrintToString(loggedBefore51);
  EXPECT_EQ(has(miaBefore51, "fan failed"), 1) << ::testing::PrintToString(miaBefore51);
  EXPECT_EQ(has(miaBefore51, "psu lost"), 1) << ::testing::PrintToString(miaBefore51);
  EXPECT_EQ(kept().size(), 100u) << "the next check still makes its 50";

  ASSERT_TRUE(nextCheck(*second));
  const auto made = kept();
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size()) << "none twice";
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kKept)) << "every kept mail, 50 a check";
  std::vector<std::string> mia;
  for (const std::string& d : gDelivered)
    if (d.starts_with("Mia:")) mia.push_back(d);
  EXPECT_EQ(mia, miaBefore51) << "Mia is told once, by the check after the two came";
  EXPECT_EQ(has(logged(), "fan failed"), 1);
  EXPECT_EQ(has(logged(), "psu lost"), 1);
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  gWhileMailing = nullptr;
}

// A mail's send request that a stop keeps from being sent (the stop came before its turn) waits in its
// copy, not in Stop_Queue.log, and is made by the first check after the next start: sent in clear, its
// alarm-log row with the one-time password masked, as the check logs it.
TEST_F(StopQueueTest, AMailRequestAStopKeptFromBeingSentIsMadeAtTheNextStartAsAMailRequest) {
  makeFolder();
  {
    Loop firstLoop{clock, simulatedTime(clock, 0)};
    auto first = makeServer(firstLoop);
    first->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*first));
    first->smtp.SendingSystem = std::string(kCheckPointMobileAccess);
    ASSERT_TRUE(QueueFile((dir.path() / "SmtpMess.log").string())
                    .append({"2026-12-14 09:40:01", "PhoneMO", "Nobody", "4670000001", "gw@noc.example", "OTP: 123456"})
                    .ok());
    first->loop.requestStop();
    ProcessSmtpMessage(*first);
    EXPECT_TRUE(first->delivery.keptAtStop.empty());
    StopSequence(*first);
  }
  EXPECT_EQ(alarmRows(), std::vector<std::string>{});
  EXPECT_FALSE(fileThere("Stop_Queue.log")) << "the request waits in its copy";
  EXPECT_TRUE(fileThere("SmtpMess.log.taken-1-0"));

  clock.advance(10min);
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
  ASSERT_TRUE(StartSequence(*second));
  second->smtp.SendingSystem = std::string(kCheckPointMobileAccess);
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(gDelivered, std::vector<std::string>{"4670000001:OTP: 123456"});
  EXPECT_EQ(alarmRows(), (std::vector<std::string>{"4670000001|1|SMTP: Message sent successfully.|OTP: ******"}));
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_FALSE(fileThere("SmtpMess.log.taken-1-0"));
}

// Full buffers and a serial panel that sent more than a check cuts: the stop makes every event (the
// event list of 300 rows drops none of them) and the checks after the start log them all, 300 a check.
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
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 300) << "what a check makes of its own";
  ASSERT_TRUE(nextCheck(*second));
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 600);
  ASSERT_TRUE(nextCheck(*second));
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
      {"a form of a later program", "Stop_Queue\t5\t0\t0\t0\t0\r\nEnd\r\n", "it has the form 5, this program reads 1 to 4"},
      {"lines for queue files counted amiss", "Stop_Queue\t4\t0\t0\t0\t2\r\nQueueLine\tSnmpMess.log\tx\r\nEnd\r\n",
       "it holds 1 line for a queue file where its first line counts 2"},
      {"a line for a file without the line", "Stop_Queue\t4\t0\t0\t0\t1\r\nQueueLine\tSnmpMess.log\r\nEnd\r\n",
       "a queue line that is not a file's name and a line"},
      {"a line for a queue file in a form without them", "Stop_Queue\t2\t0\t0\t0\r\nQueueLine\tSnmpMess.log\tx\r\nEnd\r\n",
       "line 2 is of no kind, or out of its place"},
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
