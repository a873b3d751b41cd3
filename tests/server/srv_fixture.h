// A program folder with a fresh database, for tests of the server frame.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "support/temp_dir.h"

namespace kestrova {

// Runs fixed SQL on the folder's database (tests arrange rows and settings with it).
inline void sql(const TempDir& dir, const std::string& statement) {
  auto db = Db::open(dir.path());
  ASSERT_TRUE(db.ok()) << db.error().description;
  const auto r = db->exec(statement);
  ASSERT_TRUE(r.ok()) << r.error().description << " in " << statement;
}

inline std::int64_t rows(const TempDir& dir, const std::string& table) {
  auto db = Db::open(dir.path());
  if (!db.ok()) return -1;
  const auto n = countRows(*db, table);
  return n.ok() ? *n : -1;
}

inline void makeDatabase(const TempDir& dir) {
  const auto r = createDatabase(dir.path());
  ASSERT_TRUE(r.ok()) << r.error().description;
}

}  // namespace kestrova
