// The indexes of the log tables: on the index column (the log views' newest-first order, the HTML
// pages' newest rows), on DateAndTime, and on the node and receiver names (the log views' filter
// lists). Made with a new database, after a migration and by the
// server at its start where a database lacks them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

class Db;

struct LogIndexDef {
  std::string_view name, table, column;
};

// Every index the log tables carry.
std::span<const LogIndexDef> logIndexes();
// CREATE INDEX IF NOT EXISTS of one of them (identifiers quoted).
std::string sqlCreateLogIndex(const LogIndexDef& index);
// Makes the indexes a database lacks, in one transaction.
Result<void> ensureLogIndexes(Db& db);

}  // namespace kestrova
