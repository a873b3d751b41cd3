#include "console/core/tooltips.h"

#include <algorithm>

#include "console/core/dialog_forms.h"
#include "console/core/panes.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

QString example(std::string_view value) { return QStringLiteral("ex. ") + toQString(value); }

void addTips(std::vector<ToolTipRow>& out, std::string_view form, std::span<const FieldTip> tips) {
  for (const FieldTip& tip : tips)
    out.push_back({form, tip.field, tip.example.empty() ? toQString(tip.text) : example(tip.example)});
}

// The panes' tips from their descriptors, then the Add dialogs' from theirs.
const std::vector<ToolTipRow>& rows() {
  static const std::vector<ToolTipRow> kRows = [] {
    std::vector<ToolTipRow> out;
    for (const PaneDef& def : paneForms()) addTips(out, def.name, def.tips);
    for (const DialogFormDef* def : kDialogForms) addTips(out, def->name, def->tips);
    return out;
  }();
  return kRows;
}

}  // namespace

std::span<const ToolTipRow> toolTipRows() { return rows(); }

bool ToolTips::bindField(QStringView form, QStringView field, QObject* owner, Setter set) {
  const auto& table = rows();
  const auto row = std::find_if(table.begin(), table.end(), [&](const ToolTipRow& r) {
    return form == toQString(r.form) && field == toQString(r.field);
  });
  if (row == table.end() || owner == nullptr || !set) return false;
  set(on_ ? row->text : QString());
  bindings_.push_back(Binding{&*row, owner, std::move(set)});
  connect(owner, &QObject::destroyed, this, [this, owner] {
    std::erase_if(bindings_, [owner](const Binding& b) { return b.owner == owner; });
  });
  return true;
}

void ToolTips::SetToolTipTexts(bool on) {
  on_ = on;
  for (const Binding& b : bindings_) b.set(on ? b.row->text : QString());
}

}  // namespace kestrova
