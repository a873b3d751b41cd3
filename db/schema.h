// The whole schema of Kestrova.mdb as data: every table and column with its type, width, the step
// that brought it and the values that a new database, the migration and the adders write.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// ---- Column types, as the stored types name them --------------------------------------------------

enum class ColumnType : unsigned char {
  Bit,       // Yes/No: -1 True, 0 False
  SmallInt,  // 16-bit signed
  Integer,   // 32-bit signed
  VarChar,   // varChar(n): text of at most n characters
  Text,      // text column of the shipped file; width as given, else 255
  DateTime,  // date and time, stored as the text "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DD")
  Memo,      // long text, no width
};

// Rows a table holds.
enum class TableKind : unsigned char {
  OneRow,  // exactly one row; every program uses the first
  Keyed,   // any number of rows, each named by its `Name`
  List,    // rows without a key
  Log,     // log rows, read in the order of their index column
};

// A migration step as major version and the minor bound it runs below (8.<20 is {8, 20}).
// {0, 0} marks the shipped ("base") schema. Steps order as the migration runs them.
struct MigrationStep {
  int major{};
  int bound{};
  constexpr bool isBase() const { return major == 0; }
  friend constexpr auto operator<=>(const MigrationStep&, const MigrationStep&) = default;
};
inline constexpr MigrationStep kBase{};

// "base" or "8.<20".
std::string describeStep(MigrationStep step);

// ---- Values written by creation, migration and adders ----------------------------------------------

// A value of the schema: nothing (Null), a text, a number (Bit True is -1), or a random secret that the
// writer makes when it adds the row (never a built-in password).
struct Literal {
  enum class Kind : unsigned char { Null, Text, Number, Secret };
  Kind kind{Kind::Null};
  std::string_view text{};
  std::int64_t number{};
  constexpr bool isNull() const { return kind == Kind::Null; }
};
inline constexpr Literal kNull{};
inline constexpr Literal kTrue{Literal::Kind::Number, {}, -1};
inline constexpr Literal kFalse{Literal::Kind::Number, {}, 0};
inline constexpr Literal kSecret{Literal::Kind::Secret, {}, 0};
constexpr Literal txt(std::string_view s) { return {Literal::Kind::Text, s, 0}; }
constexpr Literal num(std::int64_t n) { return {Literal::Kind::Number, {}, n}; }

// What the step that brings a column writes into the rows that already exist.
enum class StepWrite : unsigned char {
  Default,     // `value` (all rows of a keyed/list table, the first row of a one-row table)
  Nothing,     // the column is added and left empty
  Conversion,  // computed from other columns of the row (the alarm-log send status)
};

// One column. Built with the chained setters below so the table reads like the documentation.
struct ColumnDef {
  std::string_view name;
  ColumnType type{ColumnType::Text};
  int width{};                       // characters for VarChar/Text, 0 for the others
  MigrationStep step{};              // base, or the step that added the column
  Literal value{};                   // value of a new database / the migration (one-row tables: the row's value)
  Literal addValue{};                // the adder's value where it differs from `value`
  bool hasAddValue{};
  StepWrite write{StepWrite::Default};
  MigrationStep writeStep{};         // step that writes `value` into existing rows (normally `step`)
  bool isProtected{};                // password column: stored encrypted
  bool primaryKey{};
  std::string_view constraint{};     // name of the primary-key constraint

  // What AddNew puts into a new row (the adder writes all defaults).
  constexpr const Literal& addDefault() const { return hasAddValue ? addValue : value; }
  constexpr bool isText() const { return type == ColumnType::VarChar || type == ColumnType::Text; }
  constexpr bool isNumeric() const {
    return type == ColumnType::Bit || type == ColumnType::SmallInt || type == ColumnType::Integer;
  }

  constexpr ColumnDef at(int major, int bound) const {
    ColumnDef c = *this; c.step = {major, bound}; c.writeStep = c.step; return c;
  }
  constexpr ColumnDef val(Literal v) const { ColumnDef c = *this; c.value = v; return c; }
  constexpr ColumnDef add(Literal v) const { ColumnDef c = *this; c.addValue = v; c.hasAddValue = true; return c; }
  constexpr ColumnDef noWrite() const { ColumnDef c = *this; c.write = StepWrite::Nothing; return c; }
  constexpr ColumnDef converted() const { ColumnDef c = *this; c.write = StepWrite::Conversion; return c; }
  constexpr ColumnDef writtenAt(int major, int bound) const { ColumnDef c = *this; c.writeStep = {major, bound}; return c; }
  constexpr ColumnDef secret() const { ColumnDef c = *this; c.isProtected = true; return c; }
  constexpr ColumnDef key(std::string_view constraintName) const {
    ColumnDef c = *this; c.primaryKey = true; c.constraint = constraintName; return c;
  }
};

// A column of the given type; a Text column without a width is 255 characters wide.
constexpr ColumnDef col(std::string_view name, ColumnType type, int width = 0) {
  ColumnDef c;
  c.name = name;
  c.type = type;
  c.width = (type == ColumnType::Text && width == 0) ? 255 : width;
  return c;
}

// One table.
struct TableDef {
  std::string_view name;
  TableKind kind{};
  int maxRows{};             // the limit the adders keep (receivers 100, groups 255, rules 10); 0 = none
  MigrationStep created{};   // base, or the step whose CREATE TABLE made it
  int createColumns{};       // columns named in that CREATE TABLE (the rest were added one by one)
  std::span<const ColumnDef> columns;

  const ColumnDef* column(std::string_view columnName) const;  // exact name; nullptr when absent
  int columnIndex(std::string_view columnName) const;          // position from 0; -1 when absent
  // Columns that `step` added to this table, in their order (for a table the step created: all but
  // the first `createColumns`).
  std::vector<const ColumnDef*> columnsAddedBy(MigrationStep step) const;
};

// ---- Look-ups -----------------------------------------------------------------------------------------

// The 33 tables in the order of the table inventory.
std::span<const TableDef> schemaTables();
// The table of that exact name; nullptr when the schema has none.
const TableDef* findTable(std::string_view name);

// ---- SQL of the schema: identifiers come only from these definitions ----------------------------------

// "name" with embedded quotes doubled.
std::string quoteIdentifier(std::string_view name);
// The SQLite declared type: INTEGER for Bit/SmallInt/Integer, TEXT for the others.
std::string_view sqliteType(ColumnType type);
// "Name" TEXT, or for the primary key "Indexx" INT NOT NULL CONSTRAINT "IndexxIdx" PRIMARY KEY
// (INT keeps the column apart from the rowid, so stored order stays the order of addition).
std::string sqlColumnDefinition(const ColumnDef& column);
// CREATE TABLE with the first `columnCount` columns (all when columnCount is negative).
std::string sqlCreateTable(const TableDef& table, int columnCount = -1);
// ALTER TABLE ... ADD COLUMN for one column of the table.
std::string sqlAddColumn(const TableDef& table, const ColumnDef& column);

}  // namespace kestrova
