// The numbered errors of the programs: each number once, and the runtime errors each with their one text
// ("Type mismatch: " and what did not fit), so every reader and parser reports them alike.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

// Runtime errors: a value or an argument the code cannot take.
inline constexpr long kErrInvalidCall = 5;           // an argument outside what the call accepts
inline constexpr long kErrOverflow = 6;              // a number outside the column's or the variable's range
inline constexpr long kErrTypeMismatch = 13;         // a value the column's type cannot take
inline constexpr long kErrFileAccess = 75;           // "Path/File access error": a file that cannot be made or written
inline constexpr long kErrInvalidUseOfNull = 94;     // a column without a value where one is needed

// Errors of a socket, in the socket control's numbering.
inline constexpr long kErrInvalidOperation = 40020;  // "Invalid operation at current state"

// Errors of the database layer, in the provider's numbering where it has one.
inline constexpr long kErrNoCurrentRecord = 3021;    // BOF or EOF, or the current row was deleted
inline constexpr long kErrDuplicateKey = 3022;       // a second row with the same primary key
inline constexpr long kErrFileNotFound = 3024;       // no Kestrova.mdb in the folder
inline constexpr long kErrReadOnly = 3027;           // the file could be opened for reading only
inline constexpr long kErrNullKey = 3058;            // a primary key without a value
inline constexpr long kErrTableNotFound = 3078;      // a table the file or the schema does not have
inline constexpr long kErrFieldTooSmall = 3163;      // a text longer than its column
inline constexpr long kErrRecordDeleted = 3167;      // the row was deleted by another program
inline constexpr long kErrDatabaseExists = 3204;     // refusing to overwrite an existing database
inline constexpr long kErrRecordLocked = 3218;       // "record is locked": another writer holds the file
inline constexpr long kErrNotUpdatable = 3251;       // a write through a read-only record set
inline constexpr long kErrItemNotFound = 3265;       // a column the table does not have
inline constexpr long kErrDatabase = 3197;           // any other failure of the database engine

// Whether an error is the database's own (its numbers are 3000..3999), one that may have left the
// connection unusable; an overflow or a type mismatch concerns a value only.
inline bool isDatabaseError(long number) { return number >= 3000 && number <= 3999; }

// The runtime errors with their texts; `detail` says which value or argument ("DelOldLogDays").
inline Error invalidCall(std::string_view detail) {
  return Error{kErrInvalidCall, "Invalid procedure call or argument: " + std::string(detail)};
}
inline Error overflow(std::string_view detail) { return Error{kErrOverflow, "Overflow: " + std::string(detail)}; }
inline Error typeMismatch(std::string_view detail) {
  return Error{kErrTypeMismatch, "Type mismatch: " + std::string(detail)};
}
inline Error invalidUseOfNull(std::string_view column) {
  return Error{kErrInvalidUseOfNull, "Invalid use of Null: " + std::string(column)};
}

}  // namespace kestrova
