// SMS commands: lines of SmsCmd.log run real scripts in ExecProg/ in simulated time, replies go to a recording SMS routine, free texts to the
// drop file, and an acknowledgement ends an alarm's reminders and reaches a real snmptrapd.
#include "server/distribution/sms_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/failing_queue_renames.h"
#include "fakes/manual_clock.h"
#include "server/delivery/delivery_fixture.h"
#include "server/delivery/sms_read.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/req_ack.h"
#include "server/runtime/errors.h"
#include "timed_server_fixture.h"
#include "trap_peers.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// What the recording SMS routine was handed: "name|address|operator|message", and when.
std::vector<std::string> gReplies;
// Simulated times, one for each entry of gReplies as long as gClock is set, so gReplyTimes[0]
// belongs to gReplies[0].
std::vector<MonoTime> gReplyTimes;
// Borrowed from the running test's fixture. SetUp sets it and TearDown clears it, because the
// clock ends with the fixture while this pointer lives on.
ManualClock* gClock = nullptr;

// Takes the place of the PhoneMO send routine. It marks the recipient as Sent, so a recorded reply
// counts as delivered and its LogFiles_Alarm row shows status 1.
void recordSms(Server&, Recipient& d) {
  gReplies.push_back(d.Name + "|" + d.Addr + "|" + d.Oper + "|" + d.Mess.str());
  if (gClock != nullptr) gReplyTimes.push_back(gClock->monotonic());
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "GSM[SS=17]: Message sent to receiver.";
}

// The recorder that also answers with two lines in reply.sms.
const std::string kAnswering = std::string(kRecorder) + "printf 'OK\\r\\ndone\\r\\n' > \"$(dirname \"$0\")/reply.sms\"\n";

// Fixture whose tests feed SmsCmd.log and compare what one check leaves behind: the programs'
// arguments in ExecProg/calls.txt, rows in LogFiles_Event, lines in Event.log and replies in
// gReplies.
class SmsCmdTest : public TimedServerTest {
 protected:
  // The base SetUp runs first, since everything after it uses its server, clock and directory. The
  // recorders are globals that outlive a fixture, so they are emptied here or one test would see
  // another's replies.
  void SetUp() override {
    TimedServerTest::SetUp();
    gReplies.clear();
    gReplyTimes.clear();
    gClock = &clock;
    srv.delivery.overrides[kRecvTypePhoneMO] = recordSms;
    writeProgram("rec.sh", kRecorder);
    writeProgram("answer.sh", kAnswering);
    // Digit 1 starts a program that leaves no reply file and digit 2 one that does; digits 3 to 5
    // are set by the test that needs them. Tests later pass just the columns they change and rely
    // on the rest staying as set here.
    settings({{"SIL", v(false)}, {"WaitForReply", v(false)}, {"WaitForReplyTime", v(6)},
              {"ExecProg1", v("rec.sh")}, {"ExecProg2", v("answer.sh")}});
  }
  void TearDown() override { gClock = nullptr; }

  void settings(const Columns& values) { setFirstRow("Event_SMS", values); }
  // The operator carries the receiver's name, so a recorded reply shows whose profile was used
  // even when two receivers share a number.
  void addPhone(const std::string& name, const std::string& number) {
    addReceiver(kRecvTypePhoneMO, name, {{"PhoneNumber", v(number)}, {"Operator", v("gsm-" + name)}});
  }
  // SmsCmd.log holds `lines` (written as another program would), then the commands run.
  void process(const std::vector<std::string>& lines) {
    std::string text;
    // Every line ends in CR LF, so it takes its length plus 2 bytes in the file. The byte
    // positions in the names of the taken copies count on this.
    for (const auto& l : lines) text += l + "\r\n";
    dir.write("SmsCmd.log", text);
    ProcessSmsCmd(srv);
  }
  // Rows come back in the order they were inserted, so comparing the whole vector checks the order
  // of processing as well as the content.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& r : query("SELECT \"Priority\", \"NodeName\", \"Message\", \"EventSource\" FROM "
                               "\"LogFiles_Event\" ORDER BY rowid"))
      out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3]);
    return out;
  }
  // Counts of dropped and waiting lines are looked for here after reportDrops has run; the tests
  // call it before they compare.
  std::vector<std::string> warnings() const { return texts(EventId::Notice); }
  std::vector<std::string> dropLines() const {
    std::vector<std::string> out;
    // The first 20 characters are the time and its separator, which differ from run to run. A
    // missing Event.log counts as no lines; a line shorter than 20 characters would make substr
    // throw.
    for (const auto& l : splitLines(exists("Event.log") ? file("Event.log") : "")) out.push_back(l.substr(20));
    return out;
  }
};

// Each line goes through a whole check, and the table pins all outcomes at once. For
// "4670123\t1abc def" the digit picks ExecProg1, "abc" is lost, the program gets the sender and
// "def", and the event reads "1 4670123 def".
TEST_F(SmsCmdTest, TheFirstCharacterTellsCommandAcknowledgementAndFreeText) {
  struct Case {
    const char* name;
    std::string line;
    std::string calls;                 // what the program got
    std::vector<std::string> events;   // "priority|sender|message|source"
    std::vector<std::string> dropped;  // Event.log lines without their time
  };
  const std::string sms = "5 - Normal|4670123|";
  const Case cases[] = {
      {"command alone: the sender is the argument", "4670123\t1", "[4670123]\n", {sms + "1 4670123|SMS"}, {}},
      {"command with arguments", "4670123\t1 ping 10.0.0.1", "[4670123][ping][10.0.0.1]\n",
       {sms + "1 4670123 ping 10.0.0.1|SMS"}, {}},
      {"what stands between the digit and the first blank is ignored", "4670123\t1abc def", "[4670123][def]\n",
       {sms + "1 4670123 def|SMS"}, {}},
      {"the sender trimmed, the rest trimmed", " 4670123 \t1   x  ", "[4670123][x]\n", {sms + "1 4670123 x|SMS"}, {}},
      {"shell words reach the program literally", "4670123\t1 $(reboot); `id` >/tmp/x",
       "[4670123][$(reboot);][`id`][>/tmp/x]\n", {sms + "1 4670123 $(reboot); `id` >/tmp/x|SMS"}, {}},
      {"a leading blank makes a free text", "4670123\t 1 x", "", {sms + "1 x|SMS"}, {"5 - Normal\t4670123\t1 x"}},
      {"6 is no command", "4670123\t6 x", "", {sms + "6 x|SMS"}, {"5 - Normal\t4670123\t6 x"}},
      {"90 is only an event with the message 9", "4670123\t90", "", {sms + "9|SMS"}, {}},
      {"an empty text is an event with an empty message", "4670123\t", "", {sms + "|SMS"}, {}},
      {"a line without TAB produces nothing", "4670123 1 ping", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expectations are complete contents, not additions, so calls, drop file and event rows of
    // the previous case must be gone before the next line is processed.
    std::filesystem::remove(dir.path() / "ExecProg" / "calls.txt");
    std::filesystem::remove(dir.path() / "Event.log");
    ASSERT_TRUE(db().exec("DELETE FROM \"LogFiles_Event\"").ok());
    process({c.line});
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(dropLines(), c.dropped);
    EXPECT_FALSE(exists("SmsCmd.log"));
    EXPECT_TRUE(gReplies.empty()) << "SIL and WaitForReply off: no reply";
  }
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// Parser alone, with no queue or database result. The status is a single character: "901 23" gives
// status 2, and the 3 is missing from the information but kept in the event message. Without a
// status it is 1, while the event stays "901".
TEST_F(SmsCmdTest, AcknowledgementStatusAndInformation) {
  struct Case {
    const char* text;
    std::string word, status, info, event;
  };
  const Case cases[] = {
      {"901", "901", "1", "", "901"},
      {"901 2", "901", "2", "", "901 2"},
      {"901 3 card replaced", "901", "3", "card replaced", "901 3 card replaced"},
      {"901 23", "901", "2", "", "901 23"},
      {"901 2  on site ", "901", "2", " on site ", "901 2  on site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SmsCommand cmd = parseSmsCommand("4670123", c.text);
    EXPECT_EQ(cmd.kind, SmsCommand::Kind::Acknowledgement);
    EXPECT_EQ(cmd.word, c.word);
    EXPECT_EQ(cmd.status, c.status);
    // One blank after the status is taken as the separator and the others belong to the
    // information, so "901 2  on site " keeps a blank at both ends here, while the event message
    // loses its trailing one.
    EXPECT_EQ(cmd.info, c.info);
    EXPECT_EQ(cmd.eventMessage(), c.event);
  }
}

// With SIL on, a sender must match a mobile receiver's number before its text has any effect, yet
// every line still becomes an event. The match is on the text of the number: "+4670123" is not
// "4670123".
TEST_F(SmsCmdTest, SenderIdentificationLetsOnlyMobileReceiversAct) {
  settings({{"SIL", v(true)}});
  addPhone("Anna", "4670123");
  std::string text = "Link down";
  // The first alarm registered gets the number 901, which the acknowledgement lines below refer
  // to.
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, text).ok());

  process({"4670999\t1 ping", "4670999\tcore down", "4670999\t901 2 me", "+4670123\t1 plus"});
  EXPECT_EQ(calls(), "") << "a stranger's command, and a number stored without \"+\", are dropped";
  EXPECT_EQ(dropLines(), std::vector<std::string>{}) << "a stranger's free text does not reach the distribution";
  EXPECT_EQ(splitLines(file("ReqAck.log")).size(), 1u) << "a stranger cannot stop the reminders";
  EXPECT_EQ(events(), (std::vector<std::string>{"5 - Normal|4670999|1 4670999 ping|SMS", "5 - Normal|4670999|core down|SMS",
                                                "5 - Normal|4670999|901 2 me|SMS", "5 - Normal|+4670123|1 +4670123 plus|SMS"}));

  // The same three kinds of text as the stranger sent, now from Anna's number, show that the
  // sender alone made the difference.
  process({"4670123\t1 ping", "4670123\tcore down", "4670123\t901 2 me"});
  EXPECT_EQ(calls(), "[4670123][ping]\n");
  EXPECT_EQ(dropLines(), std::vector<std::string>{"5 - Normal\t4670123\tcore down"});
  EXPECT_FALSE(exists("ReqAck.log")) << "the receiver's acknowledgement ends the reminders";
  EXPECT_TRUE(gReplies.empty()) << "WaitForReply off: the program's start is all";
}

// A sender that is not a number must match no receiver, even where a receiver's PhoneNumber holds
// the very same text. A plain comparison would let an empty sender act as "Blank" and the sender
// "Kestrova" act as "Named".
TEST_F(SmsCmdTest, WithSenderIdentificationASenderThatIsNoNumberIsNobodys) {
  // Replies are switched on with no waiting time so that a command accepted by mistake would also
  // show up in gReplies, not just in calls.txt.
  settings({{"SIL", v(true)}, {"WaitForReply", v(true)}, {"WaitForReplyTime", v(0)}});
  addPhone("Blank", "");      // added in the console and never given a number
  addPhone("Spaces", "   ");
  addPhone("Named", "Kestrova");
  addPhone("Quoted", "\"4670123\"");
  addPhone("Anna", "4670123");
  std::string text = "Link down";
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, text).ok());
  struct Case {
    const char* name;
    std::string sender;
  };
  const Case cases[] = {
      {"an empty sender (address of length 0)", ""},
      {"a blank sender", "   "},
      {"an alphanumeric sender's text", "Kestrova"},
      {"an alphanumeric sender that reads as a receiver's number", "\"4670123\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process({c.sender + "\t1 ping", c.sender + "\tcore down", c.sender + "\t901 2 me"});
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(dropLines(), std::vector<std::string>{});
    EXPECT_TRUE(exists("ReqAck.log")) << "the reminders go on";
    EXPECT_TRUE(gReplies.empty());
  }
  // Counter-check: with the same settings and receivers a real number gets through, so the empty
  // results above come from the senders and not from a setup in which nothing runs.
  process({"4670123\t1 ping"});
  EXPECT_EQ(calls(), "[4670123][ping]\n") << "the receiver's number still acts";
}

// With SIL the reply uses the first receiver row holding the sender's number, so Anna and not
// Anna2. Without SIL it borrows the first receiver's operator but goes to the sender's own
// address. A failed start is answered even with WaitForReply off, provided SIL is on.
TEST_F(SmsCmdTest, RepliesGoBackToTheSenderThroughItsReceiversTerminalProfile) {
  addPhone("Anna", "4670123");
  addPhone("Anna2", "4670123");
  addPhone("Bert", "4670555");
  struct Case {
    const char* name;
    bool sil, waitForReply;
    std::string line;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"SIL: the first row of the sender's number", true, true, "4670123\t2 x", {"Anna|4670123|gsm-Anna|OKdone"}},
      {"no SIL: the first receiver's profile, addressed to the sender", false, true, "4670999\t2 x",
       {"Anna|4670999|gsm-Anna|OKdone"}},
      {"a program that leaves no reply file", true, true, "4670555\t1 x",
       {"Bert|4670555|gsm-Bert|NoReply: reply.sms not found"}},
      {"a program that cannot start (no execute permission)", true, false, "4670555\t3 x",
       {"Bert|4670555|gsm-Bert|Error running: noexec.sh 4670555 x"}},
      {"no SIL and no WaitForReply: nobody to answer, nothing sent", false, false, "4670123\t3 x", {}},
      {"a program that is not in ExecProg: nothing runs, nothing is sent", true, true, "4670123\t4 x", {}},
      {"a program setting with a folder: not started", true, true, "4670123\t5 x", {}},
  };
  // Mode 0644 makes a program that is found but cannot be executed. That case is answered with an
  // error text, unlike missing.sh, which is not found and gets no reply.
  writeProgram("noexec.sh", kRecorder, 0644);
  // /bin/echo is there and could run; it is refused because the setting names a folder and not
  // just a file of ExecProg.
  settings({{"ExecProg3", v("noexec.sh")}, {"ExecProg4", v("missing.sh")}, {"ExecProg5", v("/bin/echo")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReplies.clear();
    log.entries.clear();
    // A reply left from before must not be sent as the answer to this command. rec.sh writes none,
    // so without the old file being discarded its case would return this text instead of "NoReply:
    // reply.sms not found".
    dir.write("ExecProg/reply.sms", "stale reply of an earlier command\r\n");
    settings({{"SIL", v(c.sil)}, {"WaitForReply", v(c.waitForReply)}});
    process({c.line});
    EXPECT_EQ(gReplies, c.replies);
  }
  // Seven cases leave four rows, one for each reply sent. The second row names Anna although the
  // text went to 4670999: the log holds the receiver whose profile was used.
  EXPECT_EQ(query("SELECT \"Receiver\", \"SendType\", \"Message\", \"SendStatusInt\" FROM \"LogFiles_Alarm\" "
                  "ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"Anna", "PhoneMO", "OKdone", "1"},
                                                   {"Anna", "PhoneMO", "OKdone", "1"},
                                                   {"Bert", "PhoneMO", "NoReply: reply.sms not found", "1"},
                                                   {"Bert", "PhoneMO", "Error running: noexec.sh 4670555 x", "1"}}));
  // The log is emptied before each case, so the last error here stems from the final one, the
  // setting with a folder.
  EXPECT_EQ(errors().back(), "File Not Found: /bin/echo");
}

// The wait runs on the simulated clock. The lower bound is exact, 1 s plus 20 s; the upper one
// leaves 11 s of room for the steps in which the waiting is done.
TEST_F(SmsCmdTest, TheReplyIsLookedForOnceWaitForReplyTimeHasPassed) {
  addPhone("Anna", "4670123");
  settings({{"SIL", v(true)}, {"WaitForReply", v(true)}, {"WaitForReplyTime", v(20)}});
  const MonoTime start = clock.monotonic();
  process({"4670123\t2 x"});
  // Stops the test here if no reply or more than one was sent, since the next lines read the first
  // element.
  ASSERT_EQ(gReplyTimes.size(), 1u);
  EXPECT_GE(gReplyTimes[0] - start, 21s) << "the program's first second, then the 20 s";
  EXPECT_LT(gReplyTimes[0] - start, 32s);
}

// Calls the reply reader directly, without a program. Line ends vanish with nothing put in their
// place: "OK" and "done" become "OKdone", while "up since 3 days" keeps its gap because the file
// has a blank before the line end. An empty file gives "noReply".
TEST_F(SmsCmdTest, TheReplyFileMadeIntoOneShortText) {
  struct Case {
    const char* name;
    std::string file, reply;
  };
  const Case cases[] = {
      {"two lines joined", "OK\r\ndone\r\n", "OKdone"},
      {"LF lines, blanks around trimmed", "  up \nsince 3 days  \n", "up since 3 days"},
      {"an empty file", "", "noReply"},
      {"200 characters cut to 160", std::string(200, 'x'), std::string(160, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("ExecProg/reply.sms", c.file);
    // Filled beforehand to show that the old content is replaced, not added to, also when the file
    // is empty.
    std::string reply = "earlier";
    ProcessSmsReply(srv, reply);
    EXPECT_EQ(reply, c.reply);
  }
  std::string umlauts;
  // An ü takes two bytes in UTF-8, so this is 400 bytes for 200 characters. The limit counts
  // characters: 160 of them are the 320 bytes expected below, where a limit in bytes would keep
  // just 80.
  for (int i = 0; i < 200; ++i) umlauts += "ü";
  dir.write("ExecProg/reply.sms", umlauts);
  std::string reply;
  ProcessSmsReply(srv, reply);
  EXPECT_EQ(reply, umlauts.substr(0, 320)) << "160 characters, never a split one";
  // A reply far longer than what is read of it (a program that wrote its whole output there): its
  // first characters, the text still read as UTF-8 although the read ends inside a character.
  std::string longer = "x";
  while (longer.size() < 4 * kSmsReplyReadBytes) longer += "ü";
  // The x is one byte, so every ü begins at an odd offset and a read of even length stops after
  // the first byte of one. An odd read size would end between two characters and no longer test
  // the split.
  ASSERT_EQ(kSmsReplyReadBytes % 2, 0u) << "the read ends inside an ü";
  dir.write("ExecProg/reply.sms", longer);
  ProcessSmsReply(srv, reply);
  // The x and 159 ü make 160 characters: 1 + 318 bytes.
  EXPECT_EQ(reply, "x" + umlauts.substr(0, 318));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(SmsCmdTest, AnAcknowledgementBySmsEndsTheRemindersIsLoggedAndReachesSnmptrapd) {
  // The daemon has to be ready before forwarding is set up, because its port is the target of the
  // traps.
  TrapDaemon daemon("nms");
  ASSERT_TRUE(daemon.ready()) << daemon.both();
  forwardResultTrapsTo(daemon.port(), "SNMPv2 Trap");
  // Identification ties the number to Anna, whose name is then expected in both the
  // acknowledgement row and the trap.
  settings({{"SIL", v(true)}});
  addPhone("Anna", "41791234567");
  std::string first = "Link down", second = "Disk full";
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, first).ok());
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, second).ok());

  // The line as the reader writes it.
  ASSERT_TRUE(smsCmdFile(srv).append({"41791234567", "901 2 on it"}).ok());
  ProcessSmsCmd(srv);
  EXPECT_FALSE(exists("SmsCmd.log"));
  const auto left = splitLines(file("ReqAck.log"));
  // Two alarms were registered, 901 and 902. Exactly the acknowledged one must go, so a removal of
  // all or of the wrong one fails here.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(splitFields(left[0])[1], "902");
  EXPECT_EQ(query("SELECT \"AlarmID\", \"Receiver\", \"AckStatus\", \"AckInfo\" FROM \"LogFiles_ReqAck\""),
            (std::vector<std::vector<std::string>>{{"901", "Anna", "2", "on it"}}));
  EXPECT_EQ(events(), std::vector<std::string>{"5 - Normal|41791234567|901 2 on it|SMS"});
  // The trap carries the same four values as the row above, in the same order: alarm number,
  // receiver, status and information.
  EXPECT_TRUE(daemon.saw(".1.3.6.1.4.1.6813.1.10.1.7.1 = INTEGER: 901\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.2 = STRING: \"Anna\"\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.3 = INTEGER: 2\t"
                           ".1.3.6.1.4.1.6813.1.10.1.7.4 = STRING: \"on it\"\n"))
      << daemon.both();
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// Free texts "note 001" .. from one sender, each a line of SmsCmd.log.
std::vector<std::string> notes(int from, int to) {
  std::vector<std::string> out;
  // Both ends are included, so notes(1, 49) gives 49 lines.
  for (int i = from; i <= to; ++i) {
    const std::string n = std::to_string(i);
    // Padding to three digits gives all lines the same length. Numbers must stay below 1000: with
    // four digits the unsigned subtraction would wrap and the string constructor throw.
    out.push_back("4670123\tnote " + std::string(3 - n.size(), '0') + n);
  }
  return out;
}

// The events of free-text lines, in order.
std::vector<std::string> eventsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // Expects a TAB in every line. Without one, find gives npos, the added 1 wraps to 0 and the
  // whole line would be taken as the message, though such a line makes no event.
  for (const std::string& l : lines) out.push_back("5 - Normal|4670123|" + l.substr(l.find('\t') + 1) + "|SMS");
  return out;
}

// Takes the first list by value, so the caller's own list stays unchanged.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A call takes 50 lines (a line without a TAB, which makes nothing, among them); the rest waits in its
// copy, reported as waiting, and the next calls take it before a line written since. Every line is read
// and processed once, in order.
TEST_F(SmsCmdTest, FiftyLinesACallTheRestWaitAheadOfNewerLinesAndEachIsProcessedOnce) {
  // Switches on the record of the lines read, Debug/Event_SmsCmd.txt, which is compared with all
  // the input at the end.
  srv.settings.DebugMode = "Event Sources";
  std::vector<std::string> lines = notes(1, 120);
  // Stands between note 010 and note 011, making 121 lines. It uses up one of the first call's 50
  // places without giving an event, hence 49 notes.
  lines.insert(lines.begin() + 10, "a line without a TAB");
  process(lines);
  EXPECT_EQ(events(), eventsOf(notes(1, 49)));
  EXPECT_FALSE(exists("SmsCmd.log")) << "nothing is put back into the queue file";
  std::size_t taken = 0;
  // Adds up the bytes of the 50 lines taken, 2 for each CR LF: the copy's name holds a byte
  // position, not a number of lines.
  for (std::size_t i = 0; i < 50; ++i) taken += lines[i].size() + 2;
  EXPECT_TRUE(exists("SmsCmd.log.taken-1-" + std::to_string(taken))) << "the copy records how far it is read";
  reportDrops(srv);
  EXPECT_EQ(warnings(), std::vector<std::string>{"SMS command lines beyond 50 a check (SmsCmd.log): 71 wait for the "
                                                 "next check."});

  ASSERT_TRUE(smsCmdFile(srv).append({"4670123", "newer"}).ok());
  ProcessSmsCmd(srv);
  EXPECT_EQ(events(), eventsOf(notes(1, 99)));
  reportDrops(srv);
  EXPECT_EQ(warnings().back(), "SMS command lines beyond 50 a check (SmsCmd.log): 22 wait for the next check.");
  ProcessSmsCmd(srv);
  reportDrops(srv);
  EXPECT_EQ(events(), joined(eventsOf(notes(1, 120)), {"5 - Normal|4670123|newer|SMS"}));
  EXPECT_EQ(warnings().size(), 2u) << "nothing waits any more";
  EXPECT_EQ(dropLines().size(), 121u) << "each free text reached the distribution once";
  // One more call with nothing waiting must not bring any line back.
  ProcessSmsCmd(srv);
  EXPECT_EQ(events().size(), 121u);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // The lock file may stay; a copy left behind would be taken again by a later check.
    EXPECT_TRUE(!name.starts_with("SmsCmd.log") || name == "SmsCmd.log.lock") << name << ": no copy is left";
  }
  EXPECT_EQ(splitLines(file("Debug/Event_SmsCmd.txt")), joined(lines, {"4670123\tnewer"}))
      << "every line read once, in order";
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// An error while a call's lines are processed: the line it met and the lines of the call after it are
// consumed, never run again (those not begun counted as dropped); the lines beyond the call wait
// and are processed once by the next call.
TEST_F(SmsCmdTest, AnErrorDropsTheRestOfItsCallCountedAndTheLinesBeyondWaitForTheNext) {
  std::filesystem::create_directory(dir.path() / "Event.log.lock");  // a free text cannot reach the drop file
  // Sixty lines, of which the call takes the command and notes 001 to 049. Note 001 meets the
  // error, the 48 after it are dropped, and notes 050 to 059 wait as the 10 beyond the call.
  process(joined({"4670123\t1 first"}, notes(1, 59)));
  EXPECT_EQ(calls(), "[4670123][first]\n");
  // Note 001 leaves no event either, so the failure at the drop file also keeps its row from being
  // written.
  EXPECT_EQ(events(), std::vector<std::string>{"5 - Normal|4670123|1 4670123 first|SMS"});
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].ends_with(" (Module: ProcessSmsCmd)")) << errors()[0];
  reportDrops(srv);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "SMS command lines after an error of their check: 48 dropped since the last check.",
                            "SMS command lines beyond 50 a check (SmsCmd.log): 10 wait for the next check."}));

  std::filesystem::remove(dir.path() / "Event.log.lock");
  ASSERT_TRUE(smsCmdFile(srv).append({"4670123", "1 again"}).ok());
  ProcessSmsCmd(srv);
  EXPECT_EQ(calls(), "[4670123][first]\n[4670123][again]\n") << "no command ran twice";
  // Notes 001 to 049 do not come back once the lock can be taken; the waiting ten go first and the
  // newly added command after them.
  EXPECT_EQ(events(), joined(joined({"5 - Normal|4670123|1 4670123 first|SMS"}, eventsOf(notes(50, 59))),
                             {"5 - Normal|4670123|1 4670123 again|SMS"}));
  EXPECT_EQ(errors().size(), 1u);
}

// Each line is recorded as made before it runs: a record that fails leaves its line and the rest
// waiting, none run, and once a record can be made they run from there, each once. Records failing from
// the 5th on, and a copy no rename can touch (an immutable file, a read-only remount) until the fault
// goes; the failure is said once while it lasts.
TEST_F(SmsCmdTest, ALineWhoseRecordFailsDoesNotRunAndNoLineRunsTwice) {
  struct Case {
    const char* name;
    int failFrom, error;
    // One less than failFrom: with records failing from the 5th on, four commands have run.
    int ranAtFirst;
    std::string copy;  // as it is named while its record fails
  };
  const Case kCases[] = {
      {"from the 5th record on", 5, ENOSPC, 4, "SmsCmd.log.taken-1-" + std::to_string(4 * 14)},
      {"an immutable copy", 1, EROFS, 0, "SmsCmd.log.taken-1-0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "ExecProg/calls.txt");
    log.entries.clear();
    FailingQueueRenames renames;
    renames.failFrom = c.failFrom;
    renames.error = c.error;
    // A new state for each case, so that neither the previous failure already reported nor the
    // pointer to the previous case's renames carries over. It must come before the pointer is set,
    // which it would otherwise clear.
    srv.queues.smsCommands = QueueTakeState{};
    srv.queues.smsCommands.renames = &renames;
    std::vector<std::string> lines;
    std::string all;
    for (int i = 1; i <= 8; ++i) {
      // Each line is 12 characters and CR LF, 14 bytes, so after four of them the copy is named
      // with 56. A two-digit number would break that sum.
      lines.push_back("4670123\t1 c" + std::to_string(i));
      all += "[4670123][c" + std::to_string(i) + "]\n";
    }
    const auto ranFirst = [&](int n) {
      std::string out;
      for (int i = 1; i <= n; ++i) out += "[4670123][c" + std::to_string(i) + "]\n";
      return out;
    };
    process(lines);
    EXPECT_EQ(calls(), ranFirst(c.ranAtFirst));
    ASSERT_EQ(errors().size(), 1u) << "said once while it lasts";
    EXPECT_NE(errors()[0].find(std::strerror(c.error)), std::string::npos) << errors()[0];
    EXPECT_TRUE(errors()[0].ends_with(" (Module: ProcessSmsCmd)")) << errors()[0];
    // Held back at each check, and said so with the lines that wait behind the copy.
    const std::string heldBack = "SMS command lines held back behind " + c.copy +
                                 ", which cannot be renamed to record what is made (SmsCmd.log): " +
                                 std::to_string(8 - c.ranAtFirst) + " wait for the next check.";
    reportDrops(srv);
    EXPECT_EQ(warnings(), std::vector<std::string>{heldBack}) << "nothing is dropped";
    for (int check = 1; check <= 2; ++check) {
      // Emptied before each check, so the lists compared hold that check's entries alone: the
      // notice about waiting lines returns each time, the error does not.
      log.entries.clear();
      ProcessSmsCmd(srv);
      reportDrops(srv);
      EXPECT_EQ(warnings(), std::vector<std::string>{heldBack}) << "check " << check;
    }
    EXPECT_EQ(calls(), ranFirst(c.ranAtFirst)) << "nothing runs while its record fails";
    ASSERT_EQ(errors().size(), 0u) << "the failure said once while it lasts, at its first check";

    // Ends the failing range at the records attempted so far, so the next one can succeed.
    renames.failTo = renames.records;  // the fault goes
    ProcessSmsCmd(srv);
    // The list holds all eight commands, including those run before the failure, so a second run
    // of an early one would show as an extra line.
    EXPECT_EQ(calls(), all) << "each once, in order";
    EXPECT_EQ(errors().size(), 0u);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(!name.starts_with("SmsCmd.log") || name == "SmsCmd.log.lock") << name << " is left";
    }
  }
}

// With the event log's day counter at its top every line's event is refused: said once a call with the
// rows it refused, not once a line; the lines are processed all the same.
TEST_F(SmsCmdTest, ADayCounterAtItsTopIsSaidOnceACallNotOnceALine) {
  ASSERT_TRUE(db().exec("UPDATE \"Settings_General\" SET \"LogIndexEvent\" = 32767").ok());
  // The first call leaves 10 of its 60 lines waiting. The second finds these and 60 new ones and
  // again takes 50, so both calls lose exactly 50 rows.
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    log.entries.clear();
    process(notes(1, 60));
    reportDrops(srv);
    EXPECT_EQ(errors(), std::vector<std::string>{"[6] Overflow: the day counter LogIndexEvent (32767) cannot advance "
                                                 "by 1. (Module: UpdateEventLog)"});
    const auto said = warnings();
    // Searched for rather than compared as a whole list, because the notice about lines waiting
    // beyond the 50 is there too.
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "LogFiles_Event rows (day counter LogIndexEvent at its top, 32767): 50 dropped since the last check."),
              said.end())
        << ::testing::PrintToString(said);
    // This count goes on across both calls, unlike the log entries, and grows by one a call
    // although 50 rows were refused.
    EXPECT_EQ(srv.errors.InternalErrorCount, call);
  }
  EXPECT_TRUE(events().empty());
  // Two calls of 50 lines; the other 20 of the 120 written still wait.
  EXPECT_EQ(dropLines().size(), 100u) << "the free texts reached the drop file all the same";
}

}  // namespace
}  // namespace kestrova::testing
