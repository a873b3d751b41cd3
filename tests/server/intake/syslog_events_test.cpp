// Raw syslog payloads sent over UDP to an opened listener, drained by the check, checked on
// the event list: PRI, header, prefix, cuts, the four filters and the formats.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "server/runtime/errors.h"
#include "server/runtime/trace.h"
#include "tests/server/intake/syslog_fixture.h"

namespace kestrova::testing {
namespace {

// Each test starts with one open UDP listener, and events pass through it in two stages: the
// listener puts a datagram in the buffer, then WriteSysLogEventsToEventList turns the buffer into
// rows of s.events.
class SysLogEventsTest : public SysLogFixture {
 protected:
  void SetUp() override {
    // The base class goes first, so that the listener opens on a prepared fixture.
    SysLogFixture::SetUp();
    listener = openUdp(kSysLog1);
  }
  // Sends one payload, lets the listener take it, runs the drain; returns the events it made.
  std::vector<std::string> drain(std::string_view payload, const std::string& from = "127.0.0.1") {
    // Rows of an earlier payload would otherwise be returned with this one's.
    s.events.clear();
    sendUdp(listener, payload, from);
    // UDP arrives some time after the send, so a drain without this wait could find the buffer
    // empty and pass a "no event" case for the wrong reason. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_TRUE(pumpUntil([&] { return buffered() == 1; }));
    WriteSysLogEventsToEventList(s);
    // A message leaves the buffer even when a filter drops it.
    EXPECT_EQ(buffered(), 0);
    return events();
  }
  Endpoint listener;
};

using Setting = std::pair<std::string_view, Value>;

// One payload with the settings that differ from the fixture's defaults, and the one event it
// should give.
struct PayloadCase {
  const char* name;
  std::vector<Setting> settings;
  // The sender's address is the node name when the message carries no host name, and it is what
  // the address filter tests.
  std::string from;
  std::string payload;
  std::optional<std::string> event;  // "priority|node|message", or no event
};

// A PRI is facility times 8 plus severity: 34 = 4 * 8 + 2, facility Auth and severity Critical.
// Severity 2 becomes event priority "2 - Major", so the two scales share numbers but not names.
const std::string kSu = "<34>Oct 11 22:14:15 mymachine su: 'su root' failed";
const Value kOff{std::int64_t{0}};
// Switches are stored as integers, with -1 for on.
const Value kOn{std::int64_t{-1}};
// The explicit std::string makes the Value hold text.
Value text(const char* t) { return Value{std::string(t)}; }

// The steps build on each other: the PRI is split off, the rest is cut to ModMaxLen, then header
// or prefix are taken away. The order shows in the case where a limit of 10 leaves "Oct 11 22:",
// which is no longer a header and stays as text.
TEST_F(SysLogEventsTest, PayloadsBecomeEventsAsConfigured) {
  // The PRI values in numbers: 187 = 23 * 8 + 3 is Local7, 179 = 22 * 8 + 3 is Local6 and 171 = 21
  // * 8 + 3 is Local5, where the prefix stays. 191 = 23 * 8 + 7 is the highest, so 192 counts as
  // no PRI and keeps its brackets. Severity filters compare numbers: ">=" 5 lets 6 (38 = 4 * 8 +
  // 6) through although it is less urgent. Pattern lists are joined with <OR> for "=" and with
  // <AND> for "!="; a list without a pattern lets nothing pass for either operator.
  const PayloadCase kCases[] = {
      {"PRI 34 with an RFC 3164 header: Auth/Critical, host name as node, header removed", {}, "127.0.0.1", kSu,
       "2 - Major|mymachine|su: 'su root' failed"},
      {"without ModRemoveDAT only the host name goes", {{"ModRemoveDAT", kOff}}, "127.0.0.1", kSu,
       "2 - Major|mymachine|Oct 11 22:14:15 su: 'su root' failed"},
      {"without ModParse3164 the header stays and there is no host name", {{"ModParse3164", kOff}}, "127.0.0.1", kSu,
       "2 - Major|127.0.0.1|Oct 11 22:14:15 mymachine su: 'su root' failed"},
      {"IP address as node, Fac.Pri format",
       {{"LogSourceAs", text("IP Address")}, {"LogMessageAs", text("Fac.Pri: Message")}}, "127.0.0.1", kSu,
       "2 - Major|127.0.0.1|Auth.Critical: su: 'su root' failed"},
      {"Facility format", {{"LogMessageAs", text("Facility: Message")}}, "127.0.0.1", kSu,
       "2 - Major|mymachine|Auth: su: 'su root' failed"},
      {"Priority format", {{"LogMessageAs", text("Priority: Message")}}, "127.0.0.1", kSu,
       "2 - Major|mymachine|Critical: su: 'su root' failed"},
      {"time stamp without host name: no host, stamp removed", {}, "127.0.0.1", "<34>Oct 11 22:14:15 x",
       "2 - Major|127.0.0.1|x"},
      {"PRI and nothing after it: empty message, no event", {}, "127.0.0.1", "<13>", std::nullopt},
      {"PRI 192 is not valid: defaults Local7/Debug fail the severity filter", {}, "127.0.0.1", "<192>hello",
       std::nullopt},
      {"PRI 192 with the Debug filter: the text keeps its brackets", {{"FilterPriority", text("7 - Debug")}},
       "127.0.0.1", "<192>hello", "5 - Normal|127.0.0.1|<192>hello"},
      {"four-digit PRI is no PRI", {{"FilterPriority", text("7 - Debug")}}, "127.0.0.1", "<1234>hello",
       "5 - Normal|127.0.0.1|<1234>hello"},
      {"unclosed PRI is no PRI", {{"FilterPriority", text("7 - Debug")}}, "127.0.0.1", "<34 hello",
       "5 - Normal|127.0.0.1|<34 hello"},
      {"no PRI at all: whole text trimmed, sender as node", {{"FilterPriority", text("7 - Debug")}}, "127.0.0.1",
       "  plain text, no header  ", "5 - Normal|127.0.0.1|plain text, no header"},
      {"empty brackets read as PRI 0: Kernel/Emergency", {}, "127.0.0.1", "<>x", "1 - Critical|127.0.0.1|x"},
      {"blanks inside the PRI are ignored", {}, "127.0.0.1", "< 3>x", "3 - Minor|127.0.0.1|x"},
      {"a decimal PRI is rounded half to even", {}, "127.0.0.1", "<2.5>x", "2 - Major|127.0.0.1|x"},
      {"Local7 prefix removed: counter, token and its blank", {}, "127.0.0.1",
       "<187>00:00:44: %LINK-3-UPDOWN: Interface up", "3 - Minor|127.0.0.1|Interface up"},
      {"Local6 prefix removed too", {}, "127.0.0.1", "<179>12: %SYS-5-CONFIG_I: done by vty0",
       "3 - Minor|127.0.0.1|done by vty0"},
      {"Local5 keeps its prefix", {}, "127.0.0.1", "<171>12: %SYS-5-CONFIG_I: done",
       "3 - Minor|127.0.0.1|12: %SYS-5-CONFIG_I: done"},
      {"prefix kept without ModRemoveDAT", {{"ModRemoveDAT", kOff}}, "127.0.0.1",
       "<187>00:00:44: %LINK-3-UPDOWN: Interface up", "3 - Minor|127.0.0.1|00:00:44: %LINK-3-UPDOWN: Interface up"},
      {"prefix only within the first 19 characters", {}, "127.0.0.1", "<187>a long leading text: %X-1: y",
       "3 - Minor|127.0.0.1|a long leading text: %X-1: y"},
      {"ModMaxLen cuts the text after the PRI", {{"ModMaxLen", Value{std::int64_t{10}}}}, "127.0.0.1",
       "<34>abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx", "2 - Major|127.0.0.1|abcdefghij"},
      {"ModMaxLen cuts before the header is parsed", {{"ModMaxLen", Value{std::int64_t{10}}}}, "127.0.0.1", kSu,
       "2 - Major|127.0.0.1|Oct 11 22:"},
      {"ModMaxLen counts characters, not bytes", {{"ModMaxLen", Value{std::int64_t{4}}}}, "127.0.0.1",
       "<34>\xc3\xa9t\xc3\xa9st", "2 - Major|127.0.0.1|\xc3\xa9t\xc3\xa9s"},
      {"ModMaxLen 0 leaves nothing", {{"ModMaxLen", Value{std::int64_t{0}}}}, "127.0.0.1", kSu, std::nullopt},
      {"bytes that are no UTF-8 are read as Windows-1252", {}, "127.0.0.1", "<34>caf\xe9 \x80",
       "2 - Major|127.0.0.1|caf\xc3\xa9 \xe2\x82\xac"},
      {"a TAB becomes a blank", {}, "127.0.0.1", "<34>a\tb", "2 - Major|127.0.0.1|a b"},
      {"default severity of another text: priority 5 - Normal",
       {{"ModDefPriority", text("Loud")}, {"FilterPriority", text("7 - Debug")}}, "127.0.0.1", "no pri",
       "5 - Normal|127.0.0.1|no pri"},
      // Address filter, tested from a second source address.
      {"address \"=\" list: other sender dropped", {{"FilterIpAddress", text("127.0.0.2<OR>10.*")}}, "127.0.0.1",
       "<34>x", std::nullopt},
      {"address \"=\" list: listed sender passes", {{"FilterIpAddress", text("127.0.0.2<OR>10.*")}}, "127.0.0.2",
       "<34>x", "2 - Major|127.0.0.2|x"},
      {"address \"!=\" list: listed sender dropped",
       {{"FilterIpAddrSearch", text("!=")}, {"FilterIpAddress", text("10.*<AND>127.0.0.2")}}, "127.0.0.2", "<34>x",
       std::nullopt},
      {"address \"!=\" list: every other sender passes",
       {{"FilterIpAddrSearch", text("!=")}, {"FilterIpAddress", text("10.*<AND>127.0.0.2")}}, "127.0.0.1", "<34>x",
       "2 - Major|127.0.0.1|x"},
      {"address list without a pattern lets nothing pass (\"=\")", {{"FilterIpAddress", text("")}}, "127.0.0.1",
       "<34>x", std::nullopt},
      {"address list of separators only lets nothing pass (\"!=\")",
       {{"FilterIpAddrSearch", text("!=")}, {"FilterIpAddress", text("<AND> <AND>")}}, "127.0.0.1", "<34>x",
       std::nullopt},
      // Severity and facility filters.
      {"severity \"=\": equal passes", {{"FilterPriSearch", text("=")}, {"FilterPriority", text("2 - Critical")}},
       "127.0.0.1", "<34>x", "2 - Major|127.0.0.1|x"},
      {"severity \"=\": other severity dropped",
       {{"FilterPriSearch", text("=")}, {"FilterPriority", text("2 - Critical")}}, "127.0.0.1", "<35>x",
       std::nullopt},
      {"severity \">=\" Notice: Informational passes",
       {{"FilterPriSearch", text(">=")}, {"FilterPriority", text("5 - Notice")}}, "127.0.0.1", "<38>x",
       "5 - Normal|127.0.0.1|x"},
      {"unknown severity operator lets nothing pass", {{"FilterPriSearch", text("<")}}, "127.0.0.1", "<34>x",
       std::nullopt},
      {"facility \"=\" Auth: Daemon dropped", {{"FilterFacSearch", text("=")}, {"FilterFacility", text("4 - Auth")}},
       "127.0.0.1", "<26>x", std::nullopt},
      {"facility \"<=\" Local0 compares two-digit numbers: Local7 dropped",
       {{"FilterFacSearch", text("<=")}, {"FilterFacility", text("16 - Local0")}}, "127.0.0.1", "<186>x",
       std::nullopt},
      // Message filter.
      {"message \"=\" list, case-insensitive by default", {{"FilterMessage", text("*fail*<OR>*down*")}}, "127.0.0.1",
       "<34>Login FAILED", "2 - Major|127.0.0.1|Login FAILED"},
      {"message \"=\" list, case-sensitive", {{"FilterMessage", text("*fail*<OR>*down*")}, {"FilterCaseSensitive", kOn}},
       "127.0.0.1", "<34>Login FAILED", std::nullopt},
      {"message \"!=\" list drops a listed text",
       {{"FilterMessSearch", text("!=")}, {"FilterMessage", text("*debug*<AND>*trace*")}}, "127.0.0.1",
       "<34>trace on", std::nullopt},
      {"message \"!=\" list passes another text",
       {{"FilterMessSearch", text("!=")}, {"FilterMessage", text("*debug*<AND>*trace*")}}, "127.0.0.1",
       "<34>link down", "2 - Major|127.0.0.1|link down"},
  };
  for (const PayloadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Holds the values from before this case, so that the next one starts from the defaults again.
    std::vector<Setting> saved;
    for (const auto& [name, value] : c.settings) {
      // The old value has to be read before the line below overwrites it.
      saved.emplace_back(name, column(name));
      setColumn(name, value);
    }
    // The new settings apply without reopening the listener, because the drain reads them itself.
    const auto got = drain(c.payload, c.from);
    if (c.event) {
      // Comparing the whole list also catches a payload that gives more than one event.
      EXPECT_EQ(got, std::vector<std::string>{*c.event});
    } else {
      // The text after << is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(got.empty()) << got.front();
    }
    // The loop body has no ASSERT that could leave the test early, so this restore is reached in
    // every round.
    for (const auto& [name, value] : saved) setColumn(name, value);
  }
  // Dropped and malformed payloads are normal traffic: after all cases nothing has been reported
  // as an error.
  EXPECT_EQ(errors(), "");
}

// The event takes its time from the server's clock at arrival. The header's own stamp, Oct 11
// 22:14:15, is removed and not used.
TEST_F(SysLogEventsTest, EventCarriesArrivalTimeAndSource) {
  // Must come before the send, as the arrival time is read from this clock.
  clock.setLocal(2026, 12, 14, 23, 59, 58);
  drain(kSu);
  ASSERT_EQ(s.events.count(), 1);
  EXPECT_EQ(s.events.row(1).InEventsDateAndTime, "2026-12-14 23:59:58");
  EXPECT_EQ(s.events.row(1).InEventsEventSource, "Syslog");
}

// Two syslog events are the same when priority, node and message agree. Of the six messages sent,
// five are identical and leave one row; the sixth has PRI 35 = 4 * 8 + 3, severity 3, and keeps
// its own.
TEST_F(SysLogEventsTest, IdenticalMessagesOfOneCheckLeaveOneEventAfterTheOtherSources) {
  s.events.clear();
  // Same priority, node and message as the syslog event but another source, so it must neither
  // vanish nor keep the syslog row out.
  s.events.append(Event{"2026-12-14 09:00:00", "2 - Major", "mymachine", "su: 'su root' failed", "Log File"});
  for (int i = 0; i < 5; ++i) sendUdp(listener, kSu);
  sendUdp(listener, "<35>Oct 11 22:14:15 mymachine su: 'su root' failed");  // another priority stays
  // All six have to be in the buffer before the drain, since duplicates are removed within one
  // run. The count of 6 also shows that the listener itself stores repeats.
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 6; }));
  WriteSysLogEventsToEventList(s);
  // Rows already in the list stay in front, and syslog events follow in order of arrival.
  EXPECT_EQ(events(), (std::vector<std::string>{"2 - Major|mymachine|su: 'su root' failed",
                                                "2 - Major|mymachine|su: 'su root' failed",
                                                "3 - Minor|mymachine|su: 'su root' failed"}));
  EXPECT_EQ(s.events.row(1).InEventsEventSource, "Log File");  // only syslog events remove later ones
}

// With one row free and three messages waiting, the first fills the list and the other two are
// counted as dropped.
TEST_F(SysLogEventsTest, FullEventListDropsWithAReport) {
  s.events.clear();
  // Stops one short of kRows. Each filler gets its own text, so no two rows are alike.
  for (int i = 0; i < EventList::kRows - 1; ++i) s.events.append(Event{"t", "5 - Normal", "n", std::to_string(i), "Log File"});
  for (const char* m : {"<34>a", "<34>b", "<34>c"}) sendUdp(listener, m);
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 3; }));
  WriteSysLogEventsToEventList(s);
  EXPECT_EQ(s.events.count(), EventList::kRows);
  // Arrival order decides which message gets the last row.
  EXPECT_EQ(s.events.row(EventList::kRows).InEventsMessage, "a");
  // "b" and "c" add one each, so no loss goes uncounted.
  EXPECT_EQ(s.drops.counts[std::string(kEventListDropKind)], 2u);
}

// The same payload is sent twice and only the setting changes in between, so a filter value kept
// from the first run would let the second message through.
TEST_F(SysLogEventsTest, SettingsReadAtEveryRun) {
  EXPECT_EQ(drain("<34>x").size(), 1u);
  // Severity 2 of PRI 34 passed before; with Alert, number 1, as the filter value it does not.
  setText("FilterPriority", "1 - Alert");
  EXPECT_TRUE(drain("<34>x").empty());
}

// When the settings cannot be read, the drain must give up before it takes anything from the
// buffer. The messages then wait for a later check and are not lost.
TEST_F(SysLogEventsTest, UnreadableSettingsKeepTheBufferForTheNextCheck) {
  {
    // The handle lives only in this block, so it is gone before the drain reads the database.
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok());
    // The table remains and only its rows go, so the read finds no settings.
    ASSERT_TRUE(db->exec("DELETE FROM \"Event_SysLog\"").ok());
  }
  sendUdp(listener, "<34>kept");
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  WriteSysLogEventsToEventList(s);
  // Still 1: the message was not consumed, and the event list below is empty too.
  EXPECT_EQ(buffered(), 1);
  EXPECT_EQ(s.events.count(), 0);
  // One failed run gives one report, however many messages are waiting.
  ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
  EXPECT_NE(errors().find("(Module: WriteSysLogEventsToEventList)"), std::string::npos) << errors();
  // The failure is counted as well as logged.
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

// The trace lists only the rows this drain added, under their numbers in the whole list. Row 1 is
// from the log file, so the syslog event appears as (2).
TEST_F(SysLogEventsTest, EventListTraceNamesTheSyslogRows) {
  // The trace is written during the drain, so the mode has to be on before it runs.
  s.settings.DebugMode = "Event Sources";
  s.events.clear();
  s.events.append(Event{"t", "5 - Normal", "n", "m", "Log File"});
  sendUdp(listener, kSu);
  ASSERT_TRUE(pumpUntil([&] { return buffered() == 1; }));
  WriteSysLogEventsToEventList(s);
  // Read after the drain, this matches the heading because the fixture's clock stands still until
  // a test moves it.
  const std::string time = formatDateTime(localNow(s.clock));
  // The whole file is compared, so an entry for row 1 would fail the test.
  EXPECT_EQ(dir.read("Debug/Event_List.txt"),
            time + " ***** Event List (from Syslog Messages) *****\r\n\r\n"
                   "InEventsDateAndTime(2)=2026-12-14 09:30:00\r\n"
                   "InEventsPriority(2)=2 - Major\r\n"
                   "InEventsName(2)=mymachine\r\n"
                   "InEventsMessage(2)=su: 'su root' failed\r\n"
                   "InEventsEventSource(2)=Syslog\r\n\r\n\r\n");
}

// Valid values run from 0 to 191, that is 23 * 8 + 7. Both ends are tested along with their
// neighbours -1 and 192, which must be refused without touching the texts.
TEST(SyslogPriToTextTest, TextsOfEveryBoundary) {
  struct Case {
    // Signed, so that a value below zero can be passed.
    std::int16_t pri;
    const char* facility;
    const char* severity;
    bool valid;
  };
  const Case kCases[] = {
      {0, "0 - Kernel", "0 - Emergency", true},     {34, "4 - Auth", "2 - Critical", true},
      {191, "23 - Local7", "7 - Debug", true},      {192, "keep", "keep", false},
      {-1, "keep", "keep", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pri);
    // Any text the function does not produce will do here; finding it again afterwards proves that
    // nothing was written.
    std::string facility = "keep", severity = "keep";
    // Starts as true, so the invalid cases show that the function itself sets it to false.
    bool valid = true;
    SyslogPriToText(c.pri, facility, severity, valid);
    EXPECT_EQ(facility, c.facility);
    EXPECT_EQ(severity, c.severity);
    EXPECT_EQ(valid, c.valid);
  }
}

}  // namespace
}  // namespace kestrova::testing
