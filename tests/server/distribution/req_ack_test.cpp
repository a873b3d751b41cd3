// Acknowledgement reminders and acknowledgements received: reminders in simulated time to a real mail
// server and a recording SMS routine, the no-acknowledgement program as a real script, and the
// acknowledgement trap at a real snmptrapd.
#include "server/distribution/req_ack.h"

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "timed_server_fixture.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "server/delivery/delivery_fixture.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/result_traps.h"
#include "trap_peers.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// What the recording SMS routine was handed, one "name:message" per call.
std::vector<std::string> gTexted;

// Takes the place of the SMS delivery. The two status fields it sets are what the tests later read
// back from LogFiles_Alarm as "1" and the text.
void recordSms(Server&, Recipient& d) {
  gTexted.push_back(d.Name + ":" + d.Mess.str());
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS: Message sent.";
}

// Mail deliveries and program starts of the reminders, with SMS handed to the recording routine.
class ReqAckTest : public TimedServerTest {
 protected:
  // The base fixture is set up first. The recording list is global, so it has to be emptied for
  // each test.
  void SetUp() override {
    TimedServerTest::SetUp();
    gTexted.clear();
    srv.delivery.overrides[kRecvTypePhoneMO] = recordSms;
  }


  // This subject setting makes the mail subject carry the alarm text, which is why tests can
  // compare the subject with the whole reminder. With Retries 0 a failed delivery is not tried
  // again.
  void addMailServer(int port) {
    addRow("Settings_Mail_SMTP", {},
           {{"Name", v("mail1")}, {"HostAddress", v("127.0.0.1")}, {"MailPort", v(port)},
            {"SenderAddress", v("kestrova@noc.example")}, {"MailSubject", v("The Message (max 100 chr)")},
            {"Importance", v("Normal")}, {"MaxChar", v(2000)}, {"CharSet", v("ISO-8859-1")}, {"TimeOut", v(10)},
            {"Retries", v(0)}});
  }
  // A group that asks for acknowledgement; receivers as (name, type) pairs.
  void addAckGroup(const std::string& name, const std::vector<std::pair<std::string, std::string>>& receivers,
                   const Columns& more = {}) {
    // Receiver columns are numbered from 1, so receivers[0] fills RecvName1 and RecvType1. The
    // columns in more are appended last and add settings such as ReqAckNoAck; they should not name
    // a column already set here.
    Columns c{{"ReqAck", v(true)}, {"ReqAckWait", v(15)}, {"ReqAckMaxRem", v(3)}};
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      c.emplace_back("RecvName" + std::to_string(i + 1), v(receivers[i].first));
      c.emplace_back("RecvType" + std::to_string(i + 1), v(receivers[i].second));
    }
    c.insert(c.end(), more.begin(), more.end());
    addGroup(name, c);
  }

  // Sorting by rowid gives the rows in the order they were written, so the expected lists also
  // check the order of deliveries.
  std::vector<std::vector<std::string>> alarmRows() {
    return query("SELECT \"Receiver\", \"Message\", \"SendStatusInt\", \"SendStatus\" FROM \"LogFiles_Alarm\" "
                 "ORDER BY rowid");
  }
  // Fields of the one ReqAck.log line.
  Fields onlyEntry() const {
    // The fields are group, alarm id, time of the next reminder, reminders left and text. A wrong
    // line count is reported without ending the test, so the resize keeps indexes 0 to 4 valid
    // even when the file is empty.
    const auto lines = splitLines(file("ReqAck.log"));
    EXPECT_EQ(lines.size(), 1u);
    Fields f = lines.empty() ? Fields{} : splitFields(lines[0]);
    f.resize(5);
    return f;
  }
  // Simulated local time in the text form ReqAck.log uses, so it can be compared with a field
  // directly.
  std::string inMinutes(int minutes) const { return formatDateTime(toLocal(clock.now() + std::chrono::minutes(minutes))); }

};

// Follows one entry from registration to its end. The reminders left go 3, 2, 1 and then the line
// disappears; the program runs only with the last reminder, once for each receiver.
TEST_F(ReqAckTest, ThreeRemindersToTheGroupsCurrentReceiversThenTheProgramOncePerReceiver) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  addMailServer(sink.port());
  writeProgram("notify.sh", kRecorder);
  addReceiver(kRecvTypeMailSMTP, "Ops");
  addReceiver(kRecvTypePhoneMO, "Desk");
  addReceiver(kRecvTypePhoneMO, "Night");
  addAckGroup("Net", {{"Ops", "MailSMTP"}, {"Desk", "PhoneMO"}},
              {{"ReqAckNoAck", v(true)}, {"ReqAckRunProg", v("notify.sh $N $A $M")}});

  std::string text = "Link down on core 1";
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, text).ok());
  const std::string sent = "<ID=901> Link down on core 1";

  // The entry is due at 10:15:00 and the clock now shows exactly that. The comparison is strict,
  // so nothing is sent and the count stays at 3.
  clock.advance(15min);
  ProcessReqAckLog(srv);
  EXPECT_TRUE(gTexted.empty()) << "due only once the second of the next reminder has passed";
  EXPECT_EQ(onlyEntry()[3], "3");

  // At 10:15:01 the first reminder goes out. The next one is set from this moment, to 10:30:01,
  // not from the old due time.
  clock.advance(1s);
  ProcessReqAckLog(srv);
  EXPECT_EQ(gTexted, (std::vector<std::string>{"Desk:" + sent}));
  EXPECT_EQ(sink.mail(1)["subject"], sent);
  EXPECT_EQ(onlyEntry(), (Fields{"Net", "901", inMinutes(15), "2", sent})) << "counted from the end of the sending";

  // The group's second receiver changes between reminders: the next one goes to the new receiver.
  ASSERT_TRUE(db().exec("UPDATE \"SuppGrp_Perm\" SET \"RecvName2\" = 'Night'").ok());
  // Now 10:30:02, one second past the due time. Receivers are read from the group at each
  // reminder, so Night gets this one although Desk was set when the alarm was registered.
  clock.advance(15min + 1s);
  ProcessReqAckLog(srv);
  EXPECT_EQ(gTexted, (std::vector<std::string>{"Desk:" + sent, "Night:" + sent}));
  EXPECT_EQ(onlyEntry()[3], "1");
  EXPECT_TRUE(calls().empty()) << "no program before the last reminder";

  // The last reminder: the normal deliveries go out again, and since none is left after them the
  // program is started as well.
  clock.advance(15min + 1s);
  ProcessReqAckLog(srv);
  EXPECT_EQ(gTexted.size(), 3u);
  EXPECT_EQ(sink.mail(3)["subject"], sent);
  // Each argument is shown in its own brackets. $M is the alarm text without the "<ID=901> "
  // prefix that the mail and the SMS carry.
  EXPECT_EQ(calls(), "[Ops][Ops@example.com][Link down on core 1]\n"
                     "[Night][+41790000Night][Link down on core 1]\n")
      << "the alarm text with its blanks stays one argument";
  EXPECT_FALSE(exists("ReqAck.log")) << "the last reminder ends the entry";

  const std::string mailOk = "SMTP: Message sent successfully.";
  const std::string smsOk = "MO-SMS: Message sent.";
  const std::string started = "RUNPROG: Program executed successfully.";
  // Two rows for each of the first two reminders and four for the last. In the last round the
  // program row directly follows the delivery row of the same receiver, so receivers are handled
  // one after the other, not all deliveries first.
  EXPECT_EQ(alarmRows(), (std::vector<std::vector<std::string>>{
                             {"Ops", sent, "1", mailOk}, {"Desk", sent, "1", smsOk},
                             {"Ops", sent, "1", mailOk}, {"Night", sent, "1", smsOk},
                             {"Ops", sent, "1", mailOk}, {"Ops", sent, "1", started},
                             {"Night", sent, "1", smsOk}, {"Night", sent, "1", started}}));
  EXPECT_TRUE(srv.cycle.LogsChanged);
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// Registers two alarms and acknowledges one, so the other shows that only the named id stops being
// reminded.
TEST_F(ReqAckTest, AcknowledgementStopsTheRemindersIsLoggedAndReachesSnmptrapd) {
  TrapDaemon daemon("nms");
  ASSERT_TRUE(daemon.ready()) << daemon.both();
  // Forwarding is on for the whole test, also while reminders are sent. The community has to match
  // the one the daemon was started with.
  setCheckInterval({{"ForwardSendStatusAsTrap", v(true)}, {"TrapIpAddress", v("127.0.0.1")},
                    {"TrapUdpPort", v(static_cast<int>(daemon.port()))}, {"TrapCommunity", v("nms")},
                    {"TrapProtocol", v("SNMPv2 Trap")}});
  addReceiver(kRecvTypePhoneMO, "Desk");
  addAckGroup("Net", {{"Desk", "PhoneMO"}});
  std::string first = "Link down", second = "Disk full";
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, first).ok());
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, second).ok());
  // Both alarms are due at 10:15:01, which gives the two texts expected below.
  clock.advance(15min + 1s);
  ProcessReqAckLog(srv);
  ASSERT_EQ(gTexted.size(), 2u);

  // Named variables rather than literals, because the procedure takes them by reference and can
  // write the status and information it settled on back into them.
  std::string id = "901", sender = "+41790000Desk", status = "2", info = "on site";
  ProcessReqAckClear(srv, id, sender, status, info);
  ASSERT_EQ(splitLines(file("ReqAck.log")).size(), 1u);
  EXPECT_EQ(onlyEntry()[1], "902");

  // At 10:30:02 only 902 still has a line, so the third text is its second reminder and 901 stays
  // at one.
  clock.advance(15min + 1s);
  ProcessReqAckLog(srv);
  EXPECT_EQ(gTexted, (std::vector<std::string>{"Desk:<ID=901> Link down", "Desk:<ID=902> Disk full",
                                               "Desk:<ID=902> Disk full"}));

  // The acknowledgement came 15 minutes and one second after the simulated start at 10:00:00,
  // hence 10:15:01. The sender's number was looked up and logged as the receiver's name, Desk.
  EXPECT_EQ(query("SELECT \"Indexx\", \"DateAndTime\", \"AlarmID\", \"Receiver\", \"AckStatus\", \"AckInfo\" "
                  "FROM \"LogFiles_ReqAck\""),
            (std::vector<std::vector<std::string>>{{"612140001", "2026-12-14 10:15:01", "901", "Desk", "2", "on site"}}));
  // The trap OID ends in 0.3 for an acknowledgement; result traps end in 0.1. The four values are
  // alarm id, receiver, status and information, the same as in the logged row.
  EXPECT_TRUE(daemon.saw(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.6813.1.10.2.0.3\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.1 = INTEGER: 901\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.2 = STRING: \"Desk\"\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.3 = INTEGER: 2\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.4 = STRING: \"on site\"\n"))
      << daemon.both();
  EXPECT_EQ(daemon.output().find("6813.1.10.2.0.1"), std::string::npos) << "reminders send no result traps";
  EXPECT_TRUE(errors().empty());
}

// Covers the rewrite of ReqAck.log in one check: which lines count as entries, which are kept and
// where the limit cuts. The simulated time is 10:00:00 and no line may lead to a reminder.
TEST_F(ReqAckTest, RewriteKeepsFiftyEntriesAndLeavesWhatIsNotSent) {
  addReceiver(kRecvTypePhoneMO, "Desk");
  addAckGroup("Net", {{"Desk", "PhoneMO"}});
  // With this mode set, the check also has to leave a copy of the rewritten file in
  // Debug/ReqAck.txt, compared at the end.
  srv.settings.DebugMode = "Filter Process";
  std::string lines;
  const auto line = [&](const std::string& text) { lines += text + "\r\n"; };
  // Three TABs give four fields, one short of an entry. The line is dropped and does not count
  // towards the 50.
  line("Net\t950\t2026-12-14 09:00:00\t<ID=950> three TABs only");
  // Overdue since 09:00:00, but its group does not exist, so nothing can be sent. The entry is
  // kept unchanged, and the TAB in its text must not cut the text short.
  line("Gone\t951\t2026-12-14 09:00:00\t3\t<ID=951> group renamed\twith a TAB");
  line("Net\t952\t2026-12-14 10:30:00\t2\t<ID=952> not yet due");
  // With no reminders left the entry is dropped, but it still uses up one of the 50 places.
  line("Net\t953\t2026-12-14 10:30:00\t0\t<ID=953> nothing left");
  // Ids 901 to 957. After 951, 952 and 953 there is room for 47 of them, so 947 is the last one
  // read and the ten lines behind it are cut.
  for (int i = 1; i <= 57; ++i) line("Net\t" + std::to_string(900 + i) + "\t2026-12-14 11:00:00\t3\t<ID=9xx> later");
  dir.write("ReqAck.log", lines);

  ProcessReqAckLog(srv);
  EXPECT_TRUE(gTexted.empty());
  const auto kept = splitLines(file("ReqAck.log"));
  // 50 places less entry 953 leaves 49 lines. Index 48 is therefore 947: 951 and 952 at 0 and 1,
  // then 901 at index 2.
  ASSERT_EQ(kept.size(), 49u) << "the first 50 entries, less the one with nothing left";
  EXPECT_EQ(kept[0], "Gone\t951\t2026-12-14 09:00:00\t3\t<ID=951> group renamed\twith a TAB");
  EXPECT_EQ(kept[1], "Net\t952\t2026-12-14 10:30:00\t2\t<ID=952> not yet due");
  EXPECT_EQ(kept[48], "Net\t947\t2026-12-14 11:00:00\t3\t<ID=9xx> later");
  EXPECT_EQ(file("Debug/ReqAck.txt"), file("ReqAck.log"));
  EXPECT_TRUE(errors().empty());
}

// One unreadable field stops the whole check. The line before it is valid and due, so a missing
// text shows that every field is converted before the first reminder is sent and before the file
// is rewritten.
TEST_F(ReqAckTest, AFieldThatDoesNotConvertLeavesTheFileAndSendsNothing) {
  addReceiver(kRecvTypePhoneMO, "Desk");
  addAckGroup("Net", {{"Desk", "PhoneMO"}});
  // Due at 09:00:00 with the clock at 10:00:00, so on its own this line would be sent.
  const std::string due = "Net\t901\t2026-12-14 09:00:00\t3\t<ID=901> due\r\n";
  // Each case spoils one field of the second line: a letter inside the id, a word as the count, a
  // count above 32767, and month 13.
  const std::pair<const char*, std::string> cases[] = {
      {"alarm id", "Net\t9o2\t2026-12-14 09:00:00\t3\t<ID=902> x\r\n"},
      {"reminders left", "Net\t902\t2026-12-14 09:00:00\tthree\t<ID=902> x\r\n"},
      {"reminders left beyond 16 bits", "Net\t902\t2026-12-14 09:00:00\t40000\t<ID=902> x\r\n"},
      {"next reminder", "Net\t902\t2026-13-01 09:00:00\t3\t<ID=902> x\r\n"},
  };
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    // Errors collect in the log across cases; without this the count of one error would fail from
    // the second case on.
    log.entries.clear();
    dir.write("ReqAck.log", due + bad);
    ProcessReqAckLog(srv);
    EXPECT_EQ(file("ReqAck.log"), due + bad);
    EXPECT_TRUE(gTexted.empty());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("(Module: ProcessReqAckLog)"), std::string::npos) << errors()[0];
  }
}

// A program that cannot be started must still end the entry. The failure shows up as a row of its
// own after the delivery's row.
TEST_F(ReqAckTest, NoAcknowledgementProgramThatCannotStartIsLoggedAsFailed) {
  addReceiver(kRecvTypePhoneMO, "Desk");
  const std::pair<const char*, const char*> cases[] = {{"no program set", ""}, {"program missing", "gone.sh $N"}};
  for (const auto& [what, runProg] : cases) {
    SCOPED_TRACE(what);
    // Without these deletions the second case would find the first case's group, with its program
    // setting, and its alarm rows.
    ASSERT_TRUE(db().exec("DELETE FROM \"SuppGrp_Perm\"").ok());
    ASSERT_TRUE(db().exec("DELETE FROM \"LogFiles_Alarm\"").ok());
    addAckGroup("Net", {{"Desk", "PhoneMO"}}, {{"ReqAckNoAck", v(true)}, {"ReqAckRunProg", v(runProg)}});
    std::string text = "Link down";
    // A wait of 0 and a single reminder make the entry due one second later, and that first
    // reminder is also the last, so the program's turn comes in the same check.
    ASSERT_TRUE(RegisterReqAck(srv, "Net", 0, 1, text).ok());
    clock.advance(1s);
    ProcessReqAckLog(srv);
    const auto rows = alarmRows();
    ASSERT_EQ(rows.size(), 2u);
    // The logged message carries the id prefix, and so does text by now, because RegisterReqAck
    // writes the prefix into the string it is given.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Desk", text, "3", "RUNPROG: Error [0] when executing the program."}));
    EXPECT_FALSE(exists("ReqAck.log"));
  }
}

// Needs no fixture: the call is built from the setting, the receiver's row and the alarm text
// alone.
TEST(NoAckProgramCall, ProgramWordAndPlaceholdersInsideEachArgument) {
  SendRow row;
  row.Recv.Name = "Ops Team";
  row.Recv.Addr = "ops@example.com";
  row.Recv.Oper = "mail1;mail2";
  struct Case {
    const char* name;
    std::string runProg, message;
    ProgramCall call;
  };
  // The setting is split at blanks first and the placeholders are filled in afterwards, in one
  // pass. So "--text=$M" with "a b" stays the single argument "--text=a b", and a "$N" that
  // arrives inside the alarm text is left as it is. $M drops the nine characters of "<ID=905> ";
  // "<ID=9" is shorter than that and gives an empty value.
  const Case cases[] = {
      {"each placeholder; blanks of the values stay inside their argument", "notify.sh $N $A $O $M",
       "<ID=905> Link down", {"notify.sh", {"Ops Team", "ops@example.com", "mail1;mail2", "Link down"}}},
      {"a placeholder within a word", "notify.sh --text=$M --to=$N", "<ID=905> a b",
       {"notify.sh", {"--text=a b", "--to=Ops Team"}}},
      {"an alarm text cannot add arguments or placeholders", "notify.sh $M", "<ID=905> x $N; rm -rf /",
       {"notify.sh", {"x $N; rm -rf /"}}},
      {"placeholders are case-sensitive", "notify.sh $n $m", "<ID=905> x", {"notify.sh", {"$n", "$m"}}},
      {"the program needs no extension and blanks around are dropped", "  /opt/tools/page  $N ", "<ID=905> x",
       {"/opt/tools/page", {"Ops Team"}}},
      {"a text shorter than the prefix gives an empty $M", "notify.sh [$M]", "<ID=9", {"notify.sh", {"[]"}}},
      {"no program", "   ", "<ID=905> x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramCall call = noAckProgramCall(c.runProg, row, c.message);
    EXPECT_EQ(call.program, c.call.program);
    EXPECT_EQ(call.args, c.call.args);
  }
}

// ProcessReqAckClear with the traps caught by a plain socket.
class ReqAckClearTest : public ReqAckTest {
 protected:
  // The manager's socket must have its port before forwarding is pointed at it, so a failed bind
  // ends the set-up here.
  void SetUp() override {
    ReqAckTest::SetUp();
    ASSERT_NE(manager.port(), 0);
    forwardResultTrapsTo(manager.port());
  }

  TrapManager manager;
};

// Each case starts from its own file and an empty acknowledgement table, then compares the file,
// the logged row, the trap and the variables written back.
TEST_F(ReqAckClearTest, EveryLineOfTheIdGoesAndTheAcknowledgementIsLoggedAndForwarded) {
  addReceiver(kRecvTypePhoneMO, "Desk");
  const std::string l905 = "Net\t905\t2026-12-14 10:15:00\t3\t<ID=905> Link down\r\n";
  // An entry with no reminders left would be dropped by ProcessReqAckLog. An acknowledgement
  // removes only lines with its own id, so this one must survive byte for byte.
  const std::string l906 = "Net\t906\t2026-12-14 10:15:00\t0\t<ID=906> Disk full\r\n";  // kept as it is
  // The same id under another group: both 905 lines have to go, not just the first one found.
  const std::string l905b = "Core\t905\t2026-12-14 10:20:00\t0\t<ID=905> Link down\r\n";
  const std::string both = l905 + l906 + l905b;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string id, sender, status, info;
    std::optional<std::string> after;           // nullopt: no file
    std::optional<std::int16_t> loggedStatus;   // nullopt: nothing logged or forwarded
    std::string receiver, loggedInfo, statusAfter;
  };
  const std::string desk = "+41790000Desk";
  // A status that is no number, or does not fit 16 bits such as 70000, counts as 1. Empty
  // information becomes a single blank. Only an id that is no number stops the acknowledgement; an
  // id without a line, or a missing file, is still logged and forwarded.
  const Case cases[] = {
      {"id alone from a stored number", both, "905", desk, "1", "", l906, 1, "Desk", " ", "1"},
      {"status and information", both, "905", desk, "2", "on site", l906, 2, "Desk", "on site", "2"},
      {"a status word that is no number", both, "905", desk, "ok", "", l906, 1, "Desk", " ", "1"},
      {"a status beyond 16 bits", both, "905", desk, "70000", "x", l906, 1, "Desk", "x", "1"},
      {"a number not stored is its own receiver", both, "905", "+4400", "3", "done", l906, 3, "+4400", "done", "3"},
      {"an id no longer waiting is logged all the same", l906, "905", desk, "1", "", l906, 1, "Desk", " ", "1"},
      {"the last entry gone deletes the file", l905, "905", desk, "1", "", std::nullopt, 1, "Desk", " ", "1"},
      {"no file stays no file", std::nullopt, "905", desk, "1", "", std::nullopt, 1, "Desk", " ", "1"},
      {"an id that is no number does nothing", both, "9x1", desk, "1", "", both, std::nullopt, "", "", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first because a case without a before value has to start with no file, not with what
    // the previous case left.
    std::filesystem::remove(dir.path() / "ReqAck.log");
    if (c.before) dir.write("ReqAck.log", *c.before);
    ASSERT_TRUE(db().exec("DELETE FROM \"LogFiles_ReqAck\"").ok());
    // Fresh copies, since the call changes its arguments and the case table is const.
    std::string id = c.id, sender = c.sender, status = c.status, info = c.info;

    ProcessReqAckClear(srv, id, sender, status, info);

    EXPECT_EQ(exists("ReqAck.log"), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(file("ReqAck.log"), *c.after);
    }
    const auto logged = query("SELECT \"AlarmID\", \"Receiver\", \"AckStatus\", \"AckInfo\" FROM \"LogFiles_ReqAck\"");
    // The wait is long where a trap must arrive and short where none may, because an expected
    // silence costs the whole wait.
    const auto sent = manager.received(c.loggedStatus ? 2000 : 100, 50);
    if (!c.loggedStatus) {
      EXPECT_TRUE(logged.empty());
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(logged, (std::vector<std::vector<std::string>>{
                          {c.id, c.receiver, std::to_string(*c.loggedStatus), c.loggedInfo}}));
    ASSERT_EQ(sent.size(), 1u);
    // The number is fixed because each case that gets this far uses id 905.
    EXPECT_EQ(sent[0], reqAckStatusVarBinds(905, c.receiver, *c.loggedStatus, c.loggedInfo));
    // The caller sees the values that were logged: "ok" comes back as "1", and empty information
    // as a blank.
    EXPECT_EQ(status, c.statusAfter);
    EXPECT_EQ(info, c.loggedInfo);
  }
  EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
}  // namespace kestrova::testing
