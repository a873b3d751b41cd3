#include "console/sources/mib_compile_pane.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>

#include "console/sources/mib_compile_dialog.h"
#include "console/mib/mib_files.h"

namespace kestrova {
namespace {

constexpr int kButtonWidth = 1215;  // twips
constexpr int kListMinHeight = 2400;

QAction* toolButton(QToolBar* bar, QStyle::StandardPixmap picture, const QString& key, const QString& tip) {
  QAction* a = bar->addAction(bar->style()->standardIcon(picture), tip);
  a->setObjectName(key);
  a->setToolTip(tip);
  return a;
}

}  // namespace

MibCompilePane::MibCompilePane(Console& c, const PaneDef& def, QWidget* parent) : PaneForm(c, def, parent) {
  lblCompileList = new QLabel(QStringLiteral("MIBs to Compile:"), this);
  lblCompileList->setObjectName(QStringLiteral("lblCompileList"));
  lbxMibCompileList = new QListWidget(this);
  lbxMibCompileList->setObjectName(QStringLiteral("lbxMibCompileList"));
  lblFileList = new QLabel(QStringLiteral("MIB Files Directory:"), this);
  lblFileList->setObjectName(QStringLiteral("lblFileList"));
  lbxMibFileList = new QListWidget(this);
  lbxMibFileList->setObjectName(QStringLiteral("lbxMibFileList"));
  for (QListWidget* list : {lbxMibCompileList, lbxMibFileList}) {
    list->setMinimumHeight(toPixels(kListMinHeight));
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    connect(list, &QListWidget::itemSelectionChanged, this, &MibCompilePane::frmEventSnmpMibCompile_UpdateButtons);
  }
  lblCompileList->setBuddy(lbxMibCompileList);
  lblFileList->setBuddy(lbxMibFileList);

  tbrRightLeft = new QToolBar(this);
  tbrRightLeft->setObjectName(QStringLiteral("tbrRightLeft"));
  tbrRightLeft->setOrientation(Qt::Vertical);
  btnAdd = toolButton(tbrRightLeft, QStyle::SP_ArrowLeft, QStringLiteral("Add"), QStringLiteral("Add"));
  btnRemove = toolButton(tbrRightLeft, QStyle::SP_ArrowRight, QStringLiteral("Remove"), QStringLiteral("Remove"));
  tbrUpDown = new QToolBar(this);
  tbrUpDown->setObjectName(QStringLiteral("tbrUpDown"));
  btnUp = toolButton(tbrUpDown, QStyle::SP_ArrowUp, QStringLiteral("Up"), QStringLiteral("Move Up"));
  btnDown = toolButton(tbrUpDown, QStyle::SP_ArrowDown, QStringLiteral("Down"), QStringLiteral("Move Down"));
  connect(btnAdd, &QAction::triggered, this, [this] { toolbarClick(tbrRightLeft, CompileListEdit::Add); });
  connect(btnRemove, &QAction::triggered, this, [this] { toolbarClick(tbrRightLeft, CompileListEdit::Remove); });
  connect(btnUp, &QAction::triggered, this, [this] { toolbarClick(tbrUpDown, CompileListEdit::Up); });
  connect(btnDown, &QAction::triggered, this, [this] { toolbarClick(tbrUpDown, CompileListEdit::Down); });

  cmdCompile = new QPushButton(QStringLiteral("&Compile"), this);
  cmdCompile->setObjectName(QStringLiteral("cmdCompile"));
  cmdRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
  cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
  lblCompileLog = new QLabel(QStringLiteral("Compile Log:"), this);
  lblCompileLog->setObjectName(QStringLiteral("lblCompileLog"));
  txtCompileLog = new QPlainTextEdit(this);
  txtCompileLog->setObjectName(QStringLiteral("txtCompileLog"));
  txtCompileLog->setReadOnly(true);
  txtCompileLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtCompileLog->setBackgroundRole(QPalette::Button);
  lblCompileLog->setBuddy(txtCompileLog);
  cmdLookUpError = new QPushButton(QStringLiteral("&Open MIB with Row Counter"), this);
  cmdLookUpError->setObjectName(QStringLiteral("cmdLookUpError"));
  cmdLookUpError->hide();
  for (QPushButton* b : {cmdCompile, cmdRefresh}) fitButton(b, kButtonWidth);
  // The tool buttons take the focus by Tab like the other buttons.
  for (QToolBar* bar : {tbrRightLeft, tbrUpDown})
    for (QAction* a : bar->actions()) bar->widgetForAction(a)->setFocusPolicy(Qt::TabFocus);
  connect(cmdCompile, &QPushButton::clicked, this, &MibCompilePane::cmdCompile_Click);
  connect(cmdRefresh, &QPushButton::clicked, this, &MibCompilePane::cmdRefresh_Click);
  connect(cmdLookUpError, &QPushButton::clicked, this, &MibCompilePane::cmdLookUpError_Click);

  mnuMibCompileInfo = new QMenu(QStringLiteral("MibCompileInfo"), this);
  mnuMibCompileInfo->setObjectName(QStringLiteral("mnuMibCompileInfo"));
  mnuMibCompileProperties = mnuMibCompileInfo->addAction(QStringLiteral("Edit"));
  mnuMibCompileProperties->setObjectName(QStringLiteral("mnuMibCompileProperties"));
  mnuMibFileInfo = new QMenu(QStringLiteral("MibFileInfo"), this);
  mnuMibFileInfo->setObjectName(QStringLiteral("mnuMibFileInfo"));
  mnuMibFileProperties = mnuMibFileInfo->addAction(QStringLiteral("Edit"));
  mnuMibFileProperties->setObjectName(QStringLiteral("mnuMibFileProperties"));
  connect(mnuMibCompileProperties, &QAction::triggered, this, &MibCompilePane::mnuMibCompileProperties_Click);
  connect(mnuMibFileProperties, &QAction::triggered, this, &MibCompilePane::mnuMibFileProperties_Click);

  // The compile list on the left, the folder list on the right, Add/Remove upright between them; Up/Down
  // and Compile under the compile list, Refresh under the folder list; the log across the pane below.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(kColumnSpacing);
  grid->setVerticalSpacing(kRowSpacing);
  grid->addWidget(lblCompileList, 0, 0);
  grid->addWidget(lblFileList, 0, 2);
  grid->addWidget(lbxMibCompileList, 1, 0);
  grid->addWidget(tbrRightLeft, 1, 1, Qt::AlignCenter);
  grid->addWidget(lbxMibFileList, 1, 2);
  auto* underCompileList = new QHBoxLayout;
  underCompileList->addWidget(tbrUpDown);
  underCompileList->addStretch();
  underCompileList->addWidget(cmdCompile);
  grid->addLayout(underCompileList, 2, 0);
  auto* underFileList = new QHBoxLayout;
  underFileList->addStretch();
  underFileList->addWidget(cmdRefresh);
  grid->addLayout(underFileList, 2, 2);
  grid->addWidget(lblCompileLog, 3, 0, 1, 3);
  grid->addWidget(txtCompileLog, 4, 0, 1, 3);
  auto* underLog = new QHBoxLayout;
  underLog->addWidget(cmdLookUpError);
  underLog->addStretch();
  grid->addLayout(underLog, 5, 0, 1, 3);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(1, 2);
  grid->setRowStretch(4, 1);
  setPaneLayout(grid, {240, 0});

  const QList<QWidget*> order{lbxMibCompileList, tbrRightLeft->widgetForAction(btnAdd), tbrRightLeft->widgetForAction(btnRemove),
                              lbxMibFileList, tbrUpDown->widgetForAction(btnUp), tbrUpDown->widgetForAction(btnDown),
                              cmdCompile, cmdRefresh, txtCompileLog, cmdLookUpError};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  frmEventSnmpMibCompile_UpdateButtons();
}

QString MibCompilePane::mibFolderPath() const { return mibFolder(c_.shell.AppPath); }

void MibCompilePane::FormStartUp() {
  cmdRefresh_Click();
  OpenNamesTxt();
  SetUndoUpdateEnabled(c_, false);
}

void MibCompilePane::OpenNamesTxt() {
  lbxMibCompileList->clear();
  const Result<QStringList> lines = readCompileList(mibFolderPath());
  if (lines.ok()) lbxMibCompileList->addItems(*lines);
  else ShowModuleError(c_, QStringLiteral("frmEventSnmpMibCompile_OpenNamesTxt"));
  frmEventSnmpMibCompile_UpdateButtons();
}

QString MibCompilePane::selectedEntry() const {
  const QList<QListWidgetItem*> picked = lbxMibCompileList->selectedItems();
  return picked.isEmpty() ? QString() : picked.front()->text();
}

void MibCompilePane::frmEventSnmpMibCompile_UpdateButtons() {
  const int files = lbxMibFileList->count(), entries = lbxMibCompileList->count();
  const bool fileChosen = files > 0 && !lbxMibFileList->selectedItems().isEmpty();
  const bool entryChosen = entries > 0 && !lbxMibCompileList->selectedItems().isEmpty();
  const int row = entryChosen ? lbxMibCompileList->row(lbxMibCompileList->selectedItems().front()) : -1;
  btnAdd->setEnabled(fileChosen);
  btnRemove->setEnabled(entryChosen);
  btnUp->setEnabled(entryChosen && row > 0);
  btnDown->setEnabled(entryChosen && row + 1 < entries);
  cmdCompile->setEnabled(entries > 0);
}

void MibCompilePane::toolbarClick(QToolBar* bar, CompileListEdit edit) {
  bar->setEnabled(false);
  frmEventSnmpMibCompile_EditCompileList(edit);
  bar->setEnabled(true);
}

void MibCompilePane::frmEventSnmpMibCompile_EditCompileList(CompileListEdit edit) {
  const QString selected = selectedEntry();
  QString above;
  if (!selected.isEmpty())
    if (const int row = lbxMibCompileList->row(lbxMibCompileList->selectedItems().front()); row > 0)
      above = lbxMibCompileList->item(row - 1)->text();
  const QList<QListWidgetItem*> files = lbxMibFileList->selectedItems();
  const QString chosen = files.isEmpty() ? QString() : files.front()->text();
  const Result<CompileListOutcome> outcome = EditCompileList(mibFolderPath(), edit, selected, above, chosen);
  if (!outcome.ok()) {
    ShowModuleError(c_, QStringLiteral("frmEventSnmpMibCompile_EditCompileList"));
    OpenNamesTxt();  // the list as the file holds it
    return;
  }
  switch (outcome->kind) {
    case CompileListOutcome::Kind::Refused:
      c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, outcome->refusal);
      return;
    case CompileListOutcome::Kind::Unchanged:
      return;
    case CompileListOutcome::Kind::Written:
      break;
  }
  OpenNamesTxt();
  if (!outcome->select.isEmpty()) {
    const QString wanted = outcome->select.toUpper();
    for (int i = 0; i < lbxMibCompileList->count(); ++i)
      if (lbxMibCompileList->item(i)->text().toUpper() == wanted) {
        lbxMibCompileList->setCurrentRow(i);
        break;
      }
    lbxMibCompileList->setFocus();
  }
  frmEventSnmpMibCompile_UpdateButtons();
}

void MibCompilePane::cmdRefresh_Click() {
  lbxMibFileList->clear();
  lbxMibFileList->addItems(mibFilesOf(mibFolderPath()));
  frmEventSnmpMibCompile_UpdateButtons();
}

void MibCompilePane::cmdCompile_Click() {
  cmdLookUpError->hide();
  MibCompileInfoDialog dialog(c_, *this, window());
  c_.dialogs.showModal(dialog);
}

void MibCompilePane::openInEditor(const QString& name) {
  if (name.isEmpty()) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, kNothingToEditText);
    return;
  }
  const std::optional<QString> path = mibFileToOpen(mibFolderPath(), name);
  if (!path) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, notOpenedText(name));
    return;
  }
  c_.dialogs.openExternally(*path);
}

void MibCompilePane::mnuMibCompileProperties_Click() { openInEditor(selectedEntry()); }

void MibCompilePane::mnuMibFileProperties_Click() {
  const QList<QListWidgetItem*> files = lbxMibFileList->selectedItems();
  openInEditor(files.isEmpty() ? QString() : files.front()->text());
}

void MibCompilePane::cmdLookUpError_Click() { openInEditor(QString::fromLatin1(kCompileErrFileName)); }

void MibCompilePane::clearCompileLog() { txtCompileLog->clear(); }

void MibCompilePane::appendCompileLog(const QString& text) {
  txtCompileLog->moveCursor(QTextCursor::End);
  txtCompileLog->insertPlainText(text);
}

void MibCompilePane::showLookUpError() { cmdLookUpError->show(); }

// A right press opens the list's menu and leaves its selection as it is.
bool MibCompilePane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      QMenu* menu = watched == lbxMibCompileList->viewport() ? mnuMibCompileInfo
                    : watched == lbxMibFileList->viewport()  ? mnuMibFileInfo
                                                             : nullptr;
      if (menu != nullptr) {
        menu->popup(mouse->globalPosition().toPoint());
        return true;
      }
    }
  }
  if (event->type() == QEvent::ContextMenu) {
    QListWidget* list = watched == lbxMibCompileList || watched == lbxMibCompileList->viewport() ? lbxMibCompileList
                        : watched == lbxMibFileList || watched == lbxMibFileList->viewport()   ? lbxMibFileList
                                                                                                : nullptr;
    if (list != nullptr) {
      // The menu key opens the menu at the entry selected (the right press has opened it already).
      if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        const QRect at = list->currentItem() != nullptr ? list->visualItemRect(list->currentItem()) : QRect();
        (list == lbxMibCompileList ? mnuMibCompileInfo : mnuMibFileInfo)->popup(list->viewport()->mapToGlobal(at.center()));
      }
      return true;
    }
  }
  return PaneForm::eventFilter(watched, event);
}

constexpr PaneDef frmEventSnmpMibCompile{.name = "frmEventSnmpMibCompile", .title = "  SNMP - MIB Compilation",
                                         .make = makePane<MibCompilePane>, .folder = &Event_SNMP,
                                         .tab = "MIB Compilation", .picture = 2, .helpId = 3120};

}  // namespace kestrova
