// The node-status collections frmEventStatusSNMPc: the named rules (at most 10) of Event_Status_SNMPc for
// the status reports on the devices and links of the network manager. Each has four device filters
// (group, name, subnet, icon) with their operators and the value lists of ">>", a filter on the
// manager's seven-step status scale, the hours of each weekday at which the report is due, and the
// severity and source the report enters the event stream under. A list editor with Add and Remove over
// the table; the server reads the rows at each new hour and gets no notice.
#pragma once

#include <array>

#include "console/shell/record_form_pane.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrova {

class DutyHourGrid;

class NodeStatusPane final : public RecordFormPane {
 public:
  NodeStatusPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // The four device filters in their order: the field word, operator list, value box and ">>".
  struct Filter {
    QString word;  // "Group", "Label", "Subnet", "Icon"
    QComboBox* op{};
    QLineEdit* box{};
    QPushButton* button{};
  };
  std::array<Filter, 4> filters{};

  // ">>" of a filter: the value-list dialog in the form of its operator.
  void showValues(const Filter& filter);

  // The field word ">>" last named for the value-list dialog.
  QString txtButtonClick;
  DutyHourGrid* grid{};
  QGroupBox* fraSNMPcDevices{};
  QGroupBox* fraSendAs{};
  QPlainTextEdit* txtSendAsMessage{};

 protected:
  void showRow() override;
  void showEmpty() override;
  void setEditing(bool on) override;
  std::vector<BoundField*> snapshotFields() const override;
  QWidget* focusAfterAdd() const override;

 private:
  void layOut();
  // The source and the four filter values.
  std::array<QLineEdit*, 5> textBoxes() const;
  // A text box the operator is not in shows the start of its text: after a row is shown (Undo too) and
  // after a fallback on leaving.
  void showTextStarts();
};

extern const PaneDef frmEventStatusSNMPc;

}  // namespace kestrova
