/*
 * Cuts a combined filter into ten fixed slots and tests an hour bitmask against the server's
 * clock; SplitUp needs the server only to report an empty separator.
 */
#include "server/runtime/group_match.h"

#include <algorithm>
#include <optional>

#include "db/vocabulary.h"
#include "db/errors.h"
#include "platform/text.h"
#include "server/runtime/errors.h"

namespace kestrova {

SplitParts SplitUp(Server& s, std::string_view text, std::string_view separator) {
  SplitParts parts;
  if (separator.empty()) {
    LogProcError(s, invalidCall("empty separator"), "SplitUp");
    return parts;
  }
  std::size_t p = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::optional<TextSpan> d = findNoCase(text, separator, p);
    if (!d) {
      // No separator follows, so the rest fills this slot: "a;b" cut at ";" gives "a", then "b"
      // from p = 2.
      parts[i] = trim(text.substr(std::min(p, text.size())));
      break;
    }
    parts[i] = trim(text.substr(p, d->pos - p));
    p = d->pos + d->len;  // the separator as it is written in the text
  }
  return parts;
}

bool DutyTimeCheck(Server& s, std::int32_t dutyHours) { return dutyHourOn(dutyHours, localNow(s.clock).hour); }

}  // namespace kestrova
