/*
 * Checks the text helpers against tables of literal inputs and results: decoding bytes from
 * outside, cutting by characters, trimming, changing case, replacing and reading numbers. Most
 * tests walk a table and name the row with SCOPED_TRACE, so a failure tells which input it was.
 * Two go over a whole range instead: the code page test takes all 256 byte values, and the folding
 * test compares every code point outside the surrogates with what a Python process prints. The
 * tests share no state, so they can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace kestrova {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// One invalid sequence decides for the whole text: in C3 BC 3D FC the first two bytes alone would
// be ü, but the lone FC at the end makes the text Windows-1252, and C3 BC then reads as Ã¼.
TEST(TextTest, OutsideBytesAreKeptAsUtf8OrReadAsWindows1252) {
  const DecodeCase kCases[] = {
      {"ASCII stays", "link down", "link down"},
      {"valid UTF-8 stays", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\x9F", "Grüße € 📟"},
      {"Latin-1 letters", "Gr\xFC\xDF" "e", "Grüße"},
      {"the 0x80 row: euro, quotes, dash", "\x80 \x93q\x94 \x96", "€ “q” –"},
      {"unassigned bytes keep their value", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {"an overlong form is not UTF-8", "\xC0\xAF", "À¯"},
      {"an encoded surrogate is not UTF-8", "\xED\xA0\x80", "í\u00A0€"},
      {"a cut sequence at the end", "ab\xC3", "abÃ"},
      {"one bad byte turns the whole text to 1252", "\xC3\xBC=\xFC", "Ã¼=ü"},
      {"beyond U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", "ô\u0090€€"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeOutside(c.bytes), c.text);
    // Holds for the fallback too: whatever bytes come in, the text that goes on is UTF-8.
    EXPECT_TRUE(isValidUtf8(decodeOutside(c.bytes)));
  }
}

TEST(TextTest, Windows1252CodesBothWays) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // From 0x80 up a single byte is never valid UTF-8, so decodeOutside must take its fallback
    // below and agree with windows1252Char; under 0x80 the byte stays as it is.
    const char32_t c = windows1252Char(static_cast<unsigned char>(b));
    EXPECT_EQ(windows1252Code(c), b) << "every byte comes back";
    std::string text;
    appendChar(text, c);
    EXPECT_EQ(decodeOutside(std::string(1, static_cast<char>(b))), b < 0x80 ? std::string(1, static_cast<char>(b)) : text);
  }
  EXPECT_EQ(windows1252Code(U'€'), 0x80);
  EXPECT_EQ(windows1252Code(U'™'), 0x99);
  // Byte 0x80 is the euro sign, so no byte is left for U+0080, while U+0081 does come back as
  // 0x81, which the code page leaves unassigned.
  EXPECT_EQ(windows1252Code(U'\u0080'), -1) << "a C1 control the code page puts elsewhere";
  EXPECT_EQ(windows1252Code(U'Ω'), -1);
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Blanks around the number are
// allowed but a tab is not, and 32768, one past the range, gives no value instead of wrapping.
TEST(TextTest, NumbersAsSixteenBits) {
  const struct {
    const char* text;
    std::optional<std::int16_t> value;
  } kCases[] = {
      {"160", 160},   {" 160 ", 160}, {"+7", 7},    {"-32768", -32768}, {"32767", 32767}, {"2.5", 2},
      {"3.5", 4},     {"-2.5", -2},   {".5", 0},    {"7.", 7},          {"", {}},         {" ", {}},
      {"32768", {}},  {"1e3", {}},    {"1,5", {}},  {"12a", {}},        {"\t5", {}},      {"--1", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numberToInt16(c.text), c.value);
  }
}

// The same n is cut from the left and from the right; length counts the characters of the whole
// text, not of a cut.
struct CutCase {
  const char* name;
  std::string text;
  std::size_t n;
  std::string left, right;
  std::size_t length;
};

TEST(TextTest, CutsCountCharactersAndNeverSplitOne) {
  const CutCase kCases[] = {
      {"ASCII", "abcdef", 3, "abc", "def", 6},
      {"two-byte letters", "Grüße", 3, "Grü", "üße", 5},
      {"a three-byte sign first", "€uro", 1, "€", "o", 4},
      {"a four-byte character", "📟x📟", 1, "📟", "📟", 3},
      {"more than there is", "ab", 5, "ab", "ab", 2},
      {"nothing", "", 0, "", "", 0},
      {"a stray byte counts as one", "a\xFF" "b", 2, "a\xFF", "\xFF" "b", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leftChars(c.text, c.n), c.left);
    EXPECT_EQ(rightChars(c.text, c.n), c.right);
    EXPECT_EQ(charLength(c.text), c.length);
  }
  EXPECT_EQ(leftChars(std::string(300, 'x') + "é", 250), std::string(250, 'x'));
  EXPECT_EQ(fromCodePoints(toCodePoints("Grüße 📟")), "Grüße 📟");
}

TEST(TextTest, TrimAndCase) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\ta\t"), "\ta\t");  // blanks only
  EXPECT_EQ(trimWhite("\t a b\r\n"), "a b");
  // Only the outer blanks go: the tab before the last blank ends the trimming and stays.
  EXPECT_EQ(trimBlanks(U"  \u03A9 b\t "), U"\u03A9 b\t");
  EXPECT_EQ(trimBlanks(U"   "), U"");

  struct CaseCase {
    const char* name;
    std::string lower, upper;
  } kCases[] = {
      {"ASCII", "slist.exe 42", "SLIST.EXE 42"},
      {"Latin-1, ÿ to Ÿ, ß and ÷ stay", "grüße àéîõ ÿ ÷", "GRÜßE ÀÉÎÕ Ÿ ÷"},
      {"Latin Extended-A", "čřžłńőŷź", "ČŘŽŁŃŐŶŹ"},
      {"Greek and Cyrillic", "ωλ жё", "ΩΛ ЖЁ"},
  };
  // Each row runs both ways, so it may hold only letters whose two forms lead back to each other,
  // or that stay as they are in both directions.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toUpper(c.lower), c.upper);
    EXPECT_EQ(toLower(c.upper), c.lower);
  }
  EXPECT_EQ(toLower("\xFF" "AB"), "\xFF" "ab");  // bytes that are not UTF-8 stay
  EXPECT_TRUE(equalsNoCase("SList.EXE", "slist.exe"));
  EXPECT_TRUE(containsNoCase("/opt/Tools/SLIST.EXE", "slist.exe"));
  EXPECT_FALSE(containsNoCase("/opt/tools/slist", "slist.exe"));
  EXPECT_EQ(foldCase(U'Ä'), U'ä');
}

TEST(TextTest, ReplaceAllGoesLeftToRightOverTheOriginalText) {
  struct ReplaceCase {
    const char* name;
    std::string text, from, to, replaced;
  } kCases[] = {
      {"every occurrence", "a\r\nb\r\n", "\r\n", ">>", "a>>b>>"},
      {"a replacement holding the pattern is not searched again", "aa", "a", "aa", "aaaa"},
      {"overlapping occurrences: the leftmost wins", "aaa", "aa", "b", "ba"},
      {"an empty replacement removes", "C:\\Icons\\Custom\\disk.ico", "\\Icons\\Custom\\", "", "C:disk.ico"},
      {"an empty pattern changes nothing", "abc", "", "x", "abc"},
      {"no occurrence", "abc", "d", "x", "abc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // replaceAll changes its argument in place, so it works on a copy of the constant row.
    std::string text = c.text;
    replaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.replaced);
  }
}

// The folding table against the Unicode data of Debian's Python: str.casefold where it gives one
// character, else str.lower where that gives one (the S mappings of capitals whose full folding is
// longer), for every code point.
TEST(TextTest, FoldCaseIsUnicodeSimpleCaseFolding) {
  // Prints only the code points that change. U+1E9E folds to two letters, so its one-letter lower
  // case U+00DF is taken; U+0130 is longer both ways and counts as unchanged. The script sits
  // between double quotes on a shell command line, so it must hold no double quote, dollar sign or
  // backtick.
  const char* kScript =
      "import sys\n"
      "for c in range(0x110000):\n"
      "    if 0xD800 <= c <= 0xDFFF: continue\n"
      "    ch = chr(c); f = ch.casefold(); l = ch.lower()\n"
      "    s = ord(f) if len(f) == 1 else ord(l) if len(l) == 1 else c\n"
      "    if s != c: sys.stdout.write('%x %x\\n' % (c, s))\n";
  std::FILE* pipe = ::popen(("/usr/bin/python3 -c \"" + std::string(kScript) + "\" 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<char32_t, char32_t> expected;
  unsigned from = 0, to = 0;
  while (std::fscanf(pipe, "%x %x", &from, &to) == 2) expected[from] = to;
  // The script's error output is discarded, so a missing or failing Python shows only in this exit
  // status; the size check after it catches a run that printed next to nothing.
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_GT(expected.size(), 1000u);
  int wrong = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto it = expected.find(c);
    const char32_t want = it == expected.end() ? c : it->second;
    // The count goes up only on a mismatch and goes on past the ten that are reported, so the
    // check after the loop gives the full number.
    if (foldCase(c) != want && ++wrong <= 10) ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " folds to U+" << unsigned(foldCase(c)) << ", not U+" << unsigned(want);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kestrova
