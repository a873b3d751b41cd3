#include "console/core/text_rules.h"

#include <cmath>

#include "console/core/ip_address.h"

namespace kestrova {
namespace {

constexpr int kBackspace = 8;

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The leading number of a text as written: blanks, a sign, digits with at most one decimal point.
std::optional<double> leadingNumberOf(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  const qsizetype start = i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i < text.size() && text[i] == u'.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  bool ok = false;
  const double v = text.mid(start, i - start).toDouble(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

int FilterNumericKey(int keyAscii) {
  const bool digit = keyAscii >= '0' && keyAscii <= '9';
  if (digit || keyAscii == kBackspace || keyAscii == '#' || keyAscii == '$' || keyAscii == '.') return keyAscii;
  return 0;
}

double leadingNumber(QStringView text) { return leadingNumberOf(text).value_or(0.0); }

std::optional<long long> leadingWholeNumber(QStringView text) {
  const std::optional<double> v = leadingNumberOf(text);
  if (!v) return std::nullopt;
  constexpr double kLimit = 9.0e18;  // far beyond every number column; the column's own range check refuses it
  return static_cast<long long>(std::clamp(std::trunc(*v), -kLimit, kLimit));
}

bool hasVisibleCharacter(QStringView text) {
  for (const char32_t code : text.toUcs4()) {
    switch (QChar::category(code)) {
      case QChar::Separator_Space:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
      case QChar::Other_Control:
      case QChar::Other_Format:
      case QChar::Other_Surrogate:  // half of a pair on its own
        continue;
      default:
        return true;
    }
  }
  return false;
}

std::optional<QString> ipAddressWarning(const QString& text) {
  bool invalid = false;
  ValidateIpAddress(text, invalid);
  if (!invalid) return std::nullopt;
  return QString::fromLatin1(kInvalidIpAddressText);
}

std::optional<QString> mailAddressWarning(const QString& text) {
  if (!text.contains(u'@') || !text.contains(u'.')) return QString::fromLatin1(kInvalidMailAddressText);
  return std::nullopt;
}

}  // namespace kestrova
