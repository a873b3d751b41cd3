// The record form: an editor pane's fields as data. A table of field rows (widget kind, bound column,
// caption, limits, the rules of typing and leaving, the check box a field follows) gives the widgets,
// their labels, the binding to the pane's bound table, the change tracking that enables Undo and
// Update, the tool tips, the Undo snapshot and a layout in reading order. RecordFormPane is the whole
// pane for a one-row table (settings) or a keyed table (a list of names with Add and Remove through
// the list editor); the receiver and group panes build on it with what they add.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "console/core/binding.h"
#include "console/core/field_table.h"
#include "console/shell/pane_form.h"

class QBoxLayout;
class QGridLayout;
class QGroupBox;
class QLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrova {

class ListEditor;

// The widgets, bindings and rules of a table of fields over one bound table; the form lays nothing
// out until asked.
class RecordForm final : public QObject {
 public:
  // The widgets are children of `pane`, whose descriptor (a pane form's) gives their tool tips.
  RecordForm(Console& c, QWidget& pane, BoundTable& table, std::span<const FieldDef> fields);

  std::span<const FieldDef> defs() const { return defs_; }
  // A control of the table by its name, its bound field, its label; nullptr when there is none.
  QWidget* control(std::string_view name) const;
  BoundField* field(std::string_view name) const;
  HiddenField* hidden(std::string_view name) const;
  QLabel* label(std::string_view name) const;
  // The shown controls, in table order.
  QList<QWidget*> controls() const;
  // The bound fields, in table order (the snapshot's order unless a pane gives its own).
  std::vector<BoundField*> fields() const;

  // Fills the lists whose items come from a table with that table's names (read over `db`).
  Result<void> readItems(Db& db);
  // The lists that stand for a number show the item of the number their hidden field holds.
  void showNumbers();
  // Enables or disables the shown controls together; a field that follows a check box is enabled only
  // while that box is checked.
  void setEditing(bool on);
  // Saves `fields` (the form's own in table order when empty) for Undo; Undo writes them back.
  void takeSnapshot(std::span<BoundField* const> fields = {});
  UndoSnapshot snapshot;
  // A replacing rule on leaving that needs the pane (a default made from the name shown); it runs
  // after the field table's own.
  void setLeaveFix(std::string_view name, std::function<std::optional<QString>(const QString&)> fix);

  // Adds the rows of the fields placed in `place` to `column`, each a label above or beside its box
  // and the unit after it, and appends their controls to `order` (reading order). Controls named in
  // `skip` are left to the pane.
  void addRows(QBoxLayout& column, FieldColumn place, QList<QWidget*>& order,
               std::initializer_list<std::string_view> skip = {}) const;
  // A grid of the named controls, one inner list per row, left to right: each control after its label
  // and before its unit; appends the controls to `order` (reading order).
  QGridLayout* grid(std::initializer_list<std::initializer_list<std::string_view>> rows, QList<QWidget*>& order) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Bound {
    const FieldDef* def;
    QWidget* widget;     // nullptr for a hidden value
    BoundField* field;   // nullptr when not stored
    QLabel* label;
    QLabel* unit;
    QLineEdit* editor;   // the box that takes typed text (a text box, an editable list's), or nullptr
    std::function<std::optional<QString>(const QString&)> paneFix;  // the pane's own, or empty
  };
  void build(const FieldDef& def);
  void followChoices(const Bound& b);
  void showNumber(const Bound& list) const;
  const Bound* find(std::string_view name) const;
  const Bound* boundOf(const QObject* widget) const;
  void leave(const Bound& b, QLineEdit& box);
  // The focus moved on while a menu had taken it from a box: the box's rules on leaving run once the
  // focus reaches another field of the window, and not when it comes back to the box.
  void focusMoved(QWidget* now);

  Console& c_;
  QWidget& pane_;
  BoundTable& table_;
  std::span<const FieldDef> defs_;
  std::vector<Bound> bound_;
  const Bound* leaving_{};  // a box a menu took the focus from, its rules on leaving not yet run
};

// A titled frame (a group box named `name`) holding `content`: how panes group their fields.
QGroupBox* titledFrame(QWidget* parent, const char* name, const QString& title, QLayout* content);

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
  // The pane's two columns side by side at the first control's place, the side one taking `sideStretch`
  // of the room left (0: both keep their width), and the tab order along `order`.
  void setColumns(QBoxLayout* main, QBoxLayout* side, const QList<QWidget*>& order, int sideStretch = 0);

 private:
  void build();
  void layOut();

  const RecordPaneDef& record_;
  ListEditor* editor_{};
};

}  // namespace kestrova
