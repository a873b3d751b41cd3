#include "console/settings/settings_panes.h"

#include "console/core/qtext.h"
#include "console/settings/settings_rows.h"

namespace kestrova {

std::vector<BoundField*> editedFields(const RecordForm& form) {
  std::vector<BoundField*> out;
  for (const FieldDef& def : form.defs())
    if (def.kind != FieldKind::Notes)
      if (BoundField* f = form.field(def.control)) out.push_back(f);
  return out;
}

void registerSettingsPanes(PaneRegistry& registry) {
  for (const OperatorPaneDef& oper : operatorPanes())
    registry.add(toQString(oper.form), [&oper](Console& c, const PaneDef& def, QWidget* parent) -> PaneForm* {
      return new OperatorPane(c, def, oper, parent);
    });
  registry.add(QStringLiteral("frmSettingsMailSMTP"), [](Console& c, const PaneDef& def, QWidget* parent) -> PaneForm* {
    return new MailServerPane(c, def, parent);
  });
  registry.add(QStringLiteral("frmSettingsSnmpAgent"), [](Console& c, const PaneDef& def, QWidget* parent) -> PaneForm* {
    return new SnmpAgentPane(c, def, parent);
  });
  registry.add(QStringLiteral("frmSettingsGeneral"), [](Console& c, const PaneDef& def, QWidget* parent) -> PaneForm* {
    return new GeneralPane(c, def, parent);
  });
}

}  // namespace kestrova
