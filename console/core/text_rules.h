// The rules of the editor panes' text boxes, without widgets: the key rule of number and address boxes,
// the leading number a box's text reads as, and the rules run when a box is left (an emptied box takes
// its default, a number outside its range is replaced, an address is checked). A field table names
// them (console/core/field_table.h); the record form runs them.
#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

namespace kestrova {

// A rule run on a box's text when the box is left: the text that replaces it, or a warning to show
// (the text then stays); nothing when the text is fine.
using TextRule = std::optional<QString> (*)(const QString& text);
// The key rule of a box: the character code to type, or 0 to discard the key.
using KeyRule = int (*)(int keyAscii);

// FilterNumericKey: a typed character passes (its code returned) when it is Backspace (8), "#", "$", "."
// or a digit; any other code, control characters included, gives 0, which discards the key.
int FilterNumericKey(int keyAscii);

// The decimal number a text starts with: blanks and a sign before it, digits with at most one decimal
// point; 0 when the text starts with none (the empty text too). "12#" reads 12, "5.5" 5.5, "$5" 0.
double leadingNumber(QStringView text);
// The whole number a number column stores for a text: the leading number without its fraction ("12#"
// 12, "5.5" 5); nothing when the text does not start with a number ("$5", "abc", "").
std::optional<long long> leadingWholeNumber(QStringView text);

// Whether the text shows anything: a character other than blanks (any kind of space), control and
// format characters (a zero-width space shows nothing either). "   " has none, " Mia " has.
bool hasVisibleCharacter(QStringView text);

// The warning of the address boxes when ValidateIpAddress refuses the text.
std::optional<QString> ipAddressWarning(const QString& text);

// Mail address, on leaving its box: the warning to show ("Invalid Mail Address.") when the text has no
// "@" or no "."; nothing when it has both. The text stays as typed either way.
std::optional<QString> mailAddressWarning(const QString& text);
inline constexpr const char* kInvalidMailAddressText = "Invalid Mail Address.";

// ---- Leave rules as data: function templates whose arguments are the rule's values ----

// A text given as a template argument: emptyBecomes<"public">.
template <std::size_t N>
struct FixedText {
  char chars[N]{};
  constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit on purpose
  QString text() const { return QString::fromLatin1(chars, static_cast<qsizetype>(N - 1)); }
};

// An emptied box takes `Default`; any other text stays.
template <FixedText Default>
std::optional<QString> emptyBecomes(const QString& text) {
  if (!text.isEmpty()) return std::nullopt;
  return Default.text();
}

inline constexpr int kNoLimit = std::numeric_limits<int>::max();

// The leading number of the text below `Low` or above `High` makes the text `Otherwise`; a number in
// range leaves the text as typed. numberInRange<1, 32000, "162">: a port.
template <int Low, int High, FixedText Otherwise>
std::optional<QString> numberInRange(const QString& text) {
  const double v = leadingNumber(text);
  if (v < Low || v > High) return Otherwise.text();
  return std::nullopt;
}

// The leading number above `High` makes the text that number; anything else stays (an empty text too).
template <int High>
std::optional<QString> atMost(const QString& text) {
  if (leadingNumber(text) > High) return QString::number(High);
  return std::nullopt;
}

// Two rules one after the other, the second on what the first left: an emptied box takes its default,
// then the number is bounded.
template <TextRule First, TextRule Then>
std::optional<QString> thenRule(const QString& text) {
  const std::optional<QString> first = First(text);
  const std::optional<QString> then = Then(first ? *first : text);
  return then ? then : first;
}

}  // namespace kestrova
