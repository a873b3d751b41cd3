#include "console/core/binding.h"

#include "console/core/console.h"
#include "console/core/qtext.h"
#include "console/core/text_rules.h"

namespace kestrova {
namespace {

bool isTextColumn(const ColumnDef& column) {
  return column.type == ColumnType::VarChar || column.type == ColumnType::Text || column.type == ColumnType::Memo;
}

// A whole number in a text, blanks around allowed; "True" and "False" as -1 and 0.
std::optional<std::int64_t> numberOf(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr) return std::nullopt;
  const QString t = toQString(*s).trimmed();
  if (t.compare(u"True", Qt::CaseInsensitive) == 0) return -1;
  if (t.compare(u"False", Qt::CaseInsensitive) == 0) return 0;
  bool ok = false;
  const qlonglong n = t.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

// A field's value in the form its column takes: an empty text in a number, Bit or date column is Null,
// as a cleared box leaves such a column; a text in a whole-number column that starts with a number is
// that whole number, as the boxes' range rules read it ("12#" is 12, "5.5" is 5). Any other text goes to
// the column as it is, which refuses it.
Value forColumn(const ColumnDef* column, Value v) {
  if (column == nullptr || isTextColumn(*column)) return v;
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr) return v;
  const QString text = toQString(*s);
  if (text.trimmed().isEmpty()) return Value{};
  if (column->type == ColumnType::SmallInt || column->type == ColumnType::Integer)
    if (const std::optional<long long> n = leadingWholeNumber(text)) return Value{std::int64_t{*n}};
  return v;
}

// Whether storing `v` would leave the column as it is (`stored` being its clear value).
bool sameAsStored(const ColumnDef* column, const Value& v, const Value& stored) {
  if (isNull(v) || isNull(stored)) return isNull(v) && isNull(stored);
  if (column == nullptr || isTextColumn(*column) || column->type == ColumnType::DateTime)
    return valueText(v) == valueText(stored);
  const auto a = numberOf(v), b = numberOf(stored);
  if (!a || !b) return false;
  if (column->type == ColumnType::Bit) return (*a != 0) == (*b != 0);
  return *a == *b;
}

Error notRead(const std::string& table) {
  return makeError(kErrNoCurrentRecord, "The data control of " + table + " has not read its table.");
}

}  // namespace

// ---- Fields ----

BoundField::BoundField(const QString& column, QObject* parent) : QObject(parent), column_(column) {}

void BoundField::show(const Value& stored) {
  display(stored);
  dataChanged_ = false;
}

void BoundField::markChanged() {
  dataChanged_ = true;
  emit changed();
}

HiddenField::HiddenField(const QString& column, QObject* parent) : BoundField(column, parent) {}

void HiddenField::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  markChanged();
}

Value HiddenField::value() const { return Value{toStdString(text_)}; }

void HiddenField::setValue(const Value& value) { setText(valueText(value)); }

void HiddenField::display(const Value& stored) { text_ = valueText(stored); }

QString valueText(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return toQString(*s);
  if (const auto* n = std::get_if<std::int64_t>(&value)) return QString::number(*n);
  return {};
}

bool valueChecked(const Value& value) {
  const auto n = numberOf(value);
  return n.has_value() && *n != 0;
}

// ---- The bound table ----

BoundTable::BoundTable(const QString& name, std::string_view table, QObject* parent)
    : QObject(parent), table_(table) {
  setObjectName(name);
}

void BoundTable::bind(BoundField& field) {
  for (const QPointer<BoundField>& f : fields_)
    if (f == &field) return;
  fields_.append(&field);
  if (const TableDef* def = findTable(table_))
    if (const ColumnDef* column = def->column(toStdString(field.column())); column != nullptr && isTextColumn(*column))
      if (column->width > 0) field.limitLength(column->width);
}

void BoundTable::bind(std::initializer_list<BoundField*> fields) {
  for (BoundField* f : fields) bind(*f);
}

QList<BoundField*> BoundTable::fields() const {
  QList<BoundField*> out;
  for (const QPointer<BoundField>& f : fields_)
    if (f) out.append(f.data());
  return out;
}

Result<void> BoundTable::refresh(Db& db) {
  auto rs = TRY(Recordset::open(db, table_, LockMode::Optimistic));
  rs_.emplace(std::move(rs));
  deleted_ = false;
  return load();
}

bool BoundTable::bof() const { return !rs_ || rs_->bof(); }
bool BoundTable::eof() const { return !rs_ || rs_->eof(); }
std::size_t BoundTable::recordCount() const { return rs_ ? rs_->recordCount() : 0; }

bool BoundTable::hasCurrentRow() const { return rs_ && !rs_->bof() && !rs_->eof() && !deleted_; }

Result<void> BoundTable::load() {
  for (BoundField* f : fields()) {
    if (!hasCurrentRow()) {
      f->show(Value{});
      continue;
    }
    f->show(TRY(rs_->value(toStdString(f->column()))));
  }
  return {};
}

void BoundTable::dropPending() {
  for (BoundField* f : fields()) f->dataChanged_ = false;
}

// The values pending in the fields, stored in the current row by one UPDATE of the changed columns.
// A value equal to the stored one is not written. On failure nothing is stored and every value stays
// pending.
Result<void> BoundTable::writePending() {
  if (deleted_) {
    dropPending();  // the row is gone: nothing to store them in
    return {};
  }
  if (!hasCurrentRow()) return {};
  QList<BoundField*> written;
  for (BoundField* f : fields()) {
    if (!f->dataChanged()) continue;
    const std::string column = toStdString(f->column());
    const ColumnDef* def = rs_->table().column(column);
    const Value v = forColumn(def, f->value());
    if (sameAsStored(def, v, TRY(rs_->value(column)))) {
      f->dataChanged_ = false;
      continue;
    }
    if (auto set = rs_->setValue(column, v); !set.ok()) {
      rs_->cancelUpdate();
      return set.error();
    }
    written.append(f);
  }
  if (written.isEmpty()) return {};
  if (auto saved = rs_->update(); !saved.ok()) {
    rs_->cancelUpdate();
    return saved.error();
  }
  // The fields show what was stored (a number typed as "007" reads "7" again).
  for (BoundField* f : written) f->show(TRY(rs_->value(toStdString(f->column()))));
  return {};
}

template <typename Move>
Result<void> BoundTable::move(Move step) {
  if (!rs_) return {};
  TRY(writePending());
  step(*rs_);
  deleted_ = false;
  return load();
}

Result<void> BoundTable::moveFirst() {
  return move([](Recordset& rs) { rs.moveFirst(); });
}
Result<void> BoundTable::moveNext() {
  return move([](Recordset& rs) { rs.moveNext(); });
}
Result<void> BoundTable::movePrevious() {
  return move([](Recordset& rs) { rs.movePrevious(); });
}
Result<void> BoundTable::moveLast() {
  return move([](Recordset& rs) { rs.moveLast(); });
}

Result<bool> BoundTable::findName(const QString& name) {
  if (!rs_) return false;
  TRY(writePending());
  deleted_ = false;
  const bool found = TRY(rs_->findName(toStdString(name)));
  TRY(load());
  return found;
}

Result<void> BoundTable::commit() { return writePending(); }

bool BoundTable::pending() const {
  for (BoundField* f : fields())
    if (f->dataChanged()) return true;
  return false;
}

Result<void> BoundTable::addNew(std::span<const std::pair<std::string_view, Value>> values) {
  if (!rs_) return notRead(table_);
  TRY(writePending());
  TRY(rs_->addNew());
  for (const auto& [column, v] : values) {
    if (auto set = rs_->setValue(column, v); !set.ok()) {
      rs_->cancelUpdate();
      return set.error();
    }
  }
  if (auto saved = rs_->update(); !saved.ok()) {
    rs_->cancelUpdate();
    return saved.error();
  }
  deleted_ = false;
  return load();
}

Result<void> BoundTable::addNew(std::initializer_list<std::pair<std::string_view, Value>> values) {
  return addNew(std::span<const std::pair<std::string_view, Value>>(values.begin(), values.size()));
}

Result<void> BoundTable::deleteCurrent() {
  if (!rs_) return notRead(table_);
  dropPending();
  TRY(rs_->deleteCurrent());
  deleted_ = true;
  return {};
}

Result<Value> BoundTable::current(std::string_view column) {
  if (!rs_) return notRead(table_);
  return rs_->value(column);
}

Result<QStringList> BoundTable::columnTexts(std::string_view column) {
  QStringList out;
  if (!rs_) return out;
  const int mark = rs_->bookmark();
  Result<void> walked = [&]() -> Result<void> {
    for (rs_->moveFirst(); !rs_->eof(); rs_->moveNext()) out.append(valueText(TRY(rs_->value(column))));
    return {};
  }();
  rs_->moveToBookmark(mark);
  if (!walked.ok()) return walked.error();
  return out;
}

// ---- Snapshot, Undo and change tracking ----

void UndoSnapshot::take(std::span<BoundField* const> fields) {
  saved_.clear();
  for (BoundField* f : fields)
    if (f != nullptr) saved_.emplace_back(f, f->value());
}

void UndoSnapshot::take(std::initializer_list<BoundField*> fields) {
  take(std::span<BoundField* const>(fields.begin(), fields.size()));
}

void UndoSnapshot::restore() const {
  for (const auto& [f, v] : saved_)
    if (f) f->setValue(v);
}

Value UndoSnapshot::saved(const BoundField& field) const {
  for (const auto& [f, v] : saved_)
    if (f == &field) return v;
  return Value{};
}

bool UndoSnapshot::differs(const BoundField& field) const { return valueText(field.value()) != valueText(saved(field)); }

void trackEdits(Console& c, BoundField& field) {
  QObject::connect(&field, &BoundField::changed, &field, [&c] { SetUndoUpdateEnabled(c, true); });
}

void trackEdits(Console& c, std::initializer_list<BoundField*> fields) {
  for (BoundField* f : fields) trackEdits(c, *f);
}

void trackEditsAgainst(Console& c, BoundField& field, const UndoSnapshot& snapshot) {
  QObject::connect(&field, &BoundField::changed, &field, [&c, &field, &snapshot] {
    if (snapshot.differs(field)) SetUndoUpdateEnabled(c, true);
  });
}

}  // namespace kestrova
