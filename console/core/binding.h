// The editors' binding layer over the record sets: a bound table with a current row (the pane's data
// control) and the fields bound to its columns, which are widgets or hidden values. What the operator
// or the pane writes into a field stays pending in the field until the row is committed, by a move of
// the table or by its commit step; only the columns whose value changed are written, by rowid. A new
// row and a deletion are written at once. Loading a row into the fields raises no change: filling a
// pane is never an edit, while a value the pane corrects after loading is pending like any edit. The
// snapshot and change-tracking helpers give the editors their Undo.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/recordset.h"
#include "platform/result.h"

namespace kestrova {

class Console;

// ---- Fields ----

// One value bound to a column of a bound table's current row. Subclasses show the value in a widget
// (console/shell/bound_widgets.h) or keep it hidden (HiddenField).
class BoundField : public QObject {
  Q_OBJECT
 public:
  explicit BoundField(const QString& column, QObject* parent = nullptr);

  const QString& column() const { return column_; }
  // Changed since the row was loaded or last committed: the field is pending.
  bool dataChanged() const { return dataChanged_; }

  // The value to store: a text, a number (check boxes 1 and 0, sliders) or Null.
  virtual Value value() const = 0;
  // Writes a value as the pane or the operator would: raises the change handlers (when it differs)
  // and makes the field pending.
  virtual void setValue(const Value& value) = 0;

  // Shows a stored value without raising any change; the field is no longer pending. Used by the
  // bound table when it loads a row.
  void show(const Value& stored);

  // The most characters the column takes: a box that the operator types into takes no more (a limit
  // of its own that is lower stays). Hidden values, lists that offer only their items and the boxes
  // of several lines, which the console only shows, keep none.
  virtual void limitLength(int characters) { (void)characters; }

 signals:
  // The value changed by an edit of the operator or a write of the pane (never by a load).
  void changed();

 protected:
  // Subclasses call this from the change notification of their widget, and only from there.
  void markChanged();
  // Displays the stored value with the widget's own notifications blocked.
  virtual void display(const Value& stored) = 0;

 private:
  friend class BoundTable;  // clears the pending state of values it stored or dropped
  QString column_;
  bool dataChanged_{};
};

// A hidden text box bound to a column: the seven duty-hour boxes, the group pane's row buffer.
class HiddenField final : public BoundField {
 public:
  explicit HiddenField(const QString& column, QObject* parent = nullptr);

  const QString& text() const { return text_; }
  // An edit of the box: pending, and changed() when the text differs.
  void setText(const QString& text);

  Value value() const override;
  void setValue(const Value& value) override;

 protected:
  void display(const Value& stored) override;

 private:
  QString text_;
};

// A value as a text box shows it: Null as "", numbers in decimal.
QString valueText(const Value& value);
// A value as a check box shows it: checked for any non-zero number or "True".
bool valueChecked(const Value& value);

// ---- The bound table ----

// A table bound as a whole, in stored order, with a current row (BOF and EOF when it has none). Only
// the bound table moves its record set, so pending values are never dropped by a move: every move
// first commits them, and a move whose commit fails does not happen.
class BoundTable : public QObject {
 public:
  // `name` is the pane's name of the data control ("adcReceiver"); the table is given by its bare name.
  BoundTable(const QString& name, std::string_view table, QObject* parent = nullptr);

  const std::string& table() const { return table_; }

  // Binds a field to the current row. The field's column must be a column of the table; a column the
  // table does not have fails the next load. A field bound twice counts once. A text column's width
  // bounds what the field takes, so a value the column could not store is never typed.
  void bind(BoundField& field);
  void bind(std::initializer_list<BoundField*> fields);
  QList<BoundField*> fields() const;

  // Reads the whole table again over `db` (the connection must outlive the table and stay where it
  // is): the first row current and shown in the fields. Values still pending are dropped.
  Result<void> refresh(Db& db);
  bool isOpen() const { return rs_.has_value(); }

  // ---- Position (BOF and EOF both true for an empty or unread table) ----
  bool bof() const;
  bool eof() const;
  std::size_t recordCount() const;
  // Each move commits the pending values to the row it leaves first; when that fails, it stays and
  // returns the error. Then it shows the new current row (empty fields past either end).
  Result<void> moveFirst();
  Result<void> moveNext();
  Result<void> movePrevious();
  Result<void> moveLast();
  // Moves to the first row whose `Name` equals `name` exactly (case-sensitive), walking from the
  // first row. False when there is none: the table is then past its last row.
  Result<bool> findName(const QString& name);

  // ---- Writing ----
  // The commit step: stores the values pending at this moment in the current row, which stays
  // current. Nothing happens without a current row or without a pending value.
  Result<void> commit();
  bool pending() const;
  // Commits the pending values, then writes a new row at once: every column's default, then the
  // values given. The new row becomes current and is shown.
  Result<void> addNew(std::span<const std::pair<std::string_view, Value>> values);
  Result<void> addNew(std::initializer_list<std::pair<std::string_view, Value>> values);
  // Deletes the current row at once; its pending values are dropped. It stays current (and its values
  // shown) until the next move.
  Result<void> deleteCurrent();

  // ---- Reading without moving ----
  // A column of the current row, as stored (pending values not included).
  Result<Value> current(std::string_view column);
  // A column of every row, first to last, read without moving the current row ("the Name of every row").
  Result<QStringList> columnTexts(std::string_view column);

 private:
  bool hasCurrentRow() const;
  Result<void> load();
  Result<void> writePending();
  void dropPending();
  template <typename Move>
  Result<void> move(Move step);

  std::string table_;
  std::optional<Recordset> rs_;
  bool deleted_{};  // the current row was deleted and nothing has moved since
  QList<QPointer<BoundField>> fields_;
};

// ---- Snapshot, Undo and change tracking ----

// The values an editor saves when it has loaded a row, written back by its Undo.
class UndoSnapshot {
 public:
  // Saves the value of each field, in this order (the order Undo writes them back).
  void take(std::initializer_list<BoundField*> fields);
  void take(std::span<BoundField* const> fields);
  // Writes every saved value back into its field, in the saved order, as edits: the change handlers
  // run and the fields become pending.
  void restore() const;
  // The saved value of a field; Null when it is not part of the snapshot.
  Value saved(const BoundField& field) const;
  // The field's value differs from its saved one, compared as text (exact, letter case counts).
  bool differs(const BoundField& field) const;
  bool empty() const { return saved_.empty(); }

 private:
  std::vector<std::pair<QPointer<BoundField>, Value>> saved_;
};

// Change tracking: every change of the field enables Undo and Update (a text box's Change, a check
// box's Click, a value the pane corrects).
void trackEdits(Console& c, BoundField& field);
void trackEdits(Console& c, std::initializer_list<BoundField*> fields);
// A change enables Undo and Update only when the field's text differs from the snapshot's (the
// operator and mail-server boxes); it never disables them.
void trackEditsAgainst(Console& c, BoundField& field, const UndoSnapshot& snapshot);

}  // namespace kestrova
