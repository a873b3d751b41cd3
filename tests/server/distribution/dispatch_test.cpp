// Send-list dispatch (split mode, MaxMessages, the identifier prefix, the type table), the alarm log,
// the whole road from an event to its alarm-log row, and a stop request during a run.
#include "server/distribution/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "distribution_fixture.h"
#include "server/delivery/silent_tcp_peer.h"
#include "server/distribution/matching.h"
#include "server/distribution/send_list.h"
#include "server/logs/alarm_log.h"

namespace kestrova::testing {
namespace {

// What the recording routine was handed, one entry per call.
std::vector<std::string> gDelivered;

void recordAndSucceed(Server&, Recipient& d) {
  gDelivered.push_back(d.Name + ":" + d.Mess.str());
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS: Message sent.";
}
// A mail delivery rewrites the message in place, as the mail channel turns ">>" into line breaks.
void mailRewrites(Server&, Recipient& d) {
  std::string m;
  for (std::size_t i = 0; i < d.Mess.size(); ++i) {
    if (d.Mess.str().compare(i, 2, ">>") == 0) {
      m += "\r\n";
      ++i;
    } else {
      m += d.Mess.str()[i];
    }
  }
  d.Mess = m;
  d.SendStatusInt = SendStatus::Unconfirmed;
  d.SendStatus = std::string(150, 's');
}

class DispatchTest : public DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    gDelivered.clear();
    s.delivery.overrides[kRecvTypePhoneMO] = recordAndSucceed;
  }
  void row(int r, const std::string& name, const std::string& type, const std::string& text) {
    SendRow& x = s.distribution.Send(r);
    x.Recv.Name = name;
    x.Recv.Type = type;
    x.Recv.Mess = text;
  }
  std::vector<std::vector<std::string>> alarmRows() {
    return query("SELECT \"Index\", \"Receiver\", \"Message\", \"SendStatus\", \"SendStatusInt\", \"SendType\" "
                 "FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }
  std::string counter() { return query("SELECT \"LogIndexAlarm\" FROM \"Settings_General\"")[0][0]; }
};

TEST_F(DispatchTest, SplitModeAndMaxMessages) {
  struct Case {
    const char* name;
    bool split;
    int maxMessages;
    std::string text;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"one message per event, each with the identifier", true, 10, "<ID=905> A>>B>>C",
       {"Ops:<ID=905> A", "Ops:<ID=905> B", "Ops:<ID=905> C"}},
      {"MaxMessages 2 stops after B", true, 2, "<ID=905> A>>B>>C", {"Ops:<ID=905> A", "Ops:<ID=905> B"}},
      {"MaxMessages 0 sends all", true, 0, "A>>B>>C", {"Ops:A", "Ops:B", "Ops:C"}},
      {"MaxMessages negative sends all", true, -1, "A>>B", {"Ops:A", "Ops:B"}},
      {"without split mode the text goes whole", false, 10, "A>>B", {"Ops:A>>B"}},
      {"a text without >> goes once in split mode", true, 10, "<ID=905> A", {"Ops:<ID=905> A"}},
      {"a final >> gives the prefix alone", true, 10, "<ID=905> A>>", {"Ops:<ID=905> A", "Ops:<ID=905> "}},
      {"<ID= elsewhere is no prefix", true, 10, "x <ID=905> A>>B", {"Ops:x <ID=905> A", "Ops:B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gDelivered.clear();
    setCheckInterval({{"OneMessOneEvent", v(c.split)}, {"MaxMessages", v(c.maxMessages)}});
    s.distribution.Send.clear();
    row(1, "Ops", "PhoneMO", c.text);
    Db d = db();
    ASSERT_TRUE(d.exec("DELETE FROM \"LogFiles_Alarm\"").ok());
    ProcessSendList(s);
    EXPECT_EQ(gDelivered, c.delivered);
    const auto logged = alarmRows();
    ASSERT_EQ(logged.size(), c.delivered.size());
    for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ("Ops:" + logged[i][2], c.delivered[i]);
  }
}

// The parts of a text beyond MaxMessages are neither sent nor logged, and counted: the two calls of a
// check add up into one 107 entry of the check's report; MaxMessages 0 sends every part.
TEST_F(DispatchTest, PartsBeyondMaxMessagesAreCountedInOneReportACheck) {
  const auto joined = [](const std::string& name, int events) {
    std::string text;
    for (int i = 1; i <= events; ++i) text += (i > 1 ? ">>" : "") + name + std::to_string(i);
    return text;
  };
  setCheckInterval({{"OneMessOneEvent", v(true)}, {"MaxMessages", v(10)}});
  row(1, "Ops", "PhoneMO", "<ID=905> " + joined("e", 30));
  ProcessSendList(s);
  ASSERT_EQ(gDelivered.size(), 10u);
  EXPECT_EQ(gDelivered.back(), "Ops:<ID=905> e10");
  EXPECT_EQ(alarmRows().size(), 10u);
  // The check's second call: 2 beyond in row 2, none in row 1.
  s.distribution.Send.clear();
  row(1, "Ops", "PhoneMO", joined("f", 10));
  row(2, "Desk", "PhoneMO", joined("g", 12));
  ProcessSendList(s);
  EXPECT_EQ(gDelivered.size(), 30u);
  EXPECT_EQ(alarmRows().size(), 30u);
  reportDrops(s);
  EXPECT_EQ(texts(EventId::Notice), (std::vector<std::string>{
                                        "Send one Message for each Event, messages beyond Max Messages (10): 22 dropped "
                                        "since the last check."}));

  setCheckInterval({{"MaxMessages", v(0)}});
  s.distribution.Send.clear();
  row(1, "Ops", "PhoneMO", joined("h", 30));
  ProcessSendList(s);
  EXPECT_EQ(gDelivered.size(), 60u);
  EXPECT_EQ(gDelivered.back(), "Ops:h30");
  EXPECT_EQ(alarmRows().size(), 60u);
  reportDrops(s);
  EXPECT_EQ(texts(EventId::Notice).size(), 1u) << "nothing beyond: no new entry";
}

TEST_F(DispatchTest, RowsInOrderAndTheTypeTable) {
  row(2, "Ops", "PhoneMO", "two");
  row(5, "Desk", "PagerAlfa", "five");
  row(7, "Fax", "Telefax", "seven");
  row(9, "Pager", "PagerNum", "nine");
  s.distribution.Send(9).Recv.Addr = "555\rATD0900";  // refused before the modem is touched
  s.distribution.Send(7).Recv.SendStatus = "";
  ProcessSendList(s);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"Ops:two"}));
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"612140001", "Ops", "two", "MO-SMS: Message sent.", "1", "PhoneMO"}));
  // The dial-up router is in the table: the row names no operator profile, so none is found.
  EXPECT_EQ(logged[1], (std::vector<std::string>{"612140002", "Desk", "five", "OPERATOR:  not found in database.",
                                                 "3", "PagerAlfa"}));
  // A type word outside the six is not delivered and is logged as it stands.
  EXPECT_EQ(logged[2], (std::vector<std::string>{"612140003", "Fax", "seven", "", "0", "Telefax"}));
  // The numeric pager routine is in the table.
  EXPECT_EQ(logged[3], (std::vector<std::string>{"612140004", "Pager", "nine", "PAGER NUM: Invalid number.", "3",
                                                 "PagerNum"}));
  EXPECT_TRUE(s.cycle.LogsChanged);
}

TEST_F(DispatchTest, AlarmLogCutsAndLineBreaks) {
  s.delivery.overrides[kRecvTypeMailSMTP] = mailRewrites;
  row(1, std::string(120, 'r'), "MailSMTP", "first>>" + std::string(300, 'x'));
  ProcessSendList(s);
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][1], std::string(100, 'r'));
  EXPECT_EQ(logged[0][2], "first>>" + std::string(243, 'x'));
  EXPECT_EQ(logged[0][3], std::string(100, 's'));
  EXPECT_EQ(logged[0][4], "2");
}

TEST_F(DispatchTest, DailyIndexAndItsBound) {
  row(1, "Ops", "PhoneMO", "m");
  setFirstRow("Settings_General", {{"LogIndexAlarm", v(3000)}});
  UpdateAlarmLog(s, 1, ListKind::SendList);
  UpdateAlarmLog(s, 1, ListKind::SendList);
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 1u) << "the 3001st row of a day is not written";
  EXPECT_EQ(logged[0][0], "612143000");
  EXPECT_EQ(counter(), "3002");
  EXPECT_EQ(s.drops.counts.size(), 1u);

  struct Case {
    const char* name;
    int hour, minute, lastHour;
    std::string index;
  };
  const Case cases[] = {
      {"00:10 before the hourly step: the previous day", 0, 10, 23, "612140001"},
      {"00:10 after the hourly step: today", 0, 10, 0, "612150001"},
      {"first row of a day", 9, 0, 9, "612150001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db d = db();
    ASSERT_TRUE(d.exec("DELETE FROM \"LogFiles_Alarm\"").ok());
    setFirstRow("Settings_General", {{"LogIndexAlarm", v(1)}});
    clock.setLocal(2026, 12, 15, c.hour, c.minute);
    s.cycle.LastHour = c.lastHour;
    UpdateAlarmLog(s, 1, ListKind::SendList);
    const auto rows = query("SELECT \"Index\", \"DateAndTime\" FROM \"LogFiles_Alarm\"");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.index);
    EXPECT_EQ(rows[0][1].substr(0, 10), "2026-12-15");
  }
}

// A run's alarm rows while another program holds the database: they wait, once each, and are written
// first, in their order, with the next alarm row once the database is free.
TEST_F(DispatchTest, AlarmRowsThatFindTheDatabaseLockedWaitOnceEach) {
  row(1, "Ops", "PhoneMO", "first");
  row(2, "Night", "PhoneMO", "second");
  Db other = db();
  auto hold = Transaction::begin(other);
  ASSERT_TRUE(hold.ok());
  AlarmRows run;
  run.add(s, 1, ListKind::SendList);
  run.add(s, 2, ListKind::SendList);
  run.write(s);
  ASSERT_EQ(errors().size(), 1u) << "the lock is reported once";
  EXPECT_TRUE(errors()[0].starts_with("[3218] ")) << errors()[0];
  ASSERT_TRUE(hold->commit().ok());

  row(1, "Desk", "PhoneMO", "third");
  UpdateAlarmLog(s, 1, ListKind::SendList);
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{logged[0][1], logged[1][1], logged[2][1]}),
            (std::vector<std::string>{"Ops", "Night", "Desk"}));
  EXPECT_EQ(counter(), "4");
}

TEST_F(DispatchTest, TestMessageAndBufferListKinds) {
  s.distribution.Test = {"Desk", "test text", "PhoneMO", "2", "MO-SMS: accepted"};
  s.distribution.Buffer(3).BufferRecv.Name = "Night";
  s.distribution.Buffer(3).BufferRecv.Type = "PagerNum";
  s.distribution.Buffer(3).BufferRecv.SendStatusInt = SendStatus::Sent;
  UpdateAlarmLog(s, 77, ListKind::TestMessage);
  UpdateAlarmLog(s, 3, ListKind::BufferList);
  s.distribution.Test.TestRecvSendStatusInt = "ok";
  UpdateAlarmLog(s, 1, ListKind::TestMessage);
  UpdateAlarmLog(s, 51, ListKind::BufferList);
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"612140001", "Desk", "test text", "MO-SMS: accepted", "2", "PhoneMO"}));
  EXPECT_EQ(logged[1][1], "Night");
  EXPECT_EQ(errors().size(), 2u);
  // Counter and row are one transaction: a failed row does not use up a number.
  EXPECT_EQ(counter(), "3");
}

TEST_F(DispatchTest, FromEventToAlarmLogRow) {
  s.settings.DebugMode = "Filter Process";
  addReceiver(kRecvTypePhoneMO, "Anna");
  addReceiver(kRecvTypePhoneMO, "Bert", {{"DutyTimeMon", v(0)}, {"BufferMessages", v(true)}});
  addGroup("Network", {{"NodeName", v("core-*")}, {"RecvName1", v("Anna")}, {"RecvType1", v("PhoneMO")},
                       {"RecvName2", v("Bert")}, {"RecvType2", v("PhoneMO")}});
  addEvent("1 - Critical", "core-sw-07", "link down");
  addEvent("1 - Critical", "edge-1", "ignored");
  SuppGroupCheck(s);
  MakeSendList(s);
  ProcessSendList(s);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"Anna:link down"}));
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][1], "Anna");
  EXPECT_EQ(s.distribution.Buffer(1).BufferRecv.Name, "Bert");
  const std::string trace = file("Debug/Filter_Process.txt");
  EXPECT_NE(trace.find(" ***** Support Groups *****\r\n\r\nSuppGrpName(1)=Network\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" ***** Send List *****\r\n\r\nRecvName(1)=Anna\r\n"), std::string::npos) << trace;
  EXPECT_TRUE(errors().empty());
}

TEST_F(DispatchTest, EveryLookUpAndLogRowOfTheRoadUsesTheOneConnection) {
  Columns slots;
  for (int i = 1; i <= kReceiverSlots; ++i) {
    const std::string name = "R" + std::to_string(i);
    addReceiver(kRecvTypePhoneMO, name);
    slots.emplace_back("RecvName" + std::to_string(i), v(name));
    slots.emplace_back("RecvType" + std::to_string(i), v("PhoneMO"));
  }
  addGroup("Network", slots);
  addEvent("1 - Critical", "core-1", "link down");
  addEvent("1 - Critical", "core-2", "fan failed");
  SuppGroupCheck(s);
  MakeSendList(s);
  ProcessSendList(s);
  EXPECT_EQ(gDelivered.size(), 5u) << "one joined text per receiver";
  EXPECT_EQ(alarmRows().size(), 5u);
  EXPECT_EQ(s.database.opens, 1u) << "groups, five receiver look-ups, settings and five log rows on one connection";
  EXPECT_TRUE(errors().empty());
}

// Delivers as recordAndSucceed does, and the stop is requested during the first delivery.
void stopDuringTheFirst(Server& s, Recipient& d) {
  if (gDelivered.empty()) s.loop.requestStop();
  recordAndSucceed(s, d);
}

// After a stop request no row and no part of a split text is delivered: each is logged as not sent (in
// the run's one alarm-log transaction) and kept for the next start, in its order.
TEST_F(DispatchTest, AfterAStopRequestTheRowsAndPartsNotDeliveredAreLoggedAndKept) {
  s.delivery.overrides[kRecvTypePhoneMO] = stopDuringTheFirst;
  setCheckInterval({{"OneMessOneEvent", v(true)}, {"MaxMessages", v(10)}});
  row(1, "Ops", "PhoneMO", "<ID=905> A>>B>>C");
  row(4, "Desk", "PhoneMO", "two");
  ProcessSendList(s);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"Ops:<ID=905> A"})) << "the part under way at the stop goes";
  const std::string notSent(kTextNotSentAtStop);
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"612140001", "Ops", "<ID=905> A", "MO-SMS: Message sent.", "1", "PhoneMO"}));
  EXPECT_EQ(logged[1], (std::vector<std::string>{"612140002", "Ops", "<ID=905> B", notSent, "0", "PhoneMO"}));
  EXPECT_EQ(logged[2], (std::vector<std::string>{"612140003", "Ops", "<ID=905> C", notSent, "0", "PhoneMO"}));
  EXPECT_EQ(logged[3], (std::vector<std::string>{"612140004", "Desk", "two", notSent, "0", "PhoneMO"}));
  std::vector<std::string> kept;
  for (const Recipient& k : s.delivery.keptAtStop)
    kept.push_back(k.Name + ":" + k.Mess.str() + ":" + std::to_string(statusCode(k.SendStatusInt)) + ":" + k.SendStatus);
  EXPECT_EQ(kept, (std::vector<std::string>{"Ops:<ID=905> B:0:" + notSent, "Ops:<ID=905> C:0:" + notSent,
                                            "Desk:two:0:" + notSent}));
  EXPECT_TRUE(errors().empty());
}

// A mail server that takes the connection and never speaks, TimeOut 60, three mails to send: the stop
// requested during the first transfer ends it at once, the run returns well within 5 s of the request,
// no other connection is begun, and all three are logged as not sent and kept, the first as cut short.
TEST_F(DispatchTest, AStopDuringAMailToASilentServerEndsTheRunAndBeginsNoOtherConnection) {
  using Steady = std::chrono::steady_clock;
  std::atomic<Steady::rep> requestedAt{0};
  SilentTcpPeer peer([&](int accepted) {
    if (accepted != 1) return;
    requestedAt = Steady::now().time_since_epoch().count();
    loop.requestStop();  // from the peer's thread: the loop's stop flag is atomic
  });
  ASSERT_NE(peer.port(), 0);
  realTimeWaits = true;
  s.settings.DebugMode = "Debug All";
  Db d = db();
  ASSERT_TRUE(d.exec("INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
                     "\"TimeOut\", \"Retries\") VALUES ('Silent', '127.0.0.1', " + std::to_string(peer.port()) +
                     ", 'kestrova@noc.example', 60, 2)")
                  .ok());
  const std::vector<std::string> names = {"Mia", "Ben", "Eva"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    row(static_cast<int>(i) + 1, names[i], "MailSMTP", "link down>>fan failed");
    s.distribution.Send(static_cast<int>(i) + 1).Recv.Addr = names[i] + "@noc.example";
    s.distribution.Send(static_cast<int>(i) + 1).Recv.Oper = "Silent";
  }

  ProcessSendList(s);
  const Steady::time_point returned = Steady::now();
  ASSERT_NE(requestedAt.load(), 0) << "the server connected";
  EXPECT_LT(returned - Steady::time_point(Steady::duration(requestedAt.load())), std::chrono::seconds(5));
  EXPECT_EQ(peer.connections(), 1);
  const std::string trace = file("Debug/SendMailSMTP.txt");
  std::size_t connecting = 0;
  for (std::size_t at = trace.find("Connecting to "); at != std::string::npos; at = trace.find("Connecting to ", at + 1))
    ++connecting;
  EXPECT_EQ(connecting, 1u) << trace;
  EXPECT_NE(trace.find("Not sent: the stop request ended the transfer; its connection was dropped"), std::string::npos)
      << trace;

  const std::string cutShort(kTextCutShortAtStop), notSent(kTextNotSentAtStop);
  const auto logged = alarmRows();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"612140001", "Mia", "link down>>fan failed", cutShort, "0", "MailSMTP"}));
  EXPECT_EQ(logged[1], (std::vector<std::string>{"612140002", "Ben", "link down>>fan failed", notSent, "0", "MailSMTP"}));
  EXPECT_EQ(logged[2], (std::vector<std::string>{"612140003", "Eva", "link down>>fan failed", notSent, "0", "MailSMTP"}));
  ASSERT_EQ(s.delivery.keptAtStop.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Recipient& k = s.delivery.keptAtStop[i];
    EXPECT_EQ(k.Name, names[i]);
    EXPECT_EQ(k.Addr, names[i] + "@noc.example");
    EXPECT_EQ(k.Oper, "Silent");
    EXPECT_EQ(k.Mess, "link down>>fan failed") << "as handed over, before the mail's line breaks";
    EXPECT_EQ(k.SendStatus, i == 0 ? cutShort : notSent);
  }
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace kestrova::testing
