// The wildcard comparison behind every filter: "?" one character, "*" any run, "#" one digit,
// "[list]" / "[!list]" one character in / not in a list of characters and ranges; the whole text
// must match the whole pattern.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

enum class CompareMode {
  Text,    // letters compared without regard to case, also inside lists and ranges
  Binary,  // characters compared by their code
};

// Error number of a pattern that cannot be parsed (a "[" without "]", a range written high-low).
inline constexpr long kInvalidPattern = 93;

// The comparison itself; an invalid pattern gives Error{93, "Invalid pattern string"}.
// Works on characters (UTF-8 code points); a byte that is no valid UTF-8 stands for itself.
// Time is at most proportional to text length times pattern length, whatever the number of "*".
Result<bool> wildcardMatch(std::string_view text, std::string_view pattern, CompareMode mode);

// Result := text matches pattern; an invalid pattern is reported by the error convention
// (" (Module: StringCompareText)" / " (Module: StringCompareBin)") and gives no match.
bool StringCompareText(Server& s, std::string_view text, std::string_view pattern);
bool StringCompareBin(Server& s, std::string_view text, std::string_view pattern);

// Characters: one code point of a UTF-8 text at pos and its length in bytes; a byte that starts no
// valid sequence is returned as 0x110000 + byte with length 1.
struct DecodedChar {
  char32_t cp;
  std::size_t len;
};
DecodedChar decodeUtf8At(std::string_view text, std::size_t pos);
// Simple lower-case mapping (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic); others unchanged.
char32_t foldCase(char32_t cp);

}  // namespace kestrova
