#include "server/runtime/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/group_match.h"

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

Expect runCompiled(CompareMode mode, std::string_view text, std::string_view pattern) {
  const CompiledPattern p = compilePattern(pattern, mode);
  if (!p.valid) return Invalid;
  return matchCompiled(p, textKeys(text, mode)) ? Match : NoMatch;
}

// The compiled form answers as wildcardMatch does: on the table, and on texts and patterns drawn from
// a small alphabet of letters in both cases, digits, a multi-byte letter, a stray byte and the
// pattern characters, so that stars, lists and near misses meet often.
TEST(WildcardTest, CompiledPatternsAnswerAsTheComparison) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runCompiled(CompareMode::Text, c.text, c.pattern), c.text_mode);
    EXPECT_EQ(runCompiled(CompareMode::Binary, c.text, c.pattern), c.binary_mode);
  }
  const char* const textBits[] = {"a", "A", "b", "1", "7", "-", "\xC3\xA9", "\xC3\x89", "\xFF", "ab", " "};
  const char* const patternBits[] = {"a", "A", "b", "1", "-", "\xC3\xA9", "\xFF", "*", "*", "?", "#", "[a-b]", "[!a]",
                                     "[A-\xC3\xA9]", "[", "ab", "*a", "[b-a]"};
  std::uint64_t x = 12345;
  const auto below = [&x](std::size_t n) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((x >> 33) % n);
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text, pattern;
    for (std::size_t n = below(9); n > 0; --n) text += textBits[below(std::size(textBits))];
    for (std::size_t n = below(6); n > 0; --n) pattern += patternBits[below(std::size(patternBits))];
    for (const CompareMode mode : {CompareMode::Text, CompareMode::Binary}) {
      const auto r = wildcardMatch(text, pattern, mode);
      const Expect expected = !r.ok() ? Invalid : *r ? Match : NoMatch;
      ASSERT_EQ(runCompiled(mode, text, pattern), expected) << "text \"" << text << "\" pattern \"" << pattern << "\"";
    }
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

// One folding for every no-case compare: the wildcard's text mode, the split of group texts and the
// text helpers answer alike, across Latin-1, Latin Extended, Greek and Cyrillic and for stray bytes.
struct FoldCase {
  const char* name;
  std::string a, b;  // b holds no wildcard character
  bool same;
};

TEST(WildcardTest, TextModeAndTheTextHelpersFoldAlike) {
  const FoldCase kFolds[] = {
      {"ASCII capitals", "ROUTER-1", "router-1", true},
      {"Latin-1 capitals", "\u00C0\u00C9\u00CE\u00D5\u00DC\u00C6\u00DE", "\u00E0\u00E9\u00EE\u00F5\u00FC\u00E6\u00FE", true},
      {"\u00FF and \u0178 are one letter", "\u00FF", "\u0178", true},
      {"\u00D7 and \u00F7 are no pair", "\u00D7", "\u00F7", false},
      {"the micro sign folds to Greek mu", "\u00B5", "\u039C", true},
      {"\u00DF has no one-character capital", "\u00DF", "SS", false},
      {"capital sharp s folds to \u00DF", "\u1E9E", "\u00DF", true},
      {"Latin Extended-A", "\u010C\u0158\u017D\u0141\u0143\u0150\u0176", "\u010D\u0159\u017E\u0142\u0144\u0151\u0177", true},
      {"long s folds to s", "\u017F", "S", true},
      {"dotted capital I stays (its folding takes two characters)", "\u0130", "i", false},
      {"dotless small i stays", "\u0131", "I", false},
      {"Latin Extended-B title case", "\u01C4\u01C5", "\u01C6\u01C6", true},
      {"Greek capitals", "\u03A9\u039B\u03A3\u0394", "\u03C9\u03BB\u03C3\u03B4", true},
      {"Greek capitals with tonos", "\u0386\u0388\u0389\u038A\u038C\u038E\u038F", "\u03AC\u03AD\u03AE\u03AF\u03CC\u03CD\u03CE", true},
      {"Greek capitals with dialytika", "\u03AA\u03AB", "\u03CA\u03CB", true},
      {"final sigma folds to sigma", "\u03C2", "\u03A3", true},
      {"the theta symbol folds to theta", "\u03D1", "\u0398", true},
      {"Cyrillic capitals", "\u0416\u0401\u0429\u042F", "\u0436\u0451\u0449\u044F", true},
      {"Cyrillic capitals U+0400 to U+040F", "\u0400\u0402\u0404\u0409\u040F", "\u0450\u0452\u0454\u0459\u045F", true},
      {"Cyrillic beyond the basic letters", "\u0462\u0490\u04C1\u04D8", "\u0463\u0491\u04C2\u04D9", true},
      {"Latin A and Cyrillic A differ", "A", "\u0410", false},
      {"a stray byte equals itself", "\xFF" "AB", "\xFF" "ab", true},
      {"two stray bytes differ", "\xFE", "\xFF", false},
      {"a stray byte is no replacement character", "\xFF", "\uFFFD", false},
      {"a cut sequence is a stray byte, not a letter", "\xC3", "\u00C3", false},
      {"a stray lead byte before a letter", "\xC3" "A", "\xC3" "a", true},
  };
  ManualClock clock;
  RecordingEventLog log;
  Server s(clock, log, "/nonexistent");
  for (const auto& c : kFolds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StringCompareText(s, c.a, c.b), c.same);
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.same);
    EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.same);
    EXPECT_EQ(containsNoCase("<" + c.a + ">", c.b), c.same);
    EXPECT_EQ(StringCompareText(s, "<" + c.a + ">", "*" + c.b + "*"), c.same);
    EXPECT_EQ(SplitUp(s, "x" + c.a + "y", c.b)[1] == "y", c.same);
  }
  EXPECT_TRUE(log.entries.empty());
}

}  // namespace
}  // namespace kestrova
