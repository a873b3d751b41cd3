#include "console/groups/group_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <span>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/value_list.h"
#include "console/groups/group_dialogs.h"
#include "console/groups/group_edit.h"
#include "console/groups/journal_pane.h"
#include "console/groups/receiver_picker.h"
#include "console/groups/receiver_picks.h"
#include "console/shell/duty_hour_grid.h"
#include "console/shell/list_editor.h"
#include "console/shell/value_list_dialog.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

// The design's sizes in twips: the ">>" buttons, the operator lists, where the columns start.
constexpr int kMoreWidth = 435, kOperatorWidth = 660;
constexpr int kListLeft = 360, kListRight = 360 + 3015;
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

QComboBox* listBox(QWidget* parent, const char* name, std::span<const std::string_view> items) {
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

// An empty filter becomes "*" when its box is left.
std::optional<QString> emptyIsAny(const QString& text) {
  if (!text.isEmpty()) return std::nullopt;
  return toQString(kPatternAny);
}

using K = FieldKind;

// The group's row: the shown controls, then the hidden row buffer that the pickers, the operator lists
// and the dialogs read and write (texts as stored; the hidden check boxes hold 1 and 0).
constexpr FieldDef kGroupFields[] = {
    {.control = "chkEnable", .kind = K::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtNodeName", .kind = K::Text, .column = "NodeName", .fix = emptyIsAny},
    {.control = "txtMessage", .kind = K::Text, .column = "Message", .fix = emptyIsAny},
    {.control = "chkCaseSensitive", .kind = K::Check, .column = "CaseSensitive", .caption = "Case Sensitive"},
    {.control = "chkCorrelation", .kind = K::Check, .column = "Correlation", .caption = "Correlation"},
    {.control = "chkReqAck", .kind = K::Check, .column = "ReqAck", .caption = "Request Ack"},
    // The operator and severity lists enable Undo only for a choice that differs from the snapshot.
    {.control = "txtPriority", .kind = K::Hidden, .column = "Priority", .track = Track::AgainstSnapshot},
    {.control = "txtPrioritySearch", .kind = K::Hidden, .column = "PrioritySearch", .track = Track::AgainstSnapshot},
    {.control = "txtNodeNameSearch", .kind = K::Hidden, .column = "NodeNameSearch", .track = Track::AgainstSnapshot},
    {.control = "txtMessageSearch", .kind = K::Hidden, .column = "MessageSearch", .track = Track::AgainstSnapshot},
    {.control = "txtRecvName(1)", .kind = K::Hidden, .column = "RecvName1"},
    {.control = "txtRecvType(1)", .kind = K::Hidden, .column = "RecvType1"},
    {.control = "txtRecvName(2)", .kind = K::Hidden, .column = "RecvName2"},
    {.control = "txtRecvType(2)", .kind = K::Hidden, .column = "RecvType2"},
    {.control = "txtRecvName(3)", .kind = K::Hidden, .column = "RecvName3"},
    {.control = "txtRecvType(3)", .kind = K::Hidden, .column = "RecvType3"},
    {.control = "txtRecvName(4)", .kind = K::Hidden, .column = "RecvName4"},
    {.control = "txtRecvType(4)", .kind = K::Hidden, .column = "RecvType4"},
    {.control = "txtRecvName(5)", .kind = K::Hidden, .column = "RecvName5"},
    {.control = "txtRecvType(5)", .kind = K::Hidden, .column = "RecvType5"},
    // The correlation dialog's.
    {.control = "txtHoldTimer", .kind = K::Hidden, .column = "HoldTimer"},
    {.control = "txtPriorityUp", .kind = K::Hidden, .column = "PriorityUp"},
    {.control = "txtPrioritySearchUp", .kind = K::Hidden, .column = "PrioritySearchUp"},
    {.control = "txtMessageUp", .kind = K::Hidden, .column = "MessageUp"},
    {.control = "txtRemindTimer", .kind = K::Hidden, .column = "RemindTimer"},
    {.control = "txtCriteriaDupEvent", .kind = K::Hidden, .column = "CriteriaDupEvent"},
    {.control = "chkSendMessFirstDown", .kind = K::HiddenCheck, .column = "SendMessFirstDown"},
    {.control = "chkRemindOnce", .kind = K::HiddenCheck, .column = "RemindOnce"},
    {.control = "chkSendMessWhenUp", .kind = K::HiddenCheck, .column = "SendMessWhenUp"},
    {.control = "chkSendMessWhenExp", .kind = K::HiddenCheck, .column = "SendMessWhenExp"},
    {.control = "chkSendUpNotInQueue", .kind = K::HiddenCheck, .column = "SendUpNotInQueue"},
    {.control = "chkSkipDupEvent", .kind = K::HiddenCheck, .column = "SkipDupEvent"},
    {.control = "chkEscalateWhenExp", .kind = K::HiddenCheck, .column = "EscalateWhenExp"},
    // The escalation dialog's.
    {.control = "txtNewPriority", .kind = K::Hidden, .column = "NewPriority"},
    {.control = "txtNewNodeName", .kind = K::Hidden, .column = "NewNodeName"},
    {.control = "txtNewMessage", .kind = K::Hidden, .column = "NewMessage"},
    // The request-acknowledge dialog's.
    {.control = "txtReqAckWait", .kind = K::Hidden, .column = "ReqAckWait"},
    {.control = "txtReqAckMaxRem", .kind = K::Hidden, .column = "ReqAckMaxRem"},
    {.control = "txtReqAckRunProg", .kind = K::Hidden, .column = "ReqAckRunProg"},
    {.control = "chkReqAckNoAck", .kind = K::HiddenCheck, .column = "ReqAckNoAck"},
};

// The group row's controls by name, checked against the table when the pane is compiled.
consteval CheckBoxRef groupCheck(std::string_view name) { return checkBoxIn(kGroupFields, name); }
consteval TextBoxRef groupText(std::string_view name) { return textBoxIn(kGroupFields, name); }
consteval HiddenRef groupValue(std::string_view name) { return hiddenIn(kGroupFields, name); }
constexpr std::array<HiddenRef, kGroupSlots> kRecvNames = {groupValue("txtRecvName(1)"), groupValue("txtRecvName(2)"),
                                                           groupValue("txtRecvName(3)"), groupValue("txtRecvName(4)"),
                                                           groupValue("txtRecvName(5)")};
constexpr std::array<HiddenRef, kGroupSlots> kRecvTypes = {groupValue("txtRecvType(1)"), groupValue("txtRecvType(2)"),
                                                           groupValue("txtRecvType(3)"), groupValue("txtRecvType(4)"),
                                                           groupValue("txtRecvType(5)")};

const RecordPaneDef kGroupRecord{.table = "SuppGrp_Perm",
                                 .dataControl = "adcSuppGrpPerm",
                                 .fields = kGroupFields,
                                 .list = "lbxSuppGrp",
                                 .listCaption = "Support Group:",
                                 .limit = kMaxSupportGroups,
                                 .limitText = kGroupLimitText,
                                 .newRow = newGroupRow};

}  // namespace

GroupPane::GroupPane(Console& c, const PaneDef& pane, QWidget* parent)
    : RecordFormPane(c, pane, kGroupRecord, parent, OwnLayout{}), adcSuppGrpPerm(table) {
  lblSuppGrp = lblList;
  lbxSuppGrp = list;
  takeControls();
  buildReceivers();
  buildEventFilter();
  grid = new DutyHourGrid(c_, this);
  for (HiddenField* box : grid->boxes()) adcSuppGrpPerm.bind(*box);  // the grid's own clicks track the edit
  connect(cboPriority, &QComboBox::activated, this, [this] { cboOperator_Click(cboPriority, txtPriority, nullptr); });
  connect(cboPrioritySearch, &QComboBox::activated, this,
          [this] { cboOperator_Click(cboPrioritySearch, txtPrioritySearch, nullptr); });
  connect(cboNodeNameSearch, &QComboBox::activated, this,
          [this] { cboOperator_Click(cboNodeNameSearch, txtNodeNameSearch, txtNodeName); });
  connect(cboMessageSearch, &QComboBox::activated, this,
          [this] { cboOperator_Click(cboMessageSearch, txtMessageSearch, txtMessage); });
  layOut();
}

// ---- Building ----

// The form's controls and row buffer under the names the pane, its dialogs and the operator use.
void GroupPane::takeControls() {
  chkEnable = &widget(groupCheck("chkEnable"));
  txtNodeName = &widget(groupText("txtNodeName"));
  txtMessage = &widget(groupText("txtMessage"));
  chkCaseSensitive = &widget(groupCheck("chkCaseSensitive"));
  chkCorrelation = &widget(groupCheck("chkCorrelation"));
  chkReqAck = &widget(groupCheck("chkReqAck"));
  txtPriority = &widget(groupValue("txtPriority"));
  txtPrioritySearch = &widget(groupValue("txtPrioritySearch"));
  txtNodeNameSearch = &widget(groupValue("txtNodeNameSearch"));
  txtMessageSearch = &widget(groupValue("txtMessageSearch"));
  for (std::size_t i = 0; i < kGroupSlots; ++i) {
    txtRecvName[i] = &widget(kRecvNames[i]);
    txtRecvType[i] = &widget(kRecvTypes[i]);
  }
  txtHoldTimer = &widget(groupValue("txtHoldTimer"));
  txtPriorityUp = &widget(groupValue("txtPriorityUp"));
  txtPrioritySearchUp = &widget(groupValue("txtPrioritySearchUp"));
  txtMessageUp = &widget(groupValue("txtMessageUp"));
  txtRemindTimer = &widget(groupValue("txtRemindTimer"));
  txtCriteriaDupEvent = &widget(groupValue("txtCriteriaDupEvent"));
  chkSendMessFirstDown = &widget(groupCheck("chkSendMessFirstDown"));
  chkRemindOnce = &widget(groupCheck("chkRemindOnce"));
  chkSendMessWhenUp = &widget(groupCheck("chkSendMessWhenUp"));
  chkSendMessWhenExp = &widget(groupCheck("chkSendMessWhenExp"));
  chkSendUpNotInQueue = &widget(groupCheck("chkSendUpNotInQueue"));
  chkSkipDupEvent = &widget(groupCheck("chkSkipDupEvent"));
  chkEscalateWhenExp = &widget(groupCheck("chkEscalateWhenExp"));
  txtNewPriority = &widget(groupValue("txtNewPriority"));
  txtNewNodeName = &widget(groupValue("txtNewNodeName"));
  txtNewMessage = &widget(groupValue("txtNewMessage"));
  txtReqAckWait = &widget(groupValue("txtReqAckWait"));
  txtReqAckMaxRem = &widget(groupValue("txtReqAckMaxRem"));
  txtReqAckRunProg = &widget(groupValue("txtReqAckRunProg"));
  chkReqAckNoAck = &widget(groupCheck("chkReqAckNoAck"));
}

// Two columns as the design groups them: the list, its buttons and the receivers; the event filter and
// the duty hours, which take the room a wider window gives. Tab order follows the same reading order.
void GroupPane::layOut() {
  QList<QWidget*> order;
  QBoxLayout* left = listColumn(order);
  left->addWidget(chkEnable);
  left->addWidget(fraReceiver);

  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addWidget(fraEventFilter);
  right->addWidget(grid, 0, Qt::AlignLeft);
  right->addStretch(1);

  order << chkEnable;
  for (ReceiverPicker* picker : cboRecvNo) order << picker;
  order << chkReqAck << cmdReqAck << cboPrioritySearch << cboPriority << cboNodeNameSearch << txtNodeName
        << cmdNodeName << cboMessageSearch << txtMessage << cmdMessage << chkCaseSensitive << chkCorrelation
        << cmdCorrelation << grid << grid->lblSelectAll << grid->lblClearAll;
  setColumns(left, right, order,
             {.gap = kFilterFrameAt.x - kListRight, .firstControlAt = {kListLeft, kFilterFrameAt.y}, .sideStretch = 1});
}

void GroupPane::buildEventFilter() {
  fraEventFilter = named(new QGroupBox(QStringLiteral("Event Filter"), this), "fraEventFilter");
  QWidget* f = fraEventFilter;
  QGridLayout* rows = frameGrid(fraEventFilter);
  cboPrioritySearch = listBox(f, "cboPrioritySearch", kOrderOperators);
  cboPriority = listBox(f, "cboPriority", kSeverities);
  cboNodeNameSearch = listBox(f, "cboNodeNameSearch", kPatternOperators);
  cmdNodeName = moreButton(f, "cmdNodeName");
  cboMessageSearch = listBox(f, "cboMessageSearch", kPatternOperators);
  cmdMessage = moreButton(f, "cmdMessage");
  cmdCorrelation = moreButton(f, "cmdCorrelation");
  for (QComboBox* op : {cboPrioritySearch, cboNodeNameSearch, cboMessageSearch})
    op->setMinimumWidth(std::max(toPixels(kOperatorWidth), op->minimumSizeHint().width()));

  rows->addWidget(label(f, QStringLiteral("Severity:"), QStringLiteral("lblPriority")), 0, 0);
  rows->addWidget(cboPrioritySearch, 0, 1);
  rows->addWidget(cboPriority, 0, 2, 1, 2);
  // The filter boxes take their labels' captions as their names (the operator lists stand between).
  QLabel* lblNodeName = label(f, QStringLiteral("Source:"), QStringLiteral("lblNodeName"));
  nameByLabel(lblNodeName, txtNodeName);
  rows->addWidget(lblNodeName, 1, 0);
  rows->addWidget(cboNodeNameSearch, 1, 1);
  rows->addWidget(txtNodeName, 1, 2);
  rows->addWidget(cmdNodeName, 1, 3);
  QLabel* lblMessage = label(f, QStringLiteral("Message:"), QStringLiteral("lblMessage"));
  nameByLabel(lblMessage, txtMessage);
  rows->addWidget(lblMessage, 2, 0);
  rows->addWidget(cboMessageSearch, 2, 1);
  rows->addWidget(txtMessage, 2, 2);
  rows->addWidget(cmdMessage, 2, 3);
  rows->addWidget(chkCaseSensitive, 3, 1, 1, 2);
  rows->addWidget(chkCorrelation, 4, 1, 1, 2);
  rows->addWidget(cmdCorrelation, 4, 3);
  rows->setColumnStretch(2, 1);  // the filters take the room a wider window gives

  for (QLineEdit* box : {txtNodeName, txtMessage}) limitCharacters(*box, kValueListMaxChars);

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
  cmdReqAck = moreButton(fraReceiver, "cmdReqAck");
  rows->addWidget(chkReqAck, kGroupSlots, 1);
  rows->addWidget(cmdReqAck, kGroupSlots, 2, Qt::AlignRight);
  rows->setColumnStretch(1, 1);
  connect(chkReqAck, &QCheckBox::toggled, cmdReqAck, &QPushButton::setEnabled);
  connect(cmdReqAck, &QPushButton::clicked, this, &GroupPane::cmdReqAck_Click);
}

// ---- The frame's contract ----

Result<void> GroupPane::readTables() {
  TRY(RebuildRecvPickLists(c_.db, RecvPicks));
  for (ReceiverPicker* picker : cboRecvNo) picker->fill(RecvPicks);
  return RecordFormPane::readTables();
}

// ---- Showing a group ----

void GroupPane::showRow() {
  grid->ShowDutyTime();
  showSlots();
  showOperators();
  RecordFormPane::showRow();
}

void GroupPane::showEmpty() {
  for (QComboBox* box : {cboPrioritySearch, cboPriority, cboNodeNameSearch, cboMessageSearch}) showListText(box, {});
  for (ReceiverPicker* picker : cboRecvNo) picker->showPosition(-1);
  grid->BlankDutyTime();
  setEditing(false);
}

void GroupPane::showSlots() {
  for (std::size_t i = 0; i < cboRecvNo.size(); ++i)
    cboRecvNo[i]->showPosition(findRecvPick(RecvPicks, txtRecvName[i]->text(), txtRecvType[i]->text()));
}

void GroupPane::showOperators() {
  showListText(cboPrioritySearch, txtPrioritySearch->text());
  showListText(cboPriority, txtPriority->text());
  showListText(cboNodeNameSearch, txtNodeNameSearch->text());
  showListText(cboMessageSearch, txtMessageSearch->text());
}

// The snapshot in the order Undo writes it back.
std::vector<BoundField*> GroupPane::snapshotFields() const {
  std::vector<BoundField*> fields{&field(groupCheck("chkEnable"))};
  for (std::size_t i = 0; i < txtRecvName.size(); ++i) {
    fields.push_back(txtRecvName[i]);
    fields.push_back(txtRecvType[i]);
  }
  fields.push_back(&field(groupCheck("chkReqAck")));
  fields.push_back(txtPrioritySearch);
  fields.push_back(txtPriority);
  fields.push_back(txtNodeNameSearch);
  fields.push_back(&field(groupText("txtNodeName")));
  fields.push_back(txtMessageSearch);
  fields.push_back(&field(groupText("txtMessage")));
  fields.push_back(&field(groupCheck("chkCaseSensitive")));
  fields.push_back(&field(groupCheck("chkCorrelation")));
  for (HiddenField* box : grid->boxes()) fields.push_back(box);
  return fields;
}

void GroupPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  for (QWidget* w : std::initializer_list<QWidget*>{cboPrioritySearch, cboPriority, cboNodeNameSearch, cboMessageSearch,
                                                     cmdNodeName, cmdMessage})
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
  const RecvPick* pick = recvPickAt(RecvPicks, position);
  if (pick == nullptr) return;
  const auto i = static_cast<std::size_t>(slot);
  txtRecvName[i]->setText(pick->name);
  txtRecvType[i]->setText(pick->type);
}

// ---- Adding and removing groups ----

std::optional<QString> GroupPane::refuseName(const QString& newName) const {
  if (hasControlCharacter(newName)) return QString::fromLatin1(kGroupNameControlText);
  return std::nullopt;
}

QWidget* GroupPane::focusAfterAdd() const { return cboRecvNo[0]; }

bool GroupPane::beforeRemove() { return UpdateBeforeFormChange(c_); }  // a failed commit said so: nothing goes

// The row and its duty-list rows go together, before the queue files are touched.
bool GroupPane::removeRows(const QString& group) {
  if (deleteGroupRows(c_.db, adcSuppGrpPerm, group).ok()) return true;
  ShowModuleError(c_, name() + QStringLiteral("_cmdRemove_Click"));
  if (adcSuppGrpPerm.refresh(c_.db).ok()) listClick();  // the group as it stands after the rollback
  return false;
}

// Both files are tried; the group is gone either way, so the list is refilled after a report, which
// says why each file that failed could not be cleaned.
void GroupPane::afterRemoved(const QString& group) {
  QStringList reasons;
  for (const char* file : {kHoldQueueName, kReqAckName})
    if (const auto removed = RemoveSuppGrpQueueLines(c_.shell.AppPath, QString::fromLatin1(file), group); !removed.ok())
      reasons << toQString(removed.error().description);
  if (!reasons.isEmpty()) ShowModuleError(c_, name() + QStringLiteral("_cmdRemove_Click"), reasons.join(QStringLiteral("\r\n")));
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
  QLineEdit* box = txtButtonClick == QLatin1String(kFieldSource) ? txtNodeName : txtMessage;
  showValueList(c_, *this, {name(), txtButtonClick, box}, op->currentText());
}

constexpr PaneDef frmSuppGrpPerm{.name = "frmSuppGrpPerm", .title = "  Group", .make = makePane<GroupPane>,
                                 .folder = &Support_Groups_Permanent, .helpId = 2100, .traits = Undoable,
                                 .addWindow = "Add Group", .addFrame = "Support Group"};

PaneList groupPanes() {
  static constexpr const PaneDef* kPanes[] = {&frmSuppGrpPerm, &frmSuppGrpJour};
  return kPanes;
}

}  // namespace kestrova
