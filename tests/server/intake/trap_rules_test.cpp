// The text rules of trap conversion, the definition loader, the name list and the reverse look-up,
// driven on a fresh server without sockets.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/recordset.h"
#include "intake_fixture.h"
#include "platform/text.h"
#include "server/intake/ip2name.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"
#include "support/pipe_bound.h"
#include "support/wait.h"
#include "trap_fixture.h"

namespace kestrova {
namespace {

std::string bytes(std::initializer_list<int> octets) {
  std::string out;
  for (const int o : octets) out += static_cast<char>(o);
  return out;
}

TrapVar var(std::string oid, std::string value, TrapVarType type) {
  TrapVar v{std::move(oid), std::move(value), std::to_string(static_cast<int>(type)), {}};
  if (type == TrapVarType::OctetString) {
    v.octets = v.varValue;
    v.varValue = decodeOutside(v.octets);
  }
  return v;
}

class TrapRulesTest : public IntakeTest {
 protected:
  void writeNameList(std::string_view text) {
    std::filesystem::create_directories(dir.path() / "mibfiles" / "defaultfilter");
    dir.write("mibfiles/defaultfilter/ip2name.txt", text);
  }

  // A trap from 10.0.0.9 (agent 10.0.0.1) with variables 1 to 12 and the definition of its syntaxes.
  void SetUp() override {
    IntakeTest::SetUp();
    trap.InTrapOid = "1.3.6.1.4.1.9.0.1";
    trap.InTrapSourceAgent = "10.0.0.1";
    trap.InTrapSourceNetwork = "10.0.0.9";
    trap.InTrapTime = "2024-03-15 10:30:05";
    trap.InTrapCommunityName = "public";
    trap.InTrapSysUpTime = "4711";
    trap.InTrapVarList(1) = var("1.3.6.1.2.1.2.2.1.1.3", "3", TrapVarType::Integer);
    trap.InTrapVarList(2) = var("1.3.6.1.2.1.2.2.1.7.3", "2", TrapVarType::Integer);
    trap.InTrapVarList(3) = var("1.3.6.1.4.1.9.9.1", "2", TrapVarType::Integer);
    trap.InTrapVarList(4) = var("1.3.6.1.4.1.9.9.2", bytes({0x07, 0xE7, 0x0C, 0x1F, 0x17, 0x3B, 0x05, 0x00}),
                                TrapVarType::OctetString);
    trap.InTrapVarList(5) = var("1.3.6.1.4.1.9.9.5", " minor ", TrapVarType::OctetString);
    trap.InTrapVarList(10) = var("1.3.6.1.4.1.9.9.10", "ten", TrapVarType::OctetString);
    trap.InTrapVarList(12) = var("1.3.6.1.4.1.9.9.12", "twelve", TrapVarType::OctetString);
    def.SnmpTrapOid = trap.InTrapOid;
    def.SnmpTrapName = "ciscoFanDown";
    def.SnmpTrapLogEvent = true;
    def.var(2).varType = "up(1), down(2), testing(3)";
    def.var(3).varType = "critical(1),major(2)";
    def.var(4).varType = "DateAndTime";
  }

  TrapSlot trap;
  TrapDefinition def;
};

TEST(ConvToDateTimeTest, OctetsBecomeDateAndTime) {
  struct Case {
    const char* name;
    std::string octets;
    std::string expected;
  };
  const Case cases[] = {
      {"year 2023 from 07 E7", bytes({0x07, 0xE7, 0x0C, 0x1F, 0x17, 0x3B, 0x05, 0x00}), "2023-12-31 23:59:05"},
      {"year 2100 from 08 34, beyond the old 1792 + octet", bytes({0x08, 0x34, 1, 2, 3, 4, 5, 0}), "2100-01-02 03:04:05"},
      {"year 1790 from 06 FE", bytes({0x06, 0xFE, 6, 7, 0, 0, 0}), "1790-06-07 00:00:00"},
      {"seven octets are enough; time zone absent", bytes({0x07, 0xE8, 2, 29, 12, 0, 59}), "2024-02-29 12:00:59"},
      {"a code of 100 or more gives three digits", bytes({0x07, 0xE8, 100, 1, 1, 1, 1}), "2024-100-01 01:01:01"},
      {"six octets give the fixed date", bytes({0x07, 0xE8, 1, 1, 1, 1}), "2000-01-01 00:00:00"},
      {"empty gives the fixed date", "", "2000-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string v = c.octets;
    ConvToDateTime(v);
    EXPECT_EQ(v, c.expected);
  }
}

TEST(TrapLabelTest, EnumerationLabelsAndPriorityKeywords) {
  struct LabelCase {
    const char* name;
    const char* value;
    const char* syntax;
    const char* expected;
  };
  const LabelCase labels[] = {
      {"second item", "2", "up(1),down(2)", "down"},
      {"first item has no comma before it", "1", "up(1),down(2)", "up"},
      {"unlisted value stays a number", "3", "up(1),down(2)", "3"},
      {"blank after the comma is kept", "2", "up(1), down(2)", " down"},
      {"(1) is not found inside (12)", "1", "many(12),one(1)", "one"},
      {"negative value", "-1", "invalid(-1),ok(0)", "invalid"},
      {"no syntax", "5", "", "5"},
  };
  for (const auto& c : labels) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(labelOf(c.value, c.syntax), c.expected);
  }
  const std::pair<const char*, const char*> keywords[] = {
      {"1", "1 - Critical"},  {"critical", "1 - Critical"},    {" Major ", "2 - Major"},
      {"0", "3 - Minor"},     {"INDETERMINATE", "3 - Minor"},  {"3", "3 - Minor"},
      {"warning", "4 - Warning"}, {"4", "4 - Warning"},        {"CLEARED", "5 - Normal"},
      {"7", "5 - Normal"},    {"", "5 - Normal"},              {"info.", "5 - Normal"},
  };
  for (const auto& [keyword, priority] : keywords) EXPECT_EQ(priorityOfKeyword(keyword), priority) << keyword;
}

TEST_F(TrapRulesTest, TemplatesFillPlaceholders) {
  writeNameList("10.0.0.1\tedge-a\r\n10.0.0.9\tcollector\r\n");
  struct Case {
    const char* name;
    const char* priority;
    const char* nodeName;
    const char* message;
    const char* expPriority;
    const char* expNode;
    const char* expMessage;
  };
  const Case cases[] = {
      {"fixed texts", "2 - Major", "core", "fan down", "2 - Major", "core", "fan down"},
      {"$1 $10 $12 each get their own variable", "5 - Normal", "$A", "$1 $10 $12", "5 - Normal", "10.0.0.1",
       "3 ten twelve"},
      {"variables the trap lacks are empty", "5 - Normal", "$R", "<$6><$11><$20>", "5 - Normal", "10.0.0.9", "<><><>"},
      {"$21 is variable 2 then 1; $0 stays", "5 - Normal", "$21", "$21 $0", "5 - Normal", "$21", " down1 $0"},
      {"enumeration label in message and priority", "$3", "$3", "state $3 link$2", "2 - Major", "2",
       "state major link down"},
      {"unlisted enumeration value is a keyword", "$1", "x", "", "3 - Minor", "x", ""},
      {"octet string keyword is trimmed and capitalised", "$5", "x", "", "3 - Minor", "x", ""},
      {"priority from a missing variable", "$7", "x", "", "5 - Normal", "x", ""},
      {"priority $21 and other texts are normal", "$21", "x", "", "5 - Normal", "x", ""},
      {"DateAndTime in messages; node names take raw values", "5 - Normal", "$2", "at $4", "5 - Normal", "2",
       "at 2023-12-31 23:59:05"},
      {"node template taken literally unless whole", "5 - Normal", "host-$A", "$O $o $T $X $U", "5 - Normal",
       "host-$A", "ciscoFanDown 1.3.6.1.4.1.9.0.1 public 2024-03-15 10:30:05 4711"},
      {"mapped names, each from its own address", "5 - Normal", "$a", "Link $1 on $r ($a)", "5 - Normal", "edge-a",
       "Link 3 on collector (edge-a)"},
      {"$d and $e are no message placeholders", "5 - Normal", "$r", "$d $e", "5 - Normal", "collector", "$d $e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    def.SnmpTrapPriority = c.priority;
    def.SnmpTrapNodeName = c.nodeName;
    def.SnmpTrapMessage = c.message;
    EXPECT_EQ(trapPriority(trap, def), c.expPriority);
    EXPECT_EQ(trapNodeName(s, trap, def), c.expNode);
    EXPECT_EQ(trapMessage(s, trap, def), c.expMessage);
  }
}

TEST_F(TrapRulesTest, InsertedTextIsNeverReadAsAPlaceholderAndTheMessageIsBounded) {
  trap.InTrapVarList(5) = var("1.3.6.1.4.1.9.9.5", "down $1$1$1 $A $20", TrapVarType::OctetString);
  trap.InTrapSourceAgent = "10.0.0.1$5";
  def.SnmpTrapMessage = "$5 from $A";
  EXPECT_EQ(trapMessage(s, trap, def), "down $1$1$1 $A $20 from 10.0.0.1$5");

  // A 50 KB value in a template that names it twenty times: the text stops at the bound.
  trap.InTrapVarList(5) = var("1.3.6.1.4.1.9.9.5", std::string(50000, 'v'), TrapVarType::OctetString);
  def.SnmpTrapMessage = "";
  for (int i = 0; i < 20; ++i) def.SnmpTrapMessage += "$5$5$5";
  EXPECT_EQ(trapMessage(s, trap, def), std::string(kTrapMessageMaxChars, 'v'));
}

TEST_F(TrapRulesTest, UnknownTrapTextShortensTheIdentifier) {
  TrapSlot t;
  t.InTrapOid = "1.3.6.1.4.1.9.0.1";
  t.InTrapVarList(1) = var("1.3.6.1.2.1.2.2.1.1", "3", TrapVarType::Integer);
  EXPECT_EQ(unknownTrapMessage(t), "enterprises.9.0.1, [1]1.3.6.1.2.1.2.2.1.1(Integer): 3 ");
  t.InTrapOid = "1.3.6.1.2.1.11.0.2";
  t.InTrapVarList(1) = TrapVar{};
  t.InTrapVarList(3) = var("1.3.6.1.9", "a\tb", TrapVarType::OctetString);
  t.InTrapVarList(4) = var("1.3.6.1.10", "", TrapVarType::Null);
  EXPECT_EQ(unknownTrapMessage(t), "mib-2.11.0.2, [3]1.3.6.1.9(OctetString): a\tb , [4]1.3.6.1.10(Null):  ");
  t.InTrapOid = "1.3.6.1.2.10.5";  // not under mib-2
  t.InTrapVarList(3) = TrapVar{};
  t.InTrapVarList(4) = TrapVar{};
  EXPECT_EQ(unknownTrapMessage(t), "1.3.6.1.2.10.5");
}

TEST_F(TrapRulesTest, NameListMatchesWholeAddresses) {
  struct Case {
    const char* name;
    const char* list;  // nullptr: no file
    const char* address;
    const char* expected;
  };
  const Case cases[] = {
      {"no list", nullptr, "10.0.0.1", "10.0.0.1"},
      {"comment line skipped", "--10.0.0.1\told\r\n10.0.0.1\trouter-a\r\n", "10.0.0.1", "router-a"},
      {"10.0.0.1 is not inside 10.0.0.12", "10.0.0.12\tcore\r\n10.0.0.1\tedge\r\n", "10.0.0.1", "edge"},
      {"nor inside 110.0.0.1", "110.0.0.1\tfar\r\n", "10.0.0.1", "10.0.0.1"},
      {"address later in the line", "site-a 10.0.0.1\t  Router A  \r\n", "10.0.0.1", "Router A"},
      {"line without a TAB names itself", "  10.0.0.1 lab  \r\n", "10.0.0.1", "10.0.0.1 lab"},
      {"names keep their case; addresses match exactly", "HOST-X\tupper\nhost-x\tLower\n", "host-x", "Lower"},
      {"empty lines and LF endings", "\n\n10.0.0.2\tb\n", "10.0.0.2", "b"},
      {"unmatched address", "10.0.0.2\tb\r\n", "10.0.0.3", "10.0.0.3"},
      {"Windows-1252 names are read", "10.0.0.4\tB\xFCro\r\n", "10.0.0.4", "B\xC3\xBCro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "mibfiles");
    if (c.list != nullptr) writeNameList(c.list);
    std::string name = "stale";
    MapIp2Name(s, c.address, name);
    EXPECT_EQ(name, c.expected);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(TrapRulesTest, ReverseLookupNamesLoopbackAndFallsBackToTheAddress) {
  std::string name;
  ReverseDnsLookup(s, "127.0.0.1", name);
  EXPECT_EQ(name, "localhost");
  s.traps.ReverseLookupBudgetMs = 300;
  ReverseDnsLookup(s, "not an address", name);
  EXPECT_EQ(name, "not an address");
  // With no room left for another look-up, an address not looked up before is answered at once and
  // nothing is reported; one looked up before keeps its name without another look-up.
  s.traps.reverseLookups = NameLookups(0);
  ReverseDnsLookup(s, "127.0.0.2", name);
  EXPECT_EQ(name, "127.0.0.2");
  ReverseDnsLookup(s, "127.0.0.1", name);
  EXPECT_EQ(name, "localhost");
  EXPECT_TRUE(errors().empty());
}

// ---- Reverse look-ups during a name-server outage ----

// A clock whose monotonic time moves on by `stepMs` each time it is read (and by advance()), so that
// a wait measured on it passes without the test sleeping for it.
class SteppingClock final : public Clock {
 public:
  WallTime now() const override { return fromLocal(2024, 3, 15, 10, 30, 5); }
  MonoTime monotonic() const override { return mono_ += std::chrono::milliseconds(stepMs); }
  void advance(std::chrono::milliseconds d) { mono_ += d; }
  int stepMs = 0;

 private:
  mutable MonoTime mono_{std::chrono::hours(1000)};
};

// A name server of the test's: each question waits until the test answers its address, or lets every
// question go (then it finds no name), and every question is counted. Its look-ups' threads share its
// state, so they may outlive the test.
class HeldResolver {
 public:
  HeldResolver() = default;
  HeldResolver(const HeldResolver&) = delete;
  HeldResolver& operator=(const HeldResolver&) = delete;
  ~HeldResolver() { letGo(); }

  NameOfAddress function() const {
    return [shared = shared_](const std::string& address) {
      std::unique_lock lock(shared->mutex);
      ++shared->asked[address];
      shared->changed.notify_all();
      shared->changed.wait_for(lock, kWaitLimit, [&] { return shared->gone || shared->answers.contains(address); });
      const auto it = shared->answers.find(address);
      return it != shared->answers.end() ? it->second : NameAnswer{EAI_AGAIN, 0, {}};
    };
  }
  void answer(const std::string& address, NameAnswer a) {
    const std::lock_guard lock(shared_->mutex);
    shared_->answers[address] = std::move(a);
    shared_->changed.notify_all();
  }
  void letGo() {
    const std::lock_guard lock(shared_->mutex);
    shared_->gone = true;
    shared_->changed.notify_all();
  }
  int asked(const std::string& address) const {
    const std::lock_guard lock(shared_->mutex);
    const auto it = shared_->asked.find(address);
    return it == shared_->asked.end() ? 0 : it->second;
  }
  // The same once the address has been asked at all (at most the wait limit): a look-up begun is asked
  // on its own thread, which a loaded machine may start late.
  int askedOnceBegun(const std::string& address) const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, kWaitLimit, [&] { return shared_->asked.contains(address); });
    const auto it = shared_->asked.find(address);
    return it == shared_->asked.end() ? 0 : it->second;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, NameAnswer> answers;
    std::map<std::string, int> asked;
    bool gone = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

NameAnswer named(const std::string& name) { return NameAnswer{0, 0, {name}}; }

// Traps whose definition names the node by "$d" (the agent address), converted check by check on a
// server whose look-ups ask the test's name server.
class ReverseNamesTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    srv.traps.reverseLookups = NameLookups(kMaxReverseLookups, resolver.function());
    TrapDefinition& d = srv.traps.definition(1);
    d.SnmpTrapOid = kNamedOid;
    d.SnmpTrapLogEvent = true;
    d.SnmpTrapPriority = "2 - Major";
    d.SnmpTrapNodeName = "$d";
    d.SnmpTrapMessage = "link $1";
    TrapDefinition& plain = srv.traps.definition(2);  // the same, named by the address as it came
    plain = d;
    plain.SnmpTrapOid = kPlainOid;
    plain.SnmpTrapNodeName = "$A";
    srv.traps.InTrapNext = 1;
  }
  void TearDown() override { resolver.letGo(); }

  static constexpr const char* kNamedOid = "1.3.6.1.4.1.99999.0.1";
  static constexpr const char* kPlainOid = "1.3.6.1.4.1.99999.0.2";

  // A trap from `agent` whose message carries `n`, so that no two are alike.
  void bufferTrap(const std::string& agent, int n, const char* oid = kNamedOid) {
    TrapSlot& t = srv.traps.slot(srv.traps.InTrapNext++);
    t = TrapSlot{};
    t.InTrapOid = oid;
    t.InTrapSourceAgent = agent;
    t.InTrapSourceNetwork = "127.0.0.1";
    t.InTrapTime = "2024-03-15 10:30:05";
    t.InTrapVarList(1) = var("1.3.6.1.4.1.99999.1", std::to_string(n), TrapVarType::Integer);
  }
  // One check's conversion; the node names of its events, and how long it took on the server's clock.
  std::vector<std::string> check() {
    ++srv.cycle.CheckNumber;
    srv.events.clear();
    const MonoTime begun = stepping.monotonic();
    WriteSnmpTrapEventsToEventList(srv);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(stepping.monotonic() - begun);
    std::vector<std::string> names;
    for (int i = 1; i <= srv.events.count(); ++i) names.push_back(srv.events.row(i).InEventsName);
    return names;
  }
  bool lookUpsEnded() {
    return waitUntil([&] { return srv.traps.reverseLookups.running() == 0; }, kWaitLimit);
  }

  const std::chrono::milliseconds budget{1500};
  std::chrono::milliseconds took{};
  HeldResolver resolver;
  SteppingClock stepping;
  Server srv{stepping, log, dir.path()};
};

// Sixty traps of one sender whose name server never answers: the check gives the look-up up once its
// budget is spent (it takes that much longer than the same traps named by their address), every event
// is named by the address, and the look-up is asked once; when it answers at last, its name is kept and
// names the sender's later traps without another question.
TEST_F(ReverseNamesTest, AStormFromOneSenderCostsOneLookUpWhoseLateAnswerNamesLaterTraps) {
  stepping.stepMs = 100;
  for (int n = 1; n <= 60; ++n) bufferTrap("192.0.2.7", n, kPlainOid);
  EXPECT_EQ(check(), std::vector<std::string>(60, "192.0.2.7"));
  const auto plain = took;
  for (int n = 1; n <= 60; ++n) bufferTrap("192.0.2.7", n);
  EXPECT_EQ(check(), std::vector<std::string>(60, "192.0.2.7"));
  EXPECT_GE(took - plain, budget);
  EXPECT_LT(took - plain, 2 * budget) << "the check waited for the look-up more than once";
  EXPECT_EQ(resolver.askedOnceBegun("192.0.2.7"), 1);

  resolver.answer("192.0.2.7", named("router-7.noc"));
  ASSERT_TRUE(lookUpsEnded());
  bufferTrap("192.0.2.7", 61);
  bufferTrap("192.0.2.7", 62);
  EXPECT_EQ(check(), std::vector<std::string>(2, "router-7.noc"));
  EXPECT_EQ(resolver.asked("192.0.2.7"), 1);
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// Once a stop was requested (the stop keeps the trap buffer as events), no look-up is waited for, not
// even the check's budget: silent senders are named by their addresses at once.
TEST_F(ReverseNamesTest, AfterAStopRequestNoLookUpIsWaitedFor) {
  stepping.stepMs = 100;
  bufferTrap("192.0.2.8", 1, kPlainOid);
  bufferTrap("192.0.2.9", 2, kPlainOid);
  EXPECT_EQ(check(), (std::vector<std::string>{"192.0.2.8", "192.0.2.9"}));
  const auto plain = took;
  srv.loop.requestStop();
  bufferTrap("192.0.2.8", 3);
  bufferTrap("192.0.2.9", 4);
  EXPECT_EQ(check(), (std::vector<std::string>{"192.0.2.8", "192.0.2.9"}));
  EXPECT_LT(took - plain, budget / 2) << "the conversion waited for a name server after the stop request";
}

// Once a stop was requested, the conversion of the trap buffer (as the stop keeps it) begins no look-up
// at all: a sender whose name is kept is named by it, the others by their addresses, and nothing is
// left running for the stop to give up.
TEST_F(ReverseNamesTest, AfterAStopRequestNoLookUpIsStarted) {
  resolver.answer("192.0.2.20", named("edge-20.noc"));
  bufferTrap("192.0.2.20", 1);
  EXPECT_EQ(check(), std::vector<std::string>{"edge-20.noc"});
  ASSERT_TRUE(lookUpsEnded());

  srv.loop.requestStop();
  bufferTrap("192.0.2.20", 2);
  bufferTrap("192.0.2.21", 3);
  bufferTrap("192.0.2.22", 4);
  bufferTrap("192.0.2.21", 5);
  EXPECT_EQ(check(), (std::vector<std::string>{"edge-20.noc", "192.0.2.21", "192.0.2.22", "192.0.2.21"}));
  // The test's name server holds every question until the test ends: a look-up begun would still run.
  EXPECT_EQ(srv.traps.reverseLookups.running(), 0) << "a look-up was begun after the stop request";
  EXPECT_EQ(resolver.asked("192.0.2.21") + resolver.asked("192.0.2.22"), 0);
  EXPECT_EQ(resolver.asked("192.0.2.20"), 1);
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// What an answer is kept for: a name five minutes, no name (or a name server that failed) one minute;
// then the sender's next trap asks again.
TEST_F(ReverseNamesTest, ANameIsKeptFiveMinutesAndNoNameOneMinute) {
  struct Case {
    const char* name;
    const char* agent;
    NameAnswer answer;
    const char* named;  // the node name while the answer is kept
    std::chrono::seconds kept;
  };
  const Case cases[] = {
      {"a name", "192.0.2.10", named("core-10.noc"), "core-10.noc", std::chrono::minutes(5)},
      {"no name", "192.0.2.11", NameAnswer{EAI_NONAME, 0, {}}, "192.0.2.11", std::chrono::minutes(1)},
      {"a name server that failed", "192.0.2.12", NameAnswer{EAI_AGAIN, 0, {}}, "192.0.2.12", std::chrono::minutes(1)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resolver.answer(c.agent, c.answer);
    bufferTrap(c.agent, ++n);
    EXPECT_EQ(check(), std::vector<std::string>{c.named});
    stepping.advance(c.kept - std::chrono::seconds(1));
    bufferTrap(c.agent, ++n);
    EXPECT_EQ(check(), std::vector<std::string>{c.named});
    EXPECT_EQ(resolver.asked(c.agent), 1) << "asked again while the answer is kept";
    stepping.advance(std::chrono::seconds(2));
    bufferTrap(c.agent, ++n);
    EXPECT_EQ(check(), std::vector<std::string>{c.named});
    EXPECT_EQ(resolver.asked(c.agent), 2) << "not asked again once the answer is old";
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// The budget is the check's, for all its senders: four silent senders are asked at once and cost one
// budget together, a fifth finds the pool full (its address is its name at once, and the pool's
// refusals are reported once a check), and the next check has a whole budget again.
TEST_F(ReverseNamesTest, AChecksSendersShareOneBudgetAndAFullPoolIsReported) {
  const std::vector<std::string> senders{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"};
  int n = 0;
  for (const std::string& sender : senders) bufferTrap(sender, ++n);
  bufferTrap("192.0.2.5", ++n);
  stepping.stepMs = 100;
  EXPECT_EQ(check(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"}));
  EXPECT_GE(took, budget);
  EXPECT_LT(took, 2 * budget) << "the senders were waited for one after another";
  for (const std::string& sender : senders) EXPECT_EQ(resolver.askedOnceBegun(sender), 1) << sender;
  EXPECT_EQ(resolver.asked("192.0.2.5"), 0);
  reportDrops(srv);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Reverse name look-ups of trap senders: 2 refused since the last "
                                                 "check, all 4 being busy."})
      << "one refusal before the conversion, one in it";

  // They answer; the next check names their traps, and waits its whole budget again for a new silent
  // sender.
  for (const std::string& sender : senders) resolver.answer(sender, named("node-" + sender.substr(8)));
  ASSERT_TRUE(lookUpsEnded());
  bufferTrap("192.0.2.1", ++n);
  bufferTrap("192.0.2.6", ++n);
  EXPECT_EQ(check(), (std::vector<std::string>{"node-1", "192.0.2.6"}));
  EXPECT_GE(took, budget);
  reportDrops(srv);
  EXPECT_EQ(warnings().size(), 1u) << "no refusal since";
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// ---- Definitions ----

class TrapDefinitionTest : public IntakeTest {
 protected:
  void addDefinition(const TrapDefRow& d) {
    Db db = openDb();
    addTrapDefinition(db, d);
  }
  void bufferTrap(const std::string& oid, std::vector<TrapVar> vars = {}) {
    TrapSlot& t = s.traps.slot(s.traps.InTrapNext++);
    t = TrapSlot{};
    t.InTrapOid = oid;
    t.InTrapSourceNetwork = "10.0.0.9";
    t.InTrapSourceAgent = "0.0.0.0";
    t.InTrapTime = "2024-03-15 10:30:05";
    for (std::size_t k = 0; k < vars.size(); ++k) t.InTrapVarList(static_cast<int>(k + 1)) = vars[k];
  }
  void SetUp() override {
    IntakeTest::SetUp();
    s.traps.InTrapNext = 1;
  }
};

TEST(TrapVarColumnTest, ColumnsSplitIntoThreeParts) {
  struct Case {
    const char* name;
    const char* column;
    bool isNull;
    TrapVarDef expected;
  };
  const TrapVarDef before{"old", "old", "old"};
  const Case cases[] = {
      {"identifier, name, syntax and a final blank", "1.3.6.1.2.1.2.2.1.1 ifIndex InterfaceIndex ", false,
       {"1.3.6.1.2.1.2.2.1.1", "ifIndex", "InterfaceIndex"}},
      {"syntax with blanks kept whole", "1.3.6.1.2.1.2.2.1.7 ifAdminStatus up(1), down(2) ", false,
       {"1.3.6.1.2.1.2.2.1.7", "ifAdminStatus", "up(1), down(2)"}},
      {"a single blank empties all three", " ", false, {}},
      {"null empties all three", "", true, {}},
      {"no blank leaves the entry", "1.3.6.1", false, before},
      {"one blank sets only the identifier", "1.3.6.1 name", false, {"1.3.6.1", "old", "old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrapVarDef d = before;
    parseTrapVarColumn(c.column, c.isNull, d);
    EXPECT_EQ(d.varOid, c.expected.varOid);
    EXPECT_EQ(d.varName, c.expected.varName);
    EXPECT_EQ(d.varType, c.expected.varType);
  }
}

TEST_F(TrapDefinitionTest, TwoHundredLoadedAndTheRestReported) {
  {
    Db db = openDb();
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    for (int i = 1; i <= 250; ++i) addTrapDefinition(db, {.oid = "1.3.6.1.4.1.99.0." + std::to_string(i), .priority = "2 - Major", .message = "def $1"});
    ASSERT_TRUE(tx->commit().ok());
  }
  s.settings.DebugMode = "Debug All";
  ReadDb_Trap(s);
  EXPECT_EQ(s.traps.definition(200).SnmpTrapOid, "1.3.6.1.4.1.99.0.200");
  reportDrops(s);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], "Trap definitions (200 loaded at start): 50 dropped since the last check.");

  // Row 230 is not loaded: its trap is not defined.
  bufferTrap("1.3.6.1.4.1.99.0.230");
  bufferTrap("1.3.6.1.4.1.99.0.200", {var("1.3.6.1.5", "x", TrapVarType::OctetString)});
  WriteSnmpTrapEventsToEventList(s);
  ASSERT_EQ(s.events.InEventsCount, 2);
  EXPECT_EQ(s.events.row(1).InEventsMessage, "enterprises.99.0.230");
  EXPECT_EQ(s.events.row(2).InEventsMessage, "def x");
  EXPECT_EQ(s.events.row(2).InEventsPriority, "2 - Major");
  const std::string traced = dir.read("Debug/Db_SNMP_Traps.txt");
  EXPECT_NE(traced.find("SnmpTrapOid(200)=1.3.6.1.4.1.99.0.200\r\nSnmpTrapName(200)="), std::string::npos);
  EXPECT_EQ(traced.find("SnmpTrapOid(201)"), std::string::npos);
}

TEST_F(TrapDefinitionTest, EmptyRequiredColumnEndsTheLoading) {
  addDefinition({.oid = "1.3.6.1.4.1.99.0.1",
                 .message = "one",
                 .vars = {{"Var01", "1.3.6.1.4.1.99.1 state ok(1),bad(2) "},
                          {"Var10", "1.3.6.1.4.1.99.10 ten DateAndTime "}}});
  addDefinition({.oid = "1.3.6.1.4.1.99.0.2", .message = "two", .nullPriority = true});
  addDefinition({.oid = "1.3.6.1.4.1.99.0.3", .message = "three"});
  ReadDb_Trap(s);
  EXPECT_EQ(s.traps.definition(1).var(1).varType, "ok(1),bad(2)");
  EXPECT_EQ(s.traps.definition(1).var(10).varType, "DateAndTime");
  EXPECT_EQ(s.traps.definition(2).SnmpTrapOid, "");  // no half entry
  EXPECT_EQ(s.traps.definition(3).SnmpTrapOid, "");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("[94] Invalid use of Null: Priority (Module: ReadDb_Trap)"), std::string::npos)
      << errors()[0];
}

TEST_F(TrapDefinitionTest, ConversionMatchesFirstDefinitionSkipsAndRemovesRepeats) {
  for (int i = 1; i <= 4; ++i) addDefinition({.oid = "1.3.6.1.4.1.99.0." + std::to_string(i), .message = "filler"});
  addDefinition({.oid = "1.3.6.1.4.1.99.0.7", .priority = "$1", .message = "first\tdefinition $1"});  // entry 5
  addDefinition({.oid = "1.3.6.1.4.1.99.0.8", .message = "not logged", .logEvent = false});
  addDefinition({.oid = "1.3.6.1.4.1.99.0.7", .priority = "1 - Critical", .message = "second definition"});
  ReadDb_Trap(s);

  s.events.append(makeEvent("2024-03-15 10:30:00", "1 - Critical", "keep-alive", "poll", kSourceInternal));
  const TrapVar major = var("1.3.6.1.9", "major", TrapVarType::OctetString);
  for (int i = 0; i < 3; ++i) bufferTrap("1.3.6.1.4.1.99.0.7", {major});  // three alike: one event
  bufferTrap("1.3.6.1.4.1.99.0.8");                                      // LogEvent False: nothing
  bufferTrap("1.3.6.1.4.1.99.0.7", {var("1.3.6.1.9", "minor", TrapVarType::OctetString)});
  bufferTrap("1.3.6.1.4.1.99.0.99");  // undefined, skipped
  s.traps.SkipTrapsNotDef = true;
  s.settings.DebugMode = "Event Sources";

  WriteSnmpTrapEventsToEventList(s);
  EXPECT_EQ(s.traps.InTrapNext, 1);
  ASSERT_EQ(s.events.InEventsCount, 3);
  EXPECT_EQ(s.events.row(2), makeEvent("2024-03-15 10:30:05", "2 - Major", "10.0.0.9", "first definition major",
                                       kSourceSnmpTrap));
  EXPECT_EQ(s.events.row(3).InEventsMessage, "first definition minor");
  EXPECT_EQ(s.events.row(4), Event{});
  const std::string traced = dir.read("Debug/Event_List.txt");
  EXPECT_NE(traced.find(" ***** Event List (from SNMP Traps) *****\r\n\r\nInEventsDateAndTime(2)=2024-03-15 10:30:05"),
            std::string::npos)
      << traced;
  EXPECT_EQ(traced.find("InEventsName(1)"), std::string::npos);  // the keep-alive row is not traced
}

// The name list made something it must not be read as (a named pipe no one writes, a link to an endless
// device or to a list elsewhere, a folder, a file beyond the bound): the trap conversion of a check
// returns with the sender's address as each event's name, leaves the entry where it is, and says it
// once a check with the number of look-ups that met it. A list of exactly the bound is read to its
// last line.
TEST_F(TrapDefinitionTest, ANameListThatIsNoFileWithinItsBoundIsNotReadAndSaidOnceACheck) {
  namespace fs = std::filesystem;
  const fs::path list = dir.path() / "mibfiles" / "defaultfilter" / "ip2name.txt";
  dir.write("elsewhere.txt", "10.0.0.9\trouter-elsewhere\r\n");
  const std::string lastLine = "10.0.0.9\trouter-last\r\n";
  std::string atBound(kIp2NameMaxBytes - lastLine.size(), '\n');
  atBound += lastLine;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    fs::file_type type;
    std::string what;  // how the report names it; empty: read, nothing reported
    std::string named;
  };
  const Case kCases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo,
       "a named pipe", "10.0.0.9"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink,
       "a symbolic link", "10.0.0.9"},
      {"a link to a list elsewhere", [&](const fs::path& p) { fs::create_symlink(dir.path() / "elsewhere.txt", p); },
       fs::file_type::symlink, "a symbolic link", "10.0.0.9"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, fs::file_type::directory, "a folder",
       "10.0.0.9"},
      {"a list one byte beyond the bound, naming the address first",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << lastLine << atBound.substr(lastLine.size() - 1); },
       fs::file_type::regular,
       "a file of more than " + std::to_string(kIp2NameMaxBytes) + " bytes (" + std::to_string(kIp2NameMaxBytes + 1) + ")",
       "10.0.0.9"},
      {"a list of exactly the bound, naming the address last",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << atBound; }, fs::file_type::regular, "",
       "router-last"},
  };
  addDefinition({.oid = "1.3.6.1.4.1.99.0.1", .nodeName = "$r", .message = "fan $1"});
  ReadDb_Trap(s);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "mibfiles");
    fs::create_directories(list.parent_path());
    c.make(list);
    for (int check = 1; check <= 2; ++check) {
      log.entries.clear();
      s.events.clear();
      bufferTrap("1.3.6.1.4.1.99.0.1", {var("1.3.6.1.9", "one", TrapVarType::OctetString)});
      bufferTrap("1.3.6.1.4.1.99.0.1", {var("1.3.6.1.9", "two", TrapVarType::OctetString)});
      {
        PipeBound bounded("the trap conversion", {list});
        WriteSnmpTrapEventsToEventList(s);
        ASSERT_FALSE(bounded.expired()) << "the conversion waited on the pipe";
      }
      reportDrops(s);
      ASSERT_EQ(s.events.InEventsCount, 2);
      EXPECT_EQ(s.events.row(1).InEventsName, c.named);
      EXPECT_EQ(s.events.row(2).InEventsName, c.named);
      if (c.what.empty()) {
        EXPECT_TRUE(errors().empty()) << errors().front();
      } else {
        EXPECT_EQ(errors(), std::vector<std::string>{"[75] mibfiles/defaultfilter/ip2name.txt is " + c.what +
                                                     ", not a list of names: it is not read, and each address stands "
                                                     "for its name (2 times since the last check) (Module: MapIp2Name)"})
            << "check " << check;
      }
      EXPECT_EQ(fs::symlink_status(list).type(), c.type) << "the operator's entry stays as it is";
    }
  }
  EXPECT_EQ(dir.read("elsewhere.txt"), "10.0.0.9\trouter-elsewhere\r\n");
}

TEST_F(TrapDefinitionTest, TrapsBeyondAFullEventListAreCounted) {
  for (int i = 0; i < 299; ++i) s.events.append(makeEvent("2024-03-15 10:30:00", "5 - Normal", "n", std::to_string(i)));
  for (int i = 0; i < 3; ++i) bufferTrap("1.3.6.1.4.1.99.0." + std::to_string(i));
  WriteSnmpTrapEventsToEventList(s);
  EXPECT_EQ(s.events.InEventsCount, 300);
  EXPECT_EQ(s.traps.InTrapNext, 1);
  reportDrops(s);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], std::string(kEventListDropKind) + ": 2 dropped since the last check.");
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

using snmp::Oid;
using snmp::VarBind;

std::vector<VarBind> numbered(int count) {
  std::vector<VarBind> out;
  for (int i = 1; i <= count; ++i)
    out.push_back({Oid{1, 3, 6, 1, 4, 1, 99, static_cast<std::uint32_t>(i)}, snmp::Value::integer(i)});
  return out;
}

TEST_F(TrapRulesTest, SlotsKeepTwentyVariablesAndOnlyTheirOwnData) {
  s.traps.InTrapNext = 1;
  s.traps.TrapServerCommunity = "public";
  const Endpoint peer{"10.0.0.9", 1162};
  // A v1 trap with 25 variables keeps 20.
  snmp::TrapV1Header h{Oid{1, 3, 6, 1, 4, 1, 9}, {10, 0, 0, 1}, 0, 0, 77};
  snmpManager_Trap(s, snmp::makeTrapV1("public", h, numbered(25)), peer);
  const TrapSlot& v1 = s.traps.slot(1);
  EXPECT_EQ(v1.InTrapOid, "1.3.6.1.2.1.11.0.0");  // coldStart of any enterprise
  EXPECT_EQ(v1.InTrapSourceAgent, "10.0.0.1");
  EXPECT_EQ(v1.InTrapVarList(20).varValue, "20");

  // A v2c trap: sysUpTime and the identifier by position, then 20 entries; snmpTrapAddress is not
  // counted, and after the 22nd counted variable nothing more is read.
  auto vars = numbered(25);
  vars.insert(vars.begin() + 3, VarBind{snmp::kSnmpTrapAddress0, snmp::Value::ipAddress({192, 0, 2, 1})});
  vars.push_back(VarBind{snmp::kSnmpTrapAddress0, snmp::Value::ipAddress({192, 0, 2, 2})});
  snmpManager_Trap(s, snmp::Message{snmp::Version::V2c, "public", snmp::Pdu{snmp::PduType::TrapV2, 1, 0, 0, {}, vars}},
                   peer);
  const TrapSlot& v2 = s.traps.slot(2);
  EXPECT_EQ(v2.InTrapSysUpTime, "1");
  EXPECT_EQ(v2.InTrapOid, "2");
  EXPECT_EQ(v2.InTrapSourceAgent, "192.0.2.1");
  EXPECT_EQ(v2.InTrapVarList(1).varValue, "3");
  EXPECT_EQ(v2.InTrapVarList(20).varValue, "22");
  EXPECT_EQ(s.traps.InTrapNext, 3);

  // Slot 1 again, now for a trap of two variables: entries 3 on are empty.
  s.traps.InTrapNext = 1;
  snmpManager_Trap(s, snmp::makeTrapV2("public", 2, 5, Oid{1, 3, 6, 1, 4, 1, 99, 0, 1}, numbered(2)), peer);
  EXPECT_EQ(s.traps.slot(1).InTrapSourceAgent, "0.0.0.0");
  EXPECT_EQ(s.traps.slot(1).InTrapVarList(2).varValue, "2");
  EXPECT_EQ(s.traps.slot(1).InTrapVarList(3).varOid, "");
  EXPECT_EQ(s.traps.slot(1).InTrapVarList(20).varValue, "");

  // Refused: another community (letter case counts), a request PDU, a v2c trap in a v1 message's place.
  snmpManager_Trap(s, snmp::makeTrapV2("PUBLIC", 3, 5, Oid{1, 3, 6, 1}, {}), peer);
  snmpManager_Trap(s, snmp::Message{snmp::Version::V2c, "public", snmp::Pdu{snmp::PduType::GetRequest, 4, 0, 0, {}, {}}},
                   peer);
  EXPECT_EQ(s.traps.InTrapNext, 2);
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace kestrova
