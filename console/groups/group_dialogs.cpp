#include "console/shell/fixed_dialog.h"
#include "console/groups/group_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <utility>

#include "console/core/console.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/groups/group_pane.h"
#include "console/shell/grids.h"
#include "console/shell/pane_form.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

const QStringList kWaitMinutes{"3", "5", "10", "15", "20", "30", "45", "60", "120", "240", "360", "480"};
const QStringList kRemindMinutes{"5", "10", "15", "30", "60", "120", "240"};
const QStringList kUpMessages{"Any String Valid", "First Part Equal", "Last Part Equal"};
const QStringList kDuplicateCriteria{"Whole String Equal", "First Part Equal", "Last Part Equal", "Any String Valid"};
constexpr int kNewNodeNameChars = 100;
constexpr int kNewMessageChars = 250;
constexpr int kRunProgChars = 250;
constexpr int kGridWidth = 8300;  // twips: the waiting lines' grids

QStringList texts(std::span<const std::string_view> words) {
  QStringList out;
  for (std::string_view w : words) out << toQString(w);
  return out;
}

QStringList oneToTen() {
  QStringList out;
  for (int i = 1; i <= 10; ++i) out << QString::number(i);
  return out;
}

QComboBox* listBox(QWidget* parent, const char* name, const QStringList& items) {
  auto* box = new QComboBox(parent);  // offers only its list
  box->setObjectName(QString::fromLatin1(name));
  box->addItems(items);
  box->setCurrentIndex(-1);
  return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// The OK (default, Enter) and Cancel (Escape) buttons, and a third button before them when given.
QHBoxLayout* buttonRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel, QPushButton* first = nullptr) {
  ok = button(dialog, "cmdOK", QStringLiteral("&OK"));
  ok->setDefault(true);
  cancel = button(dialog, "cmdCancel", QStringLiteral("&Cancel"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch();
  if (first != nullptr) row->addWidget(first);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

// A list's chosen item into its hidden field; a list showing a stored text that is none of its items
// leaves the field as it is.
void copyChoice(const QComboBox* box, HiddenField* field) {
  if (box->currentIndex() >= 0) field->setText(box->currentText());
}

// The grid of waiting lines: its header, then `rows`, left-aligned; the columns as wide as their design,
// header and cells need (the message takes the rest), the grid at least its design width.
void fillGrid(QTableWidget* grid, const QStringList& headers, std::span<const GridColumn> columns,
              const QList<QueueRow>& rows) {
  grid->clear();
  grid->setRowCount(0);
  grid->setColumnCount(static_cast<int>(headers.size()));
  grid->setHorizontalHeaderLabels(headers);
  grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (const QueueRow& row : rows) {
    const int r = grid->rowCount();
    grid->insertRow(r);
    for (int column = 0; column < row.size() && column < grid->columnCount(); ++column)
      grid->setItem(r, column, new QTableWidgetItem(row[column]));
  }
  grid->setMinimumWidth(std::max(toPixels(kGridWidth), fitColumns(*grid, columns)));
}

QTableWidget* makeGrid(QWidget* parent, const char* name) {
  auto* grid = new QTableWidget(parent);
  grid->setObjectName(QString::fromLatin1(name));
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->verticalHeader()->hide();
  oneTabStop(*grid);
  return grid;
}

bool queueFileExists(const Console& c, const char* name) {
  return QFileInfo::exists(QDir(c.shell.AppPath).filePath(QString::fromLatin1(name)));
}

QString shownGroup(const GroupPane& pane) {
  const QListWidgetItem* item = pane.lbxSuppGrp->currentItem();
  return item != nullptr ? item->text() : QString();
}

// SelectAllOnFocus of the dialogs' text boxes.
void selectAllOnFocus(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FocusIn) return;
  if (auto* line = qobject_cast<QLineEdit*>(watched))
    QMetaObject::invokeMethod(line, &QLineEdit::selectAll, Qt::QueuedConnection);
  else if (auto* text = qobject_cast<QPlainTextEdit*>(watched))
    QMetaObject::invokeMethod(text, &QPlainTextEdit::selectAll, Qt::QueuedConnection);
}

const QStringList kHoldQueueHeaders{"Expire", "Severity", "Source", "Message"};
constexpr GridColumn kHoldQueueColumns[] = {{800}, {1400}, {1800, true}, {4000, true}};
const QStringList kReqAckHeaders{"Alarm ID", "Next Reminder", "Reminders Left", "Message"};
constexpr GridColumn kReqAckColumns[] = {{700}, {1200}, {1200}, {4900, true}};
void showHoldQueue(QTableWidget* grid, const QList<QueueRow>& rows = {}) {
  fillGrid(grid, kHoldQueueHeaders, kHoldQueueColumns, rows);
}
void showReqAck(QTableWidget* grid, const QList<QueueRow>& rows = {}) { fillGrid(grid, kReqAckHeaders, kReqAckColumns, rows); }

}  // namespace

void showListText(QComboBox* box, const QString& text) {
  const QSignalBlocker quiet(box);
  const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  box->setPlaceholderText(index < 0 ? text : QString());
  box->setCurrentIndex(index);
}

// ---- Correlation ----

CorrelationDialog::CorrelationDialog(Console& c, GroupPane& pane)
    : QDialog(&pane), c_(c), pane_(pane), group_(shownGroup(pane)) {
  setObjectName(QStringLiteral("frmSuppGrpCorr"));
  setWindowTitle(QStringLiteral("Correlation"));
  setWindowFlags(fixedDialogFlags());

  auto* hold = new QGroupBox(QStringLiteral("Hold Timer"), this);
  cboHoldTimer = listBox(hold, "cboHoldTimer", kWaitMinutes);
  auto* holdRow = new QHBoxLayout(hold);
  holdRow->addWidget(new QLabel(QStringLiteral("Wait"), hold));
  holdRow->addWidget(cboHoldTimer);
  holdRow->addWidget(new QLabel(QStringLiteral("Minutes For \"Up\" Event"), hold));

  auto* duplicates = new QGroupBox(QStringLiteral("Duplicate Events"), this);
  chkSkipDupEvent = checkBox(duplicates, "chkSkipDupEvent", QStringLiteral("Skip Duplicate Events"));
  cboCriteriaDupEvent = listBox(duplicates, "cboCriteriaDupEvent", kDuplicateCriteria);
  auto* dupGrid = new QGridLayout(duplicates);
  dupGrid->addWidget(chkSkipDupEvent, 0, 0, 1, 2);
  dupGrid->addWidget(new QLabel(QStringLiteral("Criteria For Duplicate Events:"), duplicates), 1, 0, 1, 2);
  dupGrid->addWidget(new QLabel(QStringLiteral("Message:"), duplicates), 2, 0);
  dupGrid->addWidget(cboCriteriaDupEvent, 2, 1);

  auto* up = new QGroupBox(QStringLiteral("\"Up\" Event Criteria"), this);
  cboPrioritySearchUp = listBox(up, "cboPrioritySearchUp", texts(kOrderOperators));
  cboPriorityUp = listBox(up, "cboPriorityUp", texts(kSeverities));
  cboMessageUp = listBox(up, "cboMessageUp", kUpMessages);
  auto* upGrid = new QGridLayout(up);
  upGrid->addWidget(new QLabel(QStringLiteral("Severity:"), up), 0, 0);
  upGrid->addWidget(cboPrioritySearchUp, 0, 1);
  upGrid->addWidget(cboPriorityUp, 0, 2);
  upGrid->addWidget(new QLabel(QStringLiteral("Message:"), up), 1, 0);
  upGrid->addWidget(cboMessageUp, 1, 1, 1, 2);

  auto* action = new QGroupBox(QStringLiteral("Action"), this);
  chkSendMessFirstDown = checkBox(action, "chkSendMessFirstDown", QStringLiteral("Send Message When First \"Down\""));
  chkRemindOnce = checkBox(action, "chkRemindOnce", QStringLiteral("Remind Once After"));
  cboRemindTimer = listBox(action, "cboRemindTimer", kRemindMinutes);
  chkSendMessWhenUp = checkBox(action, "chkSendMessWhenUp", QStringLiteral("Send Message When \"Up\""));
  chkSendMessWhenExp = checkBox(action, "chkSendMessWhenExp", QStringLiteral("Send Message When Expires"));
  chkEscalateWhenExp = checkBox(action, "chkEscalateWhenExp", QStringLiteral("Escalate When Expires"));
  cmdNewEvent = button(action, "cmdNewEvent", QStringLiteral(">>"));
  chkSendUpNotInQueue = checkBox(action, "chkSendUpNotInQueue", QStringLiteral("Send \"Up\" Message Not In Queue"));
  auto* remind = new QHBoxLayout;
  remind->addWidget(chkRemindOnce);
  remind->addWidget(cboRemindTimer);
  remind->addWidget(new QLabel(QStringLiteral("Minutes"), action));
  auto* escalate = new QHBoxLayout;
  escalate->addWidget(chkEscalateWhenExp);
  escalate->addWidget(cmdNewEvent);
  auto* actionGrid = new QGridLayout(action);
  actionGrid->addWidget(chkSendMessFirstDown, 0, 0);
  actionGrid->addLayout(remind, 1, 0);
  actionGrid->addWidget(chkSendMessWhenUp, 2, 0);
  actionGrid->addWidget(chkSendMessWhenExp, 0, 1);
  actionGrid->addLayout(escalate, 1, 1);
  actionGrid->addWidget(chkSendUpNotInQueue, 2, 1);

  grdHoldQueue = makeGrid(this, "grdHoldQueue");
  cmdClearQueue = button(this, "cmdClearQueue", QStringLiteral("Clear &Queue"));

  auto* top = new QGridLayout;
  top->addWidget(hold, 0, 0);
  top->addWidget(duplicates, 0, 1, 2, 1);
  top->addWidget(up, 1, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(action);
  layout->addWidget(new QLabel(QStringLiteral("Hold Queue:"), this));
  layout->addWidget(grdHoldQueue);
  layout->addLayout(buttonRow(this, cmdOK, cmdCancel, cmdClearQueue));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  for (QCheckBox* box : {chkRemindOnce, chkEscalateWhenExp, chkSkipDupEvent})
    connect(box, &QCheckBox::clicked, this, &CorrelationDialog::applyEnablingRules);
  connect(cmdNewEvent, &QPushButton::clicked, this, &CorrelationDialog::cmdNewEvent_Click);
  connect(cmdClearQueue, &QPushButton::clicked, this, &CorrelationDialog::cmdClearQueue_Click);
  connect(cmdOK, &QPushButton::clicked, this, &CorrelationDialog::cmdOK_Click);
  Form_Load();
}

void CorrelationDialog::Form_Load() {
  showListText(cboHoldTimer, pane_.txtHoldTimer->text());
  showListText(cboPrioritySearchUp, pane_.txtPrioritySearchUp->text());
  showListText(cboPriorityUp, pane_.txtPriorityUp->text());
  showListText(cboMessageUp, pane_.txtMessageUp->text());
  showListText(cboRemindTimer, pane_.txtRemindTimer->text());
  showListText(cboCriteriaDupEvent, pane_.txtCriteriaDupEvent->text());
  chkSendMessFirstDown->setChecked(pane_.chkSendMessFirstDown->isChecked());
  chkRemindOnce->setChecked(pane_.chkRemindOnce->isChecked());
  chkSendMessWhenUp->setChecked(pane_.chkSendMessWhenUp->isChecked());
  chkSendMessWhenExp->setChecked(pane_.chkSendMessWhenExp->isChecked());
  chkEscalateWhenExp->setChecked(pane_.chkEscalateWhenExp->isChecked());
  chkSendUpNotInQueue->setChecked(pane_.chkSendUpNotInQueue->isChecked());
  chkSkipDupEvent->setChecked(pane_.chkSkipDupEvent->isChecked());
  applyEnablingRules();

  const Result<QList<QueueRow>> rows = holdQueueRows(c_.shell.AppPath, group_);
  showHoldQueue(grdHoldQueue, rows.ok() ? *rows : QList<QueueRow>{});
  if (!rows.ok()) ShowModuleError(c_, QStringLiteral("frmSuppGrpCorr_Form_Load"), toQString(rows.error().description));
  cmdClearQueue->setEnabled(grdHoldQueue->rowCount() > 0);
}

void CorrelationDialog::applyEnablingRules() {
  cboRemindTimer->setEnabled(chkRemindOnce->isChecked());
  cmdNewEvent->setEnabled(chkEscalateWhenExp->isChecked());
  cboCriteriaDupEvent->setEnabled(chkSkipDupEvent->isChecked());
}

void CorrelationDialog::cmdNewEvent_Click() {
  EscalationDialog escalation(c_, pane_);
  c_.dialogs.showModal(escalation);
}

void CorrelationDialog::cmdClearQueue_Click() {
  if (!queueFileExists(c_, kHoldQueueName)) return;
  if (const auto removed = RemoveSuppGrpQueueLines(c_.shell.AppPath, QString::fromLatin1(kHoldQueueName), group_);
      !removed.ok()) {
    ShowModuleError(c_, QStringLiteral("frmSuppGrpCorr_cmdClearQueue_Click"), toQString(removed.error().description));
    return;
  }
  showHoldQueue(grdHoldQueue);
  cmdClearQueue->setEnabled(false);
}

void CorrelationDialog::cmdOK_Click() {
  copyChoice(cboHoldTimer, pane_.txtHoldTimer);
  copyChoice(cboPrioritySearchUp, pane_.txtPrioritySearchUp);
  copyChoice(cboPriorityUp, pane_.txtPriorityUp);
  copyChoice(cboMessageUp, pane_.txtMessageUp);
  copyChoice(cboRemindTimer, pane_.txtRemindTimer);
  copyChoice(cboCriteriaDupEvent, pane_.txtCriteriaDupEvent);
  pane_.chkSendMessFirstDown->setChecked(chkSendMessFirstDown->isChecked());
  pane_.chkRemindOnce->setChecked(chkRemindOnce->isChecked());
  pane_.chkSendMessWhenUp->setChecked(chkSendMessWhenUp->isChecked());
  pane_.chkSendMessWhenExp->setChecked(chkSendMessWhenExp->isChecked());
  pane_.chkEscalateWhenExp->setChecked(chkEscalateWhenExp->isChecked());
  pane_.chkSendUpNotInQueue->setChecked(chkSendUpNotInQueue->isChecked());
  pane_.chkSkipDupEvent->setChecked(chkSkipDupEvent->isChecked());
  UpdateBeforeFormChange(c_);
  accept();
}

// ---- Escalation ----

EscalationDialog::EscalationDialog(Console&, GroupPane& pane) : QDialog(&pane), pane_(pane) {
  setObjectName(QStringLiteral("frmSuppGrpCorrNew"));
  setWindowTitle(QStringLiteral("Escalation"));
  setWindowFlags(fixedDialogFlags());

  auto* frame = new QGroupBox(QStringLiteral("Generate New Event"), this);
  cboNewPriority = listBox(frame, "cboNewPriority", texts(kSeverities));
  txtNewNodeName = new QLineEdit(frame);
  txtNewNodeName->setObjectName(QStringLiteral("txtNewNodeName"));
  txtNewNodeName->setMaxLength(kNewNodeNameChars);
  txtNewMessage = new QPlainTextEdit(frame);
  txtNewMessage->setObjectName(QStringLiteral("txtNewMessage"));
  txtNewMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtNewMessage->setFixedHeight(toPixels(1000));
  // At most 250 characters: what goes beyond is not taken.
  connect(txtNewMessage, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = txtNewMessage->toPlainText();
    if (t.size() <= kNewMessageChars) return;
    const QSignalBlocker quiet(txtNewMessage);
    txtNewMessage->setPlainText(t.left(kNewMessageChars));
    txtNewMessage->moveCursor(QTextCursor::End);
  });
  auto* grid = new QGridLayout(frame);
  const std::pair<const char*, QWidget*> rows[] = {
      {"Severity:", cboNewPriority}, {"Source:", txtNewNodeName}, {"Message:", txtNewMessage}};
  for (int row = 0; row < 3; ++row) {
    auto* caption = new QLabel(QString::fromLatin1(rows[row].first), frame);
    nameByLabel(caption, rows[row].second);
    grid->addWidget(caption, row, 0, row == 2 ? Qt::AlignTop : Qt::Alignment{});
    grid->addWidget(rows[row].second, row, 1);
  }

  cmdOK = button(this, "cmdOK", QStringLiteral("&OK"));
  cmdOK->setDefault(true);
  cmdCancel = button(this, "cmdCancel", QStringLiteral("&Cancel"));
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cmdOK, &QPushButton::clicked, this, &EscalationDialog::cmdOK_Click);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(frame);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  for (QObject* box : {static_cast<QObject*>(txtNewNodeName), static_cast<QObject*>(txtNewMessage)})
    box->installEventFilter(this);
  showListText(cboNewPriority, pane_.txtNewPriority->text());
  txtNewNodeName->setText(pane_.txtNewNodeName->text());
  txtNewMessage->setPlainText(pane_.txtNewMessage->text());
}

void EscalationDialog::cmdOK_Click() {
  copyChoice(cboNewPriority, pane_.txtNewPriority);
  pane_.txtNewNodeName->setText(txtNewNodeName->text());
  pane_.txtNewMessage->setText(txtNewMessage->toPlainText());
  accept();
}

// The message takes no TAB: Tab and Ctrl+Tab go on to the next control, Shift+Tab back, as from the
// one-line source box.
bool EscalationDialog::eventFilter(QObject* watched, QEvent* event) {
  selectAllOnFocus(watched, event);
  if (watched == txtNewMessage && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      focusNextPrevChild(key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- Request acknowledge ----

ReqAckDialog::ReqAckDialog(Console& c, GroupPane& pane)
    : QDialog(&pane), c_(c), pane_(pane), group_(shownGroup(pane)) {
  setObjectName(QStringLiteral("frmSuppGrpReqAck"));
  setWindowTitle(QStringLiteral("Request Acknowledge"));
  setWindowFlags(fixedDialogFlags());

  auto* frame = new QGroupBox(QStringLiteral("Confirmation"), this);
  cboReqAckWait = listBox(frame, "cboReqAckWait", kWaitMinutes);
  cboReqAckMaxRem = listBox(frame, "cboReqAckMaxRem", oneToTen());
  chkReqAckNoAck = checkBox(frame, "chkReqAckNoAck", QStringLiteral("Run Prog If No Ack After Last Reminder"));
  txtReqAckRunProg = new QLineEdit(frame);
  txtReqAckRunProg->setObjectName(QStringLiteral("txtReqAckRunProg"));
  txtReqAckRunProg->setMaxLength(kRunProgChars);
  txtReqAckRunProg->installEventFilter(this);
  auto* wait = new QHBoxLayout;
  wait->addWidget(new QLabel(QStringLiteral("Request Ack within"), frame));
  wait->addWidget(cboReqAckWait);
  wait->addWidget(new QLabel(QStringLiteral("minutes"), frame));
  wait->addStretch();
  wait->addWidget(new QLabel(QStringLiteral("Max Reminders:"), frame));
  wait->addWidget(cboReqAckMaxRem);
  auto* prog = new QHBoxLayout;
  auto* progLabel = new QLabel(QStringLiteral("Prog:"), frame);
  nameByLabel(progLabel, txtReqAckRunProg);
  prog->addWidget(progLabel);
  prog->addWidget(txtReqAckRunProg, 1);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->addLayout(wait);
  frameLayout->addWidget(chkReqAckNoAck);
  frameLayout->addLayout(prog);

  grdReqAck = makeGrid(this, "grdReqAck");
  cmdClearAlarms = button(this, "cmdClearAlarms", QStringLiteral("Clear &Alarms"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  layout->addWidget(new QLabel(QStringLiteral("Alarms waiting for Acknowledge:"), this));
  layout->addWidget(grdReqAck);
  layout->addLayout(buttonRow(this, cmdOK, cmdCancel, cmdClearAlarms));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(chkReqAckNoAck, &QCheckBox::clicked, txtReqAckRunProg, &QLineEdit::setEnabled);
  connect(cmdClearAlarms, &QPushButton::clicked, this, &ReqAckDialog::cmdClearAlarms_Click);
  connect(cmdOK, &QPushButton::clicked, this, &ReqAckDialog::cmdOK_Click);
  Form_Load();
}

void ReqAckDialog::Form_Load() {
  showListText(cboReqAckWait, pane_.txtReqAckWait->text());
  showListText(cboReqAckMaxRem, pane_.txtReqAckMaxRem->text());
  chkReqAckNoAck->setChecked(pane_.chkReqAckNoAck->isChecked());
  txtReqAckRunProg->setText(pane_.txtReqAckRunProg->text());
  txtReqAckRunProg->setEnabled(chkReqAckNoAck->isChecked());

  const Result<QList<QueueRow>> rows = reqAckRows(c_.shell.AppPath, group_);
  showReqAck(grdReqAck, rows.ok() ? *rows : QList<QueueRow>{});
  if (!rows.ok()) ShowModuleError(c_, QStringLiteral("frmSuppGrpReqAck_Form_Load"), toQString(rows.error().description));
  cmdClearAlarms->setEnabled(grdReqAck->rowCount() > 0);
}

void ReqAckDialog::cmdClearAlarms_Click() {
  if (!queueFileExists(c_, kReqAckName)) return;
  if (const auto removed = RemoveSuppGrpQueueLines(c_.shell.AppPath, QString::fromLatin1(kReqAckName), group_);
      !removed.ok()) {
    ShowModuleError(c_, QStringLiteral("frmSuppGrpReqAck_cmdClearAlarms_Click"), toQString(removed.error().description));
    return;
  }
  showReqAck(grdReqAck);
  cmdClearAlarms->setEnabled(false);
}

void ReqAckDialog::cmdOK_Click() {
  copyChoice(cboReqAckWait, pane_.txtReqAckWait);
  copyChoice(cboReqAckMaxRem, pane_.txtReqAckMaxRem);
  pane_.chkReqAckNoAck->setChecked(chkReqAckNoAck->isChecked());
  pane_.txtReqAckRunProg->setText(txtReqAckRunProg->text());
  UpdateBeforeFormChange(c_);
  accept();
}

bool ReqAckDialog::eventFilter(QObject* watched, QEvent* event) {
  selectAllOnFocus(watched, event);
  return QDialog::eventFilter(watched, event);
}

}  // namespace kestrova
