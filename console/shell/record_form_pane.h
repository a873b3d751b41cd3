// The editor pane of a table of fields: the whole pane for a one-row table (settings) or a keyed table
// (a list of names with Add and Remove through the list editor), over its record form; the receiver and
// group panes build on it with what they add.
#pragma once

#include <QList>
#include <optional>
#include <string_view>
#include <vector>

#include "console/core/binding.h"
#include "console/core/field_table.h"
#include "console/core/layout.h"
#include "console/shell/pane_form.h"
#include "console/shell/record_form.h"

class QBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;

namespace kestrova {

class ListEditor;

// How a pane's two columns stand: the gap between them (twips), where the first control sits (twips,
// under the header), and the side column's share of the room a wider pane gives (0: both keep their
// width).
struct ColumnPlacing {
  int gap = 345;
  TwipPoint firstControlAt{360, 720};
  int sideStretch = 0;
};

class RecordFormPane : public PaneForm {
 public:
  RecordFormPane(Console& c, const PaneDef& pane, const RecordPaneDef& record, QWidget* parent = nullptr);

  // Each showing: the lists' items and the table read again. A one-row table shows its row and takes
  // the snapshot; a keyed table refills its list and shows the first name, or disables the fields
  // when it is empty.
  void FormStartUp() override;
  // Writes the snapshot back; a keyed table then shows its row again, which stores the values.
  void Undo() override;
  // Stores the pending edit of the row shown.
  Result<void> commit() override;

  // Keyed tables: the list's Click through the list editor, the name of the row shown, Add and Remove.
  void listClick();
  const QString& shownName() const;
  // Add: refuses the entry past the limit before asking for the name; stores the pending edit;
  // refuses a name listed already in any letter case (then shows the first entry); writes the new row
  // at once and shows it, the focus in its first field.
  void cmdAdd_Click();
  // Remove, after the question: the shown row and what belongs to it go together, then the first
  // entry left is shown, or the empty pane.
  virtual void cmdRemove_Click();

  const RecordPaneDef& record() const { return record_; }
  // The form's controls by handle, and by name (record_form.h).
  template <FieldWidget W>
  FieldWidgetType<W>& widget(FieldRef<W> f) const {
    return form->widget(f);
  }
  template <FieldWidget W>
  BoundField& field(FieldRef<W> f) const {
    return form->field(f);
  }
  QWidget* control(std::string_view name) const { return form->control(name); }
  BoundField* field(std::string_view name) const { return form->field(name); }

  BoundTable table;
  RecordForm* form{};
  QLabel* lblList{};
  QListWidget* list{};
  QPushButton* cmdAdd{};
  QPushButton* cmdRemove{};

 protected:
  struct OwnLayout {};
  // For panes that add widgets of their own and lay themselves out (listColumn, RecordForm::addRows).
  RecordFormPane(Console& c, const PaneDef& pane, const RecordPaneDef& record, QWidget* parent, OwnLayout);

  bool keyed() const { return !record_.list.empty(); }
  ListEditor* editor() const { return editor_; }
  // Reads what the pane shows: the lists' items, then the table.
  virtual Result<void> readTables();
  // The row of the table shown (a move of the list editor, or the one row): enables the fields, takes
  // the snapshot, names the pane as the one edited and turns Undo and Update off.
  virtual void showRow();
  // No row to show: every field disabled.
  virtual void showEmpty();
  virtual void setEditing(bool on);
  // The snapshot's fields in the order Undo writes them back.
  virtual std::vector<BoundField*> snapshotFields() const;
  // Add's steps: a refusal of the typed name before anything is stored; the new row (the
  // descriptor's newRow); the control that takes the focus after it.
  virtual std::optional<QString> refuseName(const QString& name) const;
  virtual Result<void> writeNewRow(const QString& name);
  virtual QWidget* focusAfterAdd() const;
  // Remove's steps: what is stored first (false stops); the shown row and what belongs to it deleted,
  // all or nothing, a failure reported and the table shown as it stands (false); what goes after it.
  virtual bool beforeRemove() { return true; }
  virtual bool removeRows(const QString& name);
  virtual void afterRemoved(const QString& name) { (void)name; }
  // The list with Add and Remove under it, as the keyed panes head their left column.
  QBoxLayout* listColumn(QList<QWidget*>& order, QWidget* besideButtons = nullptr);
  // Sets the tab order along `order`.
  void setReadingOrder(const QList<QWidget*>& order);
  // The pane's two columns side by side as `placing` says, and the tab order along `order`.
  void setColumns(QBoxLayout* main, QBoxLayout* side, const QList<QWidget*>& order, ColumnPlacing placing = {});

 private:
  void build();
  void layOut();

  const RecordPaneDef& record_;
  ListEditor* editor_{};
};

}  // namespace kestrova
