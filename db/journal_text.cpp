#include "db/journal_text.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/text.h"

namespace kestrova {
namespace {

// A run of 1 to `maxDigits` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view t, std::size_t& pos, std::size_t maxDigits) {
  int value = 0;
  std::size_t n = 0;
  while (pos < t.size() && n < maxDigits && t[pos] >= '0' && t[pos] <= '9') {
    value = value * 10 + (t[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return value;
}

bool take(std::string_view t, std::size_t& pos, char c) {
  if (pos >= t.size() || t[pos] != c) return false;
  ++pos;
  return true;
}

// Three numbers separated by `sep` and nothing after them: widths 4, 2, 2 or 2, 2, 4.
std::optional<std::chrono::year_month_day> threeParts(std::string_view t, char sep, bool yearFirst, bool dayFirst) {
  std::size_t pos = 0;
  const auto a = digits(t, pos, yearFirst ? 4 : 2);
  if (!a || !take(t, pos, sep)) return std::nullopt;
  const auto b = digits(t, pos, 2);
  if (!b || !take(t, pos, sep)) return std::nullopt;
  const auto c = digits(t, pos, yearFirst ? 2 : 4);
  if (!c || pos != t.size()) return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (yearFirst) {
    y = *a, m = *b, d = *c;
  } else {
    y = *c;
    m = dayFirst ? *b : *a;
    d = dayFirst ? *a : *b;
  }
  if (y < 1000) return std::nullopt;  // a four-digit year only
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<std::chrono::year_month_day> journalDate(std::string_view text, std::string_view dateFormat) {
  const std::string t = trim(text);
  if (auto iso = threeParts(t, '-', true, false)) return iso;
  if (dateFormat == "DD/MM/YYYY") return threeParts(t, '/', false, true);
  if (dateFormat == "MM/DD/YYYY") return threeParts(t, '/', false, false);
  return std::nullopt;
}

std::string journalDateText(std::chrono::year_month_day day, std::string_view dateFormat) {
  LocalTime t;
  t.year = static_cast<int>(day.year());
  t.month = static_cast<int>(static_cast<unsigned>(day.month()));
  t.day = static_cast<int>(static_cast<unsigned>(day.day()));
  return formatDateAs(t, dateFormat);
}

std::optional<JournalTime> journalTime(std::string_view text) {
  const std::string t = trim(text);
  std::size_t pos = 0;
  const auto h = digits(t, pos, 2);
  if (!h || !take(t, pos, ':')) return std::nullopt;
  const std::size_t minuteStart = pos;
  const auto m = digits(t, pos, 2);
  if (!m || pos - minuteStart != 2) return std::nullopt;
  if (pos != t.size()) {
    if (!take(t, pos, ':')) return std::nullopt;
    const std::size_t secondStart = pos;
    const auto sec = digits(t, pos, 2);
    if (!sec || pos - secondStart != 2 || pos != t.size() || *sec > 59) return std::nullopt;
  }
  if (*h > 23 || *m > 59) return std::nullopt;
  return JournalTime{*h, *m};
}

std::optional<int> journalHour(std::string_view text) {
  const auto t = journalTime(text);
  if (!t) return std::nullopt;
  return t->hour;
}

std::string journalTimeText(int hour, int minute) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

}  // namespace kestrova
