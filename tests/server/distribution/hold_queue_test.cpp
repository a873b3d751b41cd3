// Hold-queue processing: held down events walked across checks on a manual clock (reminder, up event,
// expiry with escalation read back through the drop file), the per-line decisions, text limits and
// acknowledgement identifiers, and the file's rewrite, deletion, bounds and conversion errors.
#include "server/distribution/hold_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "distribution_fixture.h"
#include "platform/text.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/matching.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/send_list.h"
#include "server/intake/drop_file.h"

namespace kestrova::testing {
namespace {

// What the receivers were handed, "name:message" per delivery.
std::vector<std::string> gDelivered;

// Takes the place of the real PhoneMO delivery through s.delivery.overrides, so ProcessSendList
// runs unchanged up to the hand-over. The status set here is Sent, so the tests follow the path of
// a successful delivery.
void recordDelivery(Server&, Recipient& d) {
  gDelivered.push_back(d.Name + ":" + d.Mess.str());
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS: Message sent.";
}

using EventFields = std::array<std::string, 3>;  // priority, node, message

// Ten minutes after the held time that held() writes, in step with the HoldTimer of 10 in addCore.
// The times in the cases are chosen around it: 10:10:00 is the end itself, 10:10:01 the first
// second past it.
const std::string kHeldEnd = "2026-12-14 10:10:00";

// A Hold_Queue.log line of group Core, held at 10:00 for node core-1.
std::string held(const std::string& end = kHeldEnd, const std::string& reminded = "False",
                 const std::string& message = "link down", const std::string& group = "Core") {
  // Seven TAB-separated fields: group, hold end, time held, priority, node, message, reminded. The
  // tests that break a line on purpose do so by passing a bad value for one of these, or by
  // writing a line with fewer TABs.
  return group + "\t" + end + "\t2026-12-14 10:00:00\t1 - Critical\tcore-1\t" + message + "\t" + reminded;
}

// Ends every line with CR LF, the last one included, so the result can also be compared byte for
// byte with a file the code under test has written.
std::string fileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Tests use this at two depths: eventCheck and holdQueueSteps go all the way to delivery and
// return what was sent, while a direct call of SuppGroupCheck_Hq stops at the filled HqSuppGrp
// entries and the files. The clock, the files and the group table keep their state between steps,
// so looping tests reset what they need.
class HoldQueueTest : public DistributionTest {
 protected:
  // Both receivers have the type PhoneMO, so one override catches every delivery to them.
  // gDelivered is a global that outlives the fixture and has to be emptied before each test.
  void SetUp() override {
    DistributionTest::SetUp();
    gDelivered.clear();
    s.delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    addReceiver(kRecvTypePhoneMO, "Anna");
    addReceiver(kRecvTypePhoneMO, "Bert");
  }

  // A correlating group for the core-* nodes that tells Anna.
  void addCore(const Columns& overrides) {
    // With these defaults a down event is held for ten minutes without a message, no reminder goes
    // out, and both the up event and the expiry are sent. Each test names only the columns in
    // which it differs.
    Columns c{{"NodeName", v("core-*")},     {"Correlation", v(true)},   {"HoldTimer", v(10)},
              {"RemindOnce", v(false)},      {"RemindTimer", v(4)},      {"SendMessFirstDown", v(false)},
              {"SendMessWhenUp", v(true)},   {"SendMessWhenExp", v(true)}, {"EscalateWhenExp", v(false)},
              {"PriorityUp", v("5 - Normal")}, {"PrioritySearchUp", v("=")}, {"MessageUp", v("Any String Valid")},
              {"RecvName1", v("Anna")},      {"RecvType1", v("PhoneMO")}};
    // Overrides are appended, not merged, so a column can occur twice, for example EscalateWhenExp
    // first false and then true. The tests depend on addGroup letting the later value win.
    for (const auto& o : overrides) c.push_back(o);
    addGroup("Core", c);
  }

  // All tests play on this one day, so a case needs only the time. Event times from nowText() come
  // from the same clock and cannot drift from the time the checks see.
  void at(int hour, int minute, int second) { clock.setLocal(2026, 12, 14, hour, minute, second); }
  std::string nowText() const { return formatDateTime(localNow(clock)); }

  // The event steps of a check (list emptied, then filled with `events`).
  std::vector<std::string> eventCheck(const std::vector<EventFields>& events) {
    // The list is emptied even when no events follow, because SuppGroupCheck_Hq looks for up
    // events in it afterwards. An up event left over from the step before could clear a line
    // again.
    clearEvents();
    for (const auto& e : events) addEvent(e[0], e[1], e[2], nowText());
    gDelivered.clear();
    if (!events.empty()) {
      SuppGroupCheck(s);
      MakeSendList(s);
      ProcessSendList(s);
    }
    // Returned by value: holdQueueSteps empties gDelivered, and the caller still needs these
    // deliveries to join both parts.
    return gDelivered;
  }
  // The hold-queue steps that end every check.
  std::vector<std::string> holdQueueSteps() {
    gDelivered.clear();
    // The order matters: the check fills the HqSuppGrp entries and updates the file,
    // MakeSendList_Hq makes the send list from those entries, and ProcessSendList, shared with the
    // event steps, delivers it.
    SuppGroupCheck_Hq(s);
    MakeSendList_Hq(s);
    ProcessSendList(s);
    return gDelivered;
  }

  // A missing file reads as no lines, so an empty result does not tell a deleted file from an
  // emptied one. Tests that care ask exists() as well. A failed read is not handled here.
  std::vector<std::string> heldLines() { return *holdQueueFile(s).readLines(); }
  void writeQueue(const std::vector<std::string>& lines) { dir.write("Hold_Queue.log", fileText(lines)); }
  // Removing a file that does not exist is no error, so this works before the first case too.
  // Hold_Queue_Unreadable.log is not among them; the test that uses it removes it itself.
  void removeFiles() {
    for (const char* f : {"Hold_Queue.log", "Event.log", "ReqAck.log"}) std::filesystem::remove(dir.path() / f);
  }
  // Lets a loop add Core anew with other columns and still find it at table position 1, which is
  // where HqSuppGrp(1) looks. A failed ASSERT leaves only this helper, not the calling test.
  void removeGroups() {
    Db d = db();
    ASSERT_TRUE(d.exec("DELETE FROM \"SuppGrp_Perm\"").ok());
  }
};

TEST_F(HoldQueueTest, HeldEventIsRemindedOnceThenClearedByItsUpEvent) {
  addCore({{"RemindOnce", v(true)}, {"RemindTimer", v(4)}});
  // Everything but the reminded field, which the steps append as "False" or "True". The hold end
  // is the event's 10:00:00 plus the HoldTimer of 10 minutes.
  const std::string line = "Core\t2026-12-14 10:10:00\t2026-12-14 10:00:00\t1 - Critical\tcore-1\tlink down\t";
  struct Step {
    const char* name;
    int minute, second;
    std::vector<EventFields> events;
    std::vector<std::string> delivered;  // by the event steps and the hold-queue steps together
    std::vector<std::string> after;      // Hold_Queue.log
  };
  // The steps build on each other, since the queue file is carried from one to the next, so they
  // cannot be reordered or run singly. The line was held at 10:00:00 with a RemindTimer of 4: at
  // 10:04:00 nothing goes out yet, at 10:04:05 the reminder does, and the "True" then in the file
  // stops a second one at 10:04:10.
  const Step steps[] = {
      {"the down event is held, not sent", 0, 0, {{"1 - Critical", "core-1", "link down"}}, {}, {line + "False"}},
      {"the reminder's second itself is not later", 4, 0, {}, {}, {line + "False"}},
      {"the reminder goes once HoldTimer - RemindTimer has passed", 4, 5, {}, {"Anna:link down"}, {line + "True"}},
      {"no second reminder", 4, 10, {}, {}, {line + "True"}},
      {"the up event clears the line and is sent", 5, 0, {{"5 - Normal", "core-1", "link up"}}, {"Anna:link up"}, {}},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.name);
    at(10, st.minute, st.second);
    // Both parts are joined so that an event sent by each of them would show up as two deliveries.
    // The up event at 10:05:00 has to come out once.
    auto delivered = eventCheck(st.events);
    for (auto& d : holdQueueSteps()) delivered.push_back(d);
    EXPECT_EQ(delivered, st.delivered);
    EXPECT_EQ(heldLines(), st.after);
  }
  EXPECT_TRUE(exists("Hold_Queue.log")) << "emptied at 10:05:00, deleted at the next check";
  at(10, 5, 10);
  // A further run with nothing left to read is what removes the emptied file.
  holdQueueSteps();
  EXPECT_FALSE(exists("Hold_Queue.log"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(HoldQueueTest, ExpiryEscalatesAnEventThatTheNextCheckReadsBack) {
  // The new message is $M alone, which is replaced by the composed text. With the node name
  // switched on below, that text is "core-1, link down" and not just "link down".
  addCore({{"EscalateWhenExp", v(true)},
           {"NewPriority", v("2 - Major")},
           {"NewNodeName", v("noc-escalation")},
           {"NewMessage", v("$M")}});
  // Does not correlate, so the escalated event is sent in the same check instead of being held
  // again. Its node pattern matches noc-escalation but not core-1, which keeps Bert out of the
  // first message.
  addGroup("Escalations", {{"NodeName", v("noc-*")}, {"RecvName1", v("Bert")}, {"RecvType1", v("PhoneMO")}});
  setCheckInterval({{"SendNodeName", v(true)}, {"SendNodeNameMaxChar", v(50)}});

  at(10, 0, 0);
  EXPECT_TRUE(eventCheck({{"1 - Critical", "core-1", "link down"}}).empty());
  EXPECT_TRUE(holdQueueSteps().empty());

  at(10, 10, 0);  // the hold end itself: not expired
  EXPECT_TRUE(holdQueueSteps().empty());
  EXPECT_EQ(heldLines().size(), 1u);
  EXPECT_FALSE(exists("Event.log"));

  // Expiry does two things in one check: Anna gets the message, and the escalation is appended to
  // the drop file. It is stamped with the time of the check, 10:10:05, not with the time the event
  // was held.
  at(10, 10, 5);
  EXPECT_EQ(holdQueueSteps(), std::vector<std::string>{"Anna:core-1, link down"});
  EXPECT_TRUE(heldLines().empty());
  EXPECT_EQ(file("Event.log"), "2026-12-14 10:10:05\t2 - Major\tnoc-escalation\tcore-1, link down\r\n");

  // The next check: the drop file becomes an event with the new priority, node name and message.
  at(10, 10, 10);
  // Emptied first, so that the one event found below can only have come from the drop file.
  clearEvents();
  WriteEventLogEventsToEventList(s);
  const auto events = s.events.current();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].InEventsDateAndTime, "2026-12-14 10:10:05");
  EXPECT_EQ(events[0].InEventsPriority, "2 - Major");
  EXPECT_EQ(events[0].InEventsName, "noc-escalation");
  EXPECT_EQ(events[0].InEventsMessage, "core-1, link down");
  gDelivered.clear();
  SuppGroupCheck(s);
  MakeSendList(s);
  ProcessSendList(s);
  // The node name is put in front a second time: the escalated message already begins with
  // "core-1, ", and composing it for Bert adds "noc-escalation, ".
  EXPECT_EQ(gDelivered, std::vector<std::string>{"Bert:noc-escalation, core-1, link down"});
  EXPECT_TRUE(errors().empty());
}

// Runs SuppGroupCheck_Hq alone, without making or processing a send list, and judges it by its
// three results: the group's entry, the rewritten queue and the drop file.
TEST_F(HoldQueueTest, DecisionsPerLine) {
  struct Case {
    const char* name;
    Columns group;  // over addCore's columns
    std::vector<std::string> queue;
    std::vector<EventFields> events;
    int minute, second;
    std::string sent;                // HqSuppGrpMess of Core ("" = entry empty)
    std::vector<std::string> after;  // Hold_Queue.log lines afterwards
    std::string escalated;           // Event.log
    bool bareLayout = false;         // all five layout switches off
  };
  const EventFields up{"5 - Normal", "core-1", "link up"};
  // Both time limits are strict: a line ending at 10:10:00 stays at that second and goes at
  // 10:10:01. A due reminder is decided before up events, so at 10:05:00 the line is marked "True"
  // and stays although an up event is there. Texts for one group are joined with ">>" in file
  // order. For "Clear" the priority counts as 0, and 0 <= 1 passes against "1 - Critical".
  const Case cases[] = {
      {"hold end equal to now: not expired", {}, {held()}, {}, 10, 0, "", {held()}, ""},
      {"a second after the hold end: removed and sent", {}, {held()}, {}, 10, 1, "link down", {}, ""},
      {"expired without SendMessWhenExp: removed silently", {{"SendMessWhenExp", v(false)}}, {held()}, {}, 10, 1, "", {}, ""},
      {"expired while reminded", {}, {held(kHeldEnd, "True")}, {}, 10, 1, "link down", {}, ""},
      {"RemindOnce False never reminds", {{"RemindTimer", v(4)}}, {held()}, {}, 9, 59, "", {held()}, ""},
      {"RemindTimer equal to HoldTimer: no reminder", {{"RemindOnce", v(true)}, {"RemindTimer", v(10)}}, {held()}, {}, 9, 59, "", {held()}, ""},
      {"RemindTimer above HoldTimer: no reminder", {{"RemindOnce", v(true)}, {"RemindTimer", v(30)}}, {held()}, {}, 9, 59, "", {held()}, ""},
      {"RemindTimer 0 reminds at the first second after holding", {{"RemindOnce", v(true)}, {"RemindTimer", v(0)}}, {held()}, {}, 0, 1, "link down", {held(kHeldEnd, "True")}, ""},
      {"a due reminder wins over the up event of the same check", {{"RemindOnce", v(true)}}, {held()}, {up}, 5, 0, "link down", {held(kHeldEnd, "True")}, ""},
      {"a reminded line is not reminded again and its up event clears it", {{"RemindOnce", v(true)}}, {held(kHeldEnd, "True")}, {up}, 5, 0, "link up", {}, ""},
      {"field 7 in any letter case", {{"RemindOnce", v(true)}}, {held(kHeldEnd, "tRUE")}, {}, 5, 0, "", {held(kHeldEnd, "True")}, ""},
      {"an up event clears the line and is sent", {}, {held()}, {up}, 5, 0, "link up", {}, ""},
      {"without SendMessWhenUp the up event clears silently", {{"SendMessWhenUp", v(false)}}, {held()}, {up}, 5, 0, "", {}, ""},
      {"an up message failing the test is sent, the line stays", {{"MessageUp", v("First Part Equal")}}, {held()}, {{"5 - Normal", "core-1", "power ok"}}, 5, 0, "power ok", {held()}, ""},
      {"Whole String Equal never clears", {{"MessageUp", v("Whole String Equal")}}, {held()}, {{"5 - Normal", "core-1", "link down"}}, 5, 0, "link down", {held()}, ""},
      {"other node, node in other case, or severity: nothing", {}, {held()}, {{"5 - Normal", "core-2", "up"}, {"5 - Normal", "CORE-1", "up"}, {"4 - Warning", "core-1", "up"}}, 5, 0, "", {held()}, ""},
      {"a priority without a digit counts 0 and passes <=", {{"PriorityUp", v("1 - Critical")}, {"PrioritySearchUp", v("<=")}}, {held()}, {{"Clear", "core-1", "up"}}, 5, 0, "up", {}, ""},
      {"an unknown operator never passes", {{"PrioritySearchUp", v("==")}}, {held()}, {up}, 5, 0, "", {held()}, ""},
      {"one up event fitting two lines removes both and is sent twice", {}, {held(), held(kHeldEnd, "False", "fan failure")}, {up}, 5, 0, "link up>>link up", {}, ""},
      {"an expired line and an up event of another line join in file order", {}, {held("2026-12-14 10:03:00", "False", "fan failure"), held()}, {up}, 5, 0, "fan failure>>link up", {}, ""},
      {"$M escalates the composed text; node name as stored", {{"EscalateWhenExp", v(true)}, {"SendMessWhenExp", v(false)}}, {held()}, {}, 10, 1, "", {}, "2026-12-14 10:10:01\t1 - Critical\tFree Text...\tlink down\r\n"},
      {"$m is written as it stands", {{"EscalateWhenExp", v(true)}, {"NewMessage", v("$m")}}, {held()}, {}, 10, 1, "link down", {}, "2026-12-14 10:10:01\t1 - Critical\tFree Text...\t$m\r\n"},
      {"$M among other text is not replaced", {{"EscalateWhenExp", v(true)}, {"NewMessage", v("was $M")}}, {held()}, {}, 10, 1, "link down", {}, "2026-12-14 10:10:01\t1 - Critical\tFree Text...\twas $M\r\n"},
      {"$M with every layout switch off: an empty message, three TABs", {{"EscalateWhenExp", v(true)}, {"SendMessWhenExp", v(false)}}, {held()}, {}, 10, 1, "", {}, "2026-12-14 10:10:01\t1 - Critical\tFree Text...\t\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeGroups();
    removeFiles();
    addCore(c.group);
    // Set in every case, not just for the bare layout, so that a case after it would not inherit
    // the switched-off message.
    setCheckInterval({{"SendMessage", v(!c.bareLayout)}});
    writeQueue(c.queue);
    at(10, c.minute, c.second);
    clearEvents();
    // Events go straight into the list and the event steps are not run, so whatever changes comes
    // from the hold-queue check.
    for (const auto& e : c.events) addEvent(e[0], e[1], e[2], nowText());
    SuppGroupCheck_Hq(s);
    // Core is the only group, hence position 1. A case that expects an empty entry also shows that
    // the run cleared what the case before had left in it.
    const SuppGroupRow& entry = s.distribution.HqSuppGrp(1);
    EXPECT_EQ(entry.Mess, c.sent);
    EXPECT_EQ(entry.Name, c.sent.empty() ? "" : "Core");
    EXPECT_EQ(heldLines(), c.after);
    // A missing drop file and an empty one both count as no escalation here.
    EXPECT_EQ(exists("Event.log") ? file("Event.log") : "", c.escalated);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(HoldQueueTest, GroupTextCutAndAcknowledgementIdentifier) {
  addCore({{"ReqAck", v(true)}, {"ReqAckWait", v(15)}, {"ReqAckMaxRem", v(2)}});
  addGroup("Quiet", {{"ReqAck", v(true)}});  // holds a line that is not due: no identifier
  struct Case {
    const char* name;
    std::size_t lastMessage;  // six messages of 400 characters joined by ">>", then this one
    std::size_t kept;         // characters of the group text before the prefix
  };
  // Six messages of 400 characters and six separators of two make 2412 characters. With 88 more
  // the text has exactly 2500 and stays whole; with 89 it has 2501 and is cut to 2400, not to
  // 2500.
  const Case cases[] = {
      {"2500 characters stay whole", 88, 2500},
      {"2501 characters are cut to 2400 before the prefix", 89, 2400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeFiles();
    // Puts the counter at the end of its range: the identifier after 999 is 901. It is set again
    // for each case, so both expect the same number.
    s.cycle.LastAlarmID = 999;
    // Comes first in the file and is not due until 10:30:00. Had it used up an identifier, Core
    // would get 902 instead of 901.
    std::vector<std::string> queue{held("2026-12-14 10:30:00", "False", "q", "Quiet")};
    // One character of two bytes: the limits count characters.
    std::vector<std::string> messages{std::string(200, 'a') + "\xC3\xA9" + std::string(199, 'a')};
    for (char letter = 'b'; letter <= 'f'; ++letter) messages.emplace_back(400, letter);
    messages.emplace_back(c.lastMessage, 'z');
    std::string whole;
    for (const auto& m : messages) {
      queue.push_back(held(kHeldEnd, "False", m));
      whole += (whole.empty() ? "" : ">>") + m;
    }
    writeQueue(queue);
    at(10, 10, 1);
    SuppGroupCheck_Hq(s);
    // The prefix is added after the cut, so the finished text may be longer than the limit.
    // Because of the two-byte character, the 2500-character text has 2501 bytes, and a limit
    // counted in bytes would cut it.
    const std::string expected = "<ID=901> " + leftChars(whole, c.kept);
    EXPECT_EQ(s.distribution.HqSuppGrp(1).Mess, expected);
    EXPECT_FALSE(s.distribution.HqSuppGrp(2).inUse());
    EXPECT_EQ(s.cycle.LastAlarmID, 901);
    // The time is the check's 10:10:01 plus the ReqAckWait of 15 minutes, followed by the
    // ReqAckMaxRem of 2. The text is logged with its prefix, just as the entry holds it.
    EXPECT_EQ(file("ReqAck.log"), "Core\t901\t2026-12-14 10:25:01\t2\t" + expected + "\r\n");
    EXPECT_EQ(heldLines(), std::vector<std::string>{held("2026-12-14 10:30:00", "False", "q", "Quiet")});
  }
}

TEST_F(HoldQueueTest, RewriteKeepsOnlyLinesThatStay) {
  addGroup("Idle", {{"Enabled", v(false)}});
  addCore({});
  struct Case {
    const char* name;
    std::vector<std::string> queue;
    std::vector<std::string> after;  // empty with `deleted`: no file at all
    bool deleted = false;
  };
  std::vector<std::string> many, first300;
  // One line more than the 300 a run takes. The messages are numbered, so the comparison shows
  // that it is the last line that goes and that the others keep their order.
  for (int i = 1; i <= 301; ++i) many.push_back(held(kHeldEnd, "False", "m" + std::to_string(i)));
  first300.assign(many.begin(), many.begin() + 300);
  // A line of a known group is written back in normal form: " 2026-12-15 " becomes "2026-12-15
  // 00:00:00" and "FALSE" becomes "False". The line of the unknown group Gone keeps its bare date
  // and its "true". A bare "2026-12-14" means midnight, which is past at 10:05.
  const Case cases[] = {
      {"only blank lines: the file is deleted", {"", "  "}, {}, true},
      {"blank lines go at the rewrite, valid ones stay", {"", held(), " "}, {held()}},
      {"an unknown group's line comes back as read; a date alone is midnight",
       {"Gone\t2026-12-14\tx\ty\tz\tm\ttrue", "Core\t 2026-12-15 \t2026-12-14 10:00:00\t1 - Critical\tcore-1\tlink down\tFALSE"},
       {"Gone\t2026-12-14\tx\ty\tz\tm\ttrue", held("2026-12-15 00:00:00")}},
      {"a date alone in the past has expired", {held("2026-12-14")}, {}},
      {"301 valid lines: the last is dropped unprocessed", many, first300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeFiles();
    // The counts add up over runs, so they are cleared to let each case see only its own drops.
    s.drops.counts.clear();
    writeQueue(c.queue);
    at(10, 5, 0);
    SuppGroupCheck_Hq(s);
    EXPECT_EQ(exists("Hold_Queue.log"), !c.deleted);
    EXPECT_EQ(heldLines(), c.after);
    const std::uint64_t dropped = c.queue.size() == 301 ? 1 : 0;
    // Reads the first counter only; an empty map means that nothing was dropped.
    EXPECT_EQ(s.drops.counts.empty() ? 0 : s.drops.counts.begin()->second, dropped);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(HoldQueueTest, UnreadableLinesAreSetAsideOnceAndTheOthersGoOn) {
  addCore({{"EscalateWhenExp", v(true)}});
  struct Case {
    const char* name;
    std::string badLine;
    std::string reported;  // the start of the description
  };
  // Dates are checked against the calendar, not just for their form: 2027 is no leap year, so 29
  // February fails. Text after the sixth TAB belongs to the reminded field as a whole, which is
  // why an eighth field is reported as reminded "False\tx" and not as a line that is too long.
  const Case cases[] = {
      {"month 13", held("2026-13-01 10:00:00"), "Type mismatch: hold end \"2026-13-01 10:00:00\""},
      {"29 February of a common year", held("2027-02-29"), "Type mismatch: hold end \"2027-02-29\""},
      {"a day-first date", held("15/12/2026 10:00:00"), "Type mismatch: hold end \"15/12/2026 10:00:00\""},
      {"a time without seconds", held("2026-12-14 10:10"), "Type mismatch: hold end \"2026-12-14 10:10\""},
      {"an empty hold end", held(""), "Type mismatch: hold end \"\""},
      {"reminded neither True nor False", held(kHeldEnd, "yes"), "Type mismatch: reminded \"yes\""},
      {"reminded followed by another field", held(kHeldEnd, "False\tx"), "Type mismatch: reminded \"False\tx\""},
      {"six fields", "Core\t2026-12-14 10:10:00\tx\t1 - Critical\tcore-1\tlink down",
       "Type mismatch: a line of fewer than seven fields"},
      {"three fields", "Core\tx\ty", "Type mismatch: a line of fewer than seven fields"},
      {"one field", "garbage", "Type mismatch: a line of fewer than seven fields"},
  };
  const std::string expired = held("2026-12-14 10:00:00");
  const std::string waiting = held(kHeldEnd, "False", "fan failed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeFiles();
    std::filesystem::remove(dir.path() / "Hold_Queue_Unreadable.log");
    // Errors pile up over the cases, so each case compares with the number found before its own
    // run.
    const std::size_t errorsBefore = errors().size();
    // The bad line stands between two good ones, which shows that the lines before it and after it
    // are both still handled.
    writeQueue({expired, c.badLine, waiting});
    at(10, 5, 0);
    SuppGroupCheck_Hq(s);
    ASSERT_EQ(errors().size(), errorsBefore + 1);
    EXPECT_EQ(errors().back(), "[13] " + c.reported +
                                   " in Hold_Queue.log: 1 line that cannot be read set aside in "
                                   "Hold_Queue_Unreadable.log (Module: SuppGroupCheck_Hq)");
    EXPECT_EQ(file("Hold_Queue_Unreadable.log"), c.badLine + "\r\n");
    EXPECT_EQ(heldLines(), (std::vector<std::string>{waiting})) << "the expired line went, the waiting one stays";
    EXPECT_TRUE(s.distribution.HqSuppGrp(1).inUse()) << "the expired line is sent";
    EXPECT_TRUE(exists("Event.log")) << "and escalated";

    // The next check finds the bad line no more: no second report.
    SuppGroupCheck_Hq(s);
    // The clock has not moved and the waiting line is still held, so a new error could only come
    // from the bad line being read again.
    EXPECT_EQ(errors().size(), errorsBefore + 1);
    EXPECT_EQ(heldLines(), (std::vector<std::string>{waiting}));
  }
  // One error per case: the second run in each case must have added none.
  EXPECT_EQ(s.errors.InternalErrorCount, static_cast<std::int16_t>(std::size(cases)));

  // Several bad lines and nothing else: one report, every one of them kept aside, the queue gone.
  removeFiles();
  std::filesystem::remove(dir.path() / "Hold_Queue_Unreadable.log");
  // Three different defects: a bad hold end, too few fields and a bad reminded field. The blank
  // line between them is neither counted nor set aside.
  writeQueue({held("x"), "short\tline", "", held(kHeldEnd, "maybe")});
  const std::size_t errorsBefore = errors().size();
  SuppGroupCheck_Hq(s);
  ASSERT_EQ(errors().size(), errorsBefore + 1);
  EXPECT_NE(errors().back().find(": 3 lines that cannot be read set aside"), std::string::npos) << errors().back();
  EXPECT_EQ(file("Hold_Queue_Unreadable.log"), fileText({held("x"), "short\tline", held(kHeldEnd, "maybe")}));
  EXPECT_FALSE(exists("Hold_Queue.log"));
}

TEST_F(HoldQueueTest, WithoutGroupsTheFileStaysAsItWas) {
  addCore({});
  const std::string expired = held("2026-12-14 10:00:00");
  // Without support groups the run ends after reading; the file stays as it is, without error.
  removeGroups();
  // Either line would change in a normal run: the first has expired, and the bare date of the
  // second would be written back with 00:00:00. An unchanged file therefore means that it was not
  // rewritten at all.
  writeQueue({expired, held("2026-12-15")});
  const std::string before = file("Hold_Queue.log");
  const std::size_t errorsBefore = errors().size();
  SuppGroupCheck_Hq(s);
  EXPECT_EQ(file("Hold_Queue.log"), before);
  EXPECT_EQ(errors().size(), errorsBefore);
}

TEST_F(HoldQueueTest, MoreThan255GroupsIsAnErrorBeforeAnythingIsDone) {
  addCore({{"EscalateWhenExp", v(true)}});
  {
    Db d = db();
    auto t = Transaction::begin(d);
    ASSERT_TRUE(t.ok());
    // Core is the first group and G2 to G256 add 255 more, which makes 256, one above the limit.
    // One transaction covers all the rows, and the block ends before the check runs, so it is
    // committed and closed by then.
    for (int i = 2; i <= 256; ++i) ASSERT_TRUE(appendRow(d, "SuppGrp_Perm", {{"Name", v("G" + std::to_string(i))}}).ok());
    ASSERT_TRUE(t->commit().ok());
  }
  // An expired line of an escalating group would fill the entry, write Event.log and leave the
  // queue. The checks below find none of the three, so the error came before any line was handled.
  writeQueue({held("2026-12-14 10:00:00")});
  const std::string before = file("Hold_Queue.log");
  at(10, 5, 0);
  SuppGroupCheck_Hq(s);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: SuppGroupCheck_Hq)"), std::string::npos);
  EXPECT_EQ(file("Hold_Queue.log"), before);
  EXPECT_FALSE(exists("Event.log"));
  EXPECT_FALSE(s.distribution.HqSuppGrp(1).inUse());
}

TEST_F(HoldQueueTest, AnErrorAfterEscalatingKeepsTheEscalationAndTheQueue) {
  addCore({{"EscalateWhenExp", v(true)}, {"ReqAck", v(true)}});
  // A directory of that name makes opening the file for appending fail. This stops the run between
  // two steps: the escalation is already written, the queue not yet rewritten.
  std::filesystem::create_directory(dir.path() / "ReqAck.log");  // cannot be appended to
  writeQueue({held()});
  const std::string before = file("Hold_Queue.log");
  at(10, 10, 1);
  SuppGroupCheck_Hq(s);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: SuppGroupCheck_Hq)"), std::string::npos);
  EXPECT_EQ(file("Event.log"), "2026-12-14 10:10:01\t1 - Critical\tFree Text...\tlink down\r\n");
  // The rewrite comes last and is not reached, so the expired line is still in the file, while the
  // identifier has already been used.
  EXPECT_EQ(file("Hold_Queue.log"), before);
  // The filled entry stays and is sent by the rest of the check.
  EXPECT_EQ(s.distribution.HqSuppGrp(1).Mess, "<ID=901> link down");
  EXPECT_EQ(s.cycle.LastAlarmID, 901);
}

TEST_F(HoldQueueTest, ChangesMadeWhileTheRunYieldsAreKept) {
  addCore({});
  const std::string expired = held("2026-12-14 10:00:00", "False", "fan failure");
  const std::string other = held(kHeldEnd, "False", "m", "Other");
  const std::string waiting = held();
  const std::string newer = held("2026-12-14 10:20:00", "False", "power down");
  writeQueue({expired, other, waiting});
  // While the run lets control events run, another writer drops group Other's line and adds a line.
  s.loop.addTimer(0, [&] {
    // Leaves out the line of group Other and adds one the run has not seen. If the run simply
    // wrote back what it had read at the start, the first would return and the second would be
    // lost.
    ASSERT_TRUE(holdQueueFile(s).rewrite({expired, waiting, newer}).ok());
  }, Loop::Repeat::Once);
  at(10, 5, 0);
  SuppGroupCheck_Hq(s);
  EXPECT_EQ(s.distribution.HqSuppGrp(1).Mess, "fan failure");
  // Only the expired line is taken out of the file as it now stands. The newer line is kept but
  // not processed, so the entry holds just "fan failure".
  EXPECT_EQ(heldLines(), (std::vector<std::string>{waiting, newer}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(HoldQueueTest, TraceShowsEntriesByTablePosition) {
  s.settings.DebugMode = "Filter Process";
  // Takes table position 1 although it is disabled, so Core has the index 2 both in the trace and
  // in HqSuppGrp.
  addGroup("Idle", {{"Enabled", v(false)}});
  addCore({{"ReqAck", v(true)}, {"RecvName2", v("Bert")}, {"RecvType2", v("PhoneMO")}});

  // No valid line: no trace.
  writeQueue({"short\tline"});
  SuppGroupCheck_Hq(s);
  EXPECT_FALSE(exists("Debug/Filter_Process.txt"));

  // The hold end lies before the held time that held() writes. That does not matter here, as the
  // hold end alone makes the line expire at 10:00:00.
  writeQueue({held("2026-12-14 09:00:00")});
  at(10, 0, 0);
  SuppGroupCheck_Hq(s);
  EXPECT_FALSE(s.distribution.HqSuppGrp(1).inUse());
  // The trace has Core's entry only, with the identifier already in the text. All five receiver
  // places are listed, and the three that are not set show as None.
  EXPECT_EQ(file("Debug/Filter_Process.txt"),
            "2026-12-14 10:00:00 ***** Support Groups - Hold Queue *****\r\n\r\n"
            "HqSuppGrpName(2)=Core\r\nHqSuppGrpMess(2)=<ID=901> link down\r\n"
            "HqSuppGrpRecvName1(2)=Anna\r\nHqSuppGrpRecvType1(2)=PhoneMO\r\n"
            "HqSuppGrpRecvName2(2)=Bert\r\nHqSuppGrpRecvType2(2)=PhoneMO\r\n"
            "HqSuppGrpRecvName3(2)=None\r\nHqSuppGrpRecvType3(2)=None\r\n"
            "HqSuppGrpRecvName4(2)=None\r\nHqSuppGrpRecvType4(2)=None\r\n"
            "HqSuppGrpRecvName5(2)=None\r\nHqSuppGrpRecvType5(2)=None\r\n"
            "\r\n\r\n");
}

}  // namespace
}  // namespace kestrova::testing
