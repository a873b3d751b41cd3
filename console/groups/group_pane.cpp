#include "console/groups/group_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/groups/group_dialogs.h"
#include "console/groups/group_edit.h"
#include "console/groups/receiver_picker.h"
#include "console/groups/receiver_picks.h"
#include "console/groups/value_list.h"
#include "console/groups/value_list_dialog.h"
#include "console/receivers/duty_hour_grid.h"
#include "console/receivers/receiver_edit.h"
#include "console/receivers/receiver_panes.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/list_editor.h"
#include "db/encodings.h"

namespace kestrova {
namespace {

// The design's sizes in twips: the list column, the rows of the frames, the ">>" buttons.
constexpr int kRowHeight = 315, kMoreWidth = 435, kOperatorWidth = 660;
constexpr TwipPoint kFilterFrameAt{3720, 480};

QLabel* label(QWidget* parent, const QString& text, const QString& name) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

template <typename W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QComboBox* listBox(QWidget* parent, const char* name, std::initializer_list<std::string_view> items) {
  auto* box = named(new QComboBox(parent), name);  // offers only its list
  for (std::string_view item : items) box->addItem(toQString(item));
  box->setCurrentIndex(-1);
  return box;
}

QPushButton* moreButton(QWidget* parent, const char* name) {
  auto* b = named(new QPushButton(QStringLiteral(">>"), parent), name);
  fitButton(b, kMoreWidth);
  return b;
}

QGridLayout* frameGrid(QGroupBox* frame) {
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(toPixels(120), toPixels(60), toPixels(120), toPixels(60));
  grid->setVerticalSpacing(toPixels(45));
  grid->setHorizontalSpacing(toPixels(60));
  return grid;
}

// A filter box takes at most the characters its column holds, counted as the database counts them.
class CharacterLimit final : public QValidator {
 public:
  CharacterLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
  State validate(QString& input, int&) const override {
    return characterCount(input) <= limit_ ? Acceptable : Invalid;
  }

 private:
  int limit_;
};

}  // namespace

GroupPane::GroupPane(Console& c, const PaneDef& pane, QWidget* parent)
    : PaneForm(c, pane, parent), adcSuppGrpPerm(QStringLiteral("adcSuppGrpPerm"), "SuppGrp_Perm") {
  QFont small = font();  // the captions fit the widths the design gives them
  small.setPointSize(8);
  setFont(small);
  build();
}

// ---- Building ----

void GroupPane::build() {
  lblSuppGrp = label(this, QStringLiteral("Support Group:"), QStringLiteral("lblSuppGrp"));
  lbxSuppGrp = named(new QListWidget(this), "lbxSuppGrp");
  lbxSuppGrp->setFixedWidth(toPixels(kReceiverListPlace.width));
  lbxSuppGrp->setMinimumHeight(toPixels(600));
  editor_ = new ListEditor(c_, *this, *lbxSuppGrp, adcSuppGrpPerm, name() + QStringLiteral("_"),
                           QStringLiteral("lbxSuppGrp"));
  connect(editor_, &ListEditor::rowShown, this, [this] { showGroup(); });
  connect(editor_, &ListEditor::nothingShown, this, [this] {
    showNoGroup();
    SetUndoUpdateEnabled(c_, false);
  });
  cmdAdd = named(new QPushButton(QStringLiteral("&Add..."), this), "cmdAdd");
  cmdRemove = named(new QPushButton(QStringLiteral("&Remove"), this), "cmdRemove");
  for (QPushButton* b : {cmdAdd, cmdRemove}) fitButton(b, kAddButtonPlace.width);
  connect(cmdAdd, &QPushButton::clicked, this, &GroupPane::cmdAdd_Click);
  connect(cmdRemove, &QPushButton::clicked, this, &GroupPane::cmdRemove_Click);
  chkEnable = named(new QCheckBox(QStringLiteral("Enabled"), this), "chkEnable");
  enableField_ = bindCheck(chkEnable, "Enabled");
  trackEdits(c_, *enableField_);

  buildReceivers();
  buildEventFilter();
  grid = new DutyHourGrid(c_, this);
  for (HiddenField* box : grid->boxes()) adcSuppGrpPerm.bind(*box);  // the grid's own clicks track the edit
  buildRowBuffer();
  layOut();
}

// Two columns as the design groups them: the list, its buttons and the receivers; the event filter and
// the duty hours, which take the room a wider window gives. Tab order follows the same reading order.
void GroupPane::layOut() {
  auto* left = new QVBoxLayout;
  left->setSpacing(kColumnSpacing);
  left->addWidget(lblSuppGrp);
  left->addWidget(lbxSuppGrp, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kRowSpacing);
  buttons->addStretch(1);
  buttons->addWidget(cmdAdd);
  buttons->addWidget(cmdRemove);
  left->addLayout(buttons);
  left->addWidget(chkEnable);
  left->addWidget(fraReceiver);

  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addWidget(fraEventFilter);
  right->addWidget(grid, 0, Qt::AlignLeft);
  right->addStretch(1);

  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(kFilterFrameAt.x - kReceiverListPlace.left - kReceiverListPlace.width));
  columns->addLayout(left);
  columns->addLayout(right, 1);
  setPaneLayout(columns, {kReceiverListPlace.left, kFilterFrameAt.y});

  QList<QWidget*> order{lbxSuppGrp, cmdAdd, cmdRemove, chkEnable};
  for (ReceiverPicker* picker : cboRecvNo) order << picker;
  order << chkReqAck << cmdReqAck << cboPrioritySearch << cboPriority << cboNodeNameSearch << txtNodeName
        << cmdNodeName << cboMessageSearch << txtMessage << cmdMessage << chkCaseSensitive << chkCorrelation
        << cmdCorrelation << grid << grid->lblSelectAll << grid->lblClearAll;
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

BoundField* GroupPane::bindCheck(QCheckBox* box, const char* column) {
  auto* field = new CheckBoxField(QString::fromLatin1(column), *box);
  adcSuppGrpPerm.bind(*field);
  return field;
}

HiddenField* GroupPane::bindHidden(const char* name, const char* column) {
  auto* field = new HiddenField(QString::fromLatin1(column), this);
  field->setObjectName(QString::fromLatin1(name));
  adcSuppGrpPerm.bind(*field);
  return field;
}

void GroupPane::buildEventFilter() {
  fraEventFilter = named(new QGroupBox(QStringLiteral("Event Filter"), this), "fraEventFilter");
  QWidget* f = fraEventFilter;
  QGridLayout* rows = frameGrid(fraEventFilter);
  cboPrioritySearch = listBox(f, "cboPrioritySearch", {kOpLessOrEqual, kOpEqual, kOpGreaterOrEqual});
  cboPriority = listBox(f, "cboPriority", {kSeverities[0], kSeverities[1], kSeverities[2], kSeverities[3], kSeverities[4]});
  cboNodeNameSearch = listBox(f, "cboNodeNameSearch", {kOpEqual, kOpNotEqual});
  txtNodeName = named(new QLineEdit(f), "txtNodeName");
  cmdNodeName = moreButton(f, "cmdNodeName");
  cboMessageSearch = listBox(f, "cboMessageSearch", {kOpEqual, kOpNotEqual});
  txtMessage = named(new QLineEdit(f), "txtMessage");
  cmdMessage = moreButton(f, "cmdMessage");
  chkCaseSensitive = named(new QCheckBox(QStringLiteral("Case Sensitive"), f), "chkCaseSensitive");
  chkCorrelation = named(new QCheckBox(QStringLiteral("Correlation"), f), "chkCorrelation");
  cmdCorrelation = moreButton(f, "cmdCorrelation");
  for (QComboBox* op : {cboPrioritySearch, cboNodeNameSearch, cboMessageSearch})
    op->setMinimumWidth(std::max(toPixels(kOperatorWidth), op->minimumSizeHint().width()));

  rows->addWidget(label(f, QStringLiteral("Severity:"), QStringLiteral("lblPriority")), 0, 0);
  rows->addWidget(cboPrioritySearch, 0, 1);
  rows->addWidget(cboPriority, 0, 2, 1, 2);
  rows->addWidget(label(f, QStringLiteral("Source:"), QStringLiteral("lblNodeName")), 1, 0);
  rows->addWidget(cboNodeNameSearch, 1, 1);
  rows->addWidget(txtNodeName, 1, 2);
  rows->addWidget(cmdNodeName, 1, 3);
  rows->addWidget(label(f, QStringLiteral("Message:"), QStringLiteral("lblMessage")), 2, 0);
  rows->addWidget(cboMessageSearch, 2, 1);
  rows->addWidget(txtMessage, 2, 2);
  rows->addWidget(cmdMessage, 2, 3);
  rows->addWidget(chkCaseSensitive, 3, 1, 1, 2);
  rows->addWidget(chkCorrelation, 4, 1, 1, 2);
  rows->addWidget(cmdCorrelation, 4, 3);
  rows->setColumnStretch(2, 1);  // the filters take the room a wider window gives

  for (QLineEdit* box : {txtNodeName, txtMessage}) {
    box->setValidator(new CharacterLimit(kValueListMaxChars, box));
    box->installEventFilter(this);
  }
  nodeNameField_ = new LineEditField(QStringLiteral("NodeName"), *txtNodeName);
  messageField_ = new LineEditField(QStringLiteral("Message"), *txtMessage);
  adcSuppGrpPerm.bind({nodeNameField_, messageField_});
  caseSensitiveField_ = bindCheck(chkCaseSensitive, "CaseSensitive");
  correlationField_ = bindCheck(chkCorrelation, "Correlation");
  trackEdits(c_, {nodeNameField_, messageField_, caseSensitiveField_, correlationField_});

  connect(chkCorrelation, &QCheckBox::toggled, cmdCorrelation, &QPushButton::setEnabled);
  connect(cmdNodeName, &QPushButton::clicked, this, &GroupPane::cmdNodeName_Click);
  connect(cmdMessage, &QPushButton::clicked, this, &GroupPane::cmdMessage_Click);
  connect(cmdCorrelation, &QPushButton::clicked, this, &GroupPane::cmdCorrelation_Click);
}

void GroupPane::buildReceivers() {
  fraReceiver = named(new QGroupBox(QStringLiteral("Receiver"), this), "fraReceiver");
  QGridLayout* rows = frameGrid(fraReceiver);
  for (int slot = 0; slot < kGroupSlots; ++slot) {
    rows->addWidget(label(fraReceiver, QStringLiteral("No %1:").arg(slot + 1), QStringLiteral("lblRecvNo(%1)").arg(slot + 1)),
                    slot, 0);
    auto* picker = new ReceiverPicker(fraReceiver);
    picker->setObjectName(QStringLiteral("cboRecvNo(%1)").arg(slot + 1));
    connect(picker, &QComboBox::activated, this, [this, slot](int position) { cboRecvNo_Select(slot, position); });
    cboRecvNo[static_cast<std::size_t>(slot)] = picker;
    rows->addWidget(picker, slot, 1, 1, 2);
  }
  chkReqAck = named(new QCheckBox(QStringLiteral("Request Ack"), fraReceiver), "chkReqAck");
  cmdReqAck = moreButton(fraReceiver, "cmdReqAck");
  rows->addWidget(chkReqAck, kGroupSlots, 1);
  rows->addWidget(cmdReqAck, kGroupSlots, 2, Qt::AlignRight);
  rows->setColumnStretch(1, 1);
  reqAckField_ = bindCheck(chkReqAck, "ReqAck");
  trackEdits(c_, *reqAckField_);
  connect(chkReqAck, &QCheckBox::toggled, cmdReqAck, &QPushButton::setEnabled);
  connect(cmdReqAck, &QPushButton::clicked, this, &GroupPane::cmdReqAck_Click);
}

void GroupPane::buildRowBuffer() {
  txtPriority = bindHidden("txtPriority", "Priority");
  txtPrioritySearch = bindHidden("txtPrioritySearch", "PrioritySearch");
  txtNodeNameSearch = bindHidden("txtNodeNameSearch", "NodeNameSearch");
  txtMessageSearch = bindHidden("txtMessageSearch", "MessageSearch");
  // The operator and severity lists enable Undo only for a choice that differs from the snapshot.
  for (HiddenField* f : {txtPriority, txtPrioritySearch, txtNodeNameSearch, txtMessageSearch})
    trackEditsAgainst(c_, *f, snapshot);
  connect(cboPriority, &QComboBox::activated, this, [this] { cboOperator_Click(cboPriority, txtPriority, nullptr); });
  connect(cboPrioritySearch, &QComboBox::activated, this,
          [this] { cboOperator_Click(cboPrioritySearch, txtPrioritySearch, nullptr); });
  connect(cboNodeNameSearch, &QComboBox::activated, this,
          [this] { cboOperator_Click(cboNodeNameSearch, txtNodeNameSearch, txtNodeName); });
  connect(cboMessageSearch, &QComboBox::activated, this,
          [this] { cboOperator_Click(cboMessageSearch, txtMessageSearch, txtMessage); });

  for (int slot = 0; slot < kGroupSlots; ++slot) {
    const std::string n = std::to_string(slot + 1);
    const auto i = static_cast<std::size_t>(slot);
    txtRecvName[i] = bindHidden(("txtRecvName(" + n + ")").c_str(), ("RecvName" + n).c_str());
    txtRecvType[i] = bindHidden(("txtRecvType(" + n + ")").c_str(), ("RecvType" + n).c_str());
  }

  txtHoldTimer = bindHidden("txtHoldTimer", "HoldTimer");
  txtPriorityUp = bindHidden("txtPriorityUp", "PriorityUp");
  txtPrioritySearchUp = bindHidden("txtPrioritySearchUp", "PrioritySearchUp");
  txtMessageUp = bindHidden("txtMessageUp", "MessageUp");
  txtRemindTimer = bindHidden("txtRemindTimer", "RemindTimer");
  txtCriteriaDupEvent = bindHidden("txtCriteriaDupEvent", "CriteriaDupEvent");
  txtNewPriority = bindHidden("txtNewPriority", "NewPriority");
  txtNewNodeName = bindHidden("txtNewNodeName", "NewNodeName");
  txtNewMessage = bindHidden("txtNewMessage", "NewMessage");
  txtReqAckWait = bindHidden("txtReqAckWait", "ReqAckWait");
  txtReqAckMaxRem = bindHidden("txtReqAckMaxRem", "ReqAckMaxRem");
  txtReqAckRunProg = bindHidden("txtReqAckRunProg", "ReqAckRunProg");
  const struct {
    QCheckBox*& box;
    const char* name;
  } checks[] = {
      {chkSendMessFirstDown, "SendMessFirstDown"}, {chkRemindOnce, "RemindOnce"},
      {chkSendMessWhenUp, "SendMessWhenUp"},       {chkSendMessWhenExp, "SendMessWhenExp"},
      {chkSendUpNotInQueue, "SendUpNotInQueue"},   {chkSkipDupEvent, "SkipDupEvent"},
      {chkEscalateWhenExp, "EscalateWhenExp"},     {chkReqAckNoAck, "ReqAckNoAck"},
  };
  for (const auto& check : checks) {
    check.box = new QCheckBox(this);
    check.box->setObjectName(QStringLiteral("chk") + QString::fromLatin1(check.name));
    check.box->hide();
    bindCheck(check.box, check.name);
  }
}

// ---- The frame's contract ----

void GroupPane::FormStartUp() {
  const QString module = QStringLiteral("modGeneral_FormStartUp_") + name();
  if (!RebuildRecvPickLists(c_.db, c_.groups).ok()) {
    ShowModuleError(c_, module);
    return;
  }
  for (ReceiverPicker* picker : cboRecvNo) picker->fill(c_.groups);
  if (!adcSuppGrpPerm.refresh(c_.db).ok()) {
    ShowModuleError(c_, module);
    return;
  }
  if (!editor_->fill(module)) return;
  if (editor_->count() == 0) {
    showNoGroup();
    return;
  }
  editor_->select(0);
}

void GroupPane::Undo() {
  if (editor_->shownName().isEmpty() || snapshot.empty()) return;
  snapshot.restore();
  lbxSuppGrp_Click();
}

Result<void> GroupPane::commit() { return lbxSuppGrp->count() > 0 ? adcSuppGrpPerm.commit() : Result<void>{}; }

// ---- Showing a group ----

void GroupPane::lbxSuppGrp_Click() { editor_->move(); }

const QString& GroupPane::shownGroup() const { return editor_->shownName(); }

void GroupPane::showGroup() {
  grid->ShowDutyTime();
  showSlots();
  setEditing(true);
  showOperators();
  takeSnapshot();
  c_.shell.EditFormName = name();
  SetUndoUpdateEnabled(c_, false);
}

void GroupPane::showNoGroup() {
  for (QComboBox* box : {cboPrioritySearch, cboPriority, cboNodeNameSearch, cboMessageSearch}) showListText(box, {});
  for (ReceiverPicker* picker : cboRecvNo) picker->showPosition(-1);
  grid->BlankDutyTime();
  setEditing(false);
}

void GroupPane::showSlots() {
  for (std::size_t i = 0; i < cboRecvNo.size(); ++i)
    cboRecvNo[i]->showPosition(findRecvPick(c_.groups, txtRecvName[i]->text(), txtRecvType[i]->text()));
}

void GroupPane::showOperators() {
  showListText(cboPrioritySearch, txtPrioritySearch->text());
  showListText(cboPriority, txtPriority->text());
  showListText(cboNodeNameSearch, txtNodeNameSearch->text());
  showListText(cboMessageSearch, txtMessageSearch->text());
}

// The snapshot in the order Undo writes it back.
void GroupPane::takeSnapshot() {
  std::vector<BoundField*> fields{enableField_};
  for (std::size_t i = 0; i < txtRecvName.size(); ++i) {
    fields.push_back(txtRecvName[i]);
    fields.push_back(txtRecvType[i]);
  }
  for (BoundField* f : {reqAckField_, static_cast<BoundField*>(txtPrioritySearch), static_cast<BoundField*>(txtPriority),
                        static_cast<BoundField*>(txtNodeNameSearch), nodeNameField_,
                        static_cast<BoundField*>(txtMessageSearch), messageField_, caseSensitiveField_, correlationField_})
    fields.push_back(f);
  for (HiddenField* box : grid->boxes()) fields.push_back(box);
  snapshot.take(fields);
}

void GroupPane::setEditing(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{chkEnable, chkReqAck, cboPrioritySearch, cboPriority, cboNodeNameSearch,
                                                     txtNodeName, cboMessageSearch, txtMessage, cmdNodeName, cmdMessage,
                                                     chkCaseSensitive, chkCorrelation, cmdRemove})
    w->setEnabled(on);
  for (ReceiverPicker* picker : cboRecvNo) picker->setEnabled(on);
  cmdCorrelation->setEnabled(on && chkCorrelation->isChecked());
  cmdReqAck->setEnabled(on && chkReqAck->isChecked());
  grid->EnableDutyTime(on);
}

// ---- Edits ----

void GroupPane::cboOperator_Click(QComboBox* box, HiddenField* field, QLineEdit* filter) {
  const QString chosen = box->currentText();
  field->setText(chosen);
  if (filter == nullptr) return;
  const QString converted = convertJoiners(filter->text(), chosen);
  if (converted != filter->text()) filter->setText(converted);
}

void GroupPane::cboRecvNo_Select(int slot, int position) {
  SetUndoUpdateEnabled(c_, true);
  if (position < 0 || position >= c_.groups.RecvPickNames.size() || position >= c_.groups.RecvPickTypes.size()) return;
  const auto i = static_cast<std::size_t>(slot);
  txtRecvName[i]->setText(c_.groups.RecvPickNames[position]);
  txtRecvType[i]->setText(c_.groups.RecvPickTypes[position]);
}

// ---- Adding and removing groups ----

void GroupPane::cmdAdd_Click() {
  ListEditor::AddRules rules;
  rules.limit = kMaxSupportGroups;
  rules.limitText = QString::fromLatin1(kGroupLimitText);
  rules.refuse = [](const QString& name) -> std::optional<QString> {
    if (hasControlCharacter(name)) return QString::fromLatin1(kGroupNameControlText);
    return std::nullopt;
  };
  rules.write = [this](const QString& name) { return adcSuppGrpPerm.addNew(newGroupRow(name)); };
  if (editor_->add(rules)) cboRecvNo[0]->setFocus(Qt::OtherFocusReason);
}

void GroupPane::cmdRemove_Click() {
  const QString procedure = name() + QStringLiteral("_cmdRemove_Click");
  ListEditor::RemoveSteps steps;
  steps.before = [this] { return UpdateBeforeFormChange(c_); };  // a failed commit said so: nothing goes
  // The row and its duty-list rows go together, before the queue files are touched.
  steps.removeRows = [this, procedure](const QString& group) {
    if (deleteGroupRows(c_.db, adcSuppGrpPerm, group).ok()) return true;
    ShowModuleError(c_, procedure);
    if (adcSuppGrpPerm.refresh(c_.db).ok()) editor_->move();  // the group as it stands after the rollback
    return false;
  };
  // Both files are tried; the group is gone either way, so the list is refilled after a report.
  steps.afterRemoved = [this, procedure](const QString& group) {
    bool cleared = true;
    for (const char* file : {kHoldQueueName, kReqAckName})
      cleared = RemoveSuppGrpQueueLines(c_.shell.AppPath, QString::fromLatin1(file), group).ok() && cleared;
    if (!cleared) ShowModuleError(c_, procedure);
  };
  editor_->remove(steps);
}

// ---- The dialogs ----

void GroupPane::cmdCorrelation_Click() {
  CorrelationDialog dialog(c_, *this);
  c_.dialogs.showModal(dialog);
}

void GroupPane::cmdReqAck_Click() {
  ReqAckDialog dialog(c_, *this);
  c_.dialogs.showModal(dialog);
}

void GroupPane::cmdNodeName_Click() { openValueList(kFieldSource, cboNodeNameSearch); }
void GroupPane::cmdMessage_Click() { openValueList(kFieldMessage, cboMessageSearch); }

void GroupPane::openValueList(const char* fieldWord, const QComboBox* op) {
  txtButtonClick = QString::fromLatin1(fieldWord);
  ValueListDialog dialog(c_, *this, joinOfOperator(op->currentText()));
  c_.dialogs.showModal(dialog);
}

// GotFocus of the filter boxes: SelectAllOnFocus. LostFocus, when the focus moves within the console
// (not to a dialog or another program): an empty filter becomes "*".
bool GroupPane::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QLineEdit*>(watched);
  if (box == nullptr || (box != txtNodeName && box != txtMessage)) return PaneForm::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn) {
    QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
  } else if (event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && box->text().isEmpty())
      box->setText(toQString(kPatternAny));
  }
  return PaneForm::eventFilter(watched, event);
}

void registerGroupPane(PaneRegistry& registry) {
  registry.add(QStringLiteral("frmSuppGrpPerm"), [](Console& c, const PaneDef& pane, QWidget* parent) -> PaneForm* {
    return new GroupPane(c, pane, parent);
  });
}

}  // namespace kestrova
