// The indexes of the log tables: on the index column (the log views' newest-first order, the HTML
// pages' newest rows), on DateAndTime, on the node and receiver names (the log views' filter lists),
// and one for each column a log view sorts by, on the key that view sorts with (texts without regard
// to case, severities as numbers), so that every page of every order is a seek. Made with a new
// database, after a migration and by the server at its start where a database lacks them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

class Db;

// The key an index orders by, and a log view sorts by: the column as stored, its text without regard
// to case, the number its text begins with, or the action log's Status text of an AckStatus (without
// regard to case).
enum class LogSortKey { Column, NoCase, Number, AckStatusText };

// The SQL of a sort key of `column` (identifiers quoted): what the index is made on and what a query
// must order by for the index to serve it.
std::string logSortKey(LogSortKey key, std::string_view column);

struct LogIndexDef {
  std::string_view name, table, column;
  LogSortKey key{LogSortKey::Column};
};

// Every index the log tables carry.
std::span<const LogIndexDef> logIndexes();
// CREATE INDEX IF NOT EXISTS of one of them (identifiers quoted).
std::string sqlCreateLogIndex(const LogIndexDef& index);
// Makes the indexes a database lacks, in one transaction.
Result<void> ensureLogIndexes(Db& db);

}  // namespace kestrova
