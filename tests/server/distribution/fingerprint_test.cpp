// The fingerprint of the distribution's results: for a table of sizes and filter shapes, three checks
// (matching, then the hold-queue run) with generated events against generated support groups; every
// support-group and hold-queue result row (name, receivers, alarm text), every line of Hold_Queue.log,
// ReqAck.log and Event.log and every error entry goes into one hash per case. The expected hashes were
// taken from the straightforward matching (every pattern compared for every event, the hold queue read
// from its file for every look-up), so any change of the results shows here.
// KESTROVA_FINGERPRINT_DUMP=<folder> writes what each case hashed, to compare two builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "distribution_fixture.h"
#include "server/distribution/hold_queue.h"
#include "server/distribution/matching.h"

namespace kestrova::testing {
namespace {

// A small fixed generator, the same on every machine.
class Dice {
 public:
  // The seed is the whole state, so equal seeds give equal sequences. Every draw shifts all later
  // ones: adding, removing or reordering a single call changes the generated data and with it the
  // expected hash.
  explicit Dice(std::uint64_t seed) : x_(seed) {}
  std::uint32_t next() {
    // Unsigned overflow wraps modulo 2^64, which the generator relies on and the language defines.
    x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits, because the low bits of such a multiply-and-add sequence repeat
    // after short periods.
    return static_cast<std::uint32_t>(x_ >> 33);
  }
  // Gives 0 to n - 1; n must be positive, since 0 would divide by zero. A draw of 20 with n = 9
  // gives 2.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  // 0 is never true and 100 always is, yet both use up one draw, so the sequence stays in step
  // whatever the percentage.
  bool chance(int percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const T (&from)[N]) {
    return from[below(static_cast<int>(N))];
  }

 private:
  std::uint64_t x_;
};

// Selects how makeGroups fills the node and message filters; Shared also tilts the event
// priorities in drawEvents.
enum class Shape {
  Shared,    // every group the same ten-pattern lists, the last pattern the one that matches
  Distinct,  // every group its own lists
  Mixed,     // operators, separators, letter case, lists, ranges, invalid and empty filters drawn by lot
};

// The seed feeds the generator and also names the test and its dump file, so no two cases may
// share one.
struct FingerprintCase {
  const char* name;
  int events;
  int groups;
  Shape shape;
  int correlatingPercent;  // groups that correlate
  std::uint64_t seed;
  std::uint64_t expected;
};

// The length and order of these tables take part in the draws: one more entry changes what pick
// returns and so the hashes of the cases that draw from it.
const char* const kPriorities[] = {"1 - Critical", "2 - Major", "3 - Minor", "4 - Warning", "5 - Normal", "Critical"};
const char* const kModes[] = {"Whole String Equal", "First Part Equal", "Last Part Equal", "Any String Valid", "Other"};
const char* const kSearch[] = {"<=", ">=", "="};
const char* const kTypes[] = {"PhoneMO", "PhoneDA", "MailSMTP", "PagerAlfa", "PagerNum", "PopupNetSend"};

// Covers wildcards, negated and reversed ranges, letters outside ASCII, and empty and blank
// patterns.
const char* const kNodePatterns[] = {
    "*", "core-*", "CORE-SW-1#", "core-sw-[1-3]*", "*sw-[!1]*", "ärger*", "σ*", "?ore*", "[z-a]*", "edge-rt-?",
    "*-rt-*", "db srv", "10.0.0.#", "*ΣIGMA*", "Core-SW-##", "", "  ", "*[*]*", "[a-c]*", "*#"};
const char* const kMessagePatterns[] = {
    "*down*", "*DOWN*", "*UPDOWN*Gi1/0/1#,*", "fan*", "*ärger*", "*ÄRGER*", "*, ", "*[[]*", "*up", "*",
    "Temperature*", "*x#", "*changed state to ?own", "[!%]*", "*Σ*", "*GigabitEthernet1/0/4#*", "*failure", "[", "**a**"};

// Takes one draw, or two in case 5. Three of the nine values reach the default. The number 10 + i
// % 90 always has two digits (i = 95 gives 15), which is what core-sw-##* asks for.
std::string nodeOf(Dice& d, int i) {
  switch (d.below(9)) {
    case 0: return "Core-SW-" + std::to_string(10 + i % 90);
    case 1: return "edge-rt-" + std::to_string(i % 7);
    case 2: return "ärger-host";
    case 3: return "ΣIGMA-" + std::to_string(i % 3);
    case 4: return "db\tsrv";
    case 5: return d.chance(50) ? "" : "10.0.0." + std::to_string(i % 12);
    default: return "core-sw-" + std::to_string(10 + i % 90);
  }
}

// Uses exactly one draw. The long texts differ in length and last digit only, for instance 432 x
// and a 7 for i = 7, so their first 400 characters are the same.
std::string messageOf(Dice& d, int i) {
  switch (d.below(10)) {
    case 0: return "fan failure";
    case 1: return "Temperature ÄRGER high [" + std::to_string(i % 5) + "]";
    case 2: return std::string(430 + i % 5, 'x') + std::to_string(i % 10);  // beyond the 400 the hold queue keeps
    case 3: return "line one\r\nline two, ";
    case 4: return "Σ über ünïcödé " + std::to_string(i % 4) + ", ";
    case 5: return "Dec 14 %LINK-3-UPDOWN: Interface GigabitEthernet1/0/" + std::to_string(i % 48) + ", changed state to up";
    default:
      return "Dec 14 09:30:12 %LINK-3-UPDOWN: Interface GigabitEthernet1/0/" + std::to_string(i % 48) +
             ", changed state to down";
  }
}

// Nine patterns that no generated node or message contains come before the one that can match, so
// a match is found only at the end of the list. With group 0 every caller gets the same nine;
// another number makes them the group's own.
std::string valueList(const std::string& last, int group) {
  std::string out;
  for (int i = 1; i <= 9; ++i) out += "*pattern-" + std::to_string(i) + "-" + std::to_string(group) + "*<OR>";
  return out + last;
}

// Joins one to four patterns, repeats allowed. As the banks contain empty entries, the result may
// be empty or have nothing on one side of a joint.
std::string drawnFilter(Dice& d, const char* const* bank, int bankSize, std::string_view joint) {
  std::string out;
  const int parts = 1 + d.below(4);
  for (int p = 0; p < parts; ++p) {
    if (p > 0) out += joint;
    out += bank[d.below(bankSize)];
  }
  return out;
}

class FingerprintTest : public DistributionTest {
 protected:
  // Each column drawn here replaces the default of the same name in addGroup, because addRow lets
  // overrides win.
  void makeGroups(const FingerprintCase& c, Dice& d) {
    for (int g = 1; g <= c.groups; ++g) {
      // Elements of a braced list are evaluated left to right, so these draws have a fixed order,
      // unlike the arguments of a call. Shared takes no draw for the priority.
      Columns cols{{"Priority", v(c.shape == Shape::Shared ? "5 - Normal" : d.pick(kPriorities))},
                   {"PrioritySearch", v(d.pick(kSearch))}};
      switch (c.shape) {
        case Shape::Shared:
          cols.emplace_back("NodeName", v(valueList("core-sw-##*", 0)));
          cols.emplace_back("Message", v(valueList("*LINK-3-UPDOWN*", 0)));
          break;
        case Shape::Distinct:
          cols.emplace_back("NodeName", v(valueList("*-sw-" + std::to_string(10 + g % 90) + "*", g)));
          // The comma ends the number: group 4 looks for Ethernet1/0/4, and so does not match port
          // 47.
          cols.emplace_back("Message", v(valueList("*Ethernet1/0/" + std::to_string(g % 48) + ",*", g)));
          cols.emplace_back("CaseSensitive", v(g % 2 == 0));
          break;
        case Shape::Mixed: {
          const char* const ops[] = {"=", "=", "!=", "=="};
          const std::string nodeOp = d.pick(ops), messageOp = d.pick(ops);
          cols.emplace_back("NodeNameSearch", v(nodeOp));
          cols.emplace_back("MessageSearch", v(messageOp));
          // In one case out of five the joint ignores the operator, so filters whose separator
          // does not fit their operator, or has blanks around it, are hashed too.
          const std::string nodeJoint = d.chance(80) ? (nodeOp == "=" ? "<OR>" : "<AND>") : " <or> ";
          const std::string messageJoint = d.chance(80) ? (messageOp == "=" ? "<Or>" : "<and>") : "<AND>";
          cols.emplace_back("NodeName", v(drawnFilter(d, kNodePatterns, std::size(kNodePatterns), nodeJoint)));
          cols.emplace_back("Message", v(drawnFilter(d, kMessagePatterns, std::size(kMessagePatterns), messageJoint)));
          cols.emplace_back("CaseSensitive", v(d.chance(30)));
          cols.emplace_back("Enabled", v(d.chance(92)));
          // The clock stands on a Monday, so this takes the group off duty for all three checks.
          if (d.chance(5)) cols.emplace_back("DutyTimeMon", v(0));
          break;
        }
      }
      // The draw is made even at 0 percent; the draws inside the block happen only for groups that
      // correlate.
      if (d.chance(c.correlatingPercent)) {
        cols.emplace_back("Correlation", v(true));
        cols.emplace_back("SkipDupEvent", v(d.chance(75)));
        cols.emplace_back("CriteriaDupEvent", v(d.pick(kModes)));
        cols.emplace_back("PriorityUp", v(d.chance(70) ? "5 - Normal" : "4 - Warning"));
        cols.emplace_back("PrioritySearchUp", v(d.pick(kSearch)));
        const int holds[] = {0, 5, 10, 60};
        cols.emplace_back("HoldTimer", v(d.pick(holds)));
        cols.emplace_back("SendMessFirstDown", v(d.chance(40)));
        cols.emplace_back("SendUpNotInQueue", v(d.chance(40)));
        cols.emplace_back("RemindOnce", v(d.chance(40)));
        cols.emplace_back("RemindTimer", v(d.below(40)));
        cols.emplace_back("EscalateWhenExp", v(d.chance(30)));
        cols.emplace_back("SendMessWhenExp", v(d.chance(60)));
        cols.emplace_back("SendMessWhenUp", v(d.chance(40)));
        cols.emplace_back("MessageUp", v(d.pick(kModes)));
        if (d.chance(30)) cols.emplace_back("NewMessage", v("escalated"));
      }
      if (d.chance(20)) {
        cols.emplace_back("ReqAck", v(true));
        cols.emplace_back("ReqAckWait", v(d.below(30)));
      }
      for (int slot = 1; slot <= kReceiverSlots; ++slot) {
        // Skipped slots leave gaps, so a group can have its third receiver filled and its first
        // empty.
        if (!d.chance(60)) continue;
        cols.emplace_back("RecvName" + std::to_string(slot), v("R" + std::to_string(d.below(300))));
        cols.emplace_back("RecvType" + std::to_string(slot), v(d.pick(kTypes)));
      }
      addGroup("Group " + std::to_string(g) + (g % 11 == 0 ? " ä" : ""), cols);
    }
  }

  void drawLayout(Dice& d) {
    // Drawn once per case, before the groups, and kept for all three checks. The message limit is
    // 0 in a fifth of the cases and otherwise 1 to 500.
    setCheckInterval({{"SendDate", v(d.chance(50))}, {"SendTime", v(d.chance(50))}, {"SendNodeName", v(d.chance(60))},
                      {"SendPriority", v(d.chance(50))}, {"SendMessage", v(d.chance(85))},
                      {"SendNodeNameMaxChar", v(d.below(12))}, {"SendMessageMaxChar", v(d.chance(20) ? 0 : 1 + d.below(500))}});
  }

  // Replaces the previous batch. Hours are drawn, so the events are not in order of time: hour 7
  // with i = 3 gives 07:30:13.
  void drawEvents(const FingerprintCase& c, Dice& d) {
    clearEvents();
    for (int i = 0; i < c.events; ++i) {
      const std::string when = "2026-12-14 0" + std::to_string(d.below(10)) + ":30:1" + std::to_string(i % 10);
      // Drawn one by one, last argument first: the order of a call's arguments is up to the compiler.
      const std::string message = messageOf(d, i);
      const std::string node = nodeOf(d, i);
      // The && stops at the shape, so only Shared spends a draw on the 60 percent; when that
      // fails, or for another shape, pick draws the priority.
      const char* const priority = c.shape == Shape::Shared && d.chance(60) ? "2 - Major" : d.pick(kPriorities);
      addEvent(priority, node, message, when);
    }
  }

  // The length in front keeps field borders in the hash: "ab", "c" becomes 2:ab and 1:c, while
  // "a", "bc" becomes 1:a and 2:bc. Without it, text moving from one field to the next could go
  // unnoticed.
  static void put(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += '\n';
  }

  void putList(std::string& out, const SuppGroupList& list) {
    // The list counts from 1, the receiver arrays from 0.
    for (int k = 1; k <= list.size(); ++k) {
      const SuppGroupRow& r = list(k);
      // A row that is not in use but still has a text is written. The row number goes in as well,
      // so a result that moves to another place changes the hash.
      if (!r.inUse() && r.Mess.empty()) continue;
      put(out, std::to_string(k));
      put(out, r.Name);
      put(out, r.Mess);
      for (int slot = 0; slot < kReceiverSlots; ++slot) {
        put(out, r.RecvName[static_cast<std::size_t>(slot)]);
        put(out, r.RecvType[static_cast<std::size_t>(slot)]);
      }
    }
  }

  // One check's results, appended to `out`.
  void runCheck(std::string& out) {
    // Matching comes first and the hold-queue run second. Hold_Queue.log is read after each of
    // them, so a difference in what matching held shows even if the second step evens it out.
    SuppGroupCheck(s);
    out += "-- groups\n";
    putList(out, s.distribution.SuppGrp);
    out += "-- held after matching\n";
    put(out, file("Hold_Queue.log"));
    SuppGroupCheck_Hq(s);
    out += "-- hold-queue results\n";
    putList(out, s.distribution.HqSuppGrp);
    out += "-- files\n";
    put(out, file("Hold_Queue.log"));
    put(out, file("ReqAck.log"));
    put(out, file("Event.log"));
    out += "-- errors\n";
    for (const auto& e : errors()) put(out, e);
    put(out, std::to_string(s.errors.InternalErrorCount));
  }

  // 64-bit FNV-1a. The cast to unsigned char matters for the non-ASCII texts: a negative char
  // would be sign-extended and the hash would depend on the platform.
  static std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
    return h;
  }

  // One generator runs through layout, groups and all three event batches, so the order of these
  // calls is part of the expected result. Groups and log files carry over between the checks while
  // the clock goes from 10:00 to 10:07 and 11:30.
  std::string run(const FingerprintCase& c) {
    Dice d(c.seed);
    drawLayout(d);
    makeGroups(c, d);
    std::string out;
    drawEvents(c, d);
    runCheck(out);
    clock.setLocal(2026, 12, 14, 10, 7, 0);
    drawEvents(c, d);
    runCheck(out);
    clock.setLocal(2026, 12, 14, 11, 30, 0);
    drawEvents(c, d);
    runCheck(out);
    return out;
  }
};

// Each hash belongs to its whole row: other counts, percentages or seeds generate other data and
// need another value.
const FingerprintCase kCases[] = {
    {"a few events, a few groups", 12, 6, Shape::Mixed, 100, 11, 9572080996827704086ULL},
    {"shared lists, 300 x 255", 300, 255, Shape::Shared, 0, 2, 2340733171990659636ULL},
    {"distinct lists, 300 x 255", 300, 255, Shape::Distinct, 0, 3, 18006212021619714049ULL},
    {"mixed filters, 300 x 255", 300, 255, Shape::Mixed, 0, 4, 17862368374893356723ULL},
    {"mixed filters with correlation, 60 x 40", 60, 40, Shape::Mixed, 60, 5, 13400800550631557367ULL},
    {"shared lists, every group correlating, 40 x 12", 40, 12, Shape::Shared, 100, 6, 4631659053962135686ULL},
    {"mixed filters with correlation, 150 x 20", 150, 20, Shape::Mixed, 100, 7, 1742386034621180470ULL},
};

class Fingerprint : public FingerprintTest, public ::testing::WithParamInterface<FingerprintCase> {};

TEST_P(Fingerprint, ResultsAreUnchanged) {
  const FingerprintCase& c = GetParam();
  const std::string out = run(c);
  // Written before the comparison, so a failing case leaves its text as well. The folder must
  // exist, as the stream does not create it, and binary mode keeps the bytes exactly as hashed.
  if (const char* dump = std::getenv("KESTROVA_FINGERPRINT_DUMP"))
    std::ofstream(std::string(dump) + "/case-" + std::to_string(c.seed) + ".txt", std::ios::binary) << out;
  EXPECT_EQ(fnv1a(out), c.expected) << c.name << " (" << out.size() << " bytes hashed)";
}

// Names the tests by seed, such as Seed11, because the case names contain blanks and commas, which
// a test name may not.
INSTANTIATE_TEST_SUITE_P(Cases, Fingerprint, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return "Seed" + std::to_string(param.param.seed); });

}  // namespace
}  // namespace kestrova::testing
