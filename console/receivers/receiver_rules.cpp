#include "console/receivers/receiver_rules.h"

namespace kestrova {
namespace {

constexpr int kBackspace = 8;
constexpr int kMinDelaySeconds = 5;
constexpr int kMaxDelaySeconds = 60;
constexpr int kDefaultDelaySeconds = 20;  // kDefaultDelayTime

// The decimal number a text starts with (blanks and a sign before it allowed, a fraction after it);
// 0 when it starts with none.
double leadingNumber(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  const qsizetype start = i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  if (i < text.size() && text[i] == u'.') {
    ++i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  }
  bool ok = false;
  const double v = text.mid(start, i - start).toDouble(&ok);
  return ok ? v : 0.0;
}

}  // namespace

int FilterNumericKey(int keyAscii) {
  const bool digit = keyAscii >= '0' && keyAscii <= '9';
  if (digit || keyAscii == kBackspace || keyAscii == '#' || keyAscii == '$' || keyAscii == '.') return keyAscii;
  return 0;
}

std::optional<QString> checkedDelayTime(const QString& text) {
  const double v = leadingNumber(text);
  if (v < kMinDelaySeconds || v > kMaxDelaySeconds) return QString::fromLatin1(kDefaultDelayTime);
  return std::nullopt;
}

int delayTimeSeconds(const QString& text) {
  const double v = leadingNumber(text);
  if (v < kMinDelaySeconds || v > kMaxDelaySeconds) return kDefaultDelaySeconds;
  return static_cast<int>(v);
}

std::optional<QString> mailAddressWarning(const QString& text) {
  if (!text.contains(u'@') || !text.contains(u'.')) return QString::fromLatin1(kInvalidMailAddressText);
  return std::nullopt;
}

std::optional<QString> checkedWinAddress(const QString& text) {
  if (text.isEmpty()) return QString::fromLatin1(DefaultWinAddress);
  return std::nullopt;
}

}  // namespace kestrova
