// The receiver pane: one pane design that builds each of the six receiver panes from its descriptor
// (receiver_fields.h) on the record form: a sorted list of the receivers' names; the selected
// receiver's row bound to the descriptor's fields and the duty-hour grid; its Undo snapshot taken at
// each selection; Add, Remove and Send Test Message.
#pragma once

#include "console/receivers/receiver_edit.h"
#include "console/receivers/receiver_fields.h"
#include "console/shell/record_form_pane.h"

class QPushButton;

namespace kestrova {

class DutyHourGrid;

class ReceiverPane final : public RecordFormPane {
 public:
  ReceiverPane(Console& c, const PaneDef& pane, const ReceiverFieldsDef& receiver, QWidget* parent = nullptr);

  // FormStartUp_<form> (the record form's): reads the list source and the receiver table again; an
  // empty table disables the editing controls, else the list is refilled and its first name selected.
  // Undo writes the snapshot back and selects the shown receiver again, which stores the restored
  // values; the commit stores the pending edit of the receiver shown (nothing while the list is empty).

  // The selection (lbxReceiver Click), through the list editor: the pending values go to the row left
  // (when they cannot be stored, the receiver shown stays shown and selected); the row named by the
  // selected list entry is shown with its duty hours, the editing controls are enabled, the snapshot is
  // taken, EditFormName names this pane and Undo and Update are disabled.
  void lbxReceiver_Click() { listClick(); }
  // The receiver whose row the pane shows and every action works on; empty when none.
  const QString& shownReceiver() const { return shownName(); }
  // Enables or disables the editing controls together (the grid, cmdRemove and cmdSendTestMessage
  // included); a box that follows a check box is enabled only while it is checked.
  void setEditing(bool on) override;

  // Add (the record form's, up to 100 receivers of the type) writes the new row of the type and puts
  // the focus in the address box. Remove empties the shown receiver's support-group slots and deletes
  // its row in one transaction.
  // Send Test Message: checks the type's required boxes, replaces the shown receiver's Receiver_Test
  // row by one built from what the pane shows, commits the pane, tells the server and says when it goes.
  void cmdSendTestMessage_Click();

  const ReceiverFieldsDef& receiver() const { return receiver_; }

  QLabel* lblReceiver{};
  QListWidget* lbxReceiver{};
  QPushButton* cmdSendTestMessage{};
  DutyHourGrid* grid{};
  BoundTable& adcReceiver;

 protected:
  // The receiver the list editor moved to: its duty hours, the editing controls, the snapshot.
  void showRow() override;
  // The empty pane: nothing to edit, every hour cell shown off.
  void showEmpty() override;
  std::vector<BoundField*> snapshotFields() const override;
  Result<void> writeNewRow(const QString& name) override;
  QWidget* focusAfterAdd() const override;
  bool removeRows(const QString& name) override;

 private:
  void layOut();
  ShownControls shownControls() const;

  const ReceiverFieldsDef& receiver_;
};

// The six receiver panes.
extern const PaneDef frmRecvPhoneDA, frmRecvPhoneMO, frmRecvPagerAlfa, frmRecvPagerNum, frmRecvMailSMTP,
    frmRecvPopupNetSend;
PaneList receiverPanes();

}  // namespace kestrova
