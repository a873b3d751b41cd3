// The trap definition tree frmEventSnmpTrapAction: the enterprises of Event_SNMP_MibEnterprise with the
// traps of Event_SNMP_MibTrap grouped under them without regard to letter case, the context menu whose
// "Properties" opens the trap action dialog for the trap chosen, and the one setting of the trap
// receiver this tab carries, "Skip Trap Events Not Defined" (only that column is ever written, so the
// trap receiver pane's edits of the same row stay).
#pragma once

#include "console/core/binding.h"
#include "console/shell/pane_form.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrova {

class TrapActionPane final : public PaneForm {
 public:
  // The role of a trap node that holds its trap's TrapOid.
  static constexpr int kTrapOidRole = Qt::UserRole + 1;

  TrapActionPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // FormStartUp_frmEventSnmpTrapAction: the check box bound, the snapshot taken, the tree rebuilt.
  void FormStartUp() override;
  void Undo() override;
  Result<void> commit() override;

  // A node becoming the chosen one.
  void treeView_NodeClick(QTreeWidgetItem* node);
  // A request for a node's context menu at `at` (global): true when the menu pops up.
  bool treeView_NodeContextMenu(QTreeWidgetItem* node, const QPoint& at);
  void mnuTrapProperties_Click();

  // The hidden boxes: the enterprise and name of the last trap node chosen, and its trap's TrapOid.
  QString txtEnterpriseName, txtTrapName, chosenTrapOid;

  QLabel* lblTrapDefinition{};
  QTreeWidget* treeView{};
  QCheckBox* chkSkipTrapsNotDef{};
  QMenu* mnuTrapInfo{};
  QAction* mnuTrapProperties{};
  BoundTable adcSnmpTrpSrv{QStringLiteral("adcSnmpTrpSrv"), "Event_SNMP_TrapServer"};

 private:
  Result<void> fillTree();

  BoundField* skipField_{};
  UndoSnapshot snapshot_;
};

extern const PaneDef frmEventSnmpTrapAction;

}  // namespace kestrova
