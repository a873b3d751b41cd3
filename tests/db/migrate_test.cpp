/*
 * Migrates databases built in the shape of older versions and compares the outcome with a result
 * computed from the file before the run and with the schema of a newly created database. One group
 * of tests calls UpgradeDatabase in process, with hooks that record the versions written or inject
 * a failure at a chosen piece of work. A second group runs the KestrovaDb program through the
 * shell and checks exit code, messages and the bytes left on disk. The failure tests from 5.00
 * depend on one recorded clean run, made on first use, which supplies both the points to fail at
 * and the content expected after each version. Readings of the file before a run have to be taken
 * before UpgradeDatabase is called, since it works on the file in place.
 */
#include "db/migrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/vocabulary.h"
#include "db/protect.h"
#include "db_fixture.h"
#include "legacy_fixture.h"
#include "support/full_disk_vfs.h"
#include "support/test_paths.h"
#include "support/file_holder.h"
#include "support/wait.h"
#include "db/log_indexes.h"
#include "platform/file_users.h"
#include "platform/process.h"

namespace kestrova {
namespace {

using testing::errorOf;
using testing::makeLegacyDatabase;
using testing::rawQuery;
using testing::readFile;
using testing::schemaOf;
using testing::Snapshot;
using testing::snapshotOf;

// The migration commits many times; its files live in memory where the machine offers a tmpfs, so the
// tests do not wait for the disk.
std::filesystem::path scratchParent() {
  // Chosen once per process. The error_code overload keeps a machine without this folder from
  // throwing; a folder that is absent, or present but not writable, falls through to the system's
  // temporary folder.
  static const std::filesystem::path parent = [] {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
  }();
  return parent;
}

// Hides kestrova::TempDir for the rest of this unnamed namespace, so a plain TempDir below lands
// under scratchParent(). Code that needs the ordinary location has to name the base class in full.
class TempDir : public kestrova::TempDir {
 public:
  TempDir() : kestrova::TempDir(scratchParent()) {}
};

// Every version that a complete run writes, in its order.
const std::vector<std::string> kVersionsWritten = {"5.07", "7.00", "7.21", "8.00", "8.02", "8.15", "8.16", "8.17",
                                                   "8.18", "8.19", "8.20", "8.21", "8.22", "8.23", "9.00", "9.02"};

// The tail of kVersionsWritten from `first` on: "8.23" gives 8.23, 9.00, 9.02. An empty text means
// that no step runs. A version missing from the list also gives an empty result, because find
// returns the end, so a mistyped start case would look like one where nothing runs.
std::vector<std::string> writtenFrom(std::string_view first) {
  if (first.empty()) return {};
  auto it = std::find(kVersionsWritten.begin(), kVersionsWritten.end(), first);
  return {it, kVersionsWritten.end()};
}

// The fixture and createDatabase put the database under the same name, so this path holds for old
// and new files alike.
std::filesystem::path fileIn(const TempDir& dir) { return dir.path() / kDatabaseFileName; }

// The reference that a migrated file has to equal: columns with their positions, types and
// defaults, and the index names, taken from a database that createDatabase makes. It is built on
// first use and kept as text, so the folder it came from can go at once. A failing create is
// reported in whichever test asks first.
const std::string& freshSchema() {
  static const std::string schema = [] {
    TempDir dir;
    EXPECT_EQ(errorOf(createDatabase(dir.path())), 0);
    return schemaOf(fileIn(dir));
  }();
  return schema;
}

unsigned modeOf(const std::filesystem::path& p) {
  // Zeroed first, so a file that cannot be read by stat gives mode 0 and fails the comparison
  // instead of returning leftover memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps the nine permission bits and drops the file type, so a regular file of mode 0640
  // compares equal to 0640.
  return st.st_mode & 0777;
}

std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order. Sorting lets the tests compare the whole list,
  // which also catches a journal, temporary file or key file that should not be there.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- What a complete run must leave, worked out from the file before it --------------------------------

Value convertedValue(const ColumnDef& c, const Value& sendStatus) {
  // Finds the conversion case whose status text equals the row's old value, with Null matching the
  // case that has no text. The column named SendStatusInt gets the case's number and any other
  // converted column gets its send type, so a third column converted from SendStatus would need a
  // branch of its own here.
  for (const auto& k : testing::kSendStatusCases) {
    const Value v = k.sendStatus ? Value{std::string(*k.sendStatus)} : Value{};
    if (v != sendStatus) continue;
    if (c.name == "SendStatusInt") return Value{std::int64_t{k.sendStatusInt}};
    return Value{std::string(k.sendType)};
  }
  // Marks the test as failed but lets it run on; the Null returned then shows up in the comparison
  // as well. It is reached when the fixture writes a status that has no entry in kSendStatusCases.
  ADD_FAILURE() << "no conversion case for this SendStatus";
  return Value{};
}

// Old columns keep their values unless a step that had not run writes them; new columns get the value
// their step writes; tables made by a step hold their one row or nothing.
Snapshot expectedAfter(const Snapshot& before, int major, int minor) {
  // Walks the current schema and not the old file, so tables, columns and their order come out as
  // a new database has them. A table that exists in `before` but not in the schema is left out of
  // the expectation.
  Snapshot out;
  for (const TableDef& t : schemaTables()) {
    testing::TableSnapshot snap;
    for (const auto& c : t.columns) snap.columns.emplace_back(c.name);
    const auto old = before.find(std::string(t.name));
    // The table is missing from the old file, so a step has to create it. A one-row table arrives
    // with a row of its columns' stated values, and a table of any other kind arrives empty.
    if (old == before.end()) {
      if (t.kind == TableKind::OneRow) {
        std::vector<Value> row;
        for (const auto& c : t.columns) row.push_back(literalValue(c.value));
        snap.rows.push_back(std::move(row));
      }
      out.emplace(std::string(t.name), std::move(snap));
      continue;
    }
    const auto& oldColumns = old->second.columns;
    // Position of a column in the old rows, or -1 when the old table lacks it. Positions have to
    // be looked up by name because old and new tables need not have their columns in the same
    // places.
    auto oldIndex = [&](std::string_view name) {
      const auto it = std::find(oldColumns.begin(), oldColumns.end(), name);
      return it == oldColumns.end() ? -1 : static_cast<int>(it - oldColumns.begin());
    };
    for (const auto& oldRow : old->second.rows) {
      std::vector<Value> row;
      for (const auto& c : t.columns) {
        const int i = oldIndex(c.name);
        // Tested first because the old file has this column too, and the branch below could
        // otherwise carry the old version text over.
        if (t.name == "Settings_General" && c.name == "Version")
          row.push_back(Value{std::string(kSchemaVersion)});
        else if (i >= 0 && testing::stepApplied(c.writeStep, major, minor))
          row.push_back(oldRow[static_cast<std::size_t>(i)]);
        else if (c.write == StepWrite::Default)
          row.push_back(literalValue(c.value));
        else if (c.write == StepWrite::Nothing)
          row.emplace_back();
        else
          row.push_back(convertedValue(c, oldRow[static_cast<std::size_t>(oldIndex("SendStatus"))]));
      }
      snap.rows.push_back(std::move(row));
    }
    out.emplace(std::string(t.name), std::move(snap));
  }
  return out;
}

// ---- The step table against the schema ----------------------------------------------------------------

TEST(MigrateTest, StepTableNamesExactlyTheTablesEachStepChangesInTheSchema) {
  // Compares the hand-kept list of tables in each step with what the schema says that step
  // touches. A table or column added to the schema under a step, without the table being named in
  // that step, fails here.
  const auto steps = upgradeSteps();
  ASSERT_EQ(steps.size(), 29u);
  std::vector<std::string> versions;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const UpgradeStep& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(s.number));
    EXPECT_EQ(s.number, static_cast<int>(i + 1));
    if (i > 0) {
      // Strictly rising, so no two steps share a place in the order and an earlier entry is due
      // for older files than a later one.
      EXPECT_LT(steps[i - 1].when, s.when);
    }
    // Sets, so the order of the names within a step does not matter. Empty names are skipped,
    // being unused places in the list.
    std::set<std::string_view> listed, fromSchema;
    for (auto name : s.tables)
      if (!name.empty()) listed.insert(name);
    for (const TableDef& t : schemaTables()) {
      // A step touches a table by creating it, by adding one of its columns, or by writing values
      // into a column that may have come with another step. Leaving out the last case would miss
      // steps that change data alone.
      bool touched = t.created == s.when;
      for (const auto& c : t.columns) touched = touched || c.step == s.when || c.writeStep == s.when;
      if (touched) fromSchema.insert(t.name);
    }
    EXPECT_EQ(listed, fromSchema);
    // Steps without a version of their own are skipped: 29 steps write 16 versions. After a
    // failure in such a step the file therefore stands at the version an earlier step wrote.
    if (!s.version.empty()) versions.emplace_back(s.version);
  }
  EXPECT_EQ(versions, kVersionsWritten);
}

// Read by its first and last two characters; only a digit, a point and two digits is a version that a
// step may upgrade (8.122 would be read as 8.22).
TEST(MigrateTest, StoredVersionIsReadFromItsFirstAndLastTwoCharacters) {
  struct Case {
    std::string_view text;
    long error;
    int major, minor;
    bool form, upgraded;
  };
  // The cases separate three questions: whether the text can be read as numbers, whether it has
  // the proper form, and whether a step may start from it. "10.05" reads as 1 and 05, thus 1.05,
  // but lacks the form. "8.2" fails to read because its last two characters are ".2". "9.02" has
  // the form yet is not upgradable, being the current version.
  const Case cases[] = {
      {"5.00", 0, 5, 0, true, true},  {"8.23", 0, 8, 23, true, true}, {"9.02", 0, 9, 2, true, false},
      {"10.05", 0, 1, 5, false, false},  // only the first character
      {"8.122", 0, 8, 22, false, false},  {"8,23", 0, 8, 23, false, false},
      {"8.0x", kErrTypeMismatch, 0, 0, false, false}, {"v8.02", kErrTypeMismatch, 0, 0, false, false},
      {"8.2", kErrTypeMismatch, 0, 0, false, false},  {"", kErrTypeMismatch, 0, 0, false, false},
      {" 8.02", kErrTypeMismatch, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(isStoredVersionForm(c.text), c.form);
    EXPECT_EQ(upgradable(c.text), c.upgraded);
    const auto got = parseStoredVersion(c.text);
    ASSERT_EQ(errorOf(got), c.error);
    // The result holds no numbers after an error, so reading major and minor has to stop here.
    if (c.error) continue;
    EXPECT_EQ(got->major, c.major);
    EXPECT_EQ(got->minor, c.minor);
  }
}

// ---- Every start version -------------------------------------------------------------------------------

struct StartCase {
  // The text stored in the file and handed to the migration. The numbers beside it decide which
  // tables and columns the fixture builds; they are given separately and need not be what the text
  // parses to, as "10.05" with 10 and 5 shows.
  std::string_view version;
  int major, minor;
  std::string_view firstWritten;  // empty: nothing runs and the file stays as it was
};

const StartCase kStarts[] = {
    {"5.00", 5, 0, "5.07"},   {"5.01", 5, 1, "5.07"},   {"5.02", 5, 2, "5.07"},   {"5.03", 5, 3, "5.07"},
    {"5.05", 5, 5, "5.07"},   {"5.06", 5, 6, "5.07"},   {"5.07", 5, 7, "7.00"},   {"5.10", 5, 10, "7.00"},
    {"5.11", 5, 11, "7.00"},  {"5.20", 5, 20, "7.00"},  {"6.00", 6, 0, "7.00"},   {"6.01", 6, 1, "7.00"},
    {"6.02", 6, 2, "7.00"},   {"7.00", 7, 0, "7.21"},   {"7.02", 7, 2, "7.21"},   {"7.03", 7, 3, "7.21"},
    {"7.10", 7, 10, "7.21"},  {"7.20", 7, 20, "7.21"},  {"7.21", 7, 21, "8.00"},  {"7.22", 7, 22, "8.00"},
    {"8.00", 8, 0, "8.02"},   {"8.01", 8, 1, "8.02"},   {"8.02", 8, 2, "8.15"},   {"8.10", 8, 10, "8.15"},
    {"8.11", 8, 11, "8.15"},  {"8.12", 8, 12, "8.15"},  {"8.13", 8, 13, "8.15"},  {"8.14", 8, 14, "8.15"},
    {"8.15", 8, 15, "8.16"},  {"8.16", 8, 16, "8.17"},  {"8.17", 8, 17, "8.18"},  {"8.18", 8, 18, "8.19"},
    {"8.19", 8, 19, "8.20"},  {"8.20", 8, 20, "8.21"},  {"8.21", 8, 21, "8.22"},  {"8.22", 8, 22, "8.23"},
    {"8.23", 8, 23, "9.00"},  {"8.28", 8, 28, "9.00"},  {"9.00", 9, 0, "9.02"},   {"9.01", 9, 1, "9.02"},
    // Versions the cascade does not know: nothing runs.
    {"5.21", 5, 21, ""},      {"5.99", 5, 99, ""},      {"6.03", 6, 3, ""},       {"7.23", 7, 23, ""},
    {"8.29", 8, 29, ""},      {"8.99", 8, 99, ""},      {"4.12", 4, 12, ""},      {"0.00", 0, 0, ""},
    {"10.05", 10, 5, ""},
};

// One case per start version, so that CTest runs them side by side.
class MigrateStartTest : public ::testing::TestWithParam<StartCase> {};

// Runs once for each row of kStarts and covers two outcomes: a migration up to the current schema,
// or no change at all.
TEST_P(MigrateStartTest, EndsAtTheCurrentSchemaWithEveryRowAndTheVersionsInOrder) {
  const StartCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), c.major, c.minor, c.version)), 0);
  const auto file = fileIn(dir);
  const Snapshot before = KV(snapshotOf(file));
  const std::string schemaBefore = schemaOf(file);
  // Read after the snapshot and the schema, so that anything opening the file for those two does
  // to it is already in these bytes and the later comparison concerns the migration alone.
  const std::string bytesBefore = readFile(file);

  UpgradeContext upg{dir.path(), std::string(c.version), {}};
  std::vector<std::string> written;
  UpgradeHooks hooks;
  // Called with each version as it is written, which lets the test check the order and the absence
  // of skipped versions, not just the final one.
  hooks.versionWritten = [&](std::string_view v) { written.emplace_back(v); };
  ASSERT_EQ(errorOf(UpgradeDatabase(upg, hooks)), 0);
  EXPECT_EQ(written, writtenFrom(c.firstWritten));

  // An unknown start version is no error to UpgradeDatabase: it returns success and leaves
  // DatabaseVersion as given. A caller has to compare that field with kSchemaVersion to know
  // whether the file is current. No key file and no copy appear either.
  if (c.firstWritten.empty()) {
    EXPECT_EQ(upg.DatabaseVersion, c.version);
    EXPECT_TRUE(upg.backupFile.empty());
    EXPECT_EQ(readFile(file), bytesBefore);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"Kestrova.mdb"});
    return;
  }
  EXPECT_EQ(upg.DatabaseVersion, kSchemaVersion);
  EXPECT_EQ(KV(readStoredVersion(dir.path())), kSchemaVersion);
  EXPECT_EQ(schemaOf(file), freshSchema());
  const Snapshot after = KV(snapshotOf(file));
  // Both sides are turned into text first, so a difference shows as readable rows in the failure
  // message.
  EXPECT_EQ(testing::describe(after), testing::describe(expectedAfter(before, c.major, c.minor)));

  // The copy made before the first step is the file as it was.
  EXPECT_EQ(upg.backupFile, dir.path() / ("Kestrova.mdb.pre-" + std::string(c.version)));
  EXPECT_EQ(modeOf(upg.backupFile), 0640u);
  EXPECT_EQ(schemaOf(upg.backupFile), schemaBefore);
  // Compared by schema and content and not byte for byte, so the way the copy is written may
  // change as long as it holds the same data.
  EXPECT_EQ(testing::describe(KV(snapshotOf(upg.backupFile))), testing::describe(before));
}

INSTANTIATE_TEST_SUITE_P(EveryStartVersion, MigrateStartTest, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& param) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // "8.20" becomes From8_20. The versions in kStarts have to stay
                           // distinct, as two cases may not share a name.
                           std::string name = "From" + std::string(param.param.version);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(MigrateTest, OldAlarmRowsGetTheirSendStatusAndTypeFromTheStatusText) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 6, 1, "6.01")), 0);
  UpgradeContext upg{dir.path(), "6.01", {}};
  ASSERT_EQ(errorOf(UpgradeDatabase(upg)), 0);
  auto db = KV(Db::open(dir.path()));
  // Sorted by Index because the loop pairs rows with cases by position; the fixture writes one
  // alarm row per case in the order of kSendStatusCases.
  auto rs = KV(Recordset::open(db, "LogFiles_Alarm", OpenOptions{LockMode::ReadOnly, "Index ASC", 0}));
  for (const auto& c : testing::kSendStatusCases) {
    SCOPED_TRACE(std::string(c.name));
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(KV(rs.integer("SendStatusInt")), c.sendStatusInt);
    EXPECT_EQ(KV(rs.text("SendType")), c.sendType);
    rs.moveNext();
  }
  // No row beyond the cases, so the conversion has neither doubled nor added any.
  EXPECT_TRUE(rs.eof());
}

// Creation already made the key file, so both files are expected, and their being the only ones
// shows that no copy was made.
TEST(MigrateTest, ACurrentFileIsLeftByteForByte) {
  TempDir dir;
  ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
  const std::string bytes = readFile(fileIn(dir));
  UpgradeContext upg{dir.path(), std::string(kSchemaVersion), {}};
  ASSERT_EQ(errorOf(UpgradeDatabase(upg)), 0);
  EXPECT_TRUE(upg.backupFile.empty());
  EXPECT_EQ(readFile(fileIn(dir)), bytes);
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"Kestrova.key", "Kestrova.mdb"}));
}

TEST(MigrateTest, AVersionThatIsNoNumberFailsBeforeAnyStep) {
  for (std::string_view version : {"8.0x", "", "x.yz"}) {
    SCOPED_TRACE(std::string(version));
    TempDir dir;
    // The tables are those of 8.02, a version that could be migrated; what stops the run is the
    // stored text alone. The failure has to come before the copy and the key file are made, as the
    // folder listing checks.
    ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 2, version)), 0);
    const std::string bytes = readFile(fileIn(dir));
    UpgradeContext upg{dir.path(), std::string(version), {}};
    EXPECT_EQ(errorOf(UpgradeDatabase(upg)), kErrTypeMismatch);
    EXPECT_EQ(readFile(fileIn(dir)), bytes);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"Kestrova.mdb"});
  }
}

// ---- Failures ------------------------------------------------------------------------------------------

// Fails the migration from 5.00 at the first and at the last statement or row save of every step in turn
// (the last one of a step that writes a version is the version write): each failure leaves the file
// exactly as it was after the last version written, and a second run completes. The failure points are
// dealt out to kFaultShards cases, which CTest runs side by side.
constexpr int kFaultShards = 8;

// A file at 5.00, and what a clean run from it goes through: the file after each version written, and
// the step of every place a step can fail, in order. Made once per test program.
struct CleanRunFrom500 {
  // The untouched 5.00 file. Each failure case copies it instead of building its own, so it must
  // not be migrated or opened for writing.
  TempDir templ;
  // Keyed by version text, with the described content at the moment that version had just been
  // written, and "5.00" for the start.
  std::map<std::string, std::string> states;
  // Entry i is the step number of call i + 1 of beforeWork. The failing runs count calls in the
  // same way, which works because the migration does the same work in the same order each time.
  std::vector<int> stepOfCall;
  std::string finalState;
  bool ok = false;
};

// Any failure while recording ends in ok being false instead of an assertion, because this runs
// inside a static initializer; the test checks ok before it uses the rest. The object is static so
// that the template file outlives the cases that copy it.
const CleanRunFrom500& cleanRunFrom500() {
  static CleanRunFrom500 r;
  static const bool made = [] {
    if (errorOf(makeLegacyDatabase(r.templ.path(), 5, 0, "5.00")) != 0) return false;
    TempDir dir;
    std::filesystem::copy_file(fileIn(r.templ), fileIn(dir));
    ::chmod(fileIn(dir).c_str(), 0640);
    auto start = snapshotOf(fileIn(dir));
    if (!start.ok()) return false;
    // The state to fall back to when a failure comes before the first version is written. Without
    // it those cases would find no entry to compare with.
    r.states["5.00"] = testing::describe(*start);
    bool snapshotsOk = true;
    UpgradeContext upg{dir.path(), "5.00", {}};
    UpgradeHooks hooks;
    hooks.beforeWork = [&](int step, std::string_view) -> Result<void> {
      r.stepOfCall.push_back(step);
      return {};
    };
    // Opens the file a second time while the migration is under way, so the snapshot shows what
    // has been committed. The hook returns nothing and cannot stop the run, so a failed snapshot
    // is noted in a flag and judged at the end.
    hooks.versionWritten = [&](std::string_view v) {
      auto snap = snapshotOf(fileIn(dir));
      if (!snap.ok()) {
        snapshotsOk = false;
        return;
      }
      r.states[std::string(v)] = testing::describe(*snap);
    };
    if (errorOf(UpgradeDatabase(upg, hooks)) != 0 || !snapshotsOk) return false;
    r.finalState = r.states["9.02"];
    return true;
  }();
  r.ok = made;
  return r;
}

class MigrateFailurePointTest : public ::testing::TestWithParam<int> {};

TEST_P(MigrateFailurePointTest, AFailureAnywhereLeavesTheLastVersionWrittenAndASecondRunCompletes) {
  const CleanRunFrom500& clean = cleanRunFrom500();
  ASSERT_TRUE(clean.ok) << "the clean run from 5.00 failed";
  const auto& stepOfCall = clean.stepOfCall;
  const int calls = static_cast<int>(stepOfCall.size());
  // Guards against a test that passes by testing little: the recording has to hold many calls, and
  // every step has to report at least one, or that step would have no failure point.
  ASSERT_GT(calls, 100);
  ASSERT_EQ(std::set<int>(stepOfCall.begin(), stepOfCall.end()).size(), upgradeSteps().size());
  std::vector<int> failAt;  // call numbers from 1
  // Picks the first and last call of each run of equal step numbers. With steps 1, 1, 1, 2, 3, 3
  // the calls chosen are 1, 3, 4, 5 and 6; call 4 is both first and last of its step and is taken
  // once.
  for (int i = 0; i < calls; ++i) {
    const bool firstOfStep = i == 0 || stepOfCall[static_cast<std::size_t>(i - 1)] != stepOfCall[static_cast<std::size_t>(i)];
    const bool lastOfStep = i == calls - 1 || stepOfCall[static_cast<std::size_t>(i + 1)] != stepOfCall[static_cast<std::size_t>(i)];
    if (firstOfStep || lastOfStep) failAt.push_back(i + 1);
  }
  ASSERT_GE(failAt.size(), static_cast<std::size_t>(kFaultShards));

  // Share k takes the failure points k, k + 8, k + 16 and so on, so the shares are disjoint and
  // cover all points together. Dealing them out this way spreads early and late failures, which
  // differ in how much work precedes them.
  for (std::size_t k = static_cast<std::size_t>(GetParam()); k < failAt.size(); k += kFaultShards) {
    const int n = failAt[k];
    TempDir dir;
    std::filesystem::copy_file(fileIn(clean.templ), fileIn(dir));
    ::chmod(fileIn(dir).c_str(), 0640);
    UpgradeContext upg{dir.path(), "5.00", {}};
    int call = 0;
    std::string where;
    UpgradeHooks failing;
    failing.beforeWork = [&](int step, std::string_view work) -> Result<void> {
      // Every call from the n-th on fails, not just that one, so a migration that carried on after
      // an error could not finish. The returned error stands in for the statement or row save
      // about to run.
      if (++call < n) return {};
      where = "step " + std::to_string(step) + ": " + std::string(work);
      return makeError(kErrDatabase, "injected failure");
    };
    const auto first = UpgradeDatabase(upg, failing);
    // Placed after the run because the failing step and work are known by then.
    SCOPED_TRACE("failure " + std::to_string(n) + " at " + where);
    ASSERT_EQ(errorOf(first), kErrDatabase);
    // The version in the context has to agree with the one in the file, since a second run starts
    // from the context. The check for an entry in states comes before at(), which would throw on a
    // missing one.
    EXPECT_EQ(KV(readStoredVersion(dir.path())), upg.DatabaseVersion);
    ASSERT_TRUE(clean.states.count(upg.DatabaseVersion));
    EXPECT_EQ(testing::describe(KV(snapshotOf(fileIn(dir)))), clean.states.at(upg.DatabaseVersion));

    // The same context is used again without hooks, so the run resumes from the version reached
    // and carries along the copy recorded by the first.
    ASSERT_EQ(errorOf(UpgradeDatabase(upg)), 0);
    EXPECT_EQ(upg.DatabaseVersion, kSchemaVersion);
    EXPECT_EQ(schemaOf(fileIn(dir)), freshSchema());
    EXPECT_EQ(testing::describe(KV(snapshotOf(fileIn(dir)))), clean.finalState);
  }
}

INSTANTIATE_TEST_SUITE_P(From500, MigrateFailurePointTest, ::testing::Range(0, kFaultShards),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Share" + std::to_string(param.param + 1) + "Of" + std::to_string(kFaultShards);
                         });

TEST(MigrateFaultTest, AConflictingColumnUndoesItsStepAndTheRunCompletesOnceItIsGone) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 7, 21, "7.21")), 0);
  // Puts in place a column that a later step adds, so that step's ALTER TABLE fails inside SQLite.
  // The same step also creates LogFiles_ReqAck, which makes it possible to see whether the work
  // done before the error is undone.
  rawQuery(fileIn(dir), "ALTER TABLE SuppGrp_Perm ADD COLUMN ReqAckWait INTEGER");
  // Taken with the extra column in place, as that is the state the failed step has to return to.
  const std::string before = testing::describe(KV(snapshotOf(fileIn(dir))));

  UpgradeContext upg{dir.path(), "7.21", {}};
  const auto failed = UpgradeDatabase(upg);
  ASSERT_EQ(errorOf(failed), kErrDatabase);
  EXPECT_NE(failed.error().description.find("duplicate column name"), std::string::npos) << failed.error().description;
  EXPECT_EQ(upg.DatabaseVersion, "7.21");
  EXPECT_EQ(testing::describe(KV(snapshotOf(fileIn(dir)))), before);  // LogFiles_ReqAck was not left behind

  rawQuery(fileIn(dir), "ALTER TABLE SuppGrp_Perm DROP COLUMN ReqAckWait");
  UpgradeContext again{dir.path(), upg.DatabaseVersion, {}};  // no copy given: one is made
  ASSERT_EQ(errorOf(UpgradeDatabase(again)), 0);
  EXPECT_EQ(again.DatabaseVersion, kSchemaVersion);
  EXPECT_EQ(schemaOf(fileIn(dir)), freshSchema());
  // Two runs, two copies: the first is never replaced.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"Kestrova.key", "Kestrova.mdb", "Kestrova.mdb.pre-7.21",
                                                            "Kestrova.mdb.pre-7.21.1"}));
}

// A run given the copy that an unfinished run made of the original file keeps it as its way back and
// copies nothing; a copy given but gone is made again. The copy is told before the first step.
TEST(MigrateFaultTest, TheCopyOfAnUnfinishedRunIsKeptAndNotMadeAgain) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  const std::string original = readFile(fileIn(dir));
  std::vector<std::string> told;
  UpgradeHooks hooks;
  // Notes the name of the copy together with the version stored in the database at that moment.
  // "at 8.20" proves that the hook ran before any step had written a version.
  hooks.copiedAside = [&](const std::filesystem::path& copy) -> Result<void> {
    told.push_back(copy.filename().string() + " at " + readStoredVersion(copy.parent_path()).valueOr("?"));
    return {};
  };
  hooks.beforeWork = [](int step, std::string_view) -> Result<void> {
    // Stops at step 26, by which time 8.21 has been written. The file is then really part-way:
    // neither what the copy holds nor current.
    return step == 26 ? makeError(kErrDatabase, "injected failure") : Result<void>{};
  };
  // The last value is the mark that the run leaves in the database. It is read back below while
  // the migration is unfinished and has to be 0 once it completes.
  UpgradeContext first{dir.path(), "8.20", {}, 4711};
  ASSERT_EQ(errorOf(UpgradeDatabase(first, hooks)), kErrDatabase);
  ASSERT_EQ(first.DatabaseVersion, "8.21");
  EXPECT_EQ(told, std::vector<std::string>{"Kestrova.mdb.pre-8.20 at 8.20"});
  // The partly migrated file carries the run's mark; its copy, made before, does not.
  EXPECT_EQ(KV(readMigrationMark(dir.path())), 4711);
  EXPECT_EQ(rawQuery(first.backupFile, "PRAGMA user_version"), "0");

  // Clears the injected failure and keeps copiedAside, so a second copy would be seen as a second
  // entry in `told`.
  hooks.beforeWork = {};
  // Continues from 8.21 but hands over the copy made at 8.20. A fresh copy at this point would
  // hold a partly migrated file and could not bring the original back.
  UpgradeContext second{dir.path(), first.DatabaseVersion, first.backupFile, 4711};
  ASSERT_EQ(errorOf(UpgradeDatabase(second, hooks)), 0);
  EXPECT_EQ(second.backupFile, first.backupFile);
  EXPECT_EQ(KV(readMigrationMark(dir.path())), 0) << "a completed migration leaves no mark";
  EXPECT_EQ(told.size(), 1u) << "no copy of the partly migrated file";
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"Kestrova.key", "Kestrova.mdb", "Kestrova.mdb.pre-8.20"}));
  EXPECT_EQ(readFile(dir.path() / "Kestrova.mdb.pre-8.20").size(), original.size());
  {
    // As a restore reads it: a connection that may only read.
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir.path() / "Kestrova.mdb.pre-8.20").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT Version FROM Settings_General", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "8.20");
    sqlite3_finalize(s);
    sqlite3_close(copy);
  }
  // SQLite puts -wal and -shm files beside a database in WAL mode even when it is just read. An
  // unchanged listing shows that the copy can be read without them.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"Kestrova.key", "Kestrova.mdb", "Kestrova.mdb.pre-8.20"}))
      << "reading the copy leaves nothing beside it";

  TempDir gone;
  ASSERT_EQ(errorOf(makeLegacyDatabase(gone.path(), 8, 20, "8.20")), 0);
  // Names a copy that does not exist, and for another version. The new copy is called after the
  // version being migrated, pre-8.20, and not after the path given.
  UpgradeContext missing{gone.path(), "8.20", gone.path() / "Kestrova.mdb.pre-8.00"};
  ASSERT_EQ(errorOf(UpgradeDatabase(missing, hooks)), 0);
  EXPECT_EQ(missing.backupFile, gone.path() / "Kestrova.mdb.pre-8.20");
  EXPECT_EQ(told.back(), "Kestrova.mdb.pre-8.20 at 8.20");
}

// The log indexes are made one at a time, each committed and its log emptied before the next: the whole
// migration fits in a copy of the file and the room logIndexSpaceNeeded names, where all the indexes in
// one transaction would hold every index twice. The estimate is not far above what the indexes take.
TEST(MigrateFaultTest, TheLogIndexesFitInTheRoomTheEstimateNames) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  ASSERT_TRUE(testing::addLogRows(fileIn(dir), 20000));
  // Moves everything from the write-ahead log into the database file, so that the file's size
  // counts all the rows. Pages still in the log would be missing from it and the allowance below
  // would come out too small.
  rawQuery(fileIn(dir), "PRAGMA wal_checkpoint(TRUNCATE)");
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(fileIn(dir)));
  std::int64_t estimate = 0;
  {
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok());
    estimate = static_cast<std::int64_t>(KV(logIndexSpaceNeeded(*db)));
  }
  std::int64_t grown = 0;
  {
    // The allowance is one copy of the file, the estimate for the indexes, and 256 << 10 = 262144
    // bytes for the steps themselves. Making all indexes in one transaction would go beyond it.
    testing::FullDiskVfs disk(size + estimate + (256 << 10));
    UpgradeContext upg{dir.path(), "8.20", {}};
    ASSERT_EQ(errorOf(UpgradeDatabase(upg)), 0);
    // Checked besides the result, since a write that was refused and then worked around would
    // still leave a successful run.
    EXPECT_EQ(disk.refused(), 0);
    // Pages times page size gives the database's size after the migration; less the size before,
    // that is the growth, nearly all of it indexes with this many rows.
    grown = std::stoll(rawQuery(fileIn(dir), "PRAGMA page_count")) * std::stoll(rawQuery(fileIn(dir), "PRAGMA page_size")) -
            size;
  }
  EXPECT_EQ(schemaOf(fileIn(dir)), freshSchema());
  // Two bounds keep the test honest: the indexes have to be large enough to matter, and the
  // estimate has to stay below three times the growth, or a wildly high estimate would pass and
  // refuse disks that have room enough.
  EXPECT_GT(grown, size / 2) << "indexes of a good size";
  EXPECT_LT(estimate, 3 * grown) << "the estimate " << estimate << " for indexes of " << grown << " bytes";
  auto again = Db::open(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(KV(logIndexSpaceNeeded(*again)), 0u) << "none lacking";
}

TEST(MigrateFaultTest, ADamagedFileIsRefusedBeforeItIsCopied) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  ASSERT_TRUE(testing::addLogRows(fileIn(dir), 2000));
  // Damage begins at six tenths of the file, so the header and the first pages stay readable and
  // the stored version can still be read. The damage has to be found by the check that precedes
  // the copy.
  testing::overwritePages(fileIn(dir), 0.6, 20);
  const std::string bytes = readFile(fileIn(dir));
  UpgradeContext upg{dir.path(), "8.20", {}};
  const auto refused = UpgradeDatabase(upg);
  ASSERT_EQ(errorOf(refused), kErrDatabase);
  // rfind with position 0 looks at the start alone, so this asks whether the message begins with
  // the text, leaving SQLite's own wording after it open.
  EXPECT_EQ(refused.error().description.rfind("The database " + fileIn(dir).string() +
                                                  " is damaged: SQLite's quick check reports \"",
                                              0),
            0u)
      << refused.error().description;
  EXPECT_TRUE(upg.backupFile.empty());
  EXPECT_EQ(readFile(fileIn(dir)), bytes);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"Kestrova.mdb"});
}

TEST(MigrateFaultTest, ACopyThatFailsOrWasKilledLeavesNothingBehind) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  ASSERT_TRUE(testing::addLogRows(fileIn(dir), 2000));
  const std::string bytes = readFile(fileIn(dir));
  // What copies killed in an earlier run left: their temporary files and journals.
  for (const char* left : {"Kestrova.mdb.pre-8.20.tmp-a1B2c3", "Kestrova.mdb.pre-8.20.tmp-a1B2c3-journal",
                           "Kestrova.mdb.pre-8.19.1.tmp-zzzzzz"})
    dir.write(left, std::string(5000, 'x'));
  {
    // 64 << 10 = 65536 bytes, far less than the file: with 2000 rows per log, the 20 long messages
    // of one log alone take about 240 KB. The copy therefore fails part-way and has to remove what
    // it wrote.
    testing::FullDiskVfs disk(64 << 10);
    UpgradeContext upg{dir.path(), "8.20", {}};
    const auto failed = UpgradeDatabase(upg);
    ASSERT_EQ(errorOf(failed), kErrDatabase);
    EXPECT_NE(failed.error().description.find("database or disk is full"), std::string::npos)
        << failed.error().description;
    EXPECT_TRUE(upg.backupFile.empty());
  }
  // The listing covers both the copy that just failed and the three older leftovers, including one
  // named for a different version. The database itself is untouched.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"Kestrova.mdb"});
  EXPECT_EQ(readFile(fileIn(dir)), bytes);
}

// ---- Passwords and the key file ------------------------------------------------------------------------

TEST(MigrateTest, AFileWithoutKeyGetsOneAndItsPasswordsAreStoredProtected) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  UpgradeContext upg{dir.path(), "8.20", {}};
  ASSERT_EQ(errorOf(UpgradeDatabase(upg)), 0);
  EXPECT_EQ(modeOf(dir.path() / kKeyFileName), 0600u);
  const auto file = fileIn(dir);
  // rawQuery shows the text as stored, so the marker proves protection on disk. The record sets
  // further down read the same fields back in clear, which proves that the new key fits.
  EXPECT_TRUE(rawQuery(file, "SELECT Passw FROM Settings_Mail_SMTP WHERE rowid = 1").starts_with(kProtectedMarker));
  EXPECT_TRUE(rawQuery(file, "SELECT LogonPassword FROM Settings_Oper_Phone_Dialup").starts_with(kProtectedMarker));
  EXPECT_TRUE(rawQuery(file, "SELECT Password2 FROM LogFiles_WebServer").starts_with(kProtectedMarker));
  EXPECT_EQ(rawQuery(file, "SELECT LogonPassword FROM Settings_Oper_Pager_Alfa"), "");  // empty stays empty

  auto db = KV(Db::open(dir.path()));
  auto mail = KV(Recordset::open(db, "Settings_Mail_SMTP"));
  EXPECT_EQ(KV(mail.text("Passw")), testing::kLegacyMailPassword);
  auto oper = KV(Recordset::open(db, "Settings_Oper_Phone_Dialup"));
  EXPECT_EQ(KV(oper.text("LogonPassword")), testing::kLegacyOperatorPassword);
  auto web = KV(Recordset::openFirstRow(db, "LogFiles_WebServer"));
  EXPECT_EQ(KV(web.text("Password2")), testing::kLegacyFtpPassword);

  // From 8.19 the blank password that the step for releases below 8.20 writes is protected too.
  TempDir older;
  ASSERT_EQ(errorOf(makeLegacyDatabase(older.path(), 8, 19, "8.19")), 0);
  UpgradeContext upg2{older.path(), "8.19", {}};
  ASSERT_EQ(errorOf(UpgradeDatabase(upg2)), 0);
  // A single space is not an empty text, so it is protected, unlike the empty password above,
  // which stays as it is.
  const std::string passw = rawQuery(fileIn(older), "SELECT Passw FROM Settings_Mail_SMTP WHERE rowid = 2");
  EXPECT_TRUE(passw.starts_with(kProtectedMarker));
  auto db2 = KV(Db::open(older.path()));
  auto mail2 = KV(Recordset::open(db2, "Settings_Mail_SMTP"));
  mail2.moveNext();
  EXPECT_EQ(KV(mail2.text("Passw")), " ");
}

TEST(MigrateTest, AFileWithProtectedValuesButNoKeyFailsAndGetsNoNewKey) {
  TempDir dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 22, "8.22")), 0);
  {
    // Made outside the key file's usual name, so the folder counts as having no key while the
    // stored password is truly protected with one. Removing the file afterwards leaves a value
    // that nothing at hand can read.
    auto key = KV(SecretKey::create(dir.path() / "other.key"));
    auto db = KV(Db::open(dir.path()));
    auto stmt = KV(db.prepare("UPDATE Settings_Mail_SMTP SET Passw = ?"));
    ASSERT_EQ(errorOf(stmt.bind(1, Value{protectValue(key, "secret")})), 0);
    ASSERT_EQ(errorOf(stmt.run()), 0);
  }
  std::filesystem::remove(dir.path() / "other.key");
  // The steps up to 9.00 need no key; the step to 9.02 protects the clear operator password and stops.
  UpgradeContext upg{dir.path(), "8.22", {}};
  // A new key would not open the values protected with the lost one, and would hide that a key is
  // missing. So the run stops with an error, keeps 9.00, which it had reached by then, and creates
  // no key file.
  EXPECT_EQ(errorOf(UpgradeDatabase(upg)), kErrKeyMissing);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kKeyFileName));
  EXPECT_EQ(upg.DatabaseVersion, "9.00");
  EXPECT_EQ(KV(readStoredVersion(dir.path())), "9.00");
}

// ---- The command line ----------------------------------------------------------------------------------

struct ToolRun {
  // -1 when the program did not exit by itself, for example when a signal ended it, so that a
  // crash differs from each exit code the tests expect.
  int exitCode;
  std::string out, err;
};

ToolRun runTool(const TempDir& scratch, const std::string& args) {
  // The arguments pass through a shell exactly as given, so callers put quotes around paths.
  // Output goes to the scratch folder and not to the database's, where it would disturb the folder
  // listings; each run overwrites the output of the one before.
  const std::string tool = testBinDir() + "/KestrovaDb";
  const auto out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
  const int status = std::system((tool + " " + args + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

TEST(MigrateToolTest, MigratesPrintsTheVersionsAndLeavesCurrentAndUnknownFilesAlone) {
  // Each folder holds one situation. The exit codes checked are 0 for a finished migration or a
  // current file, 3 for a version that no step starts from, and 1 for a file that cannot be read
  // or used.
  TempDir scratch, old, current, unknown, broken;
  ASSERT_EQ(errorOf(makeLegacyDatabase(old.path(), 8, 20, "8.20")), 0);
  const auto r = runTool(scratch, "migrate '" + old.path().string() + "'");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* v : {"8.21", "8.22", "8.23", "9.00", "9.02"})
    EXPECT_NE(r.out.find(std::string("Version ") + v + " written"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Kestrova.mdb.pre-8.20"), std::string::npos) << r.out;
  EXPECT_EQ(rawQuery(fileIn(old), "SELECT Version FROM Settings_General"), "9.02");

  ASSERT_EQ(errorOf(createDatabase(current.path())), 0);
  const std::string bytes = readFile(fileIn(current));
  const auto same = runTool(scratch, "migrate '" + current.path().string() + "'");
  EXPECT_EQ(same.exitCode, 0);
  EXPECT_NE(same.out.find("already at schema 9.02; nothing changed"), std::string::npos) << same.out;
  EXPECT_EQ(readFile(fileIn(current)), bytes);

  ASSERT_EQ(errorOf(makeLegacyDatabase(unknown.path(), 6, 3, "6.03")), 0);
  const auto none = runTool(scratch, "migrate '" + unknown.path().string() + "'");
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_NE(none.err.find("\"6.03\""), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("The versions migrated are 5.00 to 5.20, 6.00 to 6.02, 7.00 to 7.22, 8.00 to 8.28 and 9.00 "
                          "to 9.01."),
            std::string::npos)
      << none.err;

  ASSERT_EQ(errorOf(makeLegacyDatabase(broken.path(), 8, 2, "8.0x")), 0);
  const auto mismatch = runTool(scratch, "migrate '" + broken.path().string() + "'");
  EXPECT_EQ(mismatch.exitCode, 1);
  EXPECT_NE(mismatch.err.find("[13]"), std::string::npos) << mismatch.err;

  TempDir odd;
  // Read by its first and last two characters, "8.122" would pass for 8.22, which can be migrated.
  // The tool has to refuse it by its form and name the stored text in full.
  ASSERT_EQ(errorOf(makeLegacyDatabase(odd.path(), 8, 12, "8.122")), 0);
  const std::string oddBytes = readFile(fileIn(odd));
  const auto notAVersion = runTool(scratch, "migrate '" + odd.path().string() + "'");
  EXPECT_EQ(notAVersion.exitCode, 3);
  EXPECT_NE(notAVersion.err.find("has the stored version \"8.122\" (it is not a digit, a point and two digits), "
                                 "which no migration step brings to 9.02; nothing changed."),
            std::string::npos)
      << notAVersion.err;
  EXPECT_EQ(readFile(fileIn(odd)), oddBytes);

  const auto missing = runTool(scratch, "migrate '" + (scratch.path() / "nowhere").string() + "'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("[3024]"), std::string::npos) << missing.err;

  // Comes after the other checks on this file because it destroys the header. With that gone not
  // even the version can be read, so the message differs from that of a file damaged further in.
  testing::overwritePages(fileIn(old), 0, 1);  // the header and the first page
  const auto damaged = runTool(scratch, "migrate '" + old.path().string() + "'");
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find("the stored version of " + fileIn(old).string() + " cannot be read; nothing changed."),
            std::string::npos)
      << damaged.err;

  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    const auto help = runTool(scratch, asked);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("usage: KestrovaDb create [--parents] DIR\n")) << help.out;
    EXPECT_NE(help.out.find("its folder data (DIR/data) is taken"), std::string::npos) << "an installation's folder: " << help.out;
    EXPECT_EQ(help.err, "");
  }
}

// A run that stopped at the log indexes says so, and a second run makes them.
TEST(MigrateToolTest, ASecondRunMakesTheLogIndexesAFailedRunLeftOut) {
  TempDir scratch, dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 9, 0, "9.00")), 0);
  const LogIndexDef& blocked = logIndexes().front();
  // Tables and indexes share one set of names in SQLite, so CREATE INDEX fails for as long as this
  // table exists. The steps up to 9.02 do not need the name and go through.
  rawQuery(fileIn(dir), "CREATE TABLE " + quoteIdentifier(blocked.name) + " (x)");  // takes the index's name

  const auto first = runTool(scratch, "migrate '" + dir.path().string() + "'");
  EXPECT_EQ(first.exitCode, 1);
  // The version is written before the indexes are made, so the run fails and yet leaves a database
  // at 9.02. A second run must then look for lacking indexes even though no step is due.
  EXPECT_NE(first.out.find("Version 9.02 written"), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("every step is done and the database is at version 9.02, but some of its log indexes were "
                           "not made. Run the migration again once the cause is mended: it makes them."),
            std::string::npos)
      << first.err;
  EXPECT_EQ(KV(readStoredVersion(dir.path())), "9.02");

  rawQuery(fileIn(dir), "DROP TABLE " + quoteIdentifier(blocked.name));
  const auto second = runTool(scratch, "migrate '" + dir.path().string() + "'");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  std::string names;
  // The blocked index is the first in the list, and the failed run made none of those after it, so
  // the second run has to report every index, in the order of logIndexes().
  for (const LogIndexDef& index : logIndexes()) names += (names.empty() ? "" : ", ") + std::string(index.name);
  EXPECT_NE(second.out.find("is already at schema 9.02; the missing log indexes were made: " + names),
            std::string::npos)
      << second.out;
  EXPECT_EQ(schemaOf(fileIn(dir)), freshSchema());

  const auto third = runTool(scratch, "migrate '" + dir.path().string() + "'");
  EXPECT_NE(third.out.find("is already at schema 9.02; nothing changed."), std::string::npos) << third.out;
}

// Run by root in a folder of the service's account (scripts/install.sh gives the folder to it), the tool
// gives the files it makes there to that account: the database and key file of a create, the key file
// and the copy of a migration; the database it migrates keeps its owner. The account then migrates on
// what root made.
TEST(MigrateToolTest, RunByRootItMakesTheFilesOfTheFoldersOwner) {
  // Changing a file's owner takes root, so for other users there is nothing to test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  constexpr uid_t kAccount = 65534;  // nobody and nogroup on Debian: an existing account no test makes
  const std::string account = std::to_string(kAccount) + ":" + std::to_string(kAccount);
  const auto ownerOf = [](const std::filesystem::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link would be judged by its own owner and not
    // by that of its target. A missing file gives "none", which no account equals.
    if (::lstat(p.c_str(), &st) != 0) return std::string("none");
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  };
  // Hands over the folder and what is in it now; files made later are not covered, and whose they
  // become is what the test asks. A failed ASSERT leaves this lambda alone, not the test that
  // calls it.
  const auto give = [](const TempDir& d) {
    ASSERT_EQ(::chown(d.path().c_str(), kAccount, kAccount), 0);
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
      ASSERT_EQ(::chown(e.path().c_str(), kAccount, kAccount), 0);
  };
  TempDir scratch, made, old;
  give(made);
  const auto created = runTool(scratch, "create '" + made.path().string() + "'");
  EXPECT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(ownerOf(made.path() / kDatabaseFileName), account);
  EXPECT_EQ(ownerOf(made.path() / kKeyFileName), account);

  ASSERT_EQ(errorOf(makeLegacyDatabase(old.path(), 8, 20, "8.20")), 0);
  give(old);
  const auto migrated = runTool(scratch, "migrate '" + old.path().string() + "'");
  EXPECT_EQ(migrated.exitCode, 0) << migrated.err;
  for (const auto& e : std::filesystem::directory_iterator(old.path()))
    EXPECT_EQ(ownerOf(e.path()), account) << e.path().filename();
  EXPECT_EQ(ownerOf(old.path() / kKeyFileName), account);
  EXPECT_EQ(ownerOf(old.path() / (std::string(kDatabaseFileName) + ".pre-8.20")), account);

  if (::access("/usr/bin/setpriv", X_OK) != 0) return;  // util-linux, on Debian by default
  const auto out = scratch.path() / "account.out";
  // Runs the tool as the account itself, without any other groups. It can then open the database
  // and the key file by their ownership alone. The redirection is done by the calling shell, still
  // root, so the account needs no right to the scratch folder.
  const int status = std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups '" + testBinDir() +
                                  "/KestrovaDb' migrate '" + old.path().string() + "' >'" + out.string() + "' 2>&1")
                                     .c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(out);
  EXPECT_NE(readFile(out).find("is already at schema 9.02; nothing changed."), std::string::npos) << readFile(out);
}

// What says "nothing changed" changed nothing, byte for byte, also for a file in the rollback journal mode
// (as a copy restored by hand is): a damaged file, a copy before the migration that finds no room (the
// tool's files may not grow past half the database: a disk that fills up), a current file that lacks
// no log index.
TEST(MigrateToolTest, NothingChangedLeavesTheFileByteForByte) {
  struct Case {
    const char* name;
    const char* version;        // nullptr: a current file
    bool damaged;
    bool roomForHalfACopy;
    int exitCode;
    std::vector<std::string> said;   // on standard error, or (exit code 0) standard output
  };
  const Case kCases[] = {
      {"a damaged file", "8.20", true, false, 1, {"is damaged: SQLite's quick check reports", "KestrovaDb: nothing changed."}},
      {"a copy that finds no room", "8.20", false, true, 1, {"Cannot copy the database to", "KestrovaDb: nothing changed."}},
      {"a current file with every log index", nullptr, false, false, 0, {"is already at schema 9.02; nothing changed."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir scratch, dir;
    ASSERT_EQ(errorOf(c.version ? makeLegacyDatabase(dir.path(), 8, 20, c.version) : createDatabase(dir.path())), 0);
    if (c.version) ASSERT_TRUE(testing::addLogRows(fileIn(dir), 2000));
    // Switches the file out of WAL mode, a setting stored in the file. A tool that turned WAL on
    // before finding a reason to stop would change the header, which the byte comparison would
    // show.
    ASSERT_EQ(rawQuery(fileIn(dir), "PRAGMA journal_mode=DELETE"), "delete");
    if (c.damaged) testing::overwritePages(fileIn(dir), 0.6, 20);
    const std::string bytes = readFile(fileIn(dir));
    const std::vector<std::string> files = filesIn(dir.path());
    // Byte 18 of an SQLite header is the write version: 1 for a rollback journal, 2 for WAL.
    ASSERT_EQ(bytes[18], 1) << "the rollback journal mode";
    std::string command = "migrate '" + dir.path().string() + "'";
    if (c.roomForHalfACopy) {
      const std::string tool = testBinDir() + "/KestrovaDb";
      // Half the file in blocks of 1024 bytes: a file of 1048576 bytes gives 512 blocks, so no
      // file the tool writes may grow past 524288 bytes.
      const std::size_t blocks = bytes.size() / 1024 / 2;  // bash's ulimit -f counts 1024 bytes
      const auto out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
      // Going over the limit raises SIGXFSZ, which would kill the tool. An ignored signal stays
      // ignored across exec, so the write fails with an error instead and the tool can report it.
      // The exec also makes the tool's exit code that of the shell.
      const std::string limited = "bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec '" + tool +
                                  "' " + command + "\" >'" + out.string() + "' 2>'" + err.string() + "'";
      const int status = std::system(limited.c_str());
      const ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      for (const std::string& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    } else {
      const auto r = runTool(scratch, command);
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      const std::string& text = c.exitCode == 0 ? r.out : r.err;
      for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two whole
    // binary files.
    EXPECT_TRUE(readFile(fileIn(dir)) == bytes) << "the file changed";
    EXPECT_EQ(filesIn(dir.path()), files);
  }
}

// A file system without the room the migration needs (a tmpfs a little larger than the file, in a mount
// namespace of its own): refused before anything is written, naming what it needs and what is free.
TEST(MigrateToolTest, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
  TempDir scratch, dir, mountPoint;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  ASSERT_TRUE(testing::addLogRows(fileIn(dir), 2000));
  ASSERT_EQ(rawQuery(fileIn(dir), "PRAGMA journal_mode=DELETE"), "delete");
  const std::string bytes = readFile(fileIn(dir));
  // In units of 1024 bytes: a file of 1024000 bytes gives 1000 + 256 = 1256. The file fits with
  // 256 KB to spare, which is too little for a second copy of it.
  const std::size_t sizeKb = bytes.size() / 1024 + 256;
  // Inside: the tmpfs on the mount point, the file copied there, the migration, then what it left
  // copied out (the tmpfs goes with the namespace).
  const std::string inside = "mount -t tmpfs -o size=" + std::to_string(sizeKb) +
                             "k tmpfs \"$1\" && cp \"$2/Kestrova.mdb\" \"$1/\" && { \"$3\" migrate \"$1\" >\"$4/out\" "
                             "2>\"$4/err\"; echo $? >\"$4/rc\"; ls \"$1\" >\"$4/files\"; cp \"$1/Kestrova.mdb\" \"$4/after\"; }";
  bool ran = false;
  // The first form lets an ordinary user mount inside a user namespace, where the system permits
  // that; the second needs root. The rc file shows that the script got as far as the migration, so
  // a failed mount is not taken for a refusal.
  for (const char* flags : {"--user --map-root-user --mount", "--mount"}) {
    const std::string command = std::string("unshare ") + flags + " sh -c '" + inside + "' sh '" +
                                mountPoint.path().string() + "' '" + dir.path().string() + "' '" + testBinDir() +
                                "/KestrovaDb' '" + scratch.path().string() + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0 && std::filesystem::exists(scratch.path() / "rc")) {
      ran = true;
      break;
    }
  }
  if (!ran) GTEST_SKIP() << "no mount namespace with a tmpfs of its own can be made here";
  const std::string err = readFile(scratch.path() / "err");
  EXPECT_EQ(readFile(scratch.path() / "rc"), "1\n") << err;
  EXPECT_NE(err.find("KestrovaDb: there is not enough free space in " + mountPoint.path().string() +
                     ": the migration needs about "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" MB are free; nothing changed.\n"), std::string::npos) << err;
  // Still in the rollback journal mode set above, so even a change of mode would be noticed,
  // besides the copy or key file that the listing would show.
  EXPECT_TRUE(readFile(scratch.path() / "after") == bytes) << "the file changed";
  EXPECT_EQ(readFile(scratch.path() / "files"), "Kestrova.mdb\n");
}

TEST(MigrateToolTest, AFileThatAnotherProgramHasOpenIsNotMigrated) {
  TempDir scratch, dir;
  ASSERT_EQ(errorOf(makeLegacyDatabase(dir.path(), 8, 20, "8.20")), 0);
  const std::string bytes = readFile(fileIn(dir));
  SystemClock clock;
  RealProcessRunner runner(clock);
  const auto holder = testing::startFileHolder(runner, fileIn(dir).string());
  ASSERT_TRUE(holder.ok());
  // The holder runs on its own and opens the file some time after it is started. Without this wait
  // the tool could look first, find no user of the file and migrate it.
  ASSERT_TRUE(waitUntil([&] { return !processesUsing({fileIn(dir).string()}).valueOr({}).empty(); }, kWaitLimit));
  const auto r = runTool(scratch, "migrate '" + dir.path().string() + "'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(fileIn(dir).string() + " is open in sleep (process " + std::to_string(*holder) +
                       "); stop it first (the service: systemctl stop kestrova). Nothing changed."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(fileIn(dir)), bytes);
  // Stopped after the checks, because the message has to name a process that still holds the file
  // when the tool looks.
  runner.kill(*holder);
}

}  // namespace
}  // namespace kestrova
