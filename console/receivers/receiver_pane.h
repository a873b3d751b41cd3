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

class ReceiverPane final : public PaneForm {
  Q_OBJECT
 public:
  ReceiverPane(Console& c, const PaneDef& pane, const ReceiverPaneDef& receiver, QWidget* parent = nullptr);

  // FormStartUp_<form>: reads the list source and the receiver table again; an empty table disables the
  // editing controls, else the list is refilled and its first name selected.
  void FormStartUp() override;
  // Writes the snapshot back and selects the shown receiver again, which stores the restored values.
  void Undo() override;
  BoundTable* dataControl(QStringView name) override;
  int listCount(QStringView name) const override;

  // The selection (lbxReceiver Click): the pending values go to the row left, the row named by the
  // selected list entry is shown with its duty hours, the editing controls are enabled, the snapshot is
  // taken, EditFormName names this pane and Undo and Update are disabled.
  void lbxReceiver_Click();
  // Enables or disables the editing controls together (the grid, cmdRemove and cmdSendTestMessage
  // included); a box that follows a check box is enabled only while it is checked.
  void setEditing(bool on);

  // Add: refuses the 101st receiver before asking for the name; stores the pending edit; refuses a
  // name listed already in any letter case (then shows the first receiver); writes the new row of the
  // type at once and shows it, the focus in the address box.
  void cmdAdd_Click();
  // Remove, after the question: empties the receiver's support-group slots and deletes its row in one
  // transaction, then shows the first receiver left, or the empty pane.
  void cmdRemove_Click();
  // Send Test Message: checks the type's required boxes, replaces the receiver's Receiver_Test row by
  // one built from what the pane shows, commits the pane, tells the server and says when it goes.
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
  };
  void build();
  Result<void> readTables();
  void leaveBox(const Bound& box);
  // Runs the selection for the entry, also when it is selected already.
  void selectEntry(QListWidgetItem* item);
  // Fills the list with the names of the receiver table; false (the error box shown) when they
  // cannot be read.
  bool fillList(const QString& procedure);
  // The empty pane: nothing to edit, every hour cell shown off, Undo and Update off.
  void showEmpty();
  ShownControls shownControls() const;
  const Bound* boundOf(const QObject* widget) const;

  const ReceiverPaneDef& receiver_;
  std::vector<Bound> bound_;
};

// The six panes take the place of their stubs.
void registerReceiverPanes(PaneRegistry& registry);

}  // namespace kestrova
