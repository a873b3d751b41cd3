/*
 * Runs an editor pane over one bound table in two modes: a single row, or named rows picked from a
 * list when the record names one. Construction builds the form and, for a keyed table, the list,
 * its editor and the buttons. FormStartUp reads the tables, and every row shown then passes
 * through showRow, called directly for one row and by the list editor's signal for keyed ones. Add
 * and Remove hand the list editor callbacks into virtual steps, so a derived pane changes a step
 * without repeating the sequence.
 */
#include "console/shell/record_form_pane.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/list_editor.h"

namespace kestrova {
namespace {

// The design's sizes in twips: the name list's width and the Add and Remove buttons'.
constexpr int kListWidth = 3015, kListMinHeight = 600, kButtonWidth = 855;

}  // namespace

RecordFormPane::RecordFormPane(Console& c, const PaneDef& pane, const RecordPaneDef& record, QWidget* parent)
    : RecordFormPane(c, pane, record, parent, OwnLayout{}) {
  layOut();
}

// Leaves the widgets without a layout, so a derived pane can add its own first. The record is kept
// by reference and must outlive the pane.
RecordFormPane::RecordFormPane(Console& c, const PaneDef& pane, const RecordPaneDef& record, QWidget* parent, OwnLayout)
    : PaneForm(c, pane, parent), table(toQString(record.dataControl), record.table), record_(record) {
  QFont small = font();  // the captions fit the widths the design gives them
  small.setPointSize(8);
  setFont(small);
  build();
}

void RecordFormPane::build() {
  form = new RecordForm(c_, *this, table, record_.fields);
  // A one-row pane stops here, with the list, buttons and editor left null; later methods test for
  // that.
  if (!keyed()) return;
  const QString listName = toQString(record_.list);
  // The label swaps the list name's first three characters for "lbl": lstNames gives lblNames.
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

// For keyed panes only, as the list and buttons are null otherwise. Appends to the order what it
// places, so call it before adding the fields that follow.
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
  // Links neighbours front to back: A, B, C gives A to B, then B to C. Fewer than two controls
  // link nothing.
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// The list and its buttons, then the fields of the main column; the side column beside them.
void RecordFormPane::layOut() {
  QList<QWidget*> order;
  QBoxLayout* main = keyed() ? listColumn(order) : new QVBoxLayout;
  main->setSpacing(kColumnSpacing);
  form->addRows(*main, FieldColumn::Main, order);
  // In a keyed pane the list already takes the spare height; in a one-row pane this stretch keeps
  // the fields at the top.
  main->addStretch(keyed() ? 0 : 1);
  auto* side = new QVBoxLayout;
  side->setSpacing(kColumnSpacing);
  form->addRows(*side, FieldColumn::Side, order);
  side->addStretch(1);
  setColumns(main, side, order);
}

void RecordFormPane::setColumns(QBoxLayout* main, QBoxLayout* side, const QList<QWidget*>& order, ColumnPlacing placing) {
  setPaneLayout(sideBySide(main, side, placing.gap, placing.sideStretch), placing.firstControlAt);
  setReadingOrder(order);
}

// ---- The frame's contract ----

Result<void> RecordFormPane::readTables() {
  // The items come first, and a failure here returns before the table is refreshed.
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
  // Both ends at once means the table has no rows.
  if (table.bof() && table.eof()) {
    editor_->clear();
    showEmpty();
    return;
  }
  if (editor_->fill(procedure)) editor_->select(0);
}

// A keyed pane restores the fields and then has the editor move, which leads back to showRow and
// its fresh snapshot. A one-row pane only refills the fields, so it turns the buttons off itself.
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
  // With no names listed there is no row to store, which counts as success.
  if (keyed() && list->count() == 0) return {};
  return table.commit();
}

void RecordFormPane::showRow() {
  form->showNumbers();
  setEditing(true);
  // An override must not return an empty vector to mean no fields: takeSnapshot reads that as all
  // of the form's own.
  const std::vector<BoundField*> fields = snapshotFields();
  form->takeSnapshot(fields);
  c_.shell.EditForm = &def();
  // Comes last, so the buttons end up off whatever the steps above changed.
  SetUndoUpdateEnabled(c_, false);
}

void RecordFormPane::showEmpty() { setEditing(false); }

void RecordFormPane::setEditing(bool on) {
  form->setEditing(on);
  // Add stays enabled, so an empty table can still get its first row.
  if (cmdRemove != nullptr) cmdRemove->setEnabled(on);
}

std::vector<BoundField*> RecordFormPane::snapshotFields() const { return form->fields(); }

// ---- The list of a keyed table ----

void RecordFormPane::listClick() {
  if (editor_ != nullptr) editor_->move();
}

const QString& RecordFormPane::shownName() const {
  // Static because the method returns a reference, which must stay valid for a one-row pane.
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
  // A refused or failed add leaves the focus where it was.
  if (!editor_->add(rules)) return;
  if (QWidget* first = focusAfterAdd()) first->setFocus(Qt::OtherFocusReason);
}

std::optional<QString> RecordFormPane::refuseName(const QString&) const { return std::nullopt; }

Result<void> RecordFormPane::writeNewRow(const QString& newName) {
  // Without a newRow function the row is given its Name alone.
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

// Ignores the name and deletes the table's current row, so that must still be the row shown. On
// failure the pane is reread and false tells the editor that nothing was removed.
bool RecordFormPane::removeRows(const QString&) {
  if (table.deleteCurrent().ok()) return true;
  ShowModuleError(c_, name() + QStringLiteral("_cmdRemove_Click"));
  FormStartUp();  // the table as it stands
  return false;
}

}  // namespace kestrova
