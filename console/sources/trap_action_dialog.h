// The trap action dialog frmEventSnmpTrapActionInfo ("Trap Information"): one trap definition of
// Event_SNMP_MibTrap, found by its TrapOid, with its identity on "General" and its action on "Action":
// the variable grid with the placeholders $1..$20, "Log Trap Event As" with severity, source and
// message. OK stores the changed columns of the row, Cancel nothing. A name of the grid opens the
// variable's description block from variables.txt in the viewer frmVarDescription.
#pragma once

#include <QDialog>

#include "console/core/binding.h"
#include "console/core/console.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace kestrova {

class VarDescriptionDialog final : public QDialog {
 public:
  VarDescriptionDialog(const QString& text, QWidget* parent = nullptr);
  QPlainTextEdit* txtVarDescription{};
};

class TrapActionDialog final : public QDialog {
 public:
  TrapActionDialog(Console& c, const QString& trapOid, QWidget* parent = nullptr);

  // Form_Activate at opening: the row of the trap loaded and the grid filled; false when no row has it.
  bool loadRow();
  // A press in the variable grid (row and column of the grid's data, the button pressed).
  void grdVarList_MouseDown(int row, int column, Qt::MouseButton button);
  void cmdOK_Click();
  bool rowFound() const { return found_; }

  QTabWidget* tabs{};
  QLineEdit* txtEnterpriseName{};
  QLineEdit* txtEnterpriseOid{};
  QCheckBox* chkShowEnterpriseOid{};
  QLineEdit* txtTrapName{};
  QLineEdit* txtTrapOid{};
  QCheckBox* chkShowTrapOid{};
  QLineEdit* txtTrapNumber{};
  QPlainTextEdit* txtTrapDescription{};
  QTableWidget* grdVarList{};
  QCheckBox* chkLogEvent{};
  QGroupBox* fraLogEventAs{};
  QComboBox* cboPriority{};
  QLineEdit* txtNodeName{};
  QLineEdit* txtMessage{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};
  QString txtVarDescr;  // the text for the description viewer

  BoundTable adcTrap{QStringLiteral("adcTrap"), "Event_SNMP_MibTrap"};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void InitVarGrid();
  void FillVarGrid();
  void greyActionFields();
  // The page after (1) or before (-1) the one shown, round from the last to the first.
  void turnPage(int step);

  Console& c_;
  QString trapOid_;
  bool found_{};
};

}  // namespace kestrova
