// Record sets: the only way the programs reach the tables. A table is opened as a snapshot in stored
// order (or sorted by its index column), walked with a current row, read by column name or position,
// and changed with AddNew/Update/Delete. Password columns are encrypted and decrypted here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace kestrova {

enum class LockMode : unsigned char {
  ReadOnly,    // static snapshot, read-only lock
  Optimistic,  // static snapshot that writes through Update and Delete; the last save wins
};

struct OpenOptions {
  LockMode lock = LockMode::ReadOnly;
  // Sort of the rows: columns of the table, each with ASC or DESC, joined by commas ("Index DESC",
  // "DateAndTime DESC, Index DESC"). Empty: stored order.
  std::string_view sort;
  // Only the first maxRows rows of that order (log pages); 0 for all.
  int maxRows = 0;
};

// A record set keeps a pointer to its Db: the connection must outlive it and stay where it is.
class Recordset {
 public:
  // Opens a table of the schema by its bare name. The first row is current (EOF and BOF when empty).
  static Result<Recordset> open(Db& db, std::string_view table, OpenOptions options = {});
  static Result<Recordset> open(Db& db, std::string_view table, LockMode lock) {
    return open(db, table, OpenOptions{lock, {}, 0});
  }
  // One-row tables: opens and keeps the first row current; a table without a row fails with
  // kErrNoCurrentRecord, like reading at end of file.
  static Result<Recordset> openFirstRow(Db& db, std::string_view table, LockMode lock = LockMode::ReadOnly);

  Recordset(Recordset&&) noexcept = default;
  Recordset& operator=(Recordset&&) noexcept = default;

  const TableDef& table() const { return *table_; }

  // ---- Position ----
  std::size_t recordCount() const { return live_; }
  bool bof() const;
  bool eof() const;
  // Moves drop an unsaved AddNew or unsaved changes: call update() first.
  void moveFirst();
  void moveNext();
  void movePrevious();
  void moveLast();
  // Walks from the first row to the row whose `Name` equals name exactly (case-sensitive). True when
  // found (that row current); false leaves the position at EOF.
  Result<bool> findName(std::string_view name);
  // The place of the current row (also before the first or past the last), to come back to with
  // moveToBookmark after a walk over the rows. Coming back drops unsaved changes like every move.
  int bookmark() const { return pos_; }
  void moveToBookmark(int bookmark);

  // ---- Fields of the current row (by column name, or by position from 0 in the file's order) ----
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  std::string_view fieldName(int index) const;
  // Null reads as "" / 0 / False; isNull() tells them apart.
  Result<std::string> text(std::string_view column);
  Result<std::string> text(int index);
  Result<std::int64_t> integer(std::string_view column);
  Result<std::int64_t> integer(int index);
  // Any non-zero number is True.
  Result<bool> boolean(std::string_view column);
  Result<bool> boolean(int index);
  Result<bool> isNull(std::string_view column);
  Result<bool> isNull(int index);
  // The value as stored, with a password column's clear value.
  Result<Value> value(std::string_view column);
  Result<Value> value(int index);

  // ---- Changes (Optimistic only) ----
  // Values are checked against the column when set: widths count characters, 16-bit and 32-bit ranges
  // overflow, Bit stores -1/0, DateTime takes "YYYY-MM-DD[ HH:MM:SS]".
  Result<void> setText(std::string_view column, std::string_view text);
  Result<void> setInteger(std::string_view column, std::int64_t number);
  Result<void> setBoolean(std::string_view column, bool flag);
  Result<void> setDateTime(std::string_view column, const LocalTime& time);
  Result<void> setNull(std::string_view column);
  Result<void> setValue(std::string_view column, const Value& value);
  // Starts a new row holding every column's default; it is the current row until update() adds it.
  Result<void> addNew();
  // Saves the new row (INSERT of every non-empty value), or the changed columns of the current row.
  Result<void> update();
  void cancelUpdate();
  bool editing() const { return adding_ || !changes_.empty(); }
  // Deletes the current row at once; it stays current (reading it fails) until the next move.
  Result<void> deleteCurrent();

 private:
  struct Field {
    std::string name;
    const ColumnDef* def{};  // nullptr for a column the schema does not know (read-only)
  };
  struct Row {
    std::int64_t rowid{};
    std::vector<Value> values;
    bool deleted{};
  };

  Recordset() = default;
  Result<int> fieldIndex(std::string_view column) const;
  Result<const Value*> current(int index) const;
  Result<Value> clearValue(int index);
  Result<void> setStored(int index, Value stored);
  Result<void> requireWritable() const;
  int firstLive(int from) const;
  int lastLive(int from) const;

  Db* db_{};
  const TableDef* table_{};
  LockMode lock_{LockMode::ReadOnly};
  std::vector<Field> fields_;
  std::vector<Row> rows_;
  std::size_t live_{};
  int pos_{};                                // -1 BOF, rows_.size() EOF
  bool adding_{};
  Row newRow_;
  std::vector<std::pair<int, Value>> changes_;  // field index and stored value
};

// Appends one row without reading the table (log writers). Columns not given get their defaults;
// values are checked and password columns protected as by the record set. Returns the new rowid.
Result<std::int64_t> appendRow(Db& db, std::string_view table, std::span<const std::pair<std::string_view, Value>> values);
Result<std::int64_t> appendRow(Db& db, std::string_view table,
                               std::initializer_list<std::pair<std::string_view, Value>> values);

// ---- Reading a column of the current row into the value a setting needs ----
// Columns that must hold a value: Null fails with "Invalid use of Null: <column>" instead of reading as
// "" / 0 / False. A number must fit 32 bits (an Integer column), or 16 bits (SmallInt): beyond is an Overflow.
Result<std::string> requiredText(Recordset& rs, std::string_view column);
Result<std::int32_t> requiredInteger(Recordset& rs, std::string_view column);
Result<std::int16_t> requiredInt16(Recordset& rs, std::string_view column);
Result<bool> requiredBoolean(Recordset& rs, std::string_view column);
// A text column that must hold a 16-bit number ("160", " 160 ", "2.5" rounded to even as the conversion
// does); any other text is a Type mismatch.
Result<std::int16_t> requiredInt16Text(Recordset& rs, std::string_view column);
// Numbers where Null reads as 0, as integer() gives it; a stored number beyond the 16-bit or 32-bit range
// (written by another program) is an Overflow, never cut to a different number.
Result<std::int16_t> readInt16(Recordset& rs, std::string_view column);
Result<std::int32_t> readInt32(Recordset& rs, std::string_view column);

// A TCP or UDP port is kept in a 16-bit column, where a port above 32767 is stored as its negative twin
// (36675 as -28861). The port of a stored number: -32768..-1 as 32768..65535, 0..65535 as it is (Null
// reads as 0, which the callers treat as missing); any other number is no port.
Result<std::uint16_t> portFromStored(std::string_view column, std::int64_t stored);
Result<std::uint16_t> readPort(Recordset& rs, std::string_view column);

// Number of rows of a table, without reading them.
Result<std::int64_t> countRows(Db& db, std::string_view table);

// The stored form of a value for a column: the checks and the protection of Update. `db` supplies the
// key of password columns.
Result<Value> storedValue(Db& db, const ColumnDef& column, const Value& value);
// A schema literal as a value (a Secret literal becomes a fresh random token).
Value literalValue(const Literal& literal);

}  // namespace kestrova
