#include "console/receivers/receiver_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "console/receivers/duty_hour_grid.h"
#include "console/receivers/receiver_rules.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/list_editor.h"

namespace kestrova {
namespace {

QLabel* label(QWidget* parent, std::string_view text, const QString& name) {
  auto* l = new QLabel(toQString(text), parent);
  l->setObjectName(name);
  return l;
}

QPushButton* button(QWidget* parent, const char* caption, const char* name) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  return b;
}

// Keys that make no character for the key rule: focus moves and deletion.
bool movesOrDeletes(const QKeyEvent& key) {
  return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Delete;
}

// A control of the right-hand column (beside the list, under the grid).
bool inRightColumn(const ReceiverFieldDef& def) { return def.place.left >= kDutyFrameAt.x; }

}  // namespace

ReceiverPane::ReceiverPane(Console& c, const PaneDef& pane, const ReceiverPaneDef& receiver, QWidget* parent)
    : PaneForm(c, pane, parent), adcReceiver(QStringLiteral("adcReceiver"), receiver.table), receiver_(receiver) {
  QFont small = font();  // the captions fit the widths the design gives them
  small.setPointSize(8);
  setFont(small);
  if (!receiver.listSource.empty())
    adcList = std::make_unique<BoundTable>(toQString(receiver.listControl), receiver.listSource);
  build();
}

void ReceiverPane::build() {
  lblReceiver = label(this, "Receiver:", QStringLiteral("lblReceiver"));
  lbxReceiver = new QListWidget(this);
  lbxReceiver->setObjectName("lbxReceiver");
  lbxReceiver->setFixedWidth(toPixels(kReceiverListPlace.width));
  lbxReceiver->setMinimumHeight(toPixels(600));
  editor_ = new ListEditor(c_, *this, *lbxReceiver, adcReceiver, name() + QStringLiteral("_"),
                           QStringLiteral("lbxReceiver"));
  connect(editor_, &ListEditor::rowShown, this, [this] { showReceiver(); });
  connect(editor_, &ListEditor::nothingShown, this, [this] { showEmpty(); });
  cmdAdd = button(this, "&Add...", "cmdAdd");
  cmdRemove = button(this, "&Remove", "cmdRemove");
  cmdSendTestMessage = button(this, "&Send Test Message", "cmdSendTestMessage");
  fitButton(cmdAdd, kAddButtonPlace.width);
  fitButton(cmdRemove, kRemoveButtonPlace.width);
  fitButton(cmdSendTestMessage, kSendTestWidth);
  connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
  connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
  connect(cmdSendTestMessage, &QPushButton::clicked, this, [this] { cmdSendTestMessage_Click(); });

  for (const ReceiverFieldDef& def : receiver_.fields) {
    const QString name = toQString(def.control);
    const QString column = toQString(def.column);
    Bound b{&def, nullptr, nullptr, nullptr, nullptr};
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
    if (def.kind != ReceiverControl::Check) b.widget->setFixedWidth(toPixels(def.place.width));
    if (def.kind != ReceiverControl::Check && !def.caption.empty())
      b.label = label(this, def.caption, QStringLiteral("lbl") + name.mid(3));
    if (!def.unit.empty()) b.unit = label(this, def.unit, QStringLiteral("lbl") + name.mid(3) + QStringLiteral("Unit"));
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
  for (HiddenField* box : grid->boxes()) adcReceiver.bind(*box);  // the grid's own clicks track the edit
  layOut();
}

// Two columns as the design groups them: the list with its buttons and the receiver's boxes, then the
// grid with what belongs to the duty hours. Tab order follows the same reading order.
void ReceiverPane::layOut() {
  QList<QWidget*> order{lbxReceiver};
  auto* left = new QVBoxLayout;
  left->setSpacing(kColumnSpacing);
  left->addWidget(lblReceiver);
  left->addWidget(lbxReceiver, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kRowSpacing);
  QWidget* enable = control("chkEnable");
  buttons->addWidget(enable);
  buttons->addStretch(1);
  buttons->addWidget(cmdAdd);
  buttons->addWidget(cmdRemove);
  left->addLayout(buttons);
  order << enable << cmdAdd << cmdRemove;
  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addSpacing(toPixels(kDutyFrameAt.y - kReceiverLabelAt.y));
  right->addWidget(grid);
  QList<QWidget*> rightOrder{grid, grid->lblSelectAll, grid->lblClearAll};
  for (const Bound& b : bound_) {
    if (b.widget == enable) continue;
    if (inRightColumn(*b.def)) {
      right->addWidget(b.widget);
      rightOrder << b.widget;
      continue;
    }
    order << b.widget;
    const bool labelBeside = b.label != nullptr && b.def->labelAt.x < b.def->place.left;
    if (b.label != nullptr && !labelBeside) left->addWidget(b.label);
    auto* row = new QHBoxLayout;
    row->setSpacing(kRowSpacing);
    if (labelBeside) row->addWidget(b.label);
    row->addWidget(b.widget);
    if (b.unit != nullptr) row->addWidget(b.unit);
    row->addStretch(1);
    left->addLayout(row);
  }
  left->addSpacing(toPixels(120));
  left->addWidget(cmdSendTestMessage, 0, Qt::AlignLeft);
  order << cmdSendTestMessage << rightOrder;
  right->addStretch(1);

  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(kDutyFrameAt.x - kReceiverListPlace.left - kReceiverListPlace.width));
  columns->addLayout(left);
  columns->addLayout(right);
  columns->addStretch(1);
  setPaneLayout(columns, kReceiverLabelAt);
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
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
    editor_->clear();
    setEditing(false);
    return;
  }
  if (editor_->fill(procedure)) editor_->select(0);
}

void ReceiverPane::Undo() {
  if (editor_->shownName().isEmpty()) return;
  snapshot.restore();
  lbxReceiver_Click();
}

Result<void> ReceiverPane::commit() { return lbxReceiver->count() > 0 ? adcReceiver.commit() : Result<void>{}; }

// ---- The selection ----

void ReceiverPane::lbxReceiver_Click() { editor_->move(); }

const QString& ReceiverPane::shownReceiver() const { return editor_->shownName(); }

void ReceiverPane::showReceiver() {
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
  ListEditor::AddRules rules;
  rules.limit = kMaxReceivers;
  rules.limitText = QString::fromLatin1(kReceiverLimitText);
  rules.write = [this](const QString& newName) -> Result<void> {
    // A mobile-phone receiver starts with the operator of the receiver shown before.
    QString moOperator;
    if (receiver_.typeWord == "PhoneMO" && !editor_->shownName().isEmpty())
      moOperator = valueText(TRY(adcReceiver.current("Operator")));
    return adcReceiver.addNew(newReceiverRow(receiver_.typeWord, newName, moOperator));
  };
  if (!editor_->add(rules)) return;
  if (QWidget* box = control(receiver_.address)) box->setFocus(Qt::OtherFocusReason);
}

void ReceiverPane::cmdRemove_Click() {
  ListEditor::RemoveSteps steps;
  // The slots and the row go together: when either fails, neither is removed.
  steps.removeRows = [this](const QString& receiver) {
    Result<void> removed{};
    {
      std::optional<Transaction> tx = RemoveFromSuppGrp(c_, receiver, toQString(receiver_.typeWord));
      if (!tx) return false;
      removed = adcReceiver.deleteCurrent();
      if (removed.ok()) removed = tx->commit();
    }
    if (removed.ok()) return true;
    ShowModuleError(c_, name() + QStringLiteral("_cmdRemove_Click"));
    FormStartUp();  // the table as it stands after the rollback
    return false;
  };
  editor_->remove(steps);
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
  const QString receiver = editor_->shownName();
  if (receiver.isEmpty()) return;
  if (!queueTestMessage(c_.db, testMessageRow(receiver_.typeWord, receiver, shown)).ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_cmdSendTestMessage_Click"));
    return;
  }
  (void)UpdateBeforeFormChange(c_);  // a failure has said so; the request goes all the same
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
