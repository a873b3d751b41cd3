// The field tables of the editor panes, without widgets: what each field of a pane is (widget kind,
// bound column, caption, limits, the rules of typing and leaving, the check box it follows) and what
// a pane of such fields edits (one-row or keyed table), and the typed handles through which a pane's
// code reaches a field, checked against the tables when they are compiled. The record form
// (console/shell/record_form.h) builds the widgets from them; the panes' descriptors are data.
#pragma once

#include <QString>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "console/core/text_rules.h"
#include "db/recordset.h"

namespace kestrova {

enum class FieldKind {
  Check,        // a check box; 1 and 0
  Text,         // a text box
  Password,     // a text box that shows "*" for each character
  List,         // a combo box that offers only its items
  EditList,     // a combo box that also takes typed text
  Notes,        // a read-only box of several lines, never changed by the console
  Hidden,       // a value the pane and its dialogs read and write, not shown
  HiddenCheck,  // a check box that is not shown (a dialog's)
};

// Which edits enable Undo and Update: by the kind (every change of a box or check box, a list's
// choice that differs from the snapshot, nothing for hidden values and notes), or as given.
// ChoiceAgainstSnapshot: an item chosen from the list that differs from the snapshot; text typed into
// an editable list is stored but enables nothing.
enum class Track { ByKind, EveryChange, AgainstSnapshot, None, ChoiceAgainstSnapshot };

// Where a field goes in the pane's default layout: its main column, or the second column beside it.
enum class FieldColumn { Main, Side };

struct FieldDef {
  std::string_view control{};  // "txtPhoneNumber"
  FieldKind kind{};
  std::string_view column{};   // the bound column; empty for a control whose value is not stored
  std::string_view caption{};  // a check box's caption; a box's label ("" for none)
  bool labelBeside{};          // the label left of the box rather than above it
  int width{};                 // twips; 0 for the layout's width
  int maxLength{};             // text boxes: the characters it holds (0: any number)
  KeyRule keys{};              // the key rule of typed characters, or none
  TextRule fix{};              // on leaving: the replacing text
  TextRule warn{};             // on leaving: the warning shown
  std::string_view enabledBy{};  // a check box that must be checked for the field to be enabled
  std::string_view unit{};       // a label after the box ("Secs.")
  std::span<const std::string_view> items{};  // the items of a list
  std::string_view itemsFrom{};  // or the table whose names the list offers, read at each start-up
  FieldColumn place{FieldColumn::Main};
  Track track{Track::ByKind};
  // A list that stands for a number of the row ("COM3" for port 3): the hidden field that holds the
  // number (its control name) and the number of each item. The list itself is not bound: choosing an
  // item writes its number into the hidden field (Undo and Update on when it differs from the
  // snapshot), and the list shows the item of the number the hidden field holds, none for another.
  std::string_view numberIn{};
  std::span<const int> itemNumbers{};
};

// ---- Typed handles on the fields of a table ----

// The widget a field's kind gives (console/shell/record_form.h names its class).
enum class FieldWidget { CheckBox, TextBox, ListBox, NotesBox, HiddenValue };

constexpr FieldWidget widgetOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::Check:
    case FieldKind::HiddenCheck: return FieldWidget::CheckBox;
    case FieldKind::Text:
    case FieldKind::Password: return FieldWidget::TextBox;
    case FieldKind::List:
    case FieldKind::EditList: return FieldWidget::ListBox;
    case FieldKind::Notes: return FieldWidget::NotesBox;
    case FieldKind::Hidden: break;
  }
  return FieldWidget::HiddenValue;
}

// Whether a table has a field of that control name and widget.
enum class FieldLookup { Found, NoSuchControl, OtherWidget };
constexpr FieldLookup lookUpField(std::span<const FieldDef> table, std::string_view control, FieldWidget widget) {
  for (const FieldDef& f : table)
    if (f.control == control) return widgetOf(f.kind) == widget ? FieldLookup::Found : FieldLookup::OtherWidget;
  return FieldLookup::NoSuchControl;
}

// Never defined: a handle whose name or widget its tables do not have calls one of them, so that the
// compile stops there and names the fault.
void noControlOfThisNameInTheFieldTable();
void theControlIsAnotherKindOfWidget();

template <FieldWidget W>
class FieldRef;
template <FieldWidget W>
consteval FieldRef<W> fieldInEach(std::initializer_list<std::span<const FieldDef>> tables, std::string_view control);

// A field of one or more tables, by its control's name, of a known widget: made only at compile time,
// by fieldIn or fieldInEach, from tables that have it (constexpr FieldDef arrays). A misspelt name, or
// a handle of another widget, does not compile; the record form hands out the widget typed.
template <FieldWidget W>
class FieldRef {
 public:
  constexpr std::string_view control() const { return control_; }

 private:
  consteval explicit FieldRef(std::string_view control) : control_(control) {}
  friend consteval FieldRef fieldInEach<W>(std::initializer_list<std::span<const FieldDef>>, std::string_view);
  std::string_view control_;
};

// The handle of `control` for a pane over any of `tables` (a pane design shared by several tables).
template <FieldWidget W>
consteval FieldRef<W> fieldInEach(std::initializer_list<std::span<const FieldDef>> tables, std::string_view control) {
  for (std::span<const FieldDef> table : tables) {
    switch (lookUpField(table, control, W)) {
      case FieldLookup::Found: break;
      case FieldLookup::NoSuchControl: noControlOfThisNameInTheFieldTable(); break;
      case FieldLookup::OtherWidget: theControlIsAnotherKindOfWidget(); break;
    }
  }
  return FieldRef<W>(control);
}
template <FieldWidget W>
consteval FieldRef<W> fieldIn(std::span<const FieldDef> table, std::string_view control) {
  return fieldInEach<W>({table}, control);
}

using CheckBoxRef = FieldRef<FieldWidget::CheckBox>;
using TextBoxRef = FieldRef<FieldWidget::TextBox>;
using ListBoxRef = FieldRef<FieldWidget::ListBox>;
using NotesBoxRef = FieldRef<FieldWidget::NotesBox>;
using HiddenRef = FieldRef<FieldWidget::HiddenValue>;

consteval CheckBoxRef checkBoxIn(std::span<const FieldDef> table, std::string_view control) {
  return fieldIn<FieldWidget::CheckBox>(table, control);
}
consteval TextBoxRef textBoxIn(std::span<const FieldDef> table, std::string_view control) {
  return fieldIn<FieldWidget::TextBox>(table, control);
}
consteval ListBoxRef listBoxIn(std::span<const FieldDef> table, std::string_view control) {
  return fieldIn<FieldWidget::ListBox>(table, control);
}
consteval NotesBoxRef notesBoxIn(std::span<const FieldDef> table, std::string_view control) {
  return fieldIn<FieldWidget::NotesBox>(table, control);
}
consteval HiddenRef hiddenIn(std::span<const FieldDef> table, std::string_view control) {
  return fieldIn<FieldWidget::HiddenValue>(table, control);
}

// A pane of fields over one table.
struct RecordPaneDef {
  std::string_view table;        // "Settings_Mail_SMTP"
  std::string_view dataControl;  // "adcMailServer"
  std::span<const FieldDef> fields;
  // A keyed table: the list of its names ("lbxMailServer", "Mail Server:"); empty for a one-row table.
  std::string_view list{};
  std::string_view listCaption{};
  int limit{};                   // Add refuses an entry past it
  std::string_view limitText{};
  // The values of a new row beyond its column defaults, its Name included.
  std::vector<std::pair<std::string_view, Value>> (*newRow)(const QString& name){};
  // The form name of Add's name prompt, which finds its tool tips ("frmOperAdd"); empty: frmRecvAdd.
  std::string_view addForm{};
};

}  // namespace kestrova
