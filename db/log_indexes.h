// The indexes of the log tables: on the index column (the log views' newest-first order), on
// DateAndTime and the index column (the HTML pages' newest rows), on the node and receiver names (the
// log views' filter lists), and one for each column a log view sorts by, on the key that view sorts
// with (texts without regard to case, severities as numbers), so that every page of every order is a
// seek. Made with a new database, after a migration and by the server at its start where a database
// lacks them.
#pragma once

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

}  // namespace kestrova
