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
// Works on characters (UTF-8 code points, see decodeUtf8At); a stray byte stands for itself. Text mode
// compares letters folded by foldCase.
// Time is at most proportional to text length times pattern length, whatever the number of "*".
Result<bool> wildcardMatch(std::string_view text, std::string_view pattern, CompareMode mode);

// Result := text matches pattern; an invalid pattern is reported by the error convention
// (" (Module: StringCompareText)" / " (Module: StringCompareBin)") and gives no match.
bool StringCompareText(Server& s, std::string_view text, std::string_view pattern);
bool StringCompareBin(Server& s, std::string_view text, std::string_view pattern);

}  // namespace kestrova
