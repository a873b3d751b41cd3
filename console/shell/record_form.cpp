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
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/list_editor.h"

namespace kestrova {
namespace {

// The design's sizes in twips: the name list's width and the Add and Remove buttons'.
constexpr int kListWidth = 3015, kListMinHeight = 600, kButtonWidth = 855;
// Where a pane's first control sits (twips), under its header.
constexpr TwipPoint kFirstControlAt{360, 720};

QLabel* namedLabel(QWidget* parent, std::string_view text, const QString& name) {
  auto* l = new QLabel(toQString(text), parent);
  l->setObjectName(name);
  return l;
}

// Keys that make no character for a key rule: focus moves and deletion.
bool movesOrDeletes(const QKeyEvent& key) {
  return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Delete;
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
  // A field that follows a check box: enabled exactly while the box is checked, after each click.
  for (const Bound& b : bound_) {
    if (b.def->enabledBy.empty() || b.widget == nullptr) continue;
    auto* check = qobject_cast<QCheckBox*>(control(b.def->enabledBy));
    if (check == nullptr) continue;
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

const RecordForm::Bound* RecordForm::find(std::string_view name) const {
  for (const Bound& b : bound_)
    if (b.def->control == name) return &b;
  return nullptr;
}

QWidget* RecordForm::control(std::string_view name) const {
  const Bound* b = find(name);
  return b != nullptr ? b->widget : nullptr;
}

BoundField* RecordForm::field(std::string_view name) const {
  const Bound* b = find(name);
  return b != nullptr ? b->field : nullptr;
}

HiddenField* RecordForm::hidden(std::string_view name) const { return dynamic_cast<HiddenField*>(field(name)); }

QLabel* RecordForm::label(std::string_view name) const {
  const Bound* b = find(name);
  return b != nullptr ? b->label : nullptr;
}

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

void RecordForm::setLeaveFix(std::string_view name, std::function<std::optional<QString>(const QString&)> fix) {
  for (Bound& b : bound_)
    if (b.def->control == name) b.paneFix = std::move(fix);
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
      const Bound* b = find(name);
      if (b == nullptr || b->widget == nullptr) continue;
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
      if (b->def->keys == nullptr || key->text().isEmpty() || movesOrDeletes(*key)) break;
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

QGroupBox* titledFrame(QWidget* parent, const char* name, const QString& title, QLayout* content) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setLayout(content);
  return box;
}

// ---- The pane ----

RecordFormPane::RecordFormPane(Console& c, const PaneDef& pane, const RecordPaneDef& record, QWidget* parent)
    : RecordFormPane(c, pane, record, parent, OwnLayout{}) {
  layOut();
}

RecordFormPane::RecordFormPane(Console& c, const PaneDef& pane, const RecordPaneDef& record, QWidget* parent, OwnLayout)
    : PaneForm(c, pane, parent), table(toQString(record.dataControl), record.table), record_(record) {
  QFont small = font();  // the captions fit the widths the design gives them
  small.setPointSize(8);
  setFont(small);
  build();
}

void RecordFormPane::build() {
  form = new RecordForm(c_, *this, table, record_.fields);
  if (!keyed()) return;
  const QString listName = toQString(record_.list);
  lblList = namedLabel(this, record_.listCaption, QStringLiteral("lbl") + listName.mid(3));
  list = new QListWidget(this);
  list->setObjectName(listName);
  nameByLabel(lblList, list);
  list->setFixedWidth(toPixels(kListWidth));
  list->setMinimumHeight(toPixels(kListMinHeight));
  editor_ = new ListEditor(c_, *this, *list, table, name() + QStringLiteral("_"), listName);
  connect(editor_, &ListEditor::rowShown, this, [this] { showRow(); });
  connect(editor_, &ListEditor::nothingShown, this, [this] {
    showEmpty();
    SetUndoUpdateEnabled(c_, false);
  });
  cmdAdd = new QPushButton(QStringLiteral("&Add..."), this);
  cmdAdd->setObjectName("cmdAdd");
  cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
  cmdRemove->setObjectName("cmdRemove");
  for (QPushButton* b : {cmdAdd, cmdRemove}) fitButton(b, kButtonWidth);
  connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
  connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
}

QBoxLayout* RecordFormPane::listColumn(QList<QWidget*>& order, QWidget* besideButtons) {
  auto* column = new QVBoxLayout;
  column->setSpacing(kColumnSpacing);
  column->addWidget(lblList);
  column->addWidget(list, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kRowSpacing);
  order << list;
  if (besideButtons != nullptr) {
    buttons->addWidget(besideButtons);
    order << besideButtons;
  }
  buttons->addStretch(1);
  buttons->addWidget(cmdAdd);
  buttons->addWidget(cmdRemove);
  order << cmdAdd << cmdRemove;
  column->addLayout(buttons);
  return column;
}

void RecordFormPane::setReadingOrder(const QList<QWidget*>& order) {
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// The list and its buttons, then the fields of the main column; the side column beside them.
void RecordFormPane::layOut() {
  QList<QWidget*> order;
  QBoxLayout* main = keyed() ? listColumn(order) : new QVBoxLayout;
  main->setSpacing(kColumnSpacing);
  form->addRows(*main, FieldColumn::Main, order);
  main->addStretch(keyed() ? 0 : 1);
  auto* side = new QVBoxLayout;
  side->setSpacing(kColumnSpacing);
  form->addRows(*side, FieldColumn::Side, order);
  side->addStretch(1);
  setColumns(main, side, order);
}

void RecordFormPane::setColumns(QBoxLayout* main, QBoxLayout* side, const QList<QWidget*>& order, int sideStretch) {
  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(345));
  columns->addLayout(main);
  columns->addLayout(side, sideStretch);
  if (sideStretch == 0) columns->addStretch(1);
  setPaneLayout(columns, kFirstControlAt);
  setReadingOrder(order);
}

// ---- The frame's contract ----

Result<void> RecordFormPane::readTables() {
  TRY(form->readItems(c_.db));
  return table.refresh(c_.db);
}

void RecordFormPane::FormStartUp() {
  const QString procedure = QStringLiteral("modGeneral_FormStartUp_") + name();
  if (!readTables().ok()) {
    ShowModuleError(c_, procedure);
    return;
  }
  if (!keyed()) {
    showRow();
    return;
  }
  if (table.bof() && table.eof()) {
    editor_->clear();
    showEmpty();
    return;
  }
  if (editor_->fill(procedure)) editor_->select(0);
}

void RecordFormPane::Undo() {
  if (form->snapshot.empty()) return;
  if (keyed()) {
    if (editor_->shownName().isEmpty()) return;
    form->snapshot.restore();
    listClick();
    return;
  }
  form->snapshot.restore();
  SetUndoUpdateEnabled(c_, false);
}

Result<void> RecordFormPane::commit() {
  if (keyed() && list->count() == 0) return {};
  return table.commit();
}

void RecordFormPane::showRow() {
  form->showNumbers();
  setEditing(true);
  const std::vector<BoundField*> fields = snapshotFields();
  form->takeSnapshot(fields);
  c_.shell.EditForm = &def();
  SetUndoUpdateEnabled(c_, false);
}

void RecordFormPane::showEmpty() { setEditing(false); }

void RecordFormPane::setEditing(bool on) {
  form->setEditing(on);
  if (cmdRemove != nullptr) cmdRemove->setEnabled(on);
}

std::vector<BoundField*> RecordFormPane::snapshotFields() const { return form->fields(); }

// ---- The list of a keyed table ----

void RecordFormPane::listClick() {
  if (editor_ != nullptr) editor_->move();
}

const QString& RecordFormPane::shownName() const {
  static const QString none;
  return editor_ != nullptr ? editor_->shownName() : none;
}

void RecordFormPane::cmdAdd_Click() {
  if (editor_ == nullptr) return;
  ListEditor::AddRules rules;
  rules.limit = record_.limit;
  rules.limitText = toQString(record_.limitText);
  rules.refuse = [this](const QString& newName) { return refuseName(newName); };
  rules.write = [this](const QString& newName) { return writeNewRow(newName); };
  rules.promptForm = toQString(record_.addForm);
  if (!editor_->add(rules)) return;
  if (QWidget* first = focusAfterAdd()) first->setFocus(Qt::OtherFocusReason);
}

std::optional<QString> RecordFormPane::refuseName(const QString&) const { return std::nullopt; }

Result<void> RecordFormPane::writeNewRow(const QString& newName) {
  if (record_.newRow == nullptr) return table.addNew({{"Name", Value{toStdString(newName)}}});
  return table.addNew(record_.newRow(newName));
}

QWidget* RecordFormPane::focusAfterAdd() const {
  const QList<QWidget*> shown = form->controls();
  return shown.isEmpty() ? nullptr : shown.front();
}

void RecordFormPane::cmdRemove_Click() {
  if (editor_ == nullptr) return;
  ListEditor::RemoveSteps steps;
  steps.before = [this] { return beforeRemove(); };
  steps.removeRows = [this](const QString& row) { return removeRows(row); };
  steps.afterRemoved = [this](const QString& row) { afterRemoved(row); };
  editor_->remove(steps);
}

bool RecordFormPane::removeRows(const QString&) {
  if (table.deleteCurrent().ok()) return true;
  ShowModuleError(c_, name() + QStringLiteral("_cmdRemove_Click"));
  FormStartUp();  // the table as it stands
  return false;
}

}  // namespace kestrova
