#include "server/runtime/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/recording_event_log.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

enum Expect { NoMatch, Match, Invalid };

struct CompareCase {
  const char* name;
  std::string text;
  std::string pattern;
  Expect text_mode;    // StringCompareText
  Expect binary_mode;  // StringCompareBin
};

const CompareCase kCases[] = {
    // Whole text against whole pattern.
    {"plain text matches itself", "router1", "router1", Match, Match},
    {"a pattern must cover the whole text", "router12", "router1", NoMatch, NoMatch},
    {"a text must cover the whole pattern", "router", "router1", NoMatch, NoMatch},
    {"empty pattern matches only the empty text", "", "", Match, Match},
    {"empty pattern does not match a text", "a", "", NoMatch, NoMatch},
    // "?"
    {"? takes exactly one character", "ab", "a?", Match, Match},
    {"? needs a character", "a", "a?", NoMatch, NoMatch},
    {"? takes one multi-byte character", "caf\xC3\xA9", "caf?", Match, Match},
    // "*"
    {"* alone matches the empty text", "", "*", Match, Match},
    {"* alone matches any text", "link down on ge-0/0/1", "*", Match, Match},
    {"* in the middle takes a run", "core-sw-01 link down", "core*down", Match, Match},
    {"* needs the rest to match at the end", "core-sw-01 link down", "core*up", NoMatch, NoMatch},
    {"several * backtrack", "aXbXc", "*b*c", Match, Match},
    {"** is the same as *", "abc", "a**c", Match, Match},
    {"* then ? needs one character", "ab", "ab*?", NoMatch, NoMatch},
    {"many * on a near miss", std::string(60, 'a'), "*a*a*a*a*a*a*a*a*a*a*b", NoMatch, NoMatch},
    // "#"
    {"# takes one digit", "10.1.1.5", "10.1.1.#", Match, Match},
    {"# does not take two digits", "10.1.1.15", "10.1.1.#", NoMatch, NoMatch},
    {"address ending in * takes both", "10.1.1.15", "10.1.1.*", Match, Match},
    {"# does not take a letter", "10.1.1.x", "10.1.1.#", NoMatch, NoMatch},
    {"# takes only 0 to 9, not other digits", "\xD9\xA3", "#", NoMatch, NoMatch},
    // Case
    {"small word then * against capitals and digits", "ROUTER123", "router*", Match, NoMatch},
    {"letters beyond ASCII fold in text mode", "\xC3\x89TAT", "\xC3\xA9tat", Match, NoMatch},
    {"Cyrillic folds in text mode", "\xD0\x90", "\xD0\xB0", Match, NoMatch},
    // Lists
    {"list takes a listed character", "b", "[abc]", Match, Match},
    {"list refuses an unlisted character", "d", "[abc]", NoMatch, NoMatch},
    {"list takes one character only", "ab", "[abc]", NoMatch, NoMatch},
    {"range takes a character inside", "m", "[a-z]", Match, Match},
    {"range refuses a character outside", "5", "[a-z]", NoMatch, NoMatch},
    {"range bounds are inclusive", "z", "[a-z]", Match, Match},
    {"list of ranges and characters", "K", "[0-9A-F_K]", Match, Match},
    {"list folds case in text mode", "B", "[abc]", Match, NoMatch},
    {"range folds case in text mode", "Q", "[a-z]", Match, NoMatch},
    {"upper-case range folds in text mode", "q", "[A-Z]", Match, NoMatch},
    {"negated list takes an unlisted character", "dx", "[!a-c]x", Match, Match},
    {"negated list refuses a listed character", "bx", "[!a-c]x", NoMatch, NoMatch},
    {"negated list folds case in text mode", "Bx", "[!a-c]x", NoMatch, Match},
    {"* inside a list is itself", "*", "[*]", Match, Match},
    {"* inside a list is no wildcard", "a", "[*]", NoMatch, NoMatch},
    {"? and # inside a list are themselves", "#", "[?#]", Match, Match},
    {"? inside a list is no wildcard", "x", "[?#]", NoMatch, NoMatch},
    {"[ inside a list is itself", "[", "[[]", Match, Match},
    {"- at the start of a list is itself", "-", "[-a]", Match, Match},
    {"- at the end of a list is itself", "-", "[a-]", Match, Match},
    {"- at the end does not make a range", "b", "[a-]", NoMatch, NoMatch},
    {"! after the first position is itself", "!", "[a!]", Match, Match},
    {"- right after ! is itself", "-", "[!-]", NoMatch, NoMatch},
    {"] outside a list is itself", "a]", "a]", Match, Match},
    {"empty list takes no character", "a", "[]", NoMatch, NoMatch},
    {"negated empty list takes any one character", "a", "[!]", Match, Match},
    {"list holding a multi-byte character", "\xC3\xA9", "[\xC3\xA8\xC3\xA9]", Match, Match},
    // Patterns that cannot be parsed.
    {"[ without ] is invalid", "a[", "a[", Invalid, Invalid},
    {"[! without ] is invalid", "x", "[!a-c", Invalid, Invalid},
    {"invalid even when the text misses earlier", "zzz", "a*[b", Invalid, Invalid},
    {"range written high-low is invalid", "b", "[z-a]", Invalid, Invalid},
    {"range ordered by code is valid in binary mode only", "_", "[Z-a]", Invalid, Match},
    {"range ordered by letter is valid in text mode only", "M", "[a-Z]", Match, Invalid},
};

Expect run(CompareMode mode, const CompareCase& c) {
  auto r = wildcardMatch(c.text, c.pattern, mode);
  if (!r.ok()) {
    EXPECT_EQ(r.error().number, kInvalidPattern);
    return Invalid;
  }
  return *r ? Match : NoMatch;
}

TEST(WildcardTest, PatternLanguage) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(CompareMode::Text, c), c.text_mode) << "text mode";
    EXPECT_EQ(run(CompareMode::Binary, c), c.binary_mode) << "binary mode";
  }
}

TEST(WildcardTest, InvalidPatternIsReportedByTheErrorConventionAndDoesNotMatch) {
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, "/nonexistent");
  s.settings.DateFormat = "YYYY-MM-DD";
  EXPECT_FALSE(StringCompareText(s, "a", "[a"));
  EXPECT_FALSE(StringCompareBin(s, "a", "[a"));
  EXPECT_TRUE(StringCompareText(s, "A", "[a]"));
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].text, "[93] Invalid pattern string (Module: StringCompareText)");
  EXPECT_EQ(log.entries[1].text, "[93] Invalid pattern string (Module: StringCompareBin)");
  EXPECT_EQ(s.errors.InternalErrorCount, 2);
}

TEST(WildcardTest, ManyStarsStayFastOnLongTexts) {
  // A pattern that makes a backtracking matcher explode must still answer (in linear-ish time).
  const std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  auto r = wildcardMatch(text, pattern, CompareMode::Text);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

TEST(WildcardTest, StrayBytesStandForThemselves) {
  const std::string text = "a\xFF" "b";
  EXPECT_TRUE(*wildcardMatch(text, "a?b", CompareMode::Text));
  EXPECT_TRUE(*wildcardMatch(text, text, CompareMode::Binary));
  EXPECT_FALSE(*wildcardMatch(text, "a\xFE" "b", CompareMode::Binary));
}

}  // namespace
}  // namespace kestrova
