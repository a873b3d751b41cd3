#include "console/groups/group_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>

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
#include "console/shell/name_list.h"
#include "console/shell/name_prompt.h"
#include "db/encodings.h"

namespace kestrova {
namespace {

// Places in twips: the pane; the frames in the pane; the controls in their frames.
constexpr int kPaneWidth = kReceiverPaneWidth, kPaneHeight = 6300;
constexpr TwipRect kEnablePlace{360, 3000, 1695, 255};
constexpr TwipRect kReceiverFramePlace{240, 3360, 3255, 2655};
constexpr TwipRect kFilterFramePlace{3720, 480, 3735, 2265};
constexpr TwipPoint kGridAt{3720, 2835};
// The filter frame: a row each for severity, source and message, then the two check boxes.
constexpr int kFilterLabelLeft = 120, kOperatorLeft = 900, kOperatorWidth = 660, kValueLeft = 1620,
              kValueWidth = 1500, kMoreLeft = 3180, kMoreWidth = 435, kRowHeight = 315;
constexpr int kSeverityTop = 330, kSourceTop = 720, kMessageTop = 1110, kCaseTop = 1500, kCorrelationTop = 1845;
// The receiver frame: five pickers under each other, then "Request Ack".
constexpr int kSlotLabelLeft = 120, kPickerLeft = 600, kPickerWidth = 2520, kSlotTop = 285, kSlotStep = 390;
constexpr int kReqAckTop = 2235;

QRect twips(const TwipRect& r) {
  return QRect(toPixels(r.left), toPixels(r.top), toPixels(r.width), toPixels(r.height));
}

QLabel* label(QWidget* parent, const QString& text, const QString& name, TwipPoint at) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->move(toPixels(at.x), toPixels(at.y));
  l->adjustSize();
  return l;
}

template <typename W>
W* placed(W* widget, const char* name, const TwipRect& place) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(twips(place));
  return widget;
}

QComboBox* listBox(QWidget* parent, const char* name, const TwipRect& place, std::initializer_list<std::string_view> items) {
  auto* box = placed(new QComboBox(parent), name, place);  // offers only its list
  for (std::string_view item : items) box->addItem(toQString(item));
  box->setCurrentIndex(-1);
  return box;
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
    : PaneForm(c, pane, parent),
      showModal([](QDialog& dialog) { dialog.exec(); }),
      adcSuppGrpPerm(QStringLiteral("adcSuppGrpPerm"), "SuppGrp_Perm") {
  resize(toPixels(kPaneWidth), toPixels(kPaneHeight));
  QFont small = font();  // the captions fit their places in twips
  small.setPointSize(8);
  setFont(small);
  build();
}

// ---- Building ----

void GroupPane::build() {
  lblSuppGrp = label(this, QStringLiteral("Support Group:"), QStringLiteral("lblSuppGrp"), kReceiverLabelAt);
  lbxSuppGrp = placed(new QListWidget(this), "lbxSuppGrp", kReceiverListPlace);
  lbxSuppGrp->setSortingEnabled(true);
  connect(lbxSuppGrp, &QListWidget::currentRowChanged, this, [this] { lbxSuppGrp_Click(); });
  cmdAdd = placed(new QPushButton(QStringLiteral("&Add..."), this), "cmdAdd", kAddButtonPlace);
  cmdRemove = placed(new QPushButton(QStringLiteral("&Remove"), this), "cmdRemove", kRemoveButtonPlace);
  connect(cmdAdd, &QPushButton::clicked, this, &GroupPane::cmdAdd_Click);
  connect(cmdRemove, &QPushButton::clicked, this, &GroupPane::cmdRemove_Click);
  chkEnable = placed(new QCheckBox(QStringLiteral("Enabled"), this), "chkEnable", kEnablePlace);
  enableField_ = bindCheck(chkEnable, "Enabled");
  trackEdits(c_, *enableField_);

  buildEventFilter();
  buildReceivers();
  grid = new DutyHourGrid(c_, this);
  grid->move(toPixels(kGridAt.x), toPixels(kGridAt.y));
  for (HiddenField* box : grid->boxes()) adcSuppGrpPerm.bind(*box);  // the grid's own clicks track the edit
  buildRowBuffer();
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
  fraEventFilter = placed(new QGroupBox(QStringLiteral("Event Filter"), this), "fraEventFilter", kFilterFramePlace);
  QWidget* f = fraEventFilter;
  const auto row = [](int left, int top, int width) { return TwipRect{left, top, width, kRowHeight}; };
  label(f, QStringLiteral("Severity:"), QStringLiteral("lblPriority"), {kFilterLabelLeft, kSeverityTop + 45});
  cboPrioritySearch = listBox(f, "cboPrioritySearch", row(kOperatorLeft, kSeverityTop, kOperatorWidth),
                              {kOpLessOrEqual, kOpEqual, kOpGreaterOrEqual});
  cboPriority = listBox(f, "cboPriority", row(kValueLeft, kSeverityTop, kMoreLeft + kMoreWidth - kValueLeft),
                        {kSeverities[0], kSeverities[1], kSeverities[2], kSeverities[3], kSeverities[4]});

  label(f, QStringLiteral("Source:"), QStringLiteral("lblNodeName"), {kFilterLabelLeft, kSourceTop + 45});
  cboNodeNameSearch = listBox(f, "cboNodeNameSearch", row(kOperatorLeft, kSourceTop, kOperatorWidth), {kOpEqual, kOpNotEqual});
  txtNodeName = placed(new QLineEdit(f), "txtNodeName", row(kValueLeft, kSourceTop, kValueWidth));
  cmdNodeName = placed(new QPushButton(QStringLiteral(">>"), f), "cmdNodeName", row(kMoreLeft, kSourceTop, kMoreWidth));

  label(f, QStringLiteral("Message:"), QStringLiteral("lblMessage"), {kFilterLabelLeft, kMessageTop + 45});
  cboMessageSearch = listBox(f, "cboMessageSearch", row(kOperatorLeft, kMessageTop, kOperatorWidth), {kOpEqual, kOpNotEqual});
  txtMessage = placed(new QLineEdit(f), "txtMessage", row(kValueLeft, kMessageTop, kValueWidth));
  cmdMessage = placed(new QPushButton(QStringLiteral(">>"), f), "cmdMessage", row(kMoreLeft, kMessageTop, kMoreWidth));

  chkCaseSensitive =
      placed(new QCheckBox(QStringLiteral("Case Sensitive"), f), "chkCaseSensitive", row(kOperatorLeft, kCaseTop, 2280));
  chkCorrelation =
      placed(new QCheckBox(QStringLiteral("Correlation"), f), "chkCorrelation", row(kOperatorLeft, kCorrelationTop, 2280));
  cmdCorrelation =
      placed(new QPushButton(QStringLiteral(">>"), f), "cmdCorrelation", row(kMoreLeft, kCorrelationTop, kMoreWidth));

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
  fraReceiver = placed(new QGroupBox(QStringLiteral("Receiver"), this), "fraReceiver", kReceiverFramePlace);
  for (int slot = 0; slot < kGroupSlots; ++slot) {
    const int top = kSlotTop + kSlotStep * slot;
    label(fraReceiver, QStringLiteral("No %1:").arg(slot + 1), QStringLiteral("lblRecvNo(%1)").arg(slot + 1),
          {kSlotLabelLeft, top + 45});
    auto* picker = new ReceiverPicker(fraReceiver);
    picker->setObjectName(QStringLiteral("cboRecvNo(%1)").arg(slot + 1));
    picker->setGeometry(twips({kPickerLeft, top, kPickerWidth, kRowHeight}));
    connect(picker, &QComboBox::activated, this, [this, slot](int position) { cboRecvNo_Select(slot, position); });
    cboRecvNo[static_cast<std::size_t>(slot)] = picker;
  }
  chkReqAck = placed(new QCheckBox(QStringLiteral("Request Ack"), fraReceiver), "chkReqAck",
                     {kPickerLeft, kReqAckTop + 30, 1500, 255});
  cmdReqAck = placed(new QPushButton(QStringLiteral(">>"), fraReceiver), "cmdReqAck",
                     {kPickerLeft + kPickerWidth - kMoreWidth, kReqAckTop, kMoreWidth, kRowHeight});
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
  const Result<QStringList> names = adcSuppGrpPerm.columnTexts("Name");
  if (!names.ok()) {
    ShowModuleError(c_, module);
    return;
  }
  {
    const QSignalBlocker quiet(lbxSuppGrp);
    lbxSuppGrp->clear();
    for (const QString& n : *names) lbxSuppGrp->addItem(new NameItem(n));
  }
  if (names->isEmpty()) {
    showNoGroup();
    return;
  }
  lbxSuppGrp->setCurrentRow(0);
}

void GroupPane::Undo() {
  if (lbxSuppGrp->currentItem() == nullptr || snapshot.empty()) return;
  snapshot.restore();
  lbxSuppGrp_Click();
}

BoundTable* GroupPane::dataControl(QStringView name) {
  return name == u"adcSuppGrpPerm" ? &adcSuppGrpPerm : nullptr;
}

int GroupPane::listCount(QStringView name) const { return name == u"lbxSuppGrp" ? lbxSuppGrp->count() : -1; }

// ---- Showing a group ----

void GroupPane::lbxSuppGrp_Click() {
  const QListWidgetItem* item = lbxSuppGrp->currentItem();
  if (item == nullptr) return;
  const Result<bool> found = adcSuppGrpPerm.findName(item->text());
  if (!found.ok()) {
    // The group shown before could not be stored: it stays shown, and selected in the list, so its
    // edits are not taken for the chosen group's.
    ShowModuleError(c_, name() + QStringLiteral("_lbxSuppGrp_Click"));
    const QSignalBlocker quiet(lbxSuppGrp);
    for (int i = 0; i < lbxSuppGrp->count(); ++i)
      if (lbxSuppGrp->item(i)->text() == shownName_) lbxSuppGrp->setCurrentRow(i);
    return;
  }
  if (!*found) {
    // Another program removed the row: nothing to show or edit until the pane is shown again.
    shownName_.clear();
    showNoGroup();
    SetUndoUpdateEnabled(c_, false);
    return;
  }
  shownName_ = item->text();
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

void GroupPane::selectEntry(int row) {
  if (row < 0 || row >= lbxSuppGrp->count()) return;
  if (lbxSuppGrp->currentRow() == row) lbxSuppGrp_Click();
  else lbxSuppGrp->setCurrentRow(row);
}

void GroupPane::cmdAdd_Click() {
  const QString procedure = name() + QStringLiteral("_cmdAdd_Click");
  if (lbxSuppGrp->count() >= kMaxSupportGroups) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kGroupLimitText));
    return;
  }
  const QString newName = askNewName(c_, this);
  if (newName.isEmpty()) return;
  if (hasControlCharacter(newName)) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kGroupNameControlText));
    c_.shell.AddDialogName.clear();
    return;
  }
  if (lbxSuppGrp->count() > 0 && !adcSuppGrpPerm.commit().ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  QStringList names;
  for (int i = 0; i < lbxSuppGrp->count(); ++i) names << lbxSuppGrp->item(i)->text();
  if (receiverNameTaken(names, newName)) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kNameExistsText));
    c_.shell.AddDialogName.clear();
    selectEntry(0);
    return;
  }
  if (!adcSuppGrpPerm.addNew(newGroupRow(newName)).ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  auto* added = new NameItem(newName);
  {
    const QSignalBlocker quiet(lbxSuppGrp);
    lbxSuppGrp->addItem(added);
  }
  selectEntry(lbxSuppGrp->row(added));
  cboRecvNo[0]->setFocus(Qt::OtherFocusReason);
}

void GroupPane::cmdRemove_Click() {
  const QString procedure = name() + QStringLiteral("_cmdRemove_Click");
  if (c_.dialogs.ask(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(kRemoveQuestionText),
                     DialogService::Buttons::YesNo, DialogService::Answer::Yes) != DialogService::Answer::Yes)
    return;
  const QListWidgetItem* shown = lbxSuppGrp->currentItem();
  if (shown == nullptr) return;
  const QString group = shown->text();
  UpdateBeforeFormChange(c_);
  if (adcSuppGrpPerm.pending()) return;  // the commit failed and said so: nothing is removed

  // The row and its duty-list rows go together, before the queue files are touched.
  if (!deleteGroupRows(c_.db, adcSuppGrpPerm, group).ok()) {
    ShowModuleError(c_, procedure);
    if (adcSuppGrpPerm.refresh(c_.db).ok()) lbxSuppGrp_Click();  // the group as it stands after the rollback
    return;
  }
  // Both files are tried; the group is gone either way, so the list is refilled after a report.
  bool cleared = true;
  for (const char* file : {kHoldQueueName, kReqAckName})
    cleared = RemoveSuppGrpQueueLines(c_.shell.AppPath, QString::fromLatin1(file), group).ok() && cleared;
  if (!cleared) ShowModuleError(c_, procedure);

  {
    const QSignalBlocker quiet(lbxSuppGrp);
    lbxSuppGrp->clear();
  }
  shownName_.clear();
  if (!adcSuppGrpPerm.moveFirst().ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  const Result<QStringList> names = adcSuppGrpPerm.columnTexts("Name");
  if (!names.ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  if (names->isEmpty()) {
    showNoGroup();
    SetUndoUpdateEnabled(c_, false);
    return;
  }
  {
    const QSignalBlocker quiet(lbxSuppGrp);
    for (const QString& n : *names) lbxSuppGrp->addItem(new NameItem(n));
  }
  selectEntry(0);
}

// ---- The dialogs ----

void GroupPane::cmdCorrelation_Click() {
  CorrelationDialog dialog(c_, *this);
  showModal(dialog);
}

void GroupPane::cmdReqAck_Click() {
  ReqAckDialog dialog(c_, *this);
  showModal(dialog);
}

void GroupPane::cmdNodeName_Click() { openValueList(kFieldSource, cboNodeNameSearch); }
void GroupPane::cmdMessage_Click() { openValueList(kFieldMessage, cboMessageSearch); }

void GroupPane::openValueList(const char* fieldWord, const QComboBox* op) {
  txtButtonClick = QString::fromLatin1(fieldWord);
  ValueListDialog dialog(c_, *this, joinOfOperator(op->currentText()));
  showModal(dialog);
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
