#include "server/runtime/group_match.h"

#include <vector>

#include "server/runtime/errors.h"
#include "server/runtime/wildcard.h"

namespace kestrova {
namespace {

std::string trimSpaces(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

// Position of the first occurrence of sep (as folded code points) in text at or after from, ignoring
// case; npos when there is none.
std::size_t findNoCase(std::string_view text, const std::vector<char32_t>& sep, std::size_t from) {
  for (std::size_t start = from; start < text.size(); start += decodeUtf8At(text, start).len) {
    std::size_t pos = start;
    std::size_t k = 0;
    for (; k < sep.size() && pos < text.size(); ++k) {
      const DecodedChar c = decodeUtf8At(text, pos);
      if (foldCase(c.cp) != sep[k]) break;
      pos += c.len;
    }
    if (k == sep.size()) return start;
  }
  return std::string_view::npos;
}

}  // namespace

SplitParts SplitUp(Server& s, std::string_view text, std::string_view separator) {
  SplitParts parts;
  if (separator.empty()) {
    LogProcError(s, 5, "Invalid procedure call or argument: empty separator", "SplitUp");
    return parts;
  }
  std::vector<char32_t> sep;
  for (std::size_t i = 0; i < separator.size();) {
    const DecodedChar c = decodeUtf8At(separator, i);
    sep.push_back(foldCase(c.cp));
    i += c.len;
  }
  std::size_t p = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t d = findNoCase(text, sep, p);
    if (d == std::string_view::npos) {
      parts[i] = trimSpaces(text.substr(std::min(p, text.size())));
      break;
    }
    parts[i] = trimSpaces(text.substr(p, d - p));
    // Skip the separator as it is written in the text (its bytes may differ in length when folded).
    std::size_t end = d;
    for (std::size_t k = 0; k < sep.size(); ++k) end += decodeUtf8At(text, end).len;
    p = end;
  }
  return parts;
}

bool DutyTimeCheck(Server& s, std::int32_t dutyHours) {
  bool onDuty = false;
  const int h = localNow(s.clock).hour;
  std::int64_t r = dutyHours;
  for (int i = 23; i >= 0; --i) {
    const std::int64_t bit = std::int64_t{1} << i;
    if (bit <= r) {
      if (i == h) onDuty = true;
      r -= bit;
    }
  }
  return onDuty;
}

}  // namespace kestrova
