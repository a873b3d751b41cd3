#include "console/core/ip_address.h"

namespace kestrova {
namespace {

// 1-based position of the first "." after position `after` (1-based), or 0 when there is none.
qsizetype dotAfter(QStringView text, qsizetype after) {
  const qsizetype i = text.indexOf(u'.', after);
  return i < 0 ? 0 : i + 1;
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A part of digits as a number is above 255. Leading zeros do not count, so a part of any length works.
bool above255(QStringView part) {
  while (part.size() > 1 && part.front() == u'0') part = part.mid(1);
  if (part.size() > 3) return true;
  int value = 0;
  for (QChar c : part) value = value * 10 + (c.unicode() - u'0');
  return value > 255;
}

bool invalidAddress(QStringView text) {
  if (text.isEmpty()) return true;
  if (text.front().unicode() >= 64) return false;  // a host name: nothing else is tested

  const qsizetype dot1 = dotAfter(text, 0);
  if (dot1 < 2 || dot1 > 4) return true;
  const qsizetype dot2 = dotAfter(text, dot1);
  if (dot2 - dot1 - 1 < 1 || dot2 - dot1 - 1 > 3) return true;
  const qsizetype dot3 = dotAfter(text, dot2);
  if (dot3 - dot2 - 1 < 1 || dot3 - dot2 - 1 > 3) return true;
  if (text.size() <= dot3) return true;
  if (dotAfter(text, dot3) != 0) return true;
  for (QChar c : text)
    if (!isDigit(c) && c != u'.') return true;

  const QStringView parts[] = {text.mid(0, dot1 - 1), text.mid(dot1, dot2 - dot1 - 1), text.mid(dot2, dot3 - dot2 - 1),
                               text.mid(dot3)};
  for (QStringView part : parts)
    if (above255(part)) return true;
  return false;
}

}  // namespace

void ValidateIpAddress(QStringView text, bool& invalid) { invalid = invalidAddress(text); }

}  // namespace kestrova
