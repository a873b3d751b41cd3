// The record form: an editor pane's fields as data. A table of field rows (widget kind, bound column,
// caption, limits, the rules of typing and leaving, the check box a field follows) gives the widgets,
// their labels, the binding to the pane's bound table, the change tracking that enables Undo and
// Update, the tool tips, the Undo snapshot and a layout in reading order. The pane made of one
// (record_form_pane.h) edits a one-row or a keyed table.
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
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kestrova {

// The class of each widget of a field (console/core/field_table.h).
template <FieldWidget W>
struct FieldWidgetClass;
template <>
struct FieldWidgetClass<FieldWidget::CheckBox> { using type = QCheckBox; };
template <>
struct FieldWidgetClass<FieldWidget::TextBox> { using type = QLineEdit; };
template <>
struct FieldWidgetClass<FieldWidget::ListBox> { using type = QComboBox; };
template <>
struct FieldWidgetClass<FieldWidget::NotesBox> { using type = QPlainTextEdit; };
template <>
struct FieldWidgetClass<FieldWidget::HiddenValue> { using type = HiddenField; };
template <FieldWidget W>
using FieldWidgetType = typename FieldWidgetClass<W>::type;

// The widgets, bindings and rules of a table of fields over one bound table; the form lays nothing
// out until asked.
class RecordForm final : public QObject {
 public:
  // The widgets are children of `pane`, whose descriptor (a pane form's) gives their tool tips.
  RecordForm(Console& c, QWidget& pane, BoundTable& table, std::span<const FieldDef> fields);

  std::span<const FieldDef> defs() const { return defs_; }

  // The typed widget of a handle (the value of a hidden one), its bound field, its label (nullptr for
  // none). The handles are checked against their tables when they are made; the one check left is
  // here: a handle of a shared pane design used on a form whose table lacks it stops the program with
  // the control's name, as does a field asked of a control that is not stored.
  template <FieldWidget W>
  FieldWidgetType<W>& widget(FieldRef<W> f) const;
  // The same, or nullptr on a form whose table lacks it (a control that only some tables of a shared
  // pane design have).
  template <FieldWidget W>
  FieldWidgetType<W>* widgetIfAny(FieldRef<W> f) const;
  template <FieldWidget W>
  BoundField& field(FieldRef<W> f) const {
    return storedField(f.control());
  }
  template <FieldWidget W>
  QLabel* label(FieldRef<W> f) const {
    return label(f.control());
  }

  // The same by a control's name, for names that come from the table itself (and for tests): a name
  // the table lacks stops the program there (`has` asks first). A control's widget (nullptr for a
  // hidden value), its bound field (nullptr when not stored), its hidden value (nullptr for a shown
  // control), its label (nullptr for none).
  QWidget* control(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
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
  void setLeaveFix(TextBoxRef box, std::function<std::optional<QString>(const QString&)> fix);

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
  // The control of that name, or nullptr; `named` stops the program on a name the table lacks.
  const Bound* find(std::string_view name) const;
  const Bound& named(std::string_view name) const;
  [[noreturn]] void refuse(std::string_view name, const char* fault) const;
  BoundField& storedField(std::string_view name) const;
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

// A label showing `text`, named `name`: how the form and its panes name their captions.
QLabel* namedLabel(QWidget* parent, std::string_view text, const QString& name);
// A titled frame (a group box named `name`) holding `content`: how panes group their fields.
QGroupBox* titledFrame(QWidget* parent, const char* name, const QString& title, QLayout* content);

}  // namespace kestrova
