#include "console/sources/trap_action_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/fixed_dialog.h"
#include "console/shell/grids.h"
#include "console/mib/mib_compile.h"
#include "console/mib/mib_files.h"
#include "console/mib/mib_prepare.h"
#include "console/mib/trap_action.h"
#include "db/vocabulary.h"
#include "platform/text.h"

namespace kestrova {
namespace {

constexpr int kPriorityChars = 20, kNodeNameChars = 100, kMessageChars = 200;

QLineEdit* lockedBox(QWidget* parent, const char* name) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setReadOnly(true);
  box->setBackgroundRole(QPalette::Button);
  return box;
}

// A name box and its OID box in one place, the name shown first, with "Show OID" beside them.
QHBoxLayout* nameOrOid(QLineEdit* name, QLineEdit* oid, QCheckBox* show) {
  auto* stack = new QStackedLayout;
  stack->addWidget(name);
  stack->addWidget(oid);
  QObject::connect(show, &QCheckBox::toggled, stack, [stack](bool on) { stack->setCurrentIndex(on ? 1 : 0); });
  auto* row = new QHBoxLayout;
  row->addLayout(stack, 1);
  row->addWidget(show);
  return row;
}

// Selects the whole text whenever the box gains the focus.
class SelectAllOnFocus final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn)
      if (auto* box = qobject_cast<QLineEdit*>(watched)) QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
    return false;
  }
};

}  // namespace

VarDescriptionDialog::VarDescriptionDialog(const QString& text, QWidget* parent) : QDialog(parent, fixedDialogFlags()) {
  setObjectName(QStringLiteral("frmVarDescription"));
  setWindowTitle(QStringLiteral("Variable Description"));
  txtVarDescription = new QPlainTextEdit(this);
  txtVarDescription->setObjectName(QStringLiteral("txtVarDescription"));
  txtVarDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtVarDescription->setPlainText(text);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(txtVarDescription);
  resize(toPixels(6000), toPixels(4000));
}

TrapActionDialog::TrapActionDialog(Console& c, const QString& trapOid, QWidget* parent)
    : QDialog(parent, fixedDialogFlags()), c_(c), trapOid_(trapOid) {
  setObjectName(QStringLiteral("frmEventSnmpTrapActionInfo"));
  setWindowTitle(QStringLiteral("Trap Information"));
  tabs = new QTabWidget(this);

  // ---- General ----
  auto* general = new QWidget(tabs);
  txtEnterpriseName = lockedBox(general, "txtEnterpriseName");
  txtEnterpriseOid = lockedBox(general, "txtEnterpriseOid");
  chkShowEnterpriseOid = new QCheckBox(QStringLiteral("Show OID"), general);
  chkShowEnterpriseOid->setObjectName(QStringLiteral("chkShowEnterpriseOid"));
  txtTrapName = lockedBox(general, "txtTrapName");
  txtTrapOid = lockedBox(general, "txtTrapOid");
  chkShowTrapOid = new QCheckBox(QStringLiteral("Show OID"), general);
  chkShowTrapOid->setObjectName(QStringLiteral("chkShowTrapOid"));
  txtTrapNumber = lockedBox(general, "txtTrapNumber");
  txtTrapDescription = new QPlainTextEdit(general);
  txtTrapDescription->setObjectName(QStringLiteral("txtTrapDescription"));
  txtTrapDescription->setReadOnly(true);
  txtTrapDescription->setBackgroundRole(QPalette::Button);
  auto* generalForm = new QFormLayout(general);
  generalForm->addRow(QStringLiteral("Enterprise:"), nameOrOid(txtEnterpriseName, txtEnterpriseOid, chkShowEnterpriseOid));
  generalForm->addRow(QStringLiteral("Trap Name:"), nameOrOid(txtTrapName, txtTrapOid, chkShowTrapOid));
  generalForm->addRow(QStringLiteral("Trap Number:"), txtTrapNumber);
  generalForm->addRow(QStringLiteral("Description:"), txtTrapDescription);
  tabs->addTab(general, QStringLiteral("General"));

  // ---- Action ----
  auto* action = new QWidget(tabs);
  grdVarList = new QTableWidget(action);
  grdVarList->setObjectName(QStringLiteral("grdVarList"));
  grdVarList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdVarList->setSelectionMode(QAbstractItemView::SingleSelection);
  grdVarList->verticalHeader()->hide();
  // Ctrl+Tab, which the grid leaves alone, reaches the tab widget.
  oneTabStop(*grdVarList);
  grdVarList->viewport()->installEventFilter(this);
  auto* varLabel = new QLabel(QStringLiteral("Variable List:"), action);
  varLabel->setBuddy(grdVarList);

  fraLogEventAs = new QGroupBox(action);
  fraLogEventAs->setObjectName(QStringLiteral("fraLogEventAs"));
  chkLogEvent = new QCheckBox(QStringLiteral("Log Trap Event As"), action);
  chkLogEvent->setObjectName(QStringLiteral("chkLogEvent"));
  cboPriority = new QComboBox(fraLogEventAs);
  cboPriority->setObjectName(QStringLiteral("cboPriority"));
  cboPriority->setEditable(true);
  cboPriority->setInsertPolicy(QComboBox::NoInsert);
  for (std::string_view severity : kSeverities) cboPriority->addItem(toQString(severity));
  cboPriority->lineEdit()->setMaxLength(kPriorityChars);
  txtNodeName = new QLineEdit(fraLogEventAs);
  txtNodeName->setObjectName(QStringLiteral("txtNodeName"));
  txtNodeName->setMaxLength(kNodeNameChars);
  txtMessage = new QLineEdit(fraLogEventAs);
  txtMessage->setObjectName(QStringLiteral("txtMessage"));
  txtMessage->setMaxLength(kMessageChars);
  auto* selectAll = new SelectAllOnFocus(this);
  txtNodeName->installEventFilter(selectAll);
  txtMessage->installEventFilter(selectAll);
  auto* frameForm = new QFormLayout(fraLogEventAs);
  frameForm->addRow(chkLogEvent);
  frameForm->addRow(QStringLiteral("Severity:"), cboPriority);
  frameForm->addRow(QStringLiteral("Source:"), txtNodeName);
  frameForm->addRow(QStringLiteral("Message:"), txtMessage);
  auto* actionLayout = new QVBoxLayout(action);
  actionLayout->addWidget(varLabel);
  actionLayout->addWidget(grdVarList, 1);
  actionLayout->addWidget(fraLogEventAs);
  tabs->addTab(action, QStringLiteral("Action"));
  tabs->setCurrentWidget(action);

  cmdOK = new QPushButton(QStringLiteral("&OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addLayout(buttons);
  resize(toPixels(6600), toPixels(6600));

  // Ctrl+PageUp and Ctrl+PageDown turn the page from any field, as Ctrl+Tab and Ctrl+Shift+Tab do.
  for (const auto& [keys, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1}}) {
    auto* turn = new QShortcut(keys, this);
    connect(turn, &QShortcut::activated, this, [this, step] { turnPage(step); });
  }

  adcTrap.bind({new LineEditField(QStringLiteral("EnterpriseName"), *txtEnterpriseName),
                new LineEditField(QStringLiteral("EnterpriseOid"), *txtEnterpriseOid),
                new LineEditField(QStringLiteral("TrapName"), *txtTrapName),
                new LineEditField(QStringLiteral("TrapOid"), *txtTrapOid),
                new LineEditField(QStringLiteral("TrapNumber"), *txtTrapNumber),
                new PlainTextField(QStringLiteral("TrapDescription"), *txtTrapDescription),
                new CheckBoxField(QStringLiteral("LogEvent"), *chkLogEvent),
                new ComboBoxField(QStringLiteral("Priority"), *cboPriority),
                new LineEditField(QStringLiteral("NodeName"), *txtNodeName),
                new LineEditField(QStringLiteral("Message"), *txtMessage)});
  connect(chkLogEvent, &QCheckBox::toggled, this, &TrapActionDialog::greyActionFields);
  connect(cmdOK, &QPushButton::clicked, this, &TrapActionDialog::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

  InitVarGrid();
  loadRow();
}

void TrapActionDialog::InitVarGrid() {
  grdVarList->setColumnCount(2);
  grdVarList->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
  grdVarList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grdVarList->setColumnWidth(0, toPixels(3000));
  grdVarList->setColumnWidth(1, toPixels(1400));
  grdVarList->setRowCount(kVarGridEmptyRows);
}

bool TrapActionDialog::loadRow() {
  found_ = false;
  auto find = [&]() -> Result<bool> {
    TRY(adcTrap.refresh(c_.db));
    while (!adcTrap.eof()) {
      const Value oid = TRY(adcTrap.current("TrapOid"));
      if (valueText(oid) == trapOid_) return true;
      TRY(adcTrap.moveNext());
    }
    return false;
  };
  const Result<bool> found = find();
  if (!found.ok()) {
    ShowModuleError(c_, QStringLiteral("frmEventSnmpTrapActionInfo_Form_Activate"));
    return false;
  }
  found_ = *found;
  if (found_) FillVarGrid();
  else greyActionFields();
  return found_;
}

void TrapActionDialog::FillVarGrid() {
  std::array<VarColumn, kTrapVariables> columns;
  for (int n = 1; n <= kTrapVariables; ++n) {
    const Result<Value> v = adcTrap.current(QStringLiteral("Var%1").arg(n, 2, 10, QLatin1Char('0')).toStdString());
    if (v.ok() && !isNull(*v)) columns[static_cast<std::size_t>(n - 1)] = valueText(*v);
  }
  const auto rows = varGridRows(columns);
  grdVarList->setUpdatesEnabled(false);
  grdVarList->clearContents();
  grdVarList->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int col = 0; col < 2; ++col) grdVarList->setItem(r, col, new QTableWidgetItem(rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)]));
  grdVarList->setUpdatesEnabled(true);
  greyActionFields();
}

void TrapActionDialog::greyActionFields() {
  const bool on = chkLogEvent->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cboPriority, txtNodeName, txtMessage}) w->setEnabled(on);
}

void TrapActionDialog::grdVarList_MouseDown(int row, int column, Qt::MouseButton button) {
  txtVarDescr.clear();
  if (button != Qt::LeftButton || column != 0 || row < 0) return;
  const QTableWidgetItem* cell = grdVarList->item(row, column);
  if (cell == nullptr || cell->text().isEmpty()) return;
  // A missing or unreadable file shows an empty viewer.
  const auto bytes = readFileBytes(toStdString(mibFolder(c_.shell.AppPath) + "/" + kVariablesFileName));
  if (bytes.ok()) {
    QStringList lines;
    for (const std::string& line : splitMibLines(*bytes)) lines << toQString(decodeOutside(line));
    txtVarDescr = variableDescription(lines, cell->text());
  }
  // The viewer changes nothing of the dialog: what was typed stays.
  VarDescriptionDialog viewer(txtVarDescr, this);
  c_.dialogs.showModal(viewer);
}

void TrapActionDialog::cmdOK_Click() {
  if (found_) {
    if (const Result<void> stored = adcTrap.commit(); !stored.ok()) {
      ShowModuleError(c_, QStringLiteral("frmEventSnmpTrapActionInfo_cmdOK_Click"));
      return;
    }
  }
  accept();
}

void TrapActionDialog::turnPage(int step) {
  const int pages = tabs->count();
  tabs->setCurrentIndex((tabs->currentIndex() + step + pages) % pages);
}

bool TrapActionDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdVarList->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex at = grdVarList->indexAt(mouse->position().toPoint());
    grdVarList->setCurrentIndex(at);
    grdVarList_MouseDown(at.isValid() ? at.row() : -1, at.isValid() ? at.column() : -1, mouse->button());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TrapActionDialog::focusInEvent(QFocusEvent* event) {
  QDialog::focusInEvent(event);
  SetUndoUpdateEnabled(c_, false);
}

}  // namespace kestrova
