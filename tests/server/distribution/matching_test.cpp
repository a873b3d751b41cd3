// Support-group matching: priority, node-name and message filters, duty hours, correlation through the
// hold queue, alarm texts, acknowledgement identifiers and the dump.
#include "server/distribution/matching.h"

#include <gtest/gtest.h>

#include "distribution_fixture.h"
#include "server/distribution/queue_files.h"

namespace kestrova::testing {
namespace {

class MatchingTest : public DistributionTest {
 protected:
  // Whether the one group got an entry for the one event.
  bool matches(const Columns& group, const std::string& priority, const std::string& node, const std::string& message) {
    addGroup("G", group);
    clearEvents();
    addEvent(priority, node, message);
    SuppGroupCheck(s);
    return s.distribution.SuppGrp(1).Name == "G";
  }
};

struct MatchCase {
  const char* name;
  Columns group;
  std::string priority, node, message;
  bool matched;
};

const MatchCase kMatchCases[] = {
    // Priority: the leading digits compared, 1 the most severe.
    {"<= 3 takes a major event", {{"Priority", v("3 - Minor")}, {"PrioritySearch", v("<=")}}, "2 - Major", "n", "m", true},
    {"<= 3 takes a minor event", {{"Priority", v("3 - Minor")}, {"PrioritySearch", v("<=")}}, "3 - Minor", "n", "m", true},
    {"<= 3 refuses a warning", {{"Priority", v("3 - Minor")}, {"PrioritySearch", v("<=")}}, "4 - Warning", "n", "m", false},
    {"= 2 takes only 2", {{"Priority", v("2 - Major")}, {"PrioritySearch", v("=")}}, "1 - Critical", "n", "m", false},
    {">= 4 takes 5", {{"Priority", v("4 - Warning")}, {"PrioritySearch", v(">=")}}, "5 - Normal", "n", "m", true},
    {">= 4 refuses 3", {{"Priority", v("4 - Warning")}, {"PrioritySearch", v(">=")}}, "3 - Minor", "n", "m", false},
    {"an unknown operator takes nothing", {{"Priority", v("5 - Normal")}, {"PrioritySearch", v("<")}}, "1 - Critical", "n", "m", false},
    {"a priority without a leading digit counts 0 and passes <=", {{"Priority", v("1 - Critical")}, {"PrioritySearch", v("<=")}}, "Critical", "n", "m", true},
    {"a priority without a leading digit fails >= 1", {{"Priority", v("1 - Critical")}, {"PrioritySearch", v(">=")}}, "Critical", "n", "m", false},
    {"a threshold without a digit counts 0", {{"Priority", v("Any")}, {"PrioritySearch", v(">=")}}, "5 - Normal", "n", "m", true},
    // Value lists.
    {"= with <OR>: the second part matches", {{"NodeName", v("core-*<OR>edge-*")}}, "1", "edge-7", "m", true},
    {"= with <or> in small letters splits too", {{"NodeName", v("core-*<or>edge-*")}}, "1", "edge-7", "m", true},
    {"= with <Or> and blanks around parts", {{"NodeName", v("  core-* <Or>  edge-*  ")}}, "1", "edge-7", "m", true},
    {"= no part matches", {{"NodeName", v("core-*<OR>edge-*")}}, "1", "dist-7", "m", false},
    {"!= with <AND>: no part matches passes", {{"NodeName", v("core-*<AND>edge-*")}, {"NodeNameSearch", v("!=")}}, "1", "dist-7", "m", true},
    {"!= with <aNd>: a part matches fails", {{"NodeName", v("core-*<aNd>edge-*")}, {"NodeNameSearch", v("!=")}}, "1", "edge-7", "m", false},
    {"!= does not split at <OR>", {{"NodeName", v("core-*<OR>edge-*")}, {"NodeNameSearch", v("!=")}}, "1", "edge-7", "m", true},
    {"another operator splits at <AND> and needs a match", {{"NodeName", v("core-*<AND>edge-*")}, {"NodeNameSearch", v("==")}}, "1", "edge-7", "m", true},
    {"an empty filter never matches", {{"NodeName", v("")}}, "1", "n", "m", false},
    {"an empty != filter never matches", {{"NodeName", v("")}, {"NodeNameSearch", v("!=")}}, "1", "n", "m", false},
    {"blanks and separators only never match", {{"Message", v("  <OR> <or> ")}}, "1", "n", "m", false},
    {"* matches an empty node name", {{"NodeName", v("*")}}, "1", "", "m", true},
    {"the eleventh part is ignored",
     {{"Message", v("a<OR>b<OR>c<OR>d<OR>e<OR>f<OR>g<OR>h<OR>i<OR>j<OR>*")}}, "1", "n", "link down", false},
    {"the tenth part counts", {{"Message", v("a<OR>b<OR>c<OR>d<OR>e<OR>f<OR>g<OR>h<OR>i<OR>*link*")}}, "1", "n", "link down", true},
    {"message != fails on a match", {{"Message", v("*heartbeat*")}, {"MessageSearch", v("!=")}}, "1", "n", "heartbeat ok", false},
    // Letter case.
    {"case-insensitive group: CORE* takes core-1", {{"NodeName", v("CORE*")}, {"CaseSensitive", v(false)}}, "1", "core-1", "m", true},
    {"case-sensitive group: CORE* refuses core-1", {{"NodeName", v("CORE*")}, {"CaseSensitive", v(true)}}, "1", "core-1", "m", false},
    {"case-sensitive message filter", {{"Message", v("*Link Down*")}, {"CaseSensitive", v(true)}}, "1", "n", "Link Down", true},
    {"an invalid pattern counts as no match", {{"Message", v("[z-a]*<OR>*")}}, "1", "n", "x", true},
    // Duty hours and the switch.
    {"a disabled group takes nothing", {{"Enabled", v(false)}}, "1", "n", "m", false},
    {"Monday's hours 10 only: on duty at 10:00", {{"DutyTimeMon", v(1 << 10)}}, "1", "n", "m", true},
    {"Monday's hours 11 only: off duty at 10:00", {{"DutyTimeMon", v(1 << 11)}}, "1", "n", "m", false},
    {"Monday off, other days on: off duty", {{"DutyTimeMon", v(0)}}, "1", "n", "m", false},
};

TEST_F(MatchingTest, CaseTable) {
  for (const auto& c : kMatchCases) {
    SCOPED_TRACE(c.name);
    Db d = db();
    ASSERT_TRUE(d.exec("DELETE FROM \"SuppGrp_Perm\"").ok());
    EXPECT_EQ(matches(c.group, c.priority.size() == 1 ? "1 - Critical" : c.priority, c.node, c.message), c.matched);
  }
}

TEST_F(MatchingTest, SundaySelectsTheSundayColumn) {
  clock.setLocal(2026, 12, 13, 3, 0, 0);  // a Sunday, 03:00
  addGroup("Weekend", {{"DutyTimeSat", v(0)}, {"DutyTimeMon", v(0)}, {"DutyTimeSun", v(1 << 3)}});
  addGroup("Weekdays", {{"DutyTimeSun", v(0)}});
  addEvent("1 - Critical", "n", "m");
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Name, "Weekend");
  // Entry numbers count only groups on duty: the weekday group takes no entry.
  EXPECT_FALSE(s.distribution.SuppGrp(2).inUse());
}

TEST_F(MatchingTest, EntriesFollowOnDutyGroupsAndStayEmptyWithoutEvents) {
  addGroup("First", {{"Message", v("*disk*")}});
  addGroup("Off", {{"Enabled", v(false)}});
  addGroup("Second", {{"RecvName1", v("Ops")}, {"RecvType1", v("PhoneMO")}});
  addEvent("1 - Critical", "n", "link down");
  SuppGroupCheck(s);
  EXPECT_FALSE(s.distribution.SuppGrp(1).inUse());
  const SuppGroupRow& e = s.distribution.SuppGrp(2);
  EXPECT_EQ(e.Name, "Second");
  EXPECT_EQ(e.Mess, "link down");
  EXPECT_EQ(e.RecvName[0], "Ops");
  EXPECT_EQ(e.RecvType[0], "PhoneMO");
  EXPECT_EQ(e.RecvName[4], "None");
}

TEST_F(MatchingTest, AlarmTextLayout) {
  struct Case {
    const char* name;
    Columns layout;
    std::string text;
  };
  const Case cases[] = {
      {"every field", {{"SendDate", v(true)}, {"SendTime", v(true)}, {"SendNodeName", v(true)}, {"SendPriority", v(true)},
                       {"SendMessage", v(true)}, {"SendNodeNameMaxChar", v(4)}, {"SendMessageMaxChar", v(6)}},
       "2026-12-14, 09:59:58, core, 2 - Major, link d>>2026-12-14, 10:00:01, edge, 2 - Major, fan fa"},
      {"time and priority", {{"SendTime", v(true)}, {"SendPriority", v(true)}, {"SendMessage", v(false)}},
       "09:59:58, 2 - Major>>10:00:01, 2 - Major"},
      {"all switches off gives the separators only", {{"SendMessage", v(false)}}, ">>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db d = db();
    ASSERT_TRUE(d.exec("DELETE FROM \"SuppGrp_Perm\"").ok());
    setCheckInterval({{"SendDate", v(false)}, {"SendTime", v(false)}, {"SendNodeName", v(false)},
                      {"SendPriority", v(false)}, {"SendMessage", v(false)}});
    setCheckInterval(c.layout);
    addGroup("G");
    clearEvents();
    addEvent("2 - Major", "core-sw-07", "link down");
    addEvent("2 - Major", "edge-rt-1", "fan failure", "2026-12-14 10:00:01");
    SuppGroupCheck(s);
    EXPECT_EQ(s.distribution.SuppGrp(1).Mess, c.text);
  }
}

TEST_F(MatchingTest, ThreeEventsWithoutFieldsGiveFourCharacters) {
  setCheckInterval({{"SendMessage", v(false)}});
  addGroup("G");
  for (int i = 0; i < 3; ++i) addEvent("1 - Critical", "n", "m");
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess, ">>>>");
}

TEST_F(MatchingTest, GroupTextIsCutTo25000Characters) {
  addGroup("G", {{"ReqAck", v(true)}});
  const std::string big(800, 'x');
  for (int i = 0; i < 40; ++i) addEvent("1 - Critical", "n", big);  // 40 * 802 - 2 characters
  SuppGroupCheck(s);
  const std::string& text = s.distribution.SuppGrp(1).Mess;
  EXPECT_EQ(text.size(), 25009u);
  EXPECT_EQ(text.substr(0, 9), "<ID=901> ");
}

TEST_F(MatchingTest, TextCutCountsCharactersInsideAnEvent) {
  std::string e;  // 800 two-byte letters
  for (int i = 0; i < 800; ++i) e += "\xc3\xa9";
  addGroup("G");
  for (int i = 0; i < 40; ++i) addEvent("1 - Critical", "n", e);
  SuppGroupCheck(s);
  // 800 letters, 30 whole events of 802 characters, then ">>" and 138 letters of the next.
  std::string want = e;
  for (int i = 0; i < 30; ++i) want += ">>" + e;
  want += ">>" + e.substr(0, 138 * 2);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess, want);
}

TEST_F(MatchingTest, GroupsTakingTheSameEventsKeepTheirOwnIdentifiers) {
  addGroup("Ack", {{"ReqAck", v(true)}});
  addGroup("Plain");
  addGroup("Ack too", {{"ReqAck", v(true)}});
  addEvent("1 - Critical", "core-1", "link down");
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess, "<ID=901> link down");
  EXPECT_EQ(s.distribution.SuppGrp(2).Mess, "link down");
  EXPECT_EQ(s.distribution.SuppGrp(3).Mess, "<ID=902> link down");
}

TEST_F(MatchingTest, EditedFiltersTakeEffectAtTheNextCheck) {
  struct Step {
    const char* name;
    const char* column;
    Value value;
    bool coreMatched, edgeMatched;
  };
  const Step steps[] = {
      {"first filter", "NodeName", v("core-*"), true, false},
      {"same filter again", "NodeName", v("core-*"), true, false},
      {"node filter edited", "NodeName", v("edge-*"), false, true},
      {"operator edited", "NodeNameSearch", v("!="), true, false},
      {"letters of another case, case ignored", "NodeName", v("EDGE-*"), true, false},
      {"letter case now counts", "CaseSensitive", v(true), true, true},
      {"message filter edited to an invalid pattern", "Message", v("[z-a]"), false, false},
      {"message filter back", "Message", v("*"), true, true},
  };
  addGroup("G");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Db d = db();
    auto rs = Recordset::open(d, "SuppGrp_Perm", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->setValue(step.column, step.value).ok());
    ASSERT_TRUE(rs->update().ok());
    clearEvents();
    addEvent("1 - Critical", "core-1", "core down");
    addEvent("1 - Critical", "edge-1", "edge down");
    SuppGroupCheck(s);
    const std::string want = step.coreMatched && step.edgeMatched ? "core down>>edge down"
                             : step.coreMatched                  ? "core down"
                             : step.edgeMatched                  ? "edge down"
                                                                 : "";
    EXPECT_EQ(s.distribution.SuppGrp(1).Mess, want);
  }
}

TEST_F(MatchingTest, AcknowledgedGroupsTakeIdentifiersInTurn) {
  addGroup("Ack", {{"ReqAck", v(true)}, {"ReqAckWait", v(15)}, {"ReqAckMaxRem", v(3)}});
  addGroup("Held", {{"ReqAck", v(true)}, {"Correlation", v(true)}, {"PriorityUp", v("5 - Normal")}});
  addEvent("1 - Critical", "core-1", "link down");
  s.cycle.LastAlarmID = 998;
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess, "<ID=999> link down");
  // The held group sends nothing and takes no identifier.
  EXPECT_FALSE(s.distribution.SuppGrp(2).inUse());
  EXPECT_EQ(s.cycle.LastAlarmID, 999);
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess, "<ID=901> link down");
  EXPECT_EQ(file("ReqAck.log"),
            "Ack\t999\t2026-12-14 10:15:00\t3\t<ID=999> link down\r\n"
            "Ack\t901\t2026-12-14 10:15:00\t3\t<ID=901> link down\r\n");
}

TEST_F(MatchingTest, CorrelationHoldsDownEventsAndSuppressesDuplicatesAndUpEvents) {
  const Columns correlating{{"Correlation", v(true)},           {"SkipDupEvent", v(true)},
                            {"CriteriaDupEvent", v("Whole String Equal")}, {"PriorityUp", v("5 - Normal")},
                            {"PrioritySearchUp", v("=")},      {"HoldTimer", v(10)},
                            {"SendMessFirstDown", v(false)},   {"SendUpNotInQueue", v(false)}};
  struct Step {
    const char* name;
    std::vector<std::array<std::string, 3>> events;  // priority, node, message
    bool sent;
    int heldLines;  // lines in Hold_Queue.log afterwards
  };
  const Step steps[] = {
      {"a down event is held, not sent", {{"1 - Critical", "core-1", "link down"}}, false, 1},
      {"its duplicate is neither held nor sent", {{"1 - Critical", "core-1", "link down"}}, false, 1},
      {"another message of the same node is held", {{"1 - Critical", "core-1", "fan failure"}}, false, 2},
      {"the up event finds the node held and is not sent", {{"5 - Normal", "core-1", "link up"}}, false, 2},
      {"an up event of another node is not sent without SendUpNotInQueue", {{"5 - Normal", "edge-1", "ok"}}, false, 2},
      {"down then up in one check: down held, up not sent",
       {{"2 - Major", "dist-1", "psu"}, {"5 - Normal", "dist-1", "psu ok"}}, false, 3},
  };
  addGroup("Core", correlating);
  for (const auto& st : steps) {
    SCOPED_TRACE(st.name);
    clearEvents();
    for (const auto& e : st.events) addEvent(e[0], e[1], e[2]);
    SuppGroupCheck(s);
    EXPECT_EQ(s.distribution.SuppGrp(1).inUse(), st.sent);
    EXPECT_EQ(static_cast<int>(holdQueueFile(s).readLines()->size()), st.heldLines);
  }
  EXPECT_EQ(holdQueueFile(s).readLines()->front(),
            "Core\t2026-12-14 10:10:00\t2026-12-14 09:59:58\t1 - Critical\tcore-1\tlink down\tFalse");
}

TEST_F(MatchingTest, CorrelationSwitchesForFirstDownAndUnheldUp) {
  addGroup("Core", {{"Correlation", v(true)}, {"SkipDupEvent", v(true)}, {"PriorityUp", v("5 - Normal")},
                    {"PrioritySearchUp", v("=")}, {"SendMessFirstDown", v(true)}, {"SendUpNotInQueue", v(true)}});
  addEvent("5 - Normal", "core-1", "link up");  // nothing held yet: sent
  addEvent("1 - Critical", "core-1", "link down");  // held and sent
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess, "link up>>link down");
  EXPECT_EQ(holdQueueFile(s).readLines()->size(), 1u);
  // A duplicate is dropped before the up test, even when it is itself an up event.
  clearEvents();
  addEvent("1 - Critical", "core-1", "link down");
  SuppGroupCheck(s);
  EXPECT_FALSE(s.distribution.SuppGrp(1).inUse());
}

// The look-ups keep their storage from check to check, never what they knew: each check reads the
// hold queue again and holds with the time of its own.
TEST_F(MatchingTest, EachCheckSeesTheHoldQueueAsTheFileNowHasIt) {
  addGroup("Core", {{"Correlation", v(true)}, {"SkipDupEvent", v(true)}, {"HoldTimer", v(10)},
                    {"SendMessFirstDown", v(true)}});
  addEvent("1 - Critical", "core-1", "link down");
  SuppGroupCheck(s);
  EXPECT_TRUE(s.distribution.SuppGrp(1).inUse());
  // The line left the queue meanwhile (expired, or removed at the console): held and sent again.
  std::filesystem::remove(dir.path() / "Hold_Queue.log");
  clock.advance(std::chrono::minutes(1));
  SuppGroupCheck(s);
  EXPECT_TRUE(s.distribution.SuppGrp(1).inUse());
  EXPECT_EQ(*holdQueueFile(s).readLines(), std::vector<std::string>{"Core\t2026-12-14 10:11:00\t2026-12-14 09:59:58\t"
                                                                     "1 - Critical\tcore-1\tlink down\tFalse"});
  // A line another program wrote meanwhile counts.
  dir.write("Hold_Queue.log", "Core\tx\ty\t1 - Critical\tcore-2\tfan failure\tFalse\r\n");
  clearEvents();
  addEvent("1 - Critical", "core-2", "fan failure");
  addEvent("1 - Critical", "core-1", "link down");
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Mess.str(), "link down");
  EXPECT_EQ(holdQueueFile(s).readLines()->size(), 2u);
}

TEST_F(MatchingTest, ADownEventMatchingTwoCorrelatingGroupsIsHeldForEach) {
  addGroup("A", {{"Correlation", v(true)}});
  addGroup("B", {{"Correlation", v(true)}});
  addEvent("1 - Critical", "n", "down\twith a tab");
  SuppGroupCheck(s);
  const auto lines = *holdQueueFile(s).readLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parseHeldLine(lines[0])->group, "A");
  EXPECT_EQ(parseHeldLine(lines[1])->group, "B");
  // The TAB became a blank in the file, and the same event still counts as a duplicate.
  EXPECT_EQ(parseHeldLine(lines[0])->message, "down with a tab");
  SuppGroupCheck(s);
  EXPECT_EQ(holdQueueFile(s).readLines()->size(), 2u);
}

// The lines one check holds: look-ups see them wherever they stand among the lines of other groups
// and expiries, a write appends each once and in the order held, and clear() forgets them.
TEST_F(MatchingTest, HeldLinesSeeEveryLineTheCheckHeldAndWriteEachOnce) {
  const HeldEventTexts down1 = heldTextsOf("2026-12-14 09:59:58", "1 - Critical", "core-1", "link down");
  const HeldEventTexts down2 = heldTextsOf("2026-12-14 09:59:58", "1 - Critical", "core-2", "fan failure");
  const HeldEventTexts again1 = heldTextsOf("2026-12-14 09:59:59", "1 - Critical", "core-1", "link down");
  const HeldEventTexts major1 = heldTextsOf("2026-12-14 09:59:59", "2 - Major", "core-1", "link down");
  const HeldEventTexts major2 = heldTextsOf("2026-12-14 09:59:59", "2 - Major", "core-2", "fan failure");
  const HeldEventTexts edge = heldTextsOf("2026-12-14 09:59:59", "1 - Critical", "edge-1", "link down");
  HeldLines held;
  held.hold(s, "A", 10, down1);
  clock.advance(std::chrono::seconds(1));  // a second expiry within one group's lines
  held.hold(s, "A", 10, down2);
  held.hold(s, "B", 10, down1);
  held.hold(s, "C\tD", 10, down2);  // stored, and so found, as "C D"
  held.hold(s, "C D", 10, down2);   // another group's row under the same stored name: a second line
  struct LookUp {
    const char* name;
    std::string group;
    const HeldEventTexts* event;
    bool duplicate, named;
  };
  const LookUp lookUps[] = {
      {"a line of the group held before another group's", "A", &again1, true, true},
      {"a line of the group's second expiry", "A", &down2, true, true},
      {"another priority of a held node is no duplicate", "A", &major1, false, true},
      {"the last group's line", "B", &again1, true, true},
      {"a node the group did not hold", "B", &down2, false, false},
      {"a node no group held", "A", &edge, false, false},
      {"a group that held nothing", "E", &down1, false, false},
      {"a group name with a TAB is held under its blank", "C D", &down2, true, true},
      {"another priority of a node held twice for one group", "C D", &major2, false, true},
      {"and is not found under the name with the TAB", "C\tD", &down2, false, false},
  };
  const auto lookUpAll = [&](const char* when) {
    for (const auto& l : lookUps) {
      SCOPED_TRACE(std::string(when) + ": " + l.name);
      bool duplicate = false, named = false;
      held.testForDuplicate(s, l.group, "Whole String Equal", *l.event, duplicate);
      held.testForName(s, l.group, *l.event, named);
      EXPECT_EQ(duplicate, l.duplicate);
      EXPECT_EQ(named, l.named);
    }
  };
  lookUpAll("before the write");
  ASSERT_TRUE(held.write(s).ok());
  lookUpAll("after the write");
  const std::vector<std::string> written{
      "A\t2026-12-14 10:10:00\t2026-12-14 09:59:58\t1 - Critical\tcore-1\tlink down\tFalse",
      "A\t2026-12-14 10:10:01\t2026-12-14 09:59:58\t1 - Critical\tcore-2\tfan failure\tFalse",
      "B\t2026-12-14 10:10:01\t2026-12-14 09:59:58\t1 - Critical\tcore-1\tlink down\tFalse",
      "C D\t2026-12-14 10:10:01\t2026-12-14 09:59:58\t1 - Critical\tcore-2\tfan failure\tFalse",
      "C D\t2026-12-14 10:10:01\t2026-12-14 09:59:58\t1 - Critical\tcore-2\tfan failure\tFalse"};
  EXPECT_EQ(*holdQueueFile(s).readLines(), written);
  // A line held after the write is the only one the next write appends.
  held.hold(s, "A", 10, edge);
  ASSERT_TRUE(held.write(s).ok());
  auto more = written;
  more.push_back("A\t2026-12-14 10:10:01\t2026-12-14 09:59:59\t1 - Critical\tedge-1\tlink down\tFalse");
  EXPECT_EQ(*holdQueueFile(s).readLines(), more);
  ASSERT_TRUE(held.write(s).ok());
  EXPECT_EQ(holdQueueFile(s).readLines()->size(), more.size());
  // Forgotten by clear(); what the file holds is read again.
  held.clear();
  std::filesystem::remove(dir.path() / "Hold_Queue.log");
  bool named = false;
  held.testForName(s, "A", down1, named);
  EXPECT_FALSE(named);
}

TEST_F(MatchingTest, MessageComparisonModes) {
  struct Case {
    const char* name;
    std::string held, newer, mode;
    bool agree;
  };
  const Case cases[] = {
      {"whole: equal", "link down", "link down", "Whole String Equal", true},
      {"whole: a longer new message never equals a cut one", std::string(400, 'a'), std::string(401, 'a'), "Whole String Equal", false},
      {"first: 2 of 5 characters", "liXXX", "liYYY", "First Part Equal", true},
      {"first: 2 or 3 characters compare one", "lz", "la", "First Part Equal", true},
      {"first: differing start", "xlink", "link down", "First Part Equal", false},
      {"first: empty new message never agrees", "", "", "First Part Equal", false},
      {"first: held shorter than k", "li", "link down", "First Part Equal", false},
      {"last: the last k characters", "power down", "link down", "Last Part Equal", true},
      {"last: one character always agrees", "anything", "x", "Last Part Equal", true},
      {"any: always", "a", "", "Any String Valid", true},
      {"an unknown mode never agrees", "a", "a", "whole string equal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messagesAgree(c.held, c.newer, c.mode), c.agree);
  }
  bool result = false;
  TestForMessage_Hq("same", "same", "Whole String Equal", result);
  EXPECT_FALSE(result) << "the up-message test does not know the whole-string mode";
  TestForMessage_Hq("abc", "abd", "First Part Equal", result);
  EXPECT_TRUE(result);
  TestForMessage_Hq("abc", "xyz", "First Part Equal", result);
  EXPECT_TRUE(result) << "a true answer stays true";
}

TEST_F(MatchingTest, LookUpsSkipLinesWithFewerThanSixTabsAndOtherGroupsOrPriorities) {
  dir.write("Hold_Queue.log",
            "G\tx\ty\t1 - Critical\tn\tmsg\r\n"              // five TABs: invisible
            "Other\tx\ty\t1 - Critical\tn\tmsg\tFalse\r\n"  // another group
            "G\tx\ty\t2 - Major\tn\tmsg\tFalse\r\n");       // another priority
  bool found = false;
  TestForDuplicate_Hq(s, "G", "Any String Valid", "1 - Critical", "n", "msg", found);
  EXPECT_FALSE(found);
  TestForName_Hq(s, "G", "n", found);
  EXPECT_TRUE(found);
  bool none = false;
  TestForName_Hq(s, "G", "m", none);
  EXPECT_FALSE(none);
  std::filesystem::remove(dir.path() / "Hold_Queue.log");
  TestForName_Hq(s, "G", "n", none);
  EXPECT_FALSE(none);
}

TEST_F(MatchingTest, NoGroupsNoTraceAndTheDumpOfOneGroup) {
  s.settings.DebugMode = "Filter Process";
  addEvent("1 - Critical", "n", "link down");
  SuppGroupCheck(s);
  EXPECT_FALSE(exists("Debug/Filter_Process.txt"));

  addGroup("Ops", {{"RecvName1", v("Anna")}, {"RecvType1", v("PhoneMO")}});
  SuppGroupCheck(s);
  EXPECT_EQ(file("Debug/Filter_Process.txt"),
            "2026-12-14 10:00:00 ***** Support Groups *****\r\n\r\n"
            "SuppGrpName(1)=Ops\r\nSuppGrpMess(1)=link down\r\n"
            "SuppGrpRecvName1(1)=Anna\r\nSuppGrpRecvType1(1)=PhoneMO\r\n"
            "SuppGrpRecvName2(1)=None\r\nSuppGrpRecvType2(1)=None\r\n"
            "SuppGrpRecvName3(1)=None\r\nSuppGrpRecvType3(1)=None\r\n"
            "SuppGrpRecvName4(1)=None\r\nSuppGrpRecvType4(1)=None\r\n"
            "SuppGrpRecvName5(1)=None\r\nSuppGrpRecvType5(1)=None\r\n"
            "\r\n\r\n");
}

TEST_F(MatchingTest, AnErrorEndsTheCheckAndKeepsFilledEntries) {
  addGroup("First");
  addGroup("Broken", {{"ReqAck", v(true)}});
  addEvent("1 - Critical", "n", "m");
  // ReqAck.log cannot be written: a folder stands in its place.
  std::filesystem::create_directory(dir.path() / "ReqAck.log");
  SuppGroupCheck(s);
  EXPECT_EQ(s.distribution.SuppGrp(1).Name, "First");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: SuppGroupCheck)"), std::string::npos) << errors()[0];
}

TEST_F(MatchingTest, AlarmIdPrefixIsRecognisedOnlyAtTheStart) {
  EXPECT_EQ(leadingAlarmIdPrefix("<ID=905> link down"), "<ID=905> ");
  EXPECT_EQ(leadingAlarmIdPrefix("x <ID=905> link down"), "");
  EXPECT_EQ(leadingAlarmIdPrefix("<ID=95> link down"), "");
  EXPECT_EQ(leadingAlarmIdPrefix("<ID=905>link down"), "");
  EXPECT_EQ(leadingAlarmIdPrefix("<ID=9a5> x"), "");
}

}  // namespace
}  // namespace kestrova::testing
