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
#include "console/receivers/duty_hour_grid.h"
#include "console/receivers/receiver_rules.h"
#include "console/shell/bound_widgets.h"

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

// The names of the list, sorted alphabetically without regard to letter case.
class NameItem final : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    const int order = text().compare(other.text(), Qt::CaseInsensitive);
    return order != 0 ? order < 0 : text() < other.text();
  }
};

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
  if (!readTables().ok()) {
    ShowModuleError(c_, QStringLiteral("modGeneral_FormStartUp_") + name());
    return;
  }
  if (adcReceiver.bof() && adcReceiver.eof()) {
    const QSignalBlocker quiet(lbxReceiver);
    lbxReceiver->clear();
    setEditing(false);
    return;
  }
  const Result<QStringList> names = adcReceiver.columnTexts("Name");
  if (!names.ok()) {
    ShowModuleError(c_, QStringLiteral("modGeneral_FormStartUp_") + name());
    return;
  }
  {
    const QSignalBlocker quiet(lbxReceiver);
    lbxReceiver->clear();
    for (const QString& n : *names) lbxReceiver->addItem(new NameItem(n));
  }
  lbxReceiver->setCurrentRow(0);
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
