// The receiver pane: one pane design that builds each of the six receiver panes from its descriptor
// (receiver_panes.h). A sorted list of the receivers' names; the selected receiver's row bound to check
// boxes, text boxes, list-only combo boxes and the duty-hour grid; its Undo snapshot taken at each
// selection; the key rule, select-all-on-focus and leave checks of its text boxes.
#pragma once

#include <QListWidget>
#include <memory>
#include <vector>

#include "console/core/binding.h"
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
  const Bound* boundOf(const QObject* widget) const;

  const ReceiverPaneDef& receiver_;
  std::vector<Bound> bound_;
};

// The six panes take the place of their stubs.
void registerReceiverPanes(PaneRegistry& registry);

}  // namespace kestrova
