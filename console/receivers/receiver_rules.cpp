#include "console/receivers/receiver_rules.h"

namespace kestrova {
namespace {

constexpr int kMinDelaySeconds = 5;
constexpr int kMaxDelaySeconds = 60;
constexpr int kDefaultDelaySeconds = 20;  // kDefaultDelayTime

}  // namespace

std::optional<QString> checkedDelayTime(const QString& text) {
  return numberInRange<kMinDelaySeconds, kMaxDelaySeconds, "20">(text);  // kDefaultDelayTime
}

int delayTimeSeconds(const QString& text) {
  const double v = leadingNumber(text);
  if (v < kMinDelaySeconds || v > kMaxDelaySeconds) return kDefaultDelaySeconds;
  return static_cast<int>(v);
}

std::optional<QString> checkedWinAddress(const QString& text) {
  if (text.isEmpty()) return QString::fromLatin1(DefaultWinAddress);
  return std::nullopt;
}

}  // namespace kestrova
