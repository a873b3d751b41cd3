// The support-group pane frmSuppGrpPerm: the sorted list of the groups; the shown group's row of
// SuppGrp_Perm bound to its event filter (severity, source and message with their operators, case
// sensitivity, correlation), its five receiver pickers, "Request Ack" and the duty-hour grid; the
// hidden row buffer that the pickers, operator lists and dialogs read and write; the Undo snapshot
// taken at each showing; and the ">>" buttons of the two filters, which open the value-list dialog.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <array>
#include <functional>

#include "console/core/binding.h"
#include "console/groups/receiver_picks.h"
#include "console/shell/record_form_pane.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

class DutyHourGrid;
class ReceiverPicker;

inline constexpr int kGroupSlots = 5;

class GroupPane final : public RecordFormPane {
 public:
  GroupPane(Console& c, const PaneDef& pane, QWidget* parent = nullptr);

  // FormStartUp_frmSuppGrpPerm (the record form's, after the picker lists and the pickers are rebuilt):
  // reads SuppGrp_Perm again, refills the list and shows its first group; an empty table leaves the
  // editing controls disabled. Undo writes the snapshot back and shows the group again, which stores
  // the restored values (what the dialogs changed is not part of it); the commit stores the pending
  // edit of the group shown (nothing while the list is empty).

  // lbxSuppGrp Click, through the list editor: the pending values go to the row left (when they cannot
  // be stored, the group shown stays shown and selected); the row named by the selected entry is shown
  // with its duty hours, slots and operators; the snapshot is taken; EditFormName names this pane and
  // Undo and Update are disabled.
  void lbxSuppGrp_Click() { listClick(); }
  // The group whose row the pane shows and every action works on; empty when none.
  const QString& shownGroup() const { return shownName(); }
  // The ">>" of the source and the message filter: the field word into txtButtonClick, then the
  // value-list dialog whose joiner the filter's operator takes, shown modal.
  void cmdNodeName_Click();
  void cmdMessage_Click();
  // Add (the record form's): within the limit of 255, a name from the prompt that no listed group has
  // in any letter case and that holds no control character becomes a new group with every default,
  // shown, the focus on the first receiver picker. Remove, after the question: the pending edit is
  // stored, the group's row and duty-list rows deleted together, its lines dropped from both queue
  // files, and the first group shown (or the empty pane).
  // The correlation and request-acknowledge dialogs for the shown group, modal.
  void cmdCorrelation_Click();
  void cmdReqAck_Click();
  // Enables or disables the editing controls together; the correlation and request-acknowledge
  // buttons are enabled only while their check box is on.
  void setEditing(bool on) override;


  // ---- Visible controls ----
  QLabel* lblSuppGrp{};
  QListWidget* lbxSuppGrp{};
  QCheckBox* chkEnable{};
  QGroupBox* fraEventFilter{};
  QComboBox* cboPrioritySearch{};
  QComboBox* cboPriority{};
  QComboBox* cboNodeNameSearch{};
  QLineEdit* txtNodeName{};
  QPushButton* cmdNodeName{};
  QComboBox* cboMessageSearch{};
  QLineEdit* txtMessage{};
  QPushButton* cmdMessage{};
  QCheckBox* chkCaseSensitive{};
  QCheckBox* chkCorrelation{};
  QPushButton* cmdCorrelation{};
  QGroupBox* fraReceiver{};
  std::array<ReceiverPicker*, kGroupSlots> cboRecvNo{};  // slots 1 to 5
  QCheckBox* chkReqAck{};
  QPushButton* cmdReqAck{};
  DutyHourGrid* grid{};

  // ---- The hidden row buffer (texts as stored; the hidden check boxes hold 1 and 0) ----
  HiddenField* txtPriority{};
  HiddenField* txtPrioritySearch{};
  HiddenField* txtNodeNameSearch{};
  HiddenField* txtMessageSearch{};
  std::array<HiddenField*, kGroupSlots> txtRecvName{};
  std::array<HiddenField*, kGroupSlots> txtRecvType{};
  // The correlation dialog's.
  HiddenField* txtHoldTimer{};
  HiddenField* txtPriorityUp{};
  HiddenField* txtPrioritySearchUp{};
  HiddenField* txtMessageUp{};
  HiddenField* txtRemindTimer{};
  HiddenField* txtCriteriaDupEvent{};
  QCheckBox* chkSendMessFirstDown{};
  QCheckBox* chkRemindOnce{};
  QCheckBox* chkSendMessWhenUp{};
  QCheckBox* chkSendMessWhenExp{};
  QCheckBox* chkSendUpNotInQueue{};
  QCheckBox* chkSkipDupEvent{};
  QCheckBox* chkEscalateWhenExp{};
  // The escalation dialog's.
  HiddenField* txtNewPriority{};
  HiddenField* txtNewNodeName{};
  HiddenField* txtNewMessage{};
  // The request-acknowledge dialog's.
  HiddenField* txtReqAckWait{};
  HiddenField* txtReqAckMaxRem{};
  HiddenField* txtReqAckRunProg{};
  QCheckBox* chkReqAckNoAck{};
  // The field word of the filter whose ">>" was pressed: "Source" or "Message".
  QString txtButtonClick;
  // What the five pickers offer, read again at each start-up.
  RecvPickList RecvPicks;

  BoundTable& adcSuppGrpPerm;

 protected:
  Result<void> readTables() override;
  // The group the list editor moved to: duty hours, slots, operators, the snapshot.
  void showRow() override;
  void showEmpty() override;
  std::vector<BoundField*> snapshotFields() const override;
  std::optional<QString> refuseName(const QString& name) const override;
  QWidget* focusAfterAdd() const override;
  bool beforeRemove() override;
  bool removeRows(const QString& name) override;
  void afterRemoved(const QString& name) override;

 private:
  void takeControls();
  void buildEventFilter();
  void buildReceivers();
  void layOut();
  void showSlots();
  void showOperators();
  void cboOperator_Click(QComboBox* box, HiddenField* field, QLineEdit* filter);
  void cboRecvNo_Select(int slot, int position);
  void openValueList(const char* fieldWord, const QComboBox* op);
};

extern const PaneDef frmSuppGrpPerm;
// The panes of the support groups: this one and the duty list (journal_pane.h).
PaneList groupPanes();

}  // namespace kestrova
