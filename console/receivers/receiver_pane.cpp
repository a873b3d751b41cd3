#include "console/receivers/receiver_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "console/receivers/duty_hour_grid.h"
#include "console/receivers/receiver_rules.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/name_list.h"
#include "console/shell/name_prompt.h"

namespace kestrova {
namespace {

QRect twips(const TwipRect& r) {
  return QRect(toPixels(r.left), toPixels(r.top), toPixels(r.width), toPixels(r.height));
}

QLabel* label(QWidget* parent, std::string_view text, const QString& name, TwipPoint at) {
  auto* l = new QLabel(toQString(text), parent);
  l->setObjectName(name);
  l->move(toPixels(at.x), toPixels(at.y));
  l->adjustSize();
  return l;
}

QPushButton* button(QWidget* parent, const char* caption, const char* name, const TwipRect& place) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  b->setGeometry(twips(place));
  return b;
}

// Keys that make no character for the key rule: focus moves and deletion.
bool movesOrDeletes(const QKeyEvent& key) {
  return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Delete;
}

}  // namespace

ReceiverPane::ReceiverPane(Console& c, const PaneDef& pane, const ReceiverPaneDef& receiver, QWidget* parent)
    : PaneForm(c, pane, parent), adcReceiver(QStringLiteral("adcReceiver"), receiver.table), receiver_(receiver) {
  resize(toPixels(kReceiverPaneWidth), toPixels(receiver.height));
  QFont small = font();  // the captions fit their places in twips
  small.setPointSize(8);
  setFont(small);
  if (!receiver.listSource.empty())
    adcList = std::make_unique<BoundTable>(toQString(receiver.listControl), receiver.listSource);
  build();
}

void ReceiverPane::build() {
  lblReceiver = label(this, "Receiver:", QStringLiteral("lblReceiver"), kReceiverLabelAt);
  lbxReceiver = new QListWidget(this);
  lbxReceiver->setObjectName("lbxReceiver");
  lbxReceiver->setSortingEnabled(true);
  lbxReceiver->setGeometry(twips(kReceiverListPlace));
  connect(lbxReceiver, &QListWidget::currentRowChanged, this, [this] { lbxReceiver_Click(); });
  cmdAdd = button(this, "&Add...", "cmdAdd", kAddButtonPlace);
  cmdRemove = button(this, "&Remove", "cmdRemove", kRemoveButtonPlace);
  cmdSendTestMessage = button(this, "&Send Test Message", "cmdSendTestMessage",
                              {receiver_.sendTestAt.x, receiver_.sendTestAt.y, kSendTestWidth, kSendTestHeight});
  connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
  connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
  connect(cmdSendTestMessage, &QPushButton::clicked, this, [this] { cmdSendTestMessage_Click(); });

  for (const ReceiverFieldDef& def : receiver_.fields) {
    const QString name = toQString(def.control);
    const QString column = toQString(def.column);
    Bound b{&def, nullptr, nullptr};
    switch (def.kind) {
      case ReceiverControl::Check: {
        auto* box = new QCheckBox(toQString(def.caption), this);
        b.widget = box;
        b.field = new CheckBoxField(column, *box);
        break;
      }
      case ReceiverControl::Text: {
        auto* box = new QLineEdit(this);
        if (def.maxLength > 0) box->setMaxLength(def.maxLength);
        box->installEventFilter(this);
        b.widget = box;
        b.field = new LineEditField(column, *box);
        break;
      }
      case ReceiverControl::Combo: {
        auto* box = new QComboBox(this);  // offers only its list
        b.widget = box;
        b.field = new ComboBoxField(column, *box);
        break;
      }
    }
    b.widget->setObjectName(name);
    b.widget->setGeometry(twips(def.place));
    if (def.kind != ReceiverControl::Check && !def.caption.empty())
      label(this, def.caption, QStringLiteral("lbl") + name.mid(3), def.labelAt);
    if (!def.unit.empty())
      label(this, def.unit, QStringLiteral("lbl") + name.mid(3) + QStringLiteral("Unit"), def.unitAt);
    bindToolTip(c_, this->name(), name, b.widget);
    adcReceiver.bind(*b.field);
    // The list boxes enable Undo only for a choice that differs from the snapshot; every other control
    // enables it at each change.
    if (def.kind == ReceiverControl::Combo)
      trackEditsAgainst(c_, *b.field, snapshot);
    else
      trackEdits(c_, *b.field);
    bound_.push_back(b);
  }
  // A box that follows a check box: enabled exactly while the box is checked, after each click.
  for (const Bound& b : bound_) {
    if (b.def->enabledBy.empty()) continue;
    auto* check = qobject_cast<QCheckBox*>(control(b.def->enabledBy));
    if (check == nullptr) continue;
    connect(check, &QCheckBox::stateChanged, b.widget, [w = b.widget, check] { w->setEnabled(check->isChecked()); });
  }

  grid = new DutyHourGrid(c_, this);
  grid->move(toPixels(kDutyFrameAt.x), toPixels(kDutyFrameAt.y));
  for (HiddenField* box : grid->boxes()) adcReceiver.bind(*box);  // the grid's own clicks track the edit
}

// ---- The frame's contract ----

Result<void> ReceiverPane::readTables() {
  if (adcList) {
    TRY(adcList->refresh(c_.db));
    const QStringList names = TRY(adcList->columnTexts("Name"));
    for (const Bound& b : bound_) {
      auto* box = qobject_cast<QComboBox*>(b.widget);
      if (box == nullptr) continue;
      const QSignalBlocker quiet(box);
      box->clear();
      box->addItems(names);
    }
  }
  return adcReceiver.refresh(c_.db);
}

void ReceiverPane::FormStartUp() {
  const QString procedure = QStringLiteral("modGeneral_FormStartUp_") + name();
  if (!readTables().ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  if (adcReceiver.bof() && adcReceiver.eof()) {
    const QSignalBlocker quiet(lbxReceiver);
    lbxReceiver->clear();
    setEditing(false);
    return;
  }
  if (fillList(procedure)) selectEntry(lbxReceiver->item(0));
}

bool ReceiverPane::fillList(const QString& procedure) {
  const Result<QStringList> names = adcReceiver.columnTexts("Name");
  if (!names.ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  const QSignalBlocker quiet(lbxReceiver);
  lbxReceiver->clear();
  for (const QString& n : *names) lbxReceiver->addItem(new NameItem(n));
  return true;
}

void ReceiverPane::selectEntry(QListWidgetItem* item) {
  if (item == nullptr) return;
  if (lbxReceiver->currentItem() == item) lbxReceiver_Click();
  else lbxReceiver->setCurrentItem(item);
}

void ReceiverPane::Undo() {
  if (lbxReceiver->currentItem() == nullptr) return;
  snapshot.restore();
  lbxReceiver_Click();
}

BoundTable* ReceiverPane::dataControl(QStringView name) {
  if (name == u"adcReceiver") return &adcReceiver;
  if (adcList && name == adcList->objectName()) return adcList.get();
  return nullptr;
}

int ReceiverPane::listCount(QStringView name) const { return name == u"lbxReceiver" ? lbxReceiver->count() : -1; }

// ---- The selection ----

void ReceiverPane::lbxReceiver_Click() {
  const QListWidgetItem* item = lbxReceiver->currentItem();
  if (item == nullptr) return;
  const Result<bool> found = adcReceiver.findName(item->text());
  if (!found.ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_lbxReceiver_Click"));
    return;
  }
  if (!*found) {
    // The table changed outside the pane: nothing to show or edit until the pane is shown again.
    grid->BlankDutyTime();
    setEditing(false);
    SetUndoUpdateEnabled(c_, false);
    return;
  }
  grid->ShowDutyTime();
  setEditing(true);
  std::vector<BoundField*> fields;
  for (const Bound& b : bound_) fields.push_back(b.field);
  for (HiddenField* box : grid->boxes()) fields.push_back(box);
  snapshot.take(fields);
  c_.shell.EditFormName = name();
  SetUndoUpdateEnabled(c_, false);
}

void ReceiverPane::setEditing(bool on) {
  for (const Bound& b : bound_) {
    bool enabled = on;
    if (on && !b.def->enabledBy.empty())
      if (auto* check = qobject_cast<QCheckBox*>(control(b.def->enabledBy))) enabled = check->isChecked();
    b.widget->setEnabled(enabled);
  }
  grid->EnableDutyTime(on);
  cmdRemove->setEnabled(on);
  cmdSendTestMessage->setEnabled(on);
}

// ---- Add and Remove ----

void ReceiverPane::cmdAdd_Click() {
  const QString procedure = name() + QStringLiteral("_cmdAdd_Click");
  if (lbxReceiver->count() >= kMaxReceivers) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kReceiverLimitText));
    return;
  }
  const QString newName = askNewName(c_, this);
  if (newName.isEmpty()) return;

  QString moOperator;
  if (lbxReceiver->count() > 0) {
    if (!adcReceiver.commit().ok()) {
      ShowModuleError(c_, procedure);
      return;
    }
    if (receiver_.typeWord == "PhoneMO") {
      const Result<Value> shown = adcReceiver.current("Operator");
      if (!shown.ok()) {
        ShowModuleError(c_, procedure);
        return;
      }
      moOperator = valueText(*shown);
    }
  }
  QStringList listed;
  for (int i = 0; i < lbxReceiver->count(); ++i) listed << lbxReceiver->item(i)->text();
  if (receiverNameTaken(listed, newName)) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kNameExistsText));
    c_.shell.AddDialogName.clear();
    selectEntry(lbxReceiver->item(0));
    return;
  }

  if (!adcReceiver.addNew(newReceiverRow(receiver_.typeWord, newName, moOperator)).ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  auto* added = new NameItem(newName);
  {
    const QSignalBlocker quiet(lbxReceiver);
    lbxReceiver->addItem(added);
  }
  selectEntry(added);
  if (QWidget* box = control(receiver_.address)) box->setFocus(Qt::OtherFocusReason);
}

void ReceiverPane::cmdRemove_Click() {
  const QString procedure = name() + QStringLiteral("_cmdRemove_Click");
  if (c_.dialogs.ask(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(kRemoveQuestionText),
                     DialogService::Buttons::YesNo, DialogService::Answer::Yes) != DialogService::Answer::Yes)
    return;
  const QListWidgetItem* shown = lbxReceiver->currentItem();
  if (shown == nullptr) return;

  // The slots and the row go together: when either fails, neither is removed.
  Result<void> removed{};
  {
    std::optional<Transaction> tx = RemoveFromSuppGrp(c_, shown->text(), toQString(receiver_.typeWord));
    if (!tx) return;
    removed = adcReceiver.deleteCurrent();
    if (removed.ok()) removed = tx->commit();
  }
  if (!removed.ok()) {
    ShowModuleError(c_, procedure);
    FormStartUp();  // the table as it stands after the rollback
    return;
  }

  {
    const QSignalBlocker quiet(lbxReceiver);
    lbxReceiver->clear();
  }
  if (!adcReceiver.moveFirst().ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  if (adcReceiver.bof() && adcReceiver.eof()) {
    showEmpty();
    return;
  }
  if (fillList(procedure)) selectEntry(lbxReceiver->item(0));
}

void ReceiverPane::showEmpty() {
  setEditing(false);
  grid->BlankDutyTime();
  SetUndoUpdateEnabled(c_, false);
}

// ---- The test message ----

ShownControls ReceiverPane::shownControls() const {
  return {[this](std::string_view control) -> QString {
            const QWidget* w = this->control(control);
            if (const auto* box = qobject_cast<const QLineEdit*>(w)) return box->text();
            if (const auto* list = qobject_cast<const QComboBox*>(w)) return list->currentText();
            return {};
          },
          [this](std::string_view control) {
            const auto* box = qobject_cast<const QCheckBox*>(this->control(control));
            return box != nullptr && box->isChecked();
          }};
}

void ReceiverPane::cmdSendTestMessage_Click() {
  const ShownControls shown = shownControls();
  if (const auto missing = testMessageMissing(receiver_.typeWord, shown)) {
    c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, *missing);
    return;
  }
  const QListWidgetItem* item = lbxReceiver->currentItem();
  if (item == nullptr) return;
  if (!queueTestMessage(c_.db, testMessageRow(receiver_.typeWord, item->text(), shown)).ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_cmdSendTestMessage_Click"));
    return;
  }
  UpdateBeforeFormChange(c_);
  SetUndoUpdateEnabled(c_, false);
  c_.serverLink.InformServerAboutDbUpdate(c_);
  c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kTestQueuedText));
}

QWidget* ReceiverPane::control(std::string_view name) const {
  for (const Bound& b : bound_)
    if (b.def->control == name) return b.widget;
  return nullptr;
}

BoundField* ReceiverPane::field(std::string_view name) const {
  for (const Bound& b : bound_)
    if (b.def->control == name) return b.field;
  return nullptr;
}

// ---- The text boxes ----

const ReceiverPane::Bound* ReceiverPane::boundOf(const QObject* widget) const {
  for (const Bound& b : bound_)
    if (b.widget == widget) return &b;
  return nullptr;
}

void ReceiverPane::leaveBox(const Bound& b) {
  auto* box = qobject_cast<QLineEdit*>(b.widget);
  if (box == nullptr) return;
  switch (b.def->leave) {
    case LeaveCheck::None:
      break;
    case LeaveCheck::DelayTime:
      if (const auto text = checkedDelayTime(box->text())) box->setText(*text);
      break;
    case LeaveCheck::MailAddress:
      if (const auto warning = mailAddressWarning(box->text()))
        c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, *warning);
      break;
    case LeaveCheck::WinAddress:
      if (const auto text = checkedWinAddress(box->text())) box->setText(*text);
      break;
  }
}

// KeyPress: the key rule of number boxes. GotFocus: SelectAllOnFocus. LostFocus: the leave check, when
// the focus moves within the console (not to a box the check itself opens, nor to another program).
bool ReceiverPane::eventFilter(QObject* watched, QEvent* event) {
  const Bound* b = boundOf(watched);
  auto* box = qobject_cast<QLineEdit*>(watched);
  if (b == nullptr || box == nullptr) return PaneForm::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (b->def->keys != KeyRule::Numeric || key->text().isEmpty() || movesOrDeletes(*key)) break;
      if (FilterNumericKey(key->text().front().unicode()) == 0) return true;
      break;
    }
    case QEvent::FocusIn:
      QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
      break;
    case QEvent::FocusOut: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) leaveBox(*b);
      break;
    }
    default:
      break;
  }
  return PaneForm::eventFilter(watched, event);
}

void registerReceiverPanes(PaneRegistry& registry) {
  for (const ReceiverPaneDef& receiver : receiverPanes())
    registry.add(toQString(receiver.form), [&receiver](Console& c, const PaneDef& pane, QWidget* parent) -> PaneForm* {
      return new ReceiverPane(c, pane, receiver, parent);
    });
}

}  // namespace kestrova
