// The settings editors: the three tele-operator panes (one design; a table gives what the dial-up, the
// mobile and the pager pane do otherwise), the mail-server pane, the SNMP agent pane and the general
// pane. Each is a field table on the record form (console/shell/record_form.h) and a small class for
// what the table cannot say.
#pragma once

#include <span>
#include <string_view>

#include "console/core/field_table.h"
#include "console/shell/record_form_pane.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kestrova {

// ---- The tele operators ----

// What one operator pane edits: its table and fields (the rows of the table of differences; a logon
// with "Hide Password" where the fields have one).
struct OperatorPaneDef {
  RecordPaneDef record;
};

// The dial-up, mobile and pager operators; each pane's descriptor names its own.
extern const OperatorPaneDef kDialOperator, kMobileOperator, kPagerOperator;

// The key rule of the mobile pane's service-centre box: FilterNumericKey and "+".
int FilterMobileNumberKey(int keyAscii);

class OperatorPane final : public RecordFormPane {
 public:
  OperatorPane(Console& c, const PaneDef& pane, const OperatorPaneDef& oper, QWidget* parent = nullptr);

  QCheckBox* chkHidePassword{};  // nullptr on the mobile pane

 protected:
  // Hide Password ticked again, then the snapshot.
  void showRow() override;
  // Hide Password and the information stay usable with no operator.
  void setEditing(bool on) override;
  std::vector<BoundField*> snapshotFields() const override;

 private:
  void layOutPane();
  const OperatorPaneDef& oper_;
};

// ---- The mail servers ----

extern const RecordPaneDef kMailServerRecord;
// Remove's refusal of the last server.
inline constexpr const char* kLastMailServerText =
    "The Mail Server could not be removed.\n\nMinimum one Mail Server must be\nconfigured in the system.";

class MailServerPane final : public RecordFormPane {
 public:
  MailServerPane(Console& c, const PaneDef& pane, QWidget* parent = nullptr);
  // The last server stays: the refusal comes before the question.
  void cmdRemove_Click() override;

 protected:
  std::vector<BoundField*> snapshotFields() const override;
};

// ---- The SNMP agent ----

extern const RecordPaneDef kSnmpAgentRecord;

class SnmpAgentPane final : public RecordFormPane {
 public:
  SnmpAgentPane(Console& c, const PaneDef& pane, QWidget* parent = nullptr);

  QCheckBox* chkHidePasswords{};

 protected:
  // The snapshot, then both communities masked again.
  void showRow() override;
  std::vector<BoundField*> snapshotFields() const override;
};

// ---- The general settings ----

extern const RecordPaneDef kGeneralRecord;
inline constexpr const char* kToolTipBoxTip = "Enables this Tool Tip Text";

class GeneralPane final : public RecordFormPane {
 public:
  GeneralPane(Console& c, const PaneDef& pane, QWidget* parent = nullptr);

 private:
  // A picked (or restored) format is the console's at once; another format than the snapshot's makes
  // every log view read its table again at its next showing.
  void dateFormatChanged();
  void layOutPane();
};

// The settings panes (the modem's has a folder of its own, console/modem/).
extern const PaneDef frmSettingsPhoneDA, frmSettingsPhoneMO, frmSettingsPagerAlfa, frmSettingsMailSMTP,
    frmSettingsSnmpAgent, frmSettingsGeneral;
PaneList settingsPanes();

}  // namespace kestrova
