#include "console/shell/list_editor.h"

#include <QListWidget>
#include <QSignalBlocker>

#include "console/core/console.h"
#include "console/core/list_rules.h"
#include "console/shell/name_list.h"
#include "console/shell/name_prompt.h"

namespace kestrova {

ListEditor::ListEditor(Console& c, QWidget& pane, QListWidget& list, BoundTable& table, QString procedurePrefix,
                       QString clickName)
    : QObject(&list),
      c_(c),
      pane_(pane),
      list_(list),
      table_(table),
      prefix_(std::move(procedurePrefix)),
      clickName_(std::move(clickName)) {
  list_.setSortingEnabled(true);
  connect(&list_, &QListWidget::currentRowChanged, this, [this] { move(); });
}

QStringList ListEditor::names() const {
  QStringList out;
  for (int i = 0; i < list_.count(); ++i) out << list_.item(i)->text();
  return out;
}

int ListEditor::count() const { return list_.count(); }

bool ListEditor::fill(const QString& procedure) {
  const Result<QStringList> names = table_.columnTexts("Name");
  if (!names.ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  const QSignalBlocker quiet(&list_);
  list_.clear();
  shown_.clear();
  for (const QString& n : *names) list_.addItem(new NameItem(n));
  return true;
}

void ListEditor::select(int row) {
  if (row < 0 || row >= list_.count()) return;
  if (list_.currentRow() == row) move();
  else list_.setCurrentRow(row);
}

void ListEditor::clear() {
  const QSignalBlocker quiet(&list_);
  list_.clear();
  shown_.clear();
}

void ListEditor::move() {
  const QListWidgetItem* item = list_.currentItem();
  if (item == nullptr) return;
  const QString chosen = item->text();
  const Result<bool> found = table_.findName(chosen);
  if (!found.ok()) {
    // The row shown so far could not be stored: it stays shown, and selected, so that its edits and
    // every action stay with it.
    ShowModuleError(c_, prefix_ + clickName_ + QStringLiteral("_Click"));
    reselectShown();
    return;
  }
  if (!*found) {
    // Another program removed the row: nothing to show or edit until the pane is shown again.
    shown_.clear();
    emit nothingShown();
    return;
  }
  shown_ = chosen;
  emit rowShown(chosen);
}

void ListEditor::reselectShown() {
  const QSignalBlocker quiet(&list_);
  for (int i = 0; i < list_.count(); ++i)
    if (list_.item(i)->text() == shown_) {
      list_.setCurrentRow(i);
      return;
    }
  list_.setCurrentRow(-1);
}

bool ListEditor::add(const AddRules& rules) {
  const QString procedure = prefix_ + QStringLiteral("cmdAdd_Click");
  if (count() >= rules.limit) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, rules.limitText);
    return false;
  }
  const QString name = askNewName(c_, &pane_, rules.promptForm);
  if (name.isEmpty()) return false;
  if (rules.refuse) {
    if (const auto refusal = rules.refuse(name)) {
      c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, *refusal);
      return false;
    }
  }
  if (count() > 0 && !table_.commit().ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  if (nameListed(names(), name)) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kNameExistsText));
    select(0);
    return false;
  }
  if (!rules.write(name).ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  auto* added = new NameItem(name);
  {
    const QSignalBlocker quiet(&list_);
    list_.addItem(added);
  }
  select(list_.row(added));
  return true;
}

bool ListEditor::remove(const RemoveSteps& steps) {
  const QString procedure = prefix_ + QStringLiteral("cmdRemove_Click");
  if (c_.dialogs.ask(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(kRemoveQuestionText),
                     DialogService::Buttons::YesNo, DialogService::Answer::Yes) != DialogService::Answer::Yes)
    return false;
  if (shown_.isEmpty()) return false;
  const QString name = shown_;
  if (steps.before && !steps.before()) return false;
  if (!steps.removeRows(name)) return false;
  if (steps.afterRemoved) steps.afterRemoved(name);
  clear();
  refillFromFirst(procedure);
  return true;
}

bool ListEditor::refillFromFirst(const QString& procedure) {
  if (!table_.moveFirst().ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  if (table_.bof() && table_.eof()) {
    emit nothingShown();
    return true;
  }
  if (!fill(procedure)) return false;
  select(0);
  return true;
}

}  // namespace kestrova
