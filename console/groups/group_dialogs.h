// The support-group pane's dialogs for the shown group: correlation (frmSuppGrpCorr) with the group's
// lines of the hold queue, escalation (frmSuppGrpCorrNew) and request acknowledge (frmSuppGrpReqAck)
// with the group's alarms waiting in ReqAck.log. They copy their values from the pane's hidden row
// buffer when they open and back on OK; the correlation and request-acknowledge OK then commit the row.
// Clear Queue and Clear Alarms remove the group's lines from the server's file at once.
#pragma once

#include <QDialog>

#include "console/groups/group_edit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kestrova {

class Console;
class GroupPane;

// Shows a stored text in a list-only box without raising its handlers: its item, or, for a text that
// is none of its items, no item with the text as the placeholder.
void showListText(QComboBox* box, const QString& text);

class CorrelationDialog final : public QDialog {
 public:
  CorrelationDialog(Console& c, GroupPane& pane);

  void cmdNewEvent_Click();
  void cmdClearQueue_Click();
  void cmdOK_Click();

  QComboBox* cboHoldTimer{};
  QComboBox* cboPrioritySearchUp{};
  QComboBox* cboPriorityUp{};
  QComboBox* cboMessageUp{};
  QCheckBox* chkSendMessFirstDown{};
  QCheckBox* chkRemindOnce{};
  QComboBox* cboRemindTimer{};
  QCheckBox* chkSendMessWhenUp{};
  QCheckBox* chkSendMessWhenExp{};
  QCheckBox* chkEscalateWhenExp{};
  QPushButton* cmdNewEvent{};
  QCheckBox* chkSendUpNotInQueue{};
  QCheckBox* chkSkipDupEvent{};
  QComboBox* cboCriteriaDupEvent{};
  QTableWidget* grdHoldQueue{};
  QPushButton* cmdClearQueue{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 private:
  void Form_Load();
  void applyEnablingRules();

  Console& c_;
  GroupPane& pane_;
  QString group_;
};

class EscalationDialog final : public QDialog {
 public:
  EscalationDialog(Console& c, GroupPane& pane);

  void cmdOK_Click();

  QComboBox* cboNewPriority{};
  QLineEdit* txtNewNodeName{};
  QPlainTextEdit* txtNewMessage{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  GroupPane& pane_;
};

class ReqAckDialog final : public QDialog {
 public:
  ReqAckDialog(Console& c, GroupPane& pane);

  void cmdClearAlarms_Click();
  void cmdOK_Click();

  QComboBox* cboReqAckWait{};
  QComboBox* cboReqAckMaxRem{};
  QCheckBox* chkReqAckNoAck{};
  QLineEdit* txtReqAckRunProg{};
  QTableWidget* grdReqAck{};
  QPushButton* cmdClearAlarms{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Form_Load();

  Console& c_;
  GroupPane& pane_;
  QString group_;
};

}  // namespace kestrova
