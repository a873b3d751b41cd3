#include "console/core/tooltips.h"

#include <algorithm>

#include "console/core/panes.h"
#include "console/core/qtext.h"

namespace kestrova {
QString toolTipText(const FieldTip& tip) {
  return tip.example.empty() ? toQString(tip.text) : QStringLiteral("ex. ") + toQString(tip.example);
}

bool ToolTips::bindField(std::span<const FieldTip> tips, QStringView field, QObject* owner, Setter set) {
  const auto tip = std::find_if(tips.begin(), tips.end(), [&](const FieldTip& t) { return field == toQString(t.field); });
  if (tip == tips.end() || owner == nullptr || !set) return false;
  set(on_ ? toolTipText(*tip) : QString());
  bindings_.push_back(Binding{&*tip, owner, std::move(set)});
  connect(owner, &QObject::destroyed, this, [this, owner] {
    std::erase_if(bindings_, [owner](const Binding& b) { return b.owner == owner; });
  });
  return true;
}

void ToolTips::SetToolTipTexts(bool on) {
  on_ = on;
  for (const Binding& b : bindings_) b.set(on ? toolTipText(*b.tip) : QString());
}

}  // namespace kestrova
