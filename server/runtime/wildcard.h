// The server's wildcard comparisons: the comparison of platform/wildcard.h with an invalid pattern
// reported by the server's error convention.
#pragma once

#include <string_view>

#include "platform/wildcard.h"
#include "server/runtime/server.h"

namespace kestrova {

// Result := text matches pattern; an invalid pattern is reported by the error convention
// (" (Module: StringCompareText)" / " (Module: StringCompareBin)") and gives no match.
bool StringCompareText(Server& s, std::string_view text, std::string_view pattern);
bool StringCompareBin(Server& s, std::string_view text, std::string_view pattern);

// Reports the error of an invalid pattern as StringCompareText / StringCompareBin do.
void reportInvalidPattern(Server& s, CompareMode mode);

}  // namespace kestrova
