#include "console/settings/settings_panes.h"

#include "console/core/product.h"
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

namespace {

template <const OperatorPaneDef& Operator>
PaneForm* makeOperatorPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new OperatorPane(c, def, Operator, parent);
}

constexpr FieldTip kMailServerTips[] = {{"txtHostAddress", "IPv4 address (a.b.c.d) or Domain Name", ""},
                                        {"txtSenderAddress", "", kExampleMailAddress}};
constexpr FieldTip kSnmpAgentTips[] = {{"txtHostAddress", "IPv4 address (a.b.c.d)", ""},
                                       {"txtListeningPort", "Normally 161, but default here is 1616", ""},
                                       {"chkEnable", "Requires a restart of the Service", ""}};

}  // namespace

constexpr PaneDef frmSettingsPhoneDA{.name = "frmSettingsPhoneDA", .title = "  Tele Operator - Phone (Dialup Access)",
                                     .make = makeOperatorPane<kDialOperator>, .folder = &Settings_Tele_Operator,
                                     .tab = "Phone - Dialup Access", .helpId = 4100, .traits = Undoable,
                                     .addWindow = "Add Operator", .addFrame = "Operator"};
constexpr PaneDef frmSettingsPhoneMO{.name = "frmSettingsPhoneMO",
                                     .title = "  Tele Operator - Phone (Mobile Originated)",
                                     .make = makeOperatorPane<kMobileOperator>, .folder = &Settings_Tele_Operator,
                                     .tab = "Phone - Mobile Originated", .helpId = 4120, .traits = Undoable,
                                     .addWindow = "Add Operator", .addFrame = "Operator"};
constexpr PaneDef frmSettingsPagerAlfa{.name = "frmSettingsPagerAlfa", .title = "  Tele Operator - Pager (Alfa Numeric)",
                                       .make = makeOperatorPane<kPagerOperator>, .folder = &Settings_Tele_Operator,
                                       .tab = "Pager - Alfa Numeric", .helpId = 4140, .traits = Undoable,
                                       .addWindow = "Add Operator", .addFrame = "Operator"};
constexpr PaneDef frmSettingsMailSMTP{.name = "frmSettingsMailSMTP", .title = "  Mail Server - SMTP",
                                      .make = makePane<MailServerPane>, .folder = &Settings_Mail_Server, .tab = "SMTP",
                                      .helpId = 4200, .traits = Undoable, .tips = kMailServerTips,
                                      .addWindow = "Add Mail Server", .addFrame = "Mail Server"};
constexpr PaneDef frmSettingsSnmpAgent{.name = "frmSettingsSnmpAgent", .title = "  SNMP Agent - Settings",
                                       .make = makePane<SnmpAgentPane>, .folder = &Settings_SNMP_Agent,
                                       .tab = "Settings", .picture = 2, .helpId = 4400, .traits = Undoable,
                                       .tips = kSnmpAgentTips};
constexpr PaneDef frmSettingsGeneral{.name = "frmSettingsGeneral", .title = "  General - Settings",
                                     .make = makePane<GeneralPane>, .folder = &Settings_General, .tab = "Settings",
                                     .helpId = 4500, .traits = Undoable | ReloadNotice};

PaneList settingsPanes() {
  static constexpr const PaneDef* kPanes[] = {&frmSettingsPhoneDA,  &frmSettingsPhoneMO,   &frmSettingsPagerAlfa,
                                              &frmSettingsMailSMTP, &frmSettingsSnmpAgent, &frmSettingsGeneral};
  return kPanes;
}

}  // namespace kestrova
