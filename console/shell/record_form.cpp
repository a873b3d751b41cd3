#include "console/shell/record_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/shell/bound_widgets.h"

namespace kestrova {
namespace {

// Keys that type no character, so no key rule judges them: focus moves and deletion, and the commands
// that select or copy what the box holds without changing it (Ctrl+A, Ctrl+C), whose key events carry
// the letter or control character of their key as text. A rule that refused Ctrl+A left the text
// unselected, and the number typed next went after the old one.
bool typesNoCharacter(const QKeyEvent& key) {
  return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Delete ||
         key.matches(QKeySequence::SelectAll) || key.matches(QKeySequence::Copy);
}

bool isShown(FieldKind kind) { return kind != FieldKind::Hidden && kind != FieldKind::HiddenCheck; }
bool isTextBox(FieldKind kind) { return kind == FieldKind::Text || kind == FieldKind::Password; }

Track trackOf(const FieldDef& def) {
  if (def.track != Track::ByKind) return def.track;
  switch (def.kind) {
    case FieldKind::List:
      return Track::AgainstSnapshot;
    case FieldKind::Notes:
    case FieldKind::Hidden:
    case FieldKind::HiddenCheck:
      return Track::None;
    default:
      return Track::EveryChange;
  }
}

}  // namespace

// ---- The form ----

RecordForm::RecordForm(Console& c, QWidget& pane, BoundTable& table, std::span<const FieldDef> fields)
    : QObject(&pane), c_(c), pane_(pane), table_(table), defs_(fields) {
  for (const FieldDef& def : defs_) build(def);
  // A field that follows a check box: enabled exactly while the box is checked, after each click. The
  // box, and the hidden value a numbered list writes, are named by the table: checked here, once.
  for (const Bound& b : bound_) {
    if (!b.def->numberIn.empty() && named(b.def->numberIn).def->kind != FieldKind::Hidden)
      refuse(b.def->numberIn, "is no hidden value, yet a list writes its number there");
    if (b.def->enabledBy.empty()) continue;
    auto* check = qobject_cast<QCheckBox*>(named(b.def->enabledBy).widget);
    if (check == nullptr) refuse(b.def->enabledBy, "is no check box, yet a field follows it");
    if (b.widget == nullptr) continue;
    connect(check, &QCheckBox::stateChanged, b.widget, [w = b.widget, check] { w->setEnabled(check->isChecked()); });
  }
  for (const Bound& b : bound_) followChoices(b);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
}

// The lists whose choice alone counts: a list over a hidden number, and an editable list whose typed
// text enables nothing.
void RecordForm::followChoices(const Bound& b) {
  auto* box = qobject_cast<QComboBox*>(b.widget);
  if (box == nullptr) return;
  if (!b.def->numberIn.empty()) {
    HiddenField* number = hidden(b.def->numberIn);
    if (number == nullptr) return;
    const FieldDef* def = b.def;
    connect(box, &QComboBox::activated, this, [this, def, number](int index) {
      if (index < 0 || static_cast<std::size_t>(index) >= def->itemNumbers.size()) return;
      number->setText(QString::number(def->itemNumbers[static_cast<std::size_t>(index)]));
      if (snapshot.differs(*number)) SetUndoUpdateEnabled(c_, true);
    });
    connect(number, &BoundField::changed, box, [this, control = def->control] { showNumber(*find(control)); });
    return;
  }
  if (b.field != nullptr && trackOf(*b.def) == Track::ChoiceAgainstSnapshot)
    connect(box, &QComboBox::activated, this, [this, field = b.field] {
      if (snapshot.differs(*field)) SetUndoUpdateEnabled(c_, true);
    });
}

void RecordForm::showNumber(const Bound& list) const {
  auto* box = qobject_cast<QComboBox*>(list.widget);
  const HiddenField* number = hidden(list.def->numberIn);
  if (box == nullptr || number == nullptr) return;
  int shown = -1;
  for (std::size_t i = 0; i < list.def->itemNumbers.size(); ++i)
    if (number->text() == QString::number(list.def->itemNumbers[i])) shown = static_cast<int>(i);
  const QSignalBlocker quiet(box);
  box->setCurrentIndex(shown);
}

void RecordForm::showNumbers() {
  for (const Bound& b : bound_)
    if (!b.def->numberIn.empty()) showNumber(b);
}

void RecordForm::build(const FieldDef& def) {
  const QString name = toQString(def.control);
  const QString column = toQString(def.column);
  const bool stored = !def.column.empty();
  Bound b{&def, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
  switch (def.kind) {
    case FieldKind::Check:
    case FieldKind::HiddenCheck: {
      auto* box = new QCheckBox(toQString(def.caption), &pane_);
      if (def.kind == FieldKind::HiddenCheck) box->hide();
      b.widget = box;
      if (stored) b.field = new CheckBoxField(column, *box);
      break;
    }
    case FieldKind::Text:
    case FieldKind::Password: {
      auto* box = new QLineEdit(&pane_);
      if (def.maxLength > 0) box->setMaxLength(def.maxLength);
      if (def.kind == FieldKind::Password) box->setEchoMode(QLineEdit::Password);
      box->installEventFilter(this);
      b.widget = box;
      b.editor = box;
      if (stored) b.field = new LineEditField(column, *box);
      break;
    }
    case FieldKind::List:
    case FieldKind::EditList: {
      auto* box = new QComboBox(&pane_);
      box->setEditable(def.kind == FieldKind::EditList);
      for (std::string_view item : def.items) box->addItem(toQString(item));
      box->setCurrentIndex(-1);
      if (def.kind == FieldKind::EditList) {
        box->setCompleter(nullptr);  // what is typed stays as typed ("51" never becomes the item "514")
        if (def.maxLength > 0) box->lineEdit()->setMaxLength(def.maxLength);
        box->installEventFilter(this);  // the combo passes its focus and keys on to its line edit
        b.editor = box->lineEdit();
      }
      b.widget = box;
      if (stored) b.field = new ComboBoxField(column, *box);
      break;
    }
    case FieldKind::Notes: {
      auto* box = new QPlainTextEdit(&pane_);
      box->setReadOnly(true);
      box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      b.widget = box;
      if (stored) b.field = new PlainTextField(column, *box);
      break;
    }
    case FieldKind::Hidden: {
      auto* field = new HiddenField(column, &pane_);
      field->setObjectName(name);
      b.field = field;
      break;
    }
  }
  if (b.widget != nullptr) {
    b.widget->setObjectName(name);
    if (auto* list = qobject_cast<QComboBox*>(b.widget); list != nullptr && def.width > 0) fitList(list, def.width);
    else if (def.width > 0 && def.kind != FieldKind::Check) b.widget->setFixedWidth(toPixels(def.width));
    if (const auto* form = dynamic_cast<const PaneForm*>(&pane_); form != nullptr && isShown(def.kind))
      bindToolTip(c_, form->def().tips, name, b.widget);
  }
  if (isShown(def.kind) && def.kind != FieldKind::Check && !def.caption.empty()) {
    b.label = namedLabel(&pane_, def.caption, QStringLiteral("lbl") + name.mid(3));
    nameByLabel(b.label, b.widget);
  }
  if (!def.unit.empty()) b.unit = namedLabel(&pane_, def.unit, QStringLiteral("lbl") + name.mid(3) + QStringLiteral("Unit"));
  if (b.field != nullptr) {
    table_.bind(*b.field);
    switch (trackOf(def)) {
      case Track::EveryChange:
        trackEdits(c_, *b.field);
        break;
      case Track::AgainstSnapshot:
        trackEditsAgainst(c_, *b.field, snapshot);
        break;
      default:
        break;
    }
  }
  bound_.push_back(b);
}

// ---- Controls by handle and by name ----

const RecordForm::Bound* RecordForm::find(std::string_view name) const {
  for (const Bound& b : bound_)
    if (b.def->control == name) return &b;
  return nullptr;
}

const RecordForm::Bound& RecordForm::named(std::string_view name) const {
  const Bound* b = find(name);
  if (b == nullptr) refuse(name, "is not in the field table");
  return *b;
}

// A name the pane's code asks for and its table lacks is a fault of the program, never of the data:
// it stops here, naming the control and the pane, before anything can use a widget that is not there.
void RecordForm::refuse(std::string_view name, const char* fault) const {
  qFatal("The control \"%s\" of %s (table %s) %s.", std::string(name).c_str(), qPrintable(pane_.objectName()),
         table_.table().c_str(), fault);
  std::abort();  // qFatal ends the program already
}

BoundField& RecordForm::storedField(std::string_view name) const {
  const Bound& b = named(name);
  if (b.field == nullptr) refuse(name, "is not stored");
  return *b.field;
}

template <FieldWidget W>
FieldWidgetType<W>* RecordForm::widgetIfAny(FieldRef<W> f) const {
  const Bound* b = find(f.control());
  if (b == nullptr) return nullptr;
  if (widgetOf(b->def->kind) != W) refuse(f.control(), "is another kind of widget here");
  if constexpr (W == FieldWidget::HiddenValue) return static_cast<HiddenField*>(b->field);
  else return static_cast<FieldWidgetType<W>*>(b->widget);
}

template <FieldWidget W>
FieldWidgetType<W>& RecordForm::widget(FieldRef<W> f) const {
  FieldWidgetType<W>* w = widgetIfAny(f);
  if (w == nullptr) refuse(f.control(), "is not in the field table");
  return *w;
}

template QCheckBox& RecordForm::widget(CheckBoxRef) const;
template QLineEdit& RecordForm::widget(TextBoxRef) const;
template QComboBox& RecordForm::widget(ListBoxRef) const;
template QPlainTextEdit& RecordForm::widget(NotesBoxRef) const;
template HiddenField& RecordForm::widget(HiddenRef) const;
template QCheckBox* RecordForm::widgetIfAny(CheckBoxRef) const;
template QLineEdit* RecordForm::widgetIfAny(TextBoxRef) const;
template QComboBox* RecordForm::widgetIfAny(ListBoxRef) const;
template QPlainTextEdit* RecordForm::widgetIfAny(NotesBoxRef) const;
template HiddenField* RecordForm::widgetIfAny(HiddenRef) const;

QWidget* RecordForm::control(std::string_view name) const { return named(name).widget; }

BoundField* RecordForm::field(std::string_view name) const { return named(name).field; }

HiddenField* RecordForm::hidden(std::string_view name) const { return dynamic_cast<HiddenField*>(field(name)); }

QLabel* RecordForm::label(std::string_view name) const { return named(name).label; }

QList<QWidget*> RecordForm::controls() const {
  QList<QWidget*> out;
  for (const Bound& b : bound_)
    if (b.widget != nullptr && isShown(b.def->kind)) out << b.widget;
  return out;
}

std::vector<BoundField*> RecordForm::fields() const {
  std::vector<BoundField*> out;
  for (const Bound& b : bound_)
    if (b.field != nullptr) out.push_back(b.field);
  return out;
}

Result<void> RecordForm::readItems(Db& db) {
  for (const Bound& b : bound_) {
    auto* box = qobject_cast<QComboBox*>(b.widget);
    if (box == nullptr || b.def->itemsFrom.empty()) continue;
    BoundTable source(QStringLiteral("items"), b.def->itemsFrom);
    TRY(source.refresh(db));
    const QStringList names = TRY(source.columnTexts("Name"));
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItems(names);
  }
  return {};
}

void RecordForm::setEditing(bool on) {
  for (const Bound& b : bound_) {
    if (b.widget == nullptr || !isShown(b.def->kind)) continue;
    bool enabled = on;
    if (on && !b.def->enabledBy.empty())
      if (auto* check = qobject_cast<QCheckBox*>(control(b.def->enabledBy))) enabled = check->isChecked();
    b.widget->setEnabled(enabled);
  }
}

void RecordForm::takeSnapshot(std::span<BoundField* const> fields) {
  if (!fields.empty()) {
    snapshot.take(fields);
    return;
  }
  const std::vector<BoundField*> own = this->fields();
  snapshot.take(own);
}

void RecordForm::setLeaveFix(TextBoxRef box, std::function<std::optional<QString>(const QString&)> fix) {
  (void)widget(box);  // the form's table has it
  for (Bound& b : bound_)
    if (b.def->control == box.control()) b.paneFix = std::move(fix);
}

// One grid for the column: the labels beside their boxes in its first column, so that every box of the
// column starts at one line after the widest of them; a label above its box, a check box and a box of
// several lines take the whole width.
void RecordForm::addRows(QBoxLayout& column, FieldColumn place, QList<QWidget*>& order,
                         std::initializer_list<std::string_view> skip) const {
  enum { kLabel, kBox };
  auto* rows = new QGridLayout;
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setHorizontalSpacing(kRowSpacing);
  rows->setVerticalSpacing(column.spacing());
  rows->setColumnStretch(kBox, 1);
  int row = 0;
  bool grows = false;
  for (const Bound& b : bound_) {
    if (b.widget == nullptr || !isShown(b.def->kind) || b.def->place != place) continue;
    if (std::find(skip.begin(), skip.end(), b.def->control) != skip.end()) continue;
    order << b.widget;
    const bool beside = b.label != nullptr && b.def->labelBeside;
    if (b.label != nullptr && !beside) rows->addWidget(b.label, row++, kLabel, 1, 2);
    auto* line = new QHBoxLayout;  // the box, its unit after it
    line->setSpacing(kRowSpacing);
    line->addWidget(b.widget);
    if (b.unit != nullptr) line->addWidget(b.unit);
    if (b.def->kind == FieldKind::Notes) {
      rows->setRowStretch(row, 1);
      grows = true;
    } else {
      line->addStretch(1);
    }
    if (beside) {
      rows->addWidget(b.label, row, kLabel);
      rows->addLayout(line, row++, kBox);
    } else {
      rows->addLayout(line, row++, kLabel, 1, 2);
    }
  }
  column.addLayout(rows, grows ? 1 : 0);
}

QGridLayout* RecordForm::grid(std::initializer_list<std::initializer_list<std::string_view>> rows,
                              QList<QWidget*>& order) const {
  auto* out = new QGridLayout;
  out->setHorizontalSpacing(kRowSpacing);
  out->setVerticalSpacing(kColumnSpacing);
  int row = 0, last = 0;
  for (const auto& names : rows) {
    int col = 0;
    for (std::string_view name : names) {
      const Bound* b = &named(name);
      if (b->widget == nullptr) refuse(name, "is hidden, yet placed in a grid");
      order << b->widget;
      if (names.size() == 1 && b->label == nullptr && b->unit == nullptr) {  // a check box alone: the whole row
        out->addWidget(b->widget, row, 0, 1, -1);
        continue;
      }
      if (b->label != nullptr) out->addWidget(b->label, row, col++);
      out->addWidget(b->widget, row, col++);
      if (b->unit != nullptr) out->addWidget(b->unit, row, col++);
    }
    last = std::max(last, col);
    ++row;
  }
  out->setColumnStretch(last, 1);
  return out;
}

// ---- The rules of the text boxes ----

const RecordForm::Bound* RecordForm::boundOf(const QObject* widget) const {
  for (const Bound& b : bound_)
    if (b.editor != nullptr && b.widget == widget) return &b;
  return nullptr;
}

// The replacing rule first, then the warning on what it left; a warning keeps the text.
void RecordForm::leave(const Bound& b, QLineEdit& box) {
  if (b.def->fix != nullptr)
    if (const auto text = b.def->fix(box.text())) box.setText(*text);
  if (b.paneFix)
    if (const auto text = b.paneFix(box.text())) box.setText(*text);
  if (b.def->warn != nullptr)
    if (const auto warning = b.def->warn(box.text()))
      c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, *warning);
}

void RecordForm::focusMoved(QWidget* now) {
  if (leaving_ == nullptr || now == nullptr) return;
  if (now == leaving_->editor || now == leaving_->widget) {
    leaving_ = nullptr;  // back in the box
    return;
  }
  if (qobject_cast<QMenuBar*>(now) != nullptr || qobject_cast<QMenu*>(now) != nullptr ||
      now->window() != leaving_->widget->window())
    return;  // still in the menus, or in a dialog a command opened
  const Bound* b = std::exchange(leaving_, nullptr);
  leave(*b, *b->editor);
}

// The typed text of a text box or an editable list. KeyPress: the key rule. GotFocus: SelectAllOnFocus
// (text boxes). LostFocus: the leave rules, when the operator moves the focus to another field of the
// console, so a warning is shown once: not when a box of a rule or another program takes the focus
// (it comes back to the box), and after a menu (a menu key opens its menu at once) only once the focus
// goes on to another field.
bool RecordForm::eventFilter(QObject* watched, QEvent* event) {
  const Bound* b = boundOf(watched);
  if (b == nullptr) return QObject::eventFilter(watched, event);
  QLineEdit& box = *b->editor;
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (b->def->keys == nullptr || key->text().isEmpty() || typesNoCharacter(*key)) break;
      if (b->def->keys(key->text().front().unicode()) == 0) return true;
      break;
    }
    case QEvent::FocusIn:
      if (isTextBox(b->def->kind)) QMetaObject::invokeMethod(&box, &QLineEdit::selectAll, Qt::QueuedConnection);
      break;
    case QEvent::FocusOut: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::MenuBarFocusReason || reason == Qt::PopupFocusReason) leaving_ = b;
      else if (reason != Qt::ActiveWindowFocusReason) leave(*b, box);
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

QLabel* namedLabel(QWidget* parent, std::string_view text, const QString& name) {
  auto* l = new QLabel(toQString(text), parent);
  l->setObjectName(name);
  return l;
}

QGroupBox* titledFrame(QWidget* parent, const char* name, const QString& title, QLayout* content) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setLayout(content);
  return box;
}

}  // namespace kestrova
