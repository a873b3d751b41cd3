// The wildcard comparison behind every filter of server and console: "?" one character, "*" any
// run, "#" one digit, "[list]" / "[!list]" one character in / not in a list of characters and ranges;
// the whole text must match the whole pattern.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kestrova {

enum class CompareMode {
  Text,    // letters compared without regard to case, also inside lists and ranges
  Binary,  // characters compared by their code
};

// Error number of a pattern that cannot be parsed (a "[" without "]", a range written high-low).
inline constexpr long kInvalidPattern = 93;
// The error of such a pattern: Error{93, "Invalid pattern string"}.
Error invalidPatternError();

// The comparison itself; an invalid pattern gives Error{93, "Invalid pattern string"}.
// Works on characters (UTF-8 code points, see decodeUtf8At); a stray byte stands for itself. Text mode
// compares letters folded by foldCase.
// Time is at most proportional to text length times pattern length, whatever the number of "*".
Result<bool> wildcardMatch(std::string_view text, std::string_view pattern, CompareMode mode);

// ---- Patterns compiled once, for texts compared many times (support-group filters) ----

// A text as the comparison sees it: one key per character (the code point, folded in Text mode; a
// stray byte as kStrayByte + byte), and which pairs of neighbouring keys occur (hashed).
struct TextKeys {
  static constexpr std::size_t kPairBits = 2048;
  std::u32string keys;
  std::bitset<kPairBits> pairs;
  std::vector<std::uint16_t> pairList;  // the same hashes, in text order (repeats kept)
};
TextKeys textKeys(std::string_view text, CompareMode mode);

// A pattern parsed once for one mode. Its result for any text is that of wildcardMatch.
struct CompiledPattern {
  enum class Kind : unsigned char { Star, Any, Digit, Set, Literal };
  struct Token {
    Kind kind{};
    char32_t key{};             // Literal
    bool negated{};             // Set
    std::uint32_t first{}, count{};  // Set: its ranges in `ranges`
  };
  bool valid{};  // false: every comparison is the "Invalid pattern string" error
  std::vector<Token> tokens;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // keys of the set items, low and high
  std::vector<std::uint16_t> pairs;  // hashes of neighbouring literals: a text lacking one cannot match
};
CompiledPattern compilePattern(std::string_view pattern, CompareMode mode);
// Whether the text matches a valid compiled pattern (keys of the pattern's mode).
bool matchCompiled(const CompiledPattern& pattern, const TextKeys& text);

}  // namespace kestrova
