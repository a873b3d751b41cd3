// A fresh program folder with a new database for each test, and raw SQLite access to look behind the
// record sets.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

inline std::string readFile(const std::filesystem::path& p) { return TempDir::readFile(p.string()); }

// Runs one statement on its own connection and returns the first column of the first row as text
// ("<null>" for Null, "" without a row).
inline std::string rawQuery(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    if (sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(s, 0);
      out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
  } else {
    ADD_FAILURE() << "raw query failed: " << sqlite3_errmsg(db) << " in " << sql;
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Each test gets a new current database in its own folder.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = createDatabase(dir_.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
    auto opened = Db::open(dir_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    db_ = opened.take();
  }
  std::filesystem::path file() const { return dir_.path() / kDatabaseFileName; }
  std::string raw(const std::string& sql) const { return rawQuery(file(), sql); }

  TempDir dir_;
  Db db_;
};

// In a test body (or a void helper): the value of a Result, or a failure that ends the test.
#define KV(expr)                                                                  \
  ({                                                                              \
    auto&& kv_result_ = (expr);                                                   \
    if (!kv_result_.ok()) {                                                       \
      ADD_FAILURE() << #expr << ": [" << kv_result_.error().number << "] "        \
                    << kv_result_.error().description;                            \
      return;                                                                     \
    }                                                                             \
    std::move(kv_result_).take();                                                 \
  })

// The error number of a failed Result (0 when it succeeded).
template <class R>
long errorOf(const R& r) {
  return r.ok() ? 0 : r.error().number;
}

}  // namespace kestrova::testing
