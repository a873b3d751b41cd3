// The indexes of the log tables: on the index column (the log views' newest-first order), on
// DateAndTime and the index column (the HTML pages' newest rows), on the node and receiver names (the
// log views' filter lists), and one for each column a log view sorts by, on the key that view sorts
// with (texts without regard to case, severities as numbers), so that every page of every order is a
// seek. Made with a new database, after a migration and by the server at its start where a database
// lacks them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova {

class Db;

// The key an index orders by, and a log view sorts by: the column as stored, its text without regard
// to case (the text with A to Z in lower case, which orders as COLLATE NOCASE), the number its text
// begins with, or the action log's Status text of an AckStatus (without regard to case).
enum class LogSortKey { Column, NoCase, Number, AckStatusText };

// The SQL of a sort key of `column` (identifiers quoted): what the index is made on and what a query
// must order by for the index to serve it.
std::string logSortKey(LogSortKey key, std::string_view column);

struct LogIndexDef {
  std::string_view name, table, column;
  LogSortKey key{LogSortKey::Column};
  // A second column that orders the rows of one key (empty: none, they stand in rowid order, as the
  // log views page through them).
  std::string_view then{};
};

// Every index the log tables carry.
std::span<const LogIndexDef> logIndexes();
// CREATE INDEX IF NOT EXISTS of one of them (identifiers quoted), and the statement as SQLite keeps it
// in sqlite_master once made (without IF NOT EXISTS).
std::string sqlCreateLogIndex(const LogIndexDef& index);
std::string sqlStoredLogIndex(const LogIndexDef& index);
// The names of the indexes a database lacks, or holds made otherwise (on an earlier key), in the
// order of logIndexes().
Result<std::vector<std::string_view>> logIndexesToMake(Db& db);
// Makes those, in one transaction (one made otherwise is dropped first).
Result<void> ensureLogIndexes(Db& db);

// ---- Their build after a migration, and its room --------------------------------------------------------

// Makes those too, one at a time, each in a transaction of its own with the write-ahead log emptied after
// it, so the folder never holds the log of more than one index; names those made.
Result<std::vector<std::string>> makeMissingLogIndexes(Db& db);
// The same for the current file in `folder`; a file that lacks none is not written to (its journal mode
// stays as it is).
Result<std::vector<std::string>> completeLogIndexes(const std::filesystem::path& folder);
// The room the log indexes that the file lacks take while they are made: what they hold once made
// (their keys as the rows of the logs give them, and about 10 bytes an entry), and the largest one twice
// more (its transaction's write-ahead log and SQLite's sort files). An index of a column or table that a
// later step adds counts its rows with a small key.
Result<std::uintmax_t> logIndexSpaceNeeded(Db& db);

}  // namespace kestrova
