// Send requests from SnmpMess.log and SmtpMess.log: the lines accepted, the events, the deliveries in
// order, the alarm-log rows and the result traps (received on a loopback socket), the bound of 50, the
// queue file taken so that a request arriving meanwhile waits, and the masking of one-time passwords.
#include "server/distribution/send_requests.h"

#include <poll.h>
#include <climits>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "distribution_fixture.h"
#include "fakes/failing_queue_renames.h"
#include "platform/queuefile.h"
#include "server/distribution/result_traps.h"
#include "server/intake/smtp_mail.h"
#include "server/runtime/errors.h"
#include "trap_peers.h"

namespace kestrova::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// What the recording routines were handed, one entry per call.
std::vector<std::string> gDelivered;
// A request line that the recording routine appends to SnmpMess.log, as the trap receiver would while a
// delivery waits (empty: none).
std::string gArrivesDuringDelivery;
std::filesystem::path gFolder;

void record(Server&, Recipient& d) {
  std::string entry = d.Type + "|" + d.Name + "|" + d.Addr + "|" + d.Oper + "|" + d.Mess.str();
  if (d.Type == "PagerNum")
    entry += "|" + std::string(d.PagerNumMoCall ? "True" : "False") + "|" + d.PagerNumCode + "|" +
             std::to_string(d.PagerNumDelay);
  gDelivered.push_back(entry);
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = d.Type + ": sent.";
  if (!gArrivesDuringDelivery.empty()) {
    QueueFile queue((gFolder / "SnmpMess.log").string());
    ASSERT_TRUE(queue.appendLines({gArrivesDuringDelivery}).ok());
    gArrivesDuringDelivery.clear();
  }
}

// A trap request line: time, type, operator, name, address, unused, priority, text.
std::string trapLine(const std::string& type, const std::string& oper, const std::string& name,
                     const std::string& address, const std::string& priority, const std::string& text) {
  return "2026-12-14 09:59:30\t" + type + "\t" + oper + "\t" + name + "\t" + address + "\t\t" + priority + "\t" + text;
}

class SendRequestsTest : public DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    gDelivered.clear();
    gArrivesDuringDelivery.clear();
    gFolder = dir.path();
    for (const ReceiverType& t : kReceiverTypes) s.delivery.overrides[t.word] = record;
    ASSERT_NE(manager.port(), 0);
    forwardResultTrapsTo(manager.port());
  }

  void queue(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    dir.write(name, text);
  }
  Rows events() {
    return query("SELECT \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", \"EventSource\" "
                 "FROM \"LogFiles_Event\" ORDER BY rowid");
  }
  Rows alarmRows() {
    return query("SELECT \"Receiver\", \"Message\", \"SendStatus\", \"SendStatusInt\", \"SendType\" "
                 "FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }
  // The SendStatusTraps that arrived, as their varbinds; stops at the first wait without one.
  std::vector<std::vector<snmp::VarBind>> traps(int waitMs = 1000) { return manager.received(waitMs, 200); }

  TrapManager manager;
};

TEST_F(SendRequestsTest, TrapRequestsBecomeEventsDeliveriesAlarmRowsAndTraps) {
  // Rows 1 to 50 are emptied first: a stale row there is not delivered again; rows above 50 are kept.
  for (const auto& [r, name] : {std::pair{5, "Stale"}, std::pair{70, "Kept"}}) {
    s.distribution.Send(r).Recv.Name = name;
    s.distribution.Send(r).Recv.Type = "PhoneMO";
  }
  queue("SnmpMess.log", {
      trapLine("MailSMTP", "Sink;Backup", "Mia", "mia@noc.example", "2", "disk full"),
      trapLine("PopupNetSend", "", "Desk", "desk01", "4", "printer jam"),
      "2026-12-14 09:59:30\tPhoneMO\tOp\tSix tabs\t+4179\t\t1",  // one field short: skipped
      trapLine("PhoneMO", "Swisscom", "Anna", "+41790001", "1", "core down\tsite B\tnow"),
  });
  ProcessSnmpMessage(s);

  EXPECT_EQ(gDelivered, (std::vector<std::string>{
                            "MailSMTP|Mia|mia@noc.example|Sink;Backup|disk full",
                            "PopupNetSend|Desk|desk01||printer jam",
                            "PhoneMO|Anna|+41790001|Swisscom|core down\tsite B\tnow",
                        }));
  EXPECT_EQ(events(), (Rows{
                          {"2026-12-14 09:59:30", "2 - Major", "Mia", "disk full", "SNMP Trap"},
                          {"2026-12-14 09:59:30", "4 - Warning", "Desk", "printer jam", "SNMP Trap"},
                          {"2026-12-14 09:59:30", "1 - Critical", "Anna", "core down\tsite B\tnow", "SNMP Trap"},
                      }));
  EXPECT_EQ(alarmRows(), (Rows{
                             {"Mia", "disk full", "MailSMTP: sent.", "1", "MailSMTP"},
                             {"Desk", "printer jam", "PopupNetSend: sent.", "1", "PopupNetSend"},
                             {"Anna", "core down\tsite B\tnow", "PhoneMO: sent.", "1", "PhoneMO"},
                         }));
  const auto got = traps();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], sendStatusVarBinds("Mia", "disk full", "MailSMTP", 1, "MailSMTP: sent."));
  EXPECT_EQ(got[1], sendStatusVarBinds("Desk", "printer jam", "PopupNetSend", 1, "PopupNetSend: sent."));
  EXPECT_EQ(got[2], sendStatusVarBinds("Anna", "core down\tsite B\tnow", "PhoneMO", 1, "PhoneMO: sent."));

  EXPECT_FALSE(exists("SnmpMess.log"));
  EXPECT_FALSE(exists("SnmpMess.log.taken"));
  EXPECT_EQ(s.distribution.Send(70).Recv.Name, "Kept");
  EXPECT_EQ(s.events.count(), 3) << "the events stay in the list for the check to empty";
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(s.drops.counts.at(std::string(kRequestLineDropKind)), 1u);
}

TEST_F(SendRequestsTest, RowsThatAreNotDeliveredAndThePriorityDigit) {
  queue("SnmpMess.log", {
      trapLine("PagerNum", "", "Night", "0771234", "3", "call back"),
      trapLine("PhoneMO", "Op", "", "+41790009", "5", "nobody"),      // no receiver name
      trapLine("Telefax", "Op", "Fax", "+4144", "9", "no such type"),  // no routine
      trapLine("PhoneMO", "Op", "Ben", "+41790002", "", "no digit"),
  });
  ProcessSnmpMessage(s);

  // The numeric pager gets the fixed values of a request row.
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"PagerNum|Night|0771234||call back|False|,,,,111#|20",
                                                  "PhoneMO|Ben|+41790002|Op|no digit"}));
  const Rows ev = events();
  ASSERT_EQ(ev.size(), 4u) << "every accepted line is an event, delivered or not";
  EXPECT_EQ(ev[0][1], "3 - Minor");
  EXPECT_EQ((std::vector<std::string>{ev[1][1], ev[1][2]}), (std::vector<std::string>{"5 - Normal", ""}));
  EXPECT_EQ(ev[2][1], "") << "a digit outside 1 to 5 gives no priority";
  EXPECT_EQ(ev[3][1], "");
  EXPECT_EQ(alarmRows(), (Rows{
                             {"Night", "call back", "PagerNum: sent.", "1", "PagerNum"},
                             {"Fax", "no such type", "", "0", "Telefax"},
                             {"Ben", "no digit", "PhoneMO: sent.", "1", "PhoneMO"},
                         }));
  const auto got = traps();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], sendStatusVarBinds("Fax", "no such type", "Telefax", 0, ""));
}

TEST_F(SendRequestsTest, FiftyRequestsACheckTheRestWaitAheadOfNewerOnes) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 60; ++i) lines.push_back(trapLine("PhoneMO", "Op", "R" + std::to_string(i), "+41", "5", "m"));
  queue("SnmpMess.log", lines);
  setCheckInterval({{"ForwardSendStatusAsTrap", v(false)}});
  ProcessSnmpMessage(s);
  ASSERT_EQ(gDelivered.size(), 50u);
  EXPECT_EQ(gDelivered.front(), "PhoneMO|R1|+41|Op|m");
  EXPECT_EQ(gDelivered.back(), "PhoneMO|R50|+41|Op|m");
  EXPECT_EQ(events().size(), 50u);
  EXPECT_EQ(alarmRows().size(), 50u);
  EXPECT_EQ(s.drops.waiting.at(std::string(kSnmpRequestBacklogKind)), 10u);
  EXPECT_TRUE(s.drops.counts.empty()) << "nothing is dropped";
  EXPECT_FALSE(exists("SnmpMess.log")) << "nothing is put back into the queue file";
  std::size_t fifty = 0;
  for (int i = 0; i < 50; ++i) fifty += lines[i].size() + 2;
  const std::string waitingCopy = "SnmpMess.log.taken-1-" + std::to_string(fifty);

  ASSERT_TRUE(exists(waitingCopy)) << "the ten beyond wait in its copy, which records how far it is read";

  // The next check delivers them before a request queued since.
  ASSERT_TRUE(QueueFile((dir.path() / "SnmpMess.log").string())
                  .appendLines({trapLine("PhoneMO", "Op", "Newer", "+41", "5", "m")})
                  .ok());
  gDelivered.clear();
  ProcessSnmpMessage(s);
  ASSERT_EQ(gDelivered.size(), 11u);
  EXPECT_EQ(gDelivered.front(), "PhoneMO|R51|+41|Op|m");
  EXPECT_EQ(gDelivered[9], "PhoneMO|R60|+41|Op|m");
  EXPECT_EQ(gDelivered.back(), "PhoneMO|Newer|+41|Op|m");
  EXPECT_FALSE(exists("SnmpMess.log"));
  EXPECT_FALSE(exists(waitingCopy));
  EXPECT_EQ(events().size(), 61u);
}

// A record that fails ends the check's deliveries at the request just answered, and no later check of the
// run delivers more of that copy until a record of it succeeds: it is tried first. Failing from the 5th
// record on, for good or once, and a copy that no rename can touch (an immutable file, a read-only
// remount) until the fault goes; a restart with the fault still there (a new run) makes again at most
// the request answered since the last record that held. No request is made twice within a run, and the
// failure is said once while it lasts.
TEST_F(SendRequestsTest, ARecordThatFailsNeverRepeatsADelivery) {
  struct Case {
    const char* name;
    int failFrom, failTo, error;
    int madeAtFirst;    // requests delivered by the first check
    int checksFailing;  // further checks while the fault lasts
    bool restart;       // then a new run with working renames; else the fault goes within the run
  };
  const Case kCases[] = {
      {"from the 5th record on, for good", 5, INT_MAX, ENOSPC, 5, 3, true},
      {"the 5th record only", 5, 5, ENOSPC, 5, 0, false},
      {"an immutable copy", 1, INT_MAX, EROFS, 1, 3, false},
  };
  setCheckInterval({{"ForwardSendStatusAsTrap", v(false)}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gDelivered.clear();
    log.entries.clear();
    s.queues.trapRequests = QueueTakeState{};
    FailingQueueRenames renames;
    renames.failFrom = c.failFrom;
    renames.failTo = c.failTo;
    renames.error = c.error;
    s.queues.trapRequests.renames = &renames;
    std::vector<std::string> lines, all;
    for (int i = 1; i <= 10; ++i) {
      lines.push_back(trapLine("PhoneMO", "Op", "R" + std::to_string(i), "+41", "5", "m"));
      all.push_back("PhoneMO|R" + std::to_string(i) + "|+41|Op|m");
    }
    queue("SnmpMess.log", lines);
    ProcessSnmpMessage(s);
    EXPECT_EQ(gDelivered, std::vector<std::string>(all.begin(), all.begin() + c.madeAtFirst));
    for (int i = 0; i < c.checksFailing; ++i) ProcessSnmpMessage(s);
    EXPECT_EQ(gDelivered, std::vector<std::string>(all.begin(), all.begin() + c.madeAtFirst))
        << "nothing more of the copy while its record fails";
    ASSERT_EQ(errors().size(), 1u) << "said once while it lasts";
    EXPECT_NE(errors()[0].find(std::strerror(c.error)), std::string::npos) << errors()[0];
    EXPECT_TRUE(errors()[0].ends_with(" (Module: ProcessSnmpMessage)")) << errors()[0];

    std::vector<std::string> expected = all;
    if (c.restart) {
      s.queues.trapRequests = QueueTakeState{};  // what the run remembered is gone with it
      expected.insert(expected.begin() + c.madeAtFirst, all[static_cast<std::size_t>(c.madeAtFirst - 1)]);
    } else {
      renames.failTo = renames.records;  // the fault goes
    }
    ProcessSnmpMessage(s);
    ProcessSnmpMessage(s);
    EXPECT_EQ(gDelivered, expected) << "in order, the one answered after the last record that held again only "
                                       "after a restart";
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_TRUE(!e.path().filename().string().starts_with("SnmpMess.log") ||
                  e.path().filename().string().ends_with(".lock"))
          << e.path().filename() << " is left";
    EXPECT_EQ(errors().size(), 1u);
  }
}

// While a record fails, the queue is held back behind that copy (nothing of it, nor of what follows, is
// made) and each check says so where it reports a backlog, with the lines waiting behind the copy: in it
// after what is made, and requests queued since. Once the record holds, the backlog report is as before.
TEST_F(SendRequestsTest, AQueueHeldBackBehindACopyWhoseRecordFailsIsSaidAtEachCheckWithWhatWaits) {
  setCheckInterval({{"ForwardSendStatusAsTrap", v(false)}});
  FailingQueueRenames renames;
  renames.failFrom = 1;
  renames.error = EPERM;  // an immutable copy
  s.queues.trapRequests.renames = &renames;
  std::vector<std::string> lines;
  for (int i = 1; i <= 5; ++i) lines.push_back(trapLine("PhoneMO", "Op", "R" + std::to_string(i), "+41", "5", "m"));
  queue("SnmpMess.log", lines);
  const auto heldBack = [&](std::size_t waiting) {
    return "Trap send requests held back behind SnmpMess.log.taken-1-0, which cannot be renamed to record what is "
           "made (SnmpMess.log; a restart before then makes its lines since its last record again): " +
           std::to_string(waiting) + " wait for the next check.";
  };
  std::vector<std::string> said;
  for (int check = 1; check <= 3; ++check) {
    SCOPED_TRACE("check " + std::to_string(check));
    if (check == 3) {
      QueueFile file((dir.path() / "SnmpMess.log").string());
      ASSERT_TRUE(file.appendLines({trapLine("PhoneMO", "Op", "Newer", "+41", "5", "m")}).ok());
    }
    log.entries.clear();
    ProcessSnmpMessage(s);
    reportDrops(s);
    EXPECT_EQ(gDelivered.size(), 1u) << "the first request only, whose record failed";
    EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{heldBack(check < 3 ? 4 : 5)});
    const auto reported = errors();
    said.insert(said.end(), reported.begin(), reported.end());
  }
  EXPECT_EQ(said.size(), 1u) << "the failure itself said once\n" << ::testing::PrintToString(said);

  renames.failTo = renames.records;  // the flag is cleared
  log.entries.clear();
  ProcessSnmpMessage(s);
  reportDrops(s);
  EXPECT_EQ(gDelivered.size(), 6u);
  EXPECT_TRUE(texts(EventId::Notice).empty()) << ::testing::PrintToString(texts(EventId::Notice));
}

// The record of what comes before a request (here a copy that holds only a line that is no request) is
// renamed before the request is delivered: where that rename fails, the check that meets the failure
// delivers nothing after it, and the request goes once the rename works.
TEST_F(SendRequestsTest, ARequestAfterACopyWhoseRecordFailsWaitsFromThatCheckOn) {
  setCheckInterval({{"ForwardSendStatusAsTrap", v(false)}});
  FailingQueueRenames renames;
  renames.failFrom = 1;
  renames.error = EPERM;  // an immutable copy
  s.queues.trapRequests.renames = &renames;
  queue("SnmpMess.log.taken-1-0", {"no request"});
  queue("SnmpMess.log.taken-2-0", {trapLine("PhoneMO", "Op", "R1", "+41", "5", "m")});
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered, std::vector<std::string>{}) << "nothing after the copy whose record failed";
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(std::strerror(EPERM)), std::string::npos) << errors()[0];
  EXPECT_NE(errors()[0].find(": nothing more of SnmpMess.log is made until it can be renamed, and a restart before "
                             "then makes again its lines made since its last record"),
            std::string::npos)
      << errors()[0];
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered, std::vector<std::string>{});
  renames.failTo = renames.records;  // the flag is cleared
  ProcessSnmpMessage(s);
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered, std::vector<std::string>{"PhoneMO|R1|+41|Op|m"});
}

// A restore left a second name of a copy's number beside the copy the run went on with (which records its
// first request made): each request not yet made is delivered once, and the restore's copy is set aside
// unread, said.
TEST_F(SendRequestsTest, ASecondNameOfACopysNumberMakesNoRequestAgain) {
  setCheckInterval({{"ForwardSendStatusAsTrap", v(false)}});
  std::vector<std::string> lines;
  for (int i = 1; i <= 3; ++i) lines.push_back(trapLine("PhoneMO", "Op", "R" + std::to_string(i), "+41", "5", "m"));
  queue("SnmpMess.log.taken-7-0", lines);
  queue("SnmpMess.log.taken-7-" + std::to_string(lines[0].size() + 2), lines);
  ProcessSnmpMessage(s);
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"PhoneMO|R2|+41|Op|m", "PhoneMO|R3|+41|Op|m"}));
  const auto warnings = texts(EventId::Notice);
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with("Check: SnmpMess.log.taken-7-0 is a second name of a copy of SnmpMess.log: its 3 "
                                      "lines after what it records read are moved unread to Backup/discarded-"))
      << warnings[0];
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(SendRequestsTest, RequestArrivingDuringDeliveryWaitsForTheNextCheck) {
  queue("SnmpMess.log", {trapLine("PhoneMO", "Op", "First", "+1", "1", "one")});
  gArrivesDuringDelivery = trapLine("PhoneMO", "Op", "Second", "+2", "1", "two");
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"PhoneMO|First|+1|Op|one"}));
  ASSERT_TRUE(exists("SnmpMess.log")) << "the new request opened a new file";
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered.back(), "PhoneMO|Second|+2|Op|two");
  EXPECT_FALSE(exists("SnmpMess.log"));
  EXPECT_EQ(alarmRows().size(), 2u);
}

TEST_F(SendRequestsTest, MailRequestsGoToThePhoneNumberAndAreNeverForwarded) {
  s.settings.DebugMode = "Event Sources";
  s.smtp.SendingSystem = std::string(kSmsGatewayBody);
  const std::vector<std::string> lines{
      "2026-12-14 09:58:00\tPhoneMO\tSwisscom\t41790001\tgateway@example.com\tHello\tworld",
      "2026-12-14 09:58:00\tPhoneMO\tSwisscom\t41790002\tfour tabs only",
  };
  queue("SmtpMess.log", lines);
  ProcessSmtpMessage(s);

  EXPECT_EQ(gDelivered, (std::vector<std::string>{"PhoneMO|41790001|41790001|Swisscom|Hello\tworld"}));
  EXPECT_EQ(events(), (Rows{{"2026-12-14 09:58:00", "5 - Normal", "gateway@example.com", "Hello\tworld", "SMTP Mail"}}));
  EXPECT_EQ(alarmRows(), (Rows{{"41790001", "Hello\tworld", "PhoneMO: sent.", "1", "PhoneMO"}}));
  EXPECT_TRUE(traps(300).empty()) << "forwarding is on, but mail requests are not forwarded";
  EXPECT_EQ(file("Debug/SMTP_LogFile.txt"), lines[0] + "\r\n" + lines[1] + "\r\n") << "every line as read";
  EXPECT_FALSE(exists("SmtpMess.log"));
}

TEST_F(SendRequestsTest, OneTimePasswordsOnlyTheSmsCarriesInClear) {
  s.settings.DebugMode = "Debug All";
  s.smtp.SendingSystem = std::string(kCheckPointMobileAccess);
  queue("SmtpMess.log", {"2026-12-14 09:58:00\tPhoneMO\tSwisscom\t41790001\tvpn@example.com\tOTP: 739105",
                         "garbled 482913"});
  ProcessSmtpMessage(s);

  EXPECT_EQ(gDelivered, (std::vector<std::string>{"PhoneMO|41790001|41790001|Swisscom|OTP: 739105"}));
  EXPECT_EQ(events()[0][3], "OTP: ******");
  EXPECT_EQ(alarmRows()[0][1], "OTP: ******");
  const std::string trace = file("Debug/SMTP_LogFile.txt");
  EXPECT_EQ(trace, "2026-12-14 09:58:00\tPhoneMO\tSwisscom\t41790001\tvpn@example.com\tOTP: ******\r\n"
                   "**************\r\n")
      << "a line too short to parse is masked whole";
}

TEST_F(SendRequestsTest, UnreadableQueueIsReportedAndLeftForTheNextCheck) {
  queue("SnmpMess.log", {trapLine("PhoneMO", "Op", "Anna", "+1", "1", "one")});
  std::filesystem::create_directory(dir.path() / "SnmpMess.log.lock");  // the lock cannot be taken
  ProcessSnmpMessage(s);
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("(Module: ProcessSnmpMessage)"), std::string::npos) << reported[0];
  EXPECT_TRUE(gDelivered.empty());
  EXPECT_TRUE(exists("SnmpMess.log"));

  std::filesystem::remove(dir.path() / "SnmpMess.log.lock");
  ProcessSnmpMessage(s);
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"PhoneMO|Anna|+1|Op|one"}));
}

}  // namespace
}  // namespace kestrova::testing
