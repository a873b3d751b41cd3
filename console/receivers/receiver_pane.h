// The receiver pane: one pane design that builds each of the six receiver panes from its descriptor
// (receiver_panes.h). A sorted list of the receivers' names; the selected receiver's row bound to check
// boxes, text boxes, list-only combo boxes and the duty-hour grid; its Undo snapshot taken at each
// selection; the key rule, select-all-on-focus and leave checks of its text boxes.
#pragma once

#include <QListWidget>
#include <memory>
#include <vector>

#include "console/core/binding.h"
#include "console/receivers/receiver_edit.h"
#include "console/receivers/receiver_panes.h"
#include "console/shell/pane_form.h"

class QPushButton;
class QLabel;

namespace kestrova {

class DutyHourGrid;
class ListEditor;

class ReceiverPane final : public PaneForm {
  Q_OBJECT
 public:
  ReceiverPane(Console& c, const PaneDef& pane, const ReceiverPaneDef& receiver, QWidget* parent = nullptr);

  // FormStartUp_<form>: reads the list source and the receiver table again; an empty table disables the
  // editing controls, else the list is refilled and its first name selected.
  void FormStartUp() override;
  // Writes the snapshot back and selects the shown receiver again, which stores the restored values.
  void Undo() override;
  // Stores the pending edit of the receiver shown (nothing while the list is empty).
  Result<void> commit() override;

  // The selection (lbxReceiver Click), through the list editor: the pending values go to the row left
  // (when they cannot be stored, the receiver shown stays shown and selected); the row named by the
  // selected list entry is shown with its duty hours, the editing controls are enabled, the snapshot is
  // taken, EditFormName names this pane and Undo and Update are disabled.
  void lbxReceiver_Click();
  // The receiver whose row the pane shows and every action works on; empty when none.
  const QString& shownReceiver() const;
  // Enables or disables the editing controls together (the grid, cmdRemove and cmdSendTestMessage
  // included); a box that follows a check box is enabled only while it is checked.
  void setEditing(bool on);

  // Add: refuses the 101st receiver before asking for the name; stores the pending edit; refuses a
  // name listed already in any letter case (then shows the first receiver); writes the new row of the
  // type at once and shows it, the focus in the address box.
  void cmdAdd_Click();
  // Remove, after the question: empties the shown receiver's support-group slots and deletes its row
  // in one transaction, then shows the first receiver left, or the empty pane.
  void cmdRemove_Click();
  // Send Test Message: checks the type's required boxes, replaces the shown receiver's Receiver_Test
  // row by one built from what the pane shows, commits the pane, tells the server and says when it goes.
  void cmdSendTestMessage_Click();

  const ReceiverPaneDef& receiver() const { return receiver_; }
  // An editing control of the descriptor by its name, and its bound field; nullptr when there is none.
  QWidget* control(std::string_view name) const;
  BoundField* field(std::string_view name) const;

  QLabel* lblReceiver{};
  QListWidget* lbxReceiver{};
  QPushButton* cmdAdd{};
  QPushButton* cmdRemove{};
  QPushButton* cmdSendTestMessage{};
  DutyHourGrid* grid{};
  BoundTable adcReceiver;
  std::unique_ptr<BoundTable> adcList;  // adcOperator or adcMailServer; none for the other panes
  UndoSnapshot snapshot;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Bound {
    const ReceiverFieldDef* def;
    QWidget* widget;
    BoundField* field;
    QLabel* label;  // a box's label, or nullptr
    QLabel* unit;   // the label after it, or nullptr
  };
  void build();
  void layOut();
  Result<void> readTables();
  void leaveBox(const Bound& box);
  // The receiver the list editor moved to: its duty hours, the editing controls, the snapshot.
  void showReceiver();
  // The empty pane: nothing to edit, every hour cell shown off, Undo and Update off.
  void showEmpty();
  ShownControls shownControls() const;
  const Bound* boundOf(const QObject* widget) const;

  const ReceiverPaneDef& receiver_;
  std::vector<Bound> bound_;
  ListEditor* editor_{};
};

// The six panes take the place of their stubs.
void registerReceiverPanes(PaneRegistry& registry);

}  // namespace kestrova
