#include "server/runtime/wildcard.h"

#include "server/runtime/errors.h"

namespace kestrova {
namespace {

bool compareOrReport(Server& s, std::string_view text, std::string_view pattern, CompareMode mode,
                     std::string_view procedure) {
  auto r = wildcardMatch(text, pattern, mode);
  if (!r.ok()) {
    LogProcError(s, r.error(), procedure);
    return false;
  }
  return *r;
}

}  // namespace

void reportInvalidPattern(Server& s, CompareMode mode) {
  LogProcError(s, invalidPatternError(), mode == CompareMode::Text ? "StringCompareText" : "StringCompareBin");
}

bool StringCompareText(Server& s, std::string_view text, std::string_view pattern) {
  return compareOrReport(s, text, pattern, CompareMode::Text, "StringCompareText");
}

bool StringCompareBin(Server& s, std::string_view text, std::string_view pattern) {
  return compareOrReport(s, text, pattern, CompareMode::Binary, "StringCompareBin");
}

}  // namespace kestrova
