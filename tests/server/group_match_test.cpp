/*
 * Runs SplitUp and DutyTimeCheck against tables of cases, with a fixture that builds a fresh
 * server for each test around the clock and log it is given. The split cases must leave the log
 * empty, while an empty separator must be reported there. The duty cases set the clock first,
 * since DutyTimeCheck is passed only the server and the duty value, not a time.
 */
#include "server/runtime/group_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fakes/recording_event_log.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

class GroupMatchTest : public ServerTest {
 protected:
  Server s{clock, log, "/nonexistent"};
};

struct SplitCase {
  const char* name;
  std::string text;
  std::string separator;
  std::vector<std::string> parts;  // the leading parts; every later one must be empty
};

// Matching ignores the separator's case, so "a<or>b<Or>c" splits at "<OR>" into three. Blanks
// around a part are trimmed but a tab stays, and text after the tenth part is lost.
const SplitCase kSplitCases[] = {
    {"two parts, trimmed", " core* <OR> edge* ", "<OR>", {"core*", "edge*"}},
    {"separator in small letters splits", "a<or>b<Or>c", "<OR>", {"a", "b", "c"}},
    {"AND separator", "*down*<AND>*up*", "<AND>", {"*down*", "*up*"}},
    {"OR does not split at AND", "a<AND>b", "<OR>", {"a<AND>b"}},
    {"no separator gives one part", "link down", "<OR>", {"link down"}},
    {"empty text gives one empty part", "", "<OR>", {""}},
    {"separator at the end gives an empty last part", "a<OR>", "<OR>", {"a", ""}},
    {"only blanks and separators give empty parts", "  <OR>  ", "<OR>", {"", ""}},
    {"ten parts are kept",
     "1<OR>2<OR>3<OR>4<OR>5<OR>6<OR>7<OR>8<OR>9<OR>10",
     "<OR>",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    {"the eleventh part is ignored",
     "1<OR>2<OR>3<OR>4<OR>5<OR>6<OR>7<OR>8<OR>9<OR>10<OR>11",
     "<OR>",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    {"a tab is no blank", "\ta <OR>b", "<OR>", {"\ta", "b"}},
};

TEST_F(GroupMatchTest, SplitUp) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    const SplitParts parts = SplitUp(s, c.text, c.separator);
    // Walks the whole result, not just the expected list, so a stray value left in a later slot
    // fails too.
    for (std::size_t i = 0; i < parts.size(); ++i)
      EXPECT_EQ(parts[i], i < c.parts.size() ? c.parts[i] : "") << "part " << i + 1;
  }
  // Checked once after the loop: the log gathers entries from all cases, so one report from any of
  // them fails here.
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(GroupMatchTest, SplitUpWithoutSeparatorIsReported) {
  const SplitParts parts = SplitUp(s, "a<OR>b", "");
  for (const auto& p : parts) EXPECT_EQ(p, "");
  // Must stop the test on a mismatch, as the next line reads the first entry.
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "[5] Invalid procedure call or argument: empty separator (Module: SplitUp)");
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

struct DutyCase {
  const char* name;
  int hour, minute;
  // Bit h stands for hour h: 8388608 is 2^23, hour 23 alone, and 0x01FF00 sets bits 8 to 16, which
  // covers 08:00 to 16:59.
  std::int32_t duty;
  bool onDuty;
};

// The last row tells subtraction from a bit test: taking 2^23 down to 2^4 from 2^24 leaves 16,
// still at least 8, so hour 3 is on although bit 3 is clear.
const DutyCase kDutyCases[] = {
    {"0 is never on duty", 0, 0, 0, false},
    {"negative is never on duty", 23, 0, -1, false},
    {"most negative is never on duty", 5, 0, INT32_MIN, false},
    {"hour 23 only: on at 23:00", 23, 0, 8388608, true},
    {"hour 23 only: on at 23:59", 23, 59, 8388608, true},
    {"hour 23 only: off at 22:59", 22, 59, 8388608, false},
    {"hour 23 only: off at 00:00", 0, 0, 8388608, false},
    {"all hours: on at 00:00", 0, 0, 16777215, true},
    {"all hours: on at 12:30", 12, 30, 16777215, true},
    {"all hours: on at 23:59", 23, 59, 16777215, true},
    {"hour 0 only: on at 00:59", 0, 59, 1, true},
    {"hour 0 only: off at 01:00", 1, 0, 1, false},
    {"office hours 8-16: on at 08:00", 8, 0, 0x01FF00, true},
    {"office hours 8-16: on at 16:59", 16, 59, 0x01FF00, true},
    {"office hours 8-16: off at 07:59", 7, 59, 0x01FF00, false},
    {"office hours 8-16: off at 17:00", 17, 0, 0x01FF00, false},
    {"all but hour 12: off at 12:00", 12, 0, 16777215 - 4096, false},
    {"2^24 is taken apart from 2^23 down: on at 03:00", 3, 0, 16777216, true},
};

TEST_F(GroupMatchTest, DutyTimeCheck) {
  for (const auto& c : kDutyCases) {
    SCOPED_TRACE(c.name);
    clock.setLocal(2026, 12, 14, c.hour, c.minute, 30);
    EXPECT_EQ(DutyTimeCheck(s, c.duty), c.onDuty);
  }
}

}  // namespace
}  // namespace kestrova
