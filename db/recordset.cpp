#include "db/recordset.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/clock.h"
#include "platform/text.h"

namespace kestrova {
namespace {

// Resets a statement kept prepared on the connection when its use ends, so that between uses it holds
// no lock, no snapshot and no values.
struct ResetWhenDone {
  Stmt& stmt;
  ~ResetWhenDone() { (void)stmt.reset(); }
};

Error noCurrentRecord() {
  return makeError(kErrNoCurrentRecord,
                   "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
                   "requires a current record.");
}

// A whole number in a text (blanks around allowed), or "True"/"False" as -1/0.
std::optional<std::int64_t> parseNumber(std::string_view s) {
  s = trimView(s, kBlanksAndTabs);
  if (equalsAsciiNoCase(s, "True")) return -1;
  if (equalsAsciiNoCase(s, "False")) return 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

Error itemNotFound(std::string_view table, std::string_view column) {
  return makeError(kErrItemNotFound, "Item cannot be found in the collection corresponding to the requested name: " +
                                         std::string(table) + "." + std::string(column) + ".");
}

Error recordDeleted(std::string_view table) {
  return makeError(kErrRecordDeleted,
                   "Record is deleted: another program removed this row of " + std::string(table) + ".");
}

Error doesNotFit(const ColumnDef& c) {
  return typeMismatch("the value does not fit column " + std::string(c.name) + ".");
}

Error outOfRange(const ColumnDef& c, std::int64_t v) {
  return overflow(std::to_string(v) + " does not fit column " + std::string(c.name) + ".");
}

const TableDef* schemaTable(std::string_view name, Error* err) {
  const TableDef* t = findTable(name);
  if (!t) *err = makeError(kErrTableNotFound, "The table '" + std::string(name) + "' is not part of the schema.");
  return t;
}

struct SortKey {
  const ColumnDef* column{};
  bool descending{};
};

// "Column [ASC|DESC]", several joined by commas ("DateAndTime DESC, Index DESC").
Result<std::vector<SortKey>> parseSort(const TableDef& table, std::string_view sort) {
  std::vector<SortKey> keys;
  if (trimView(sort, kBlanksAndTabs).empty()) return keys;
  for (std::string_view rest = sort; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string key(trimView(rest.substr(0, comma), kBlanksAndTabs));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto blank = key.find(' ');
    const std::string name = key.substr(0, blank);
    const std::string_view dir =
        blank == std::string::npos ? std::string_view{} : trimView(std::string_view(key).substr(blank), kBlanksAndTabs);
    SortKey k;
    k.column = table.column(name);
    if (!k.column)
      return makeError(kErrItemNotFound, "Sort column " + name + " is not a column of " + std::string(table.name) + ".");
    if (dir.empty() || equalsAsciiNoCase(dir, "ASC"))
      k.descending = false;
    else if (equalsAsciiNoCase(dir, "DESC"))
      k.descending = true;
    else
      return makeError(kErrTypeMismatch, "Sort direction must be ASC or DESC: " + std::string(sort));
    keys.push_back(k);
  }
  return keys;
}

}  // namespace

// ---- Values -------------------------------------------------------------------------------------------

Value literalValue(const Literal& literal) {
  switch (literal.kind) {
    case Literal::Kind::Null:
      return Value{};
    case Literal::Kind::Text:
      return Value{std::string(literal.text)};
    case Literal::Kind::Number:
      return Value{literal.number};
    case Literal::Kind::Secret:
      return Value{randomToken(16)};
  }
  return Value{};
}

Result<Value> storedValue(Db& db, const ColumnDef& c, const Value& value) {
  if (isNull(value)) return Value{};
  const auto* num = std::get_if<std::int64_t>(&value);
  const auto* str = std::get_if<std::string>(&value);
  switch (c.type) {
    case ColumnType::Bit: {
      std::int64_t v = num ? *num : 0;
      if (str) {
        auto parsed = parseNumber(*str);
        if (!parsed) return doesNotFit(c);
        v = *parsed;
      }
      return Value{std::int64_t{v != 0 ? -1 : 0}};
    }
    case ColumnType::SmallInt:
    case ColumnType::Integer: {
      std::int64_t v = num ? *num : 0;
      if (str) {
        auto parsed = parseNumber(*str);
        if (!parsed) return doesNotFit(c);
        v = *parsed;
      }
      const bool small = c.type == ColumnType::SmallInt;
      const std::int64_t lo = small ? std::numeric_limits<std::int16_t>::min() : std::numeric_limits<std::int32_t>::min();
      const std::int64_t hi = small ? std::numeric_limits<std::int16_t>::max() : std::numeric_limits<std::int32_t>::max();
      if (v < lo || v > hi) return outOfRange(c, v);
      return Value{v};
    }
    case ColumnType::DateTime: {
      if (!str || !isDateTimeText(*str)) return doesNotFit(c);
      return value;
    }
    case ColumnType::Memo:
      return num ? Value{std::to_string(*num)} : value;
    case ColumnType::VarChar:
    case ColumnType::Text: {
      std::string text = num ? std::to_string(*num) : *str;
      if (c.width > 0 && charLength(text) > static_cast<std::size_t>(c.width))
        return makeError(kErrFieldTooSmall, "The field is too small to accept the amount of data: column " +
                                                std::string(c.name) + " holds at most " + std::to_string(c.width) +
                                                " characters.");
      if (c.isProtected && !text.empty()) {
        const SecretKey* key = TRY(db.key());
        text = protectValue(*key, text);
      }
      return Value{std::move(text)};
    }
  }
  return doesNotFit(c);
}

// ---- Opening ------------------------------------------------------------------------------------------

Result<Recordset> Recordset::open(Db& db, std::string_view tableName, OpenOptions options) {
  Error err;
  const TableDef* table = schemaTable(tableName, &err);
  if (!table) return err;
  const std::vector<SortKey> sort = TRY(parseSort(*table, options.sort));

  // Rows equal in every key keep their stored order, turned round with the last key's direction.
  std::string sql = "SELECT rowid, * FROM " + quoteIdentifier(table->name) + " ORDER BY ";
  for (const SortKey& k : sort) sql += quoteIdentifier(k.column->name) + (k.descending ? " DESC, " : " ASC, ");
  sql += !sort.empty() && sort.back().descending ? "rowid DESC" : "rowid";
  if (options.maxRows > 0) sql += " LIMIT ?";
  Stmt& stmt = *TRY(db.cachedStatement(sql));
  const ResetWhenDone done{stmt};
  if (options.maxRows > 0) TRY(stmt.bind(1, Value{std::int64_t{options.maxRows}}));

  Recordset rs;
  rs.db_ = &db;
  rs.table_ = table;
  rs.lock_ = options.lock;
  // The columns after the first step: a kept statement takes a schema changed since its last use only
  // then.
  bool more = TRY(stmt.step());
  for (int i = 1; i < stmt.columnCount(); ++i) {
    Field f;
    f.name = stmt.columnName(i);
    f.def = table->column(f.name);
    rs.fields_.push_back(std::move(f));
  }
  for (; more; more = TRY(stmt.step())) {
    Row row;
    row.rowid = std::get<std::int64_t>(stmt.column(0));
    row.values.reserve(rs.fields_.size());
    for (int i = 1; i < stmt.columnCount(); ++i) row.values.push_back(stmt.column(i));
    rs.rows_.push_back(std::move(row));
  }
  rs.live_ = rs.rows_.size();
  rs.pos_ = 0;
  return rs;
}

Result<Recordset> Recordset::openFirstRow(Db& db, std::string_view table, LockMode lock) {
  auto rs = TRY(open(db, table, lock));
  if (rs.recordCount() == 0)
    return makeError(kErrNoCurrentRecord, "Either BOF or EOF is True: the one-row table " + std::string(table) +
                                              " has no row.");
  return rs;
}

// ---- Position -----------------------------------------------------------------------------------------

int Recordset::firstLive(int from) const {
  for (int i = std::max(from, 0); i < static_cast<int>(rows_.size()); ++i)
    if (!rows_[static_cast<std::size_t>(i)].deleted) return i;
  return static_cast<int>(rows_.size());
}

int Recordset::lastLive(int from) const {
  for (int i = std::min(from, static_cast<int>(rows_.size()) - 1); i >= 0; --i)
    if (!rows_[static_cast<std::size_t>(i)].deleted) return i;
  return -1;
}

bool Recordset::bof() const { return live_ == 0 || pos_ < 0; }
bool Recordset::eof() const { return live_ == 0 || pos_ >= static_cast<int>(rows_.size()); }

void Recordset::moveFirst() {
  cancelUpdate();
  pos_ = live_ == 0 ? 0 : firstLive(0);
}

void Recordset::moveNext() {
  cancelUpdate();
  if (pos_ < static_cast<int>(rows_.size())) pos_ = firstLive(pos_ + 1);
}

void Recordset::movePrevious() {
  cancelUpdate();
  if (pos_ >= 0) pos_ = lastLive(pos_ - 1);
}

void Recordset::moveLast() {
  cancelUpdate();
  pos_ = live_ == 0 ? 0 : lastLive(static_cast<int>(rows_.size()) - 1);
}

void Recordset::moveToBookmark(int bookmark) {
  cancelUpdate();
  pos_ = std::clamp(bookmark, -1, static_cast<int>(rows_.size()));
}

Result<bool> Recordset::findName(std::string_view name) {
  const int index = TRY(fieldIndex("Name"));
  for (moveFirst(); !eof(); moveNext()) {
    const Value* v = TRY(current(index));
    const auto* s = std::get_if<std::string>(v);
    if (s && *s == name) return true;
  }
  return false;
}

// ---- Reading ------------------------------------------------------------------------------------------

std::string_view Recordset::fieldName(int index) const {
  if (index < 0 || index >= fieldCount()) return {};
  return fields_[static_cast<std::size_t>(index)].name;
}

Result<int> Recordset::fieldIndex(std::string_view column) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].name == column) return static_cast<int>(i);
  return itemNotFound(table_->name, column);
}

Result<const Value*> Recordset::current(int index) const {
  if (index < 0 || index >= fieldCount())
    return makeError(kErrItemNotFound, "Item cannot be found in the collection corresponding to the requested "
                                       "ordinal: " + std::to_string(index) + ".");
  const auto i = static_cast<std::size_t>(index);
  if (adding_) return &newRow_.values[i];
  if (eof() || bof() || rows_[static_cast<std::size_t>(pos_)].deleted) return noCurrentRecord();
  for (const auto& [field, v] : changes_)
    if (field == index) return &v;
  return &rows_[static_cast<std::size_t>(pos_)].values[i];
}

Result<Value> Recordset::clearValue(int index) {
  const Value* v = TRY(current(index));
  const Field& f = fields_[static_cast<std::size_t>(index)];
  if (f.def && f.def->isProtected) {
    if (const auto* s = std::get_if<std::string>(v); s && isProtectedValue(*s)) {
      const SecretKey* key = TRY(db_->key());
      return Value{TRY(unprotectValue(*key, *s))};
    }
  }
  return *v;
}

Result<Value> Recordset::value(int index) { return clearValue(index); }
Result<Value> Recordset::value(std::string_view column) { return clearValue(TRY(fieldIndex(column))); }

Result<std::string> Recordset::text(int index) {
  Value v = TRY(clearValue(index));
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return std::string{};
}
Result<std::string> Recordset::text(std::string_view column) { return text(TRY(fieldIndex(column))); }

Result<std::int64_t> Recordset::integer(int index) {
  const Value* v = TRY(current(index));
  if (const auto* n = std::get_if<std::int64_t>(v)) return *n;
  if (const auto* s = std::get_if<std::string>(v)) {
    if (auto parsed = parseNumber(*s)) return *parsed;
    return typeMismatch(std::string(table_->name) + "." + fields_[static_cast<std::size_t>(index)].name +
                        " holds no number.");
  }
  return std::int64_t{0};
}
Result<std::int64_t> Recordset::integer(std::string_view column) { return integer(TRY(fieldIndex(column))); }

Result<bool> Recordset::boolean(int index) { return TRY(integer(index)) != 0; }
Result<bool> Recordset::boolean(std::string_view column) { return boolean(TRY(fieldIndex(column))); }

Result<bool> Recordset::isNull(int index) { return kestrova::isNull(*TRY(current(index))); }
Result<bool> Recordset::isNull(std::string_view column) { return isNull(TRY(fieldIndex(column))); }

// ---- Changes ------------------------------------------------------------------------------------------

Result<void> Recordset::requireWritable() const {
  if (lock_ != LockMode::Optimistic)
    return makeError(kErrNotUpdatable, "Current Recordset does not support updating (" + std::string(table_->name) +
                                           " was opened read-only).");
  return {};
}

Result<void> Recordset::setStored(int index, Value stored) {
  if (adding_) {
    newRow_.values[static_cast<std::size_t>(index)] = std::move(stored);
    return {};
  }
  for (auto& [field, v] : changes_)
    if (field == index) {
      v = std::move(stored);
      return {};
    }
  changes_.emplace_back(index, std::move(stored));
  return {};
}

Result<void> Recordset::setValue(std::string_view column, const Value& value) {
  TRY(requireWritable());
  const int index = TRY(fieldIndex(column));
  const ColumnDef* def = fields_[static_cast<std::size_t>(index)].def;
  if (!def) return makeError(kErrNotUpdatable, "Column " + std::string(column) + " is not part of the schema.");
  if (!adding_) TRY(current(index));  // a current row first, then the value
  return setStored(index, TRY(storedValue(*db_, *def, value)));
}

Result<void> Recordset::setText(std::string_view column, std::string_view text) {
  return setValue(column, Value{std::string(text)});
}
Result<void> Recordset::setInteger(std::string_view column, std::int64_t number) {
  return setValue(column, Value{number});
}
Result<void> Recordset::setBoolean(std::string_view column, bool flag) {
  return setValue(column, Value{std::int64_t{flag ? -1 : 0}});
}
Result<void> Recordset::setDateTime(std::string_view column, const LocalTime& time) {
  return setValue(column, Value{formatDateTime(time)});
}
Result<void> Recordset::setNull(std::string_view column) { return setValue(column, Value{}); }

Result<void> Recordset::addNew() {
  TRY(requireWritable());
  cancelUpdate();
  newRow_ = Row{};
  newRow_.values.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const ColumnDef* def = fields_[i].def;
    if (!def) continue;
    newRow_.values[i] = TRY(storedValue(*db_, *def, literalValue(def->addDefault())));
  }
  adding_ = true;
  return {};
}

Result<void> Recordset::update() {
  TRY(requireWritable());
  const std::string table = quoteIdentifier(table_->name);
  if (adding_) {
    std::string names, marks;
    std::vector<const Value*> binds;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!fields_[i].def || kestrova::isNull(newRow_.values[i])) continue;
      if (!binds.empty()) {
        names += ", ";
        marks += ", ";
      }
      names += quoteIdentifier(fields_[i].def->name);
      marks += "?";
      binds.push_back(&newRow_.values[i]);
    }
    const std::string sql = binds.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                          : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    Stmt& stmt = *TRY(db_->cachedStatement(sql));
    const ResetWhenDone done{stmt};
    for (std::size_t i = 0; i < binds.size(); ++i) TRY(stmt.bind(static_cast<int>(i + 1), *binds[i]));
    TRY(stmt.run());
    newRow_.rowid = db_->lastInsertRowid();
    rows_.push_back(std::move(newRow_));
    newRow_ = Row{};
    adding_ = false;
    ++live_;
    pos_ = static_cast<int>(rows_.size()) - 1;
    return {};
  }
  if (changes_.empty()) return {};
  if (eof() || bof() || rows_[static_cast<std::size_t>(pos_)].deleted) return noCurrentRecord();
  Row& row = rows_[static_cast<std::size_t>(pos_)];
  std::string sets;
  for (const auto& [field, v] : changes_) {
    if (!sets.empty()) sets += ", ";
    sets += quoteIdentifier(fields_[static_cast<std::size_t>(field)].def->name) + " = ?";
  }
  Stmt& stmt = *TRY(db_->cachedStatement("UPDATE " + table + " SET " + sets + " WHERE rowid = ?"));
  const ResetWhenDone done{stmt};
  int n = 1;
  for (const auto& [field, v] : changes_) TRY(stmt.bind(n++, v));
  TRY(stmt.bind(n, Value{row.rowid}));
  TRY(stmt.run());
  if (db_->changes() == 0)
    return recordDeleted(table_->name);
  for (auto& [field, v] : changes_) row.values[static_cast<std::size_t>(field)] = std::move(v);
  changes_.clear();
  return {};
}

void Recordset::cancelUpdate() {
  adding_ = false;
  newRow_ = Row{};
  changes_.clear();
}

Result<void> Recordset::deleteCurrent() {
  TRY(requireWritable());
  if (adding_) {
    cancelUpdate();
    return {};
  }
  if (eof() || bof() || rows_[static_cast<std::size_t>(pos_)].deleted) return noCurrentRecord();
  changes_.clear();
  Row& row = rows_[static_cast<std::size_t>(pos_)];
  Stmt& stmt = *TRY(db_->cachedStatement("DELETE FROM " + quoteIdentifier(table_->name) + " WHERE rowid = ?"));
  const ResetWhenDone done{stmt};
  TRY(stmt.bind(1, Value{row.rowid}));
  TRY(stmt.run());
  const bool gone = db_->changes() == 0;
  row.deleted = true;
  --live_;
  if (gone)
    return recordDeleted(table_->name);
  return {};
}

// ---- Appending without reading ------------------------------------------------------------------------

Result<std::int64_t> appendRow(Db& db, std::string_view tableName,
                               std::span<const std::pair<std::string_view, Value>> values) {
  Error err;
  const TableDef* table = schemaTable(tableName, &err);
  if (!table) return err;
  const std::string t = quoteIdentifier(table->name);
  const std::vector<std::string>& present = *TRY(db.fileColumns(t));
  std::vector<std::pair<const ColumnDef*, Value>> row;
  row.reserve(present.size());
  for (const auto& name : present) {
    const ColumnDef* def = table->column(name);
    if (def) row.emplace_back(def, literalValue(def->addDefault()));
  }
  for (const auto& [name, v] : values) {
    auto it = std::find_if(row.begin(), row.end(), [&wanted = name](const auto& p) { return p.first->name == wanted; });
    if (it == row.end())
      return itemNotFound(table->name, name);
    it->second = v;
  }
  std::string names, marks;
  std::vector<Value> binds;
  for (auto& [def, v] : row) {
    Value stored = TRY(storedValue(db, *def, v));
    if (kestrova::isNull(stored)) continue;
    if (!binds.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += quoteIdentifier(def->name);
    marks += "?";
    binds.push_back(std::move(stored));
  }
  Stmt& stmt = *TRY(db.cachedStatement(binds.empty() ? "INSERT INTO " + t + " DEFAULT VALUES"
                                                     : "INSERT INTO " + t + " (" + names + ") VALUES (" + marks + ")"));
  const ResetWhenDone done{stmt};
  for (std::size_t i = 0; i < binds.size(); ++i) TRY(stmt.bind(static_cast<int>(i + 1), binds[i]));
  TRY(stmt.run());
  return db.lastInsertRowid();
}

Result<std::int64_t> appendRow(Db& db, std::string_view table,
                               std::initializer_list<std::pair<std::string_view, Value>> values) {
  return appendRow(db, table, std::span<const std::pair<std::string_view, Value>>(values.begin(), values.size()));
}

Result<std::int64_t> countRows(Db& db, std::string_view tableName) {
  Error err;
  const TableDef* table = schemaTable(tableName, &err);
  if (!table) return err;
  Stmt& stmt = *TRY(db.cachedStatement("SELECT count(*) FROM " + quoteIdentifier(table->name)));
  const ResetWhenDone done{stmt};
  TRY(stmt.step());
  return std::get<std::int64_t>(stmt.column(0));
}

// ---- Reading a column into the value a setting needs --------------------------------------------------

namespace {

template <class T>
Result<T> fitted(std::string_view column, std::int64_t v) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return overflow(column);
  return static_cast<T>(v);
}

Result<void> requireValue(Recordset& rs, std::string_view column) {
  if (TRY(rs.isNull(column))) return invalidUseOfNull(column);
  return {};
}

}  // namespace

Result<std::string> requiredText(Recordset& rs, std::string_view column) {
  TRY(requireValue(rs, column));
  return rs.text(column);
}

Result<std::int32_t> requiredInteger(Recordset& rs, std::string_view column) {
  TRY(requireValue(rs, column));
  return fitted<std::int32_t>(column, TRY(rs.integer(column)));
}

Result<bool> requiredBoolean(Recordset& rs, std::string_view column) {
  TRY(requireValue(rs, column));
  return rs.boolean(column);
}

Result<std::int16_t> requiredInt16(Recordset& rs, std::string_view column) {
  TRY(requireValue(rs, column));
  return fitted<std::int16_t>(column, TRY(rs.integer(column)));
}

Result<std::int16_t> requiredInt16Text(Recordset& rs, std::string_view column) {
  const std::string t = TRY(requiredText(rs, column));
  const auto n = numberToInt16(t);
  if (!n) return typeMismatch(std::string(column) + " \"" + t + "\"");
  return *n;
}

Result<std::int16_t> readInt16(Recordset& rs, std::string_view column) {
  return fitted<std::int16_t>(column, TRY(rs.integer(column)));
}

Result<std::int32_t> readInt32(Recordset& rs, std::string_view column) {
  return fitted<std::int32_t>(column, TRY(rs.integer(column)));
}

Result<std::uint16_t> portFromStored(std::string_view column, std::int64_t stored) {
  if (stored < -32768 || stored > 65535)
    return invalidCall(std::string(column) + " " + std::to_string(stored) + " is not a port number");
  return static_cast<std::uint16_t>(stored < 0 ? stored + 65536 : stored);
}

Result<std::uint16_t> readPort(Recordset& rs, std::string_view column) {
  return portFromStored(column, TRY(rs.integer(column)));
}

}  // namespace kestrova
