// The creation step: a new, current database in a program folder, with its key file.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace kestrova {

// Makes <folder>/Kestrova.mdb at the current schema: every table with its current columns, the one row
// of every one-row table holding its defaults (Version "9.02"), and one mail server, since that table
// is never empty. Uses <folder>/Kestrova.key when it exists (a standby keeps its primary's key), else
// makes it. Refuses an existing database with kErrDatabaseExists and leaves nothing behind on failure.
Result<void> createDatabase(const std::filesystem::path& folder);

}  // namespace kestrova
