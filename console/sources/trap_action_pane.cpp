#include "console/sources/trap_action_pane.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/shell/bound_widgets.h"
#include "console/sources/trap_action_dialog.h"

namespace kestrova {
namespace {

QString columnText(const Stmt& stmt, int index) { return valueText(stmt.column(index)); }

}  // namespace

TrapActionPane::TrapActionPane(Console& c, const PaneDef& def, QWidget* parent) : PaneForm(c, def, parent) {
  lblTrapDefinition = new QLabel(QStringLiteral("Trap Definition:"), this);
  lblTrapDefinition->setObjectName(QStringLiteral("lblTrapDefinition"));
  treeView = new QTreeWidget(this);
  treeView->setObjectName(QStringLiteral("treeView"));
  treeView->setHeaderHidden(true);
  treeView->setColumnCount(1);
  treeView->setContextMenuPolicy(Qt::CustomContextMenu);
  lblTrapDefinition->setBuddy(treeView);
  chkSkipTrapsNotDef = new QCheckBox(QStringLiteral("Skip Trap Events Not Defined"), this);
  chkSkipTrapsNotDef->setObjectName(QStringLiteral("chkSkipTrapsNotDef"));
  mnuTrapInfo = new QMenu(QStringLiteral("TrapInfo"), this);
  mnuTrapInfo->setObjectName(QStringLiteral("mnuTrapInfo"));
  mnuTrapProperties = mnuTrapInfo->addAction(QStringLiteral("Properties"));
  mnuTrapProperties->setObjectName(QStringLiteral("mnuTrapProperties"));

  skipField_ = new CheckBoxField(QStringLiteral("SkipTrapsNotDef"), *chkSkipTrapsNotDef);
  adcSnmpTrpSrv.bind(*skipField_);
  trackEdits(c_, *skipField_);

  connect(treeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { treeView_NodeClick(node); });
  connect(treeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { treeView_NodeClick(node); });
  connect(treeView, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    treeView_NodeContextMenu(treeView->itemAt(at), treeView->viewport()->mapToGlobal(at));
  });
  connect(mnuTrapProperties, &QAction::triggered, this, &TrapActionPane::mnuTrapProperties_Click);

  auto* column = new QVBoxLayout;
  column->setSpacing(kColumnSpacing);
  column->addWidget(lblTrapDefinition);
  column->addWidget(treeView, 1);
  column->addWidget(chkSkipTrapsNotDef);
  setPaneLayout(column, {240, 0});
}

void TrapActionPane::FormStartUp() {
  const Result<void> started = [&]() -> Result<void> {
    TRY(adcSnmpTrpSrv.refresh(c_.db));
    snapshot_.take({skipField_});
    c_.shell.EditForm = &def();
    SetUndoUpdateEnabled(c_, false);
    treeView->clear();
    TRY(fillTree());
    SetUndoUpdateEnabled(c_, false);
    return {};
  }();
  if (!started.ok()) ShowModuleError(c_, QStringLiteral("modGeneral_FormStartUp_frmEventSnmpTrapAction"));
}

Result<void> TrapActionPane::fillTree() {
  struct TrapRow {
    QString enterprise, name, oid;
  };
  std::vector<TrapRow> traps;
  {
    Stmt stmt = TRY(c_.db.prepare(
        R"(SELECT "EnterpriseName", "TrapName", "TrapOid" FROM "Event_SNMP_MibTrap" ORDER BY rowid)"));
    while (TRY(stmt.step())) traps.push_back({columnText(stmt, 0).toUpper(), columnText(stmt, 1), columnText(stmt, 2)});
  }
  Stmt enterprises = TRY(c_.db.prepare(R"(SELECT "EnterpriseName" FROM "Event_SNMP_MibEnterprise" ORDER BY rowid)"));
  while (TRY(enterprises.step())) {
    const QString name = columnText(enterprises, 0);
    auto* node = new QTreeWidgetItem(treeView, {name});
    const QString key = name.toUpper();
    for (const TrapRow& t : traps)
      if (t.enterprise == key) {
        auto* trap = new QTreeWidgetItem(node, {t.name});
        trap->setData(0, kTrapOidRole, t.oid);
      }
  }
  return {};
}

void TrapActionPane::Undo() {
  snapshot_.restore();
  SetUndoUpdateEnabled(c_, false);
}

Result<void> TrapActionPane::commit() { return adcSnmpTrpSrv.commit(); }

void TrapActionPane::treeView_NodeClick(QTreeWidgetItem* node) {
  if (node != nullptr && node->parent() != nullptr) {
    txtEnterpriseName = node->parent()->text(0);
    txtTrapName = node->text(0);
    chosenTrapOid = node->data(0, kTrapOidRole).toString();
  } else {
    txtTrapName.clear();
    chosenTrapOid.clear();
  }
}

bool TrapActionPane::treeView_NodeContextMenu(QTreeWidgetItem* node, const QPoint& at) {
  if (node == nullptr || node->parent() == nullptr) return false;
  if (txtEnterpriseName == txtTrapName || txtTrapName.isEmpty()) return false;
  mnuTrapInfo->popup(at);
  return true;
}

void TrapActionPane::mnuTrapProperties_Click() {
  TrapActionDialog dialog(c_, chosenTrapOid, window());
  c_.dialogs.showModal(dialog);
}

constexpr PaneDef frmEventSnmpTrapAction{.name = "frmEventSnmpTrapAction", .title = "  SNMP - Trap Action",
                                         .make = makePane<TrapActionPane>, .folder = &Event_SNMP, .tab = "Trap Action",
                                         .picture = 2, .helpId = 3140, .traits = Undoable};

}  // namespace kestrova
