/*
 * Checks createDatabase() in scratch folders, first called directly and then through the
 * KestrovaDb command-line tool. The direct tests compare the new file with the schema, look at
 * file modes, secrets and the key file, and make sure that a refused or failed call leaves
 * existing files as they were. The tool tests run the program through the shell and judge it by
 * exit status, standard error and what is in the folder afterwards. Results are mostly read back
 * with rawQuery(), on a connection of its own, so the check does not lean on the record sets. Each
 * test makes its own folders, so no test depends on another.
 */
#include "db/create.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/vocabulary.h"
#include "db/general_settings.h"
#include "db_fixture.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

using testing::errorOf;
using testing::rawQuery;
using testing::readFile;
using kestrova::TempDir;

// `text` with the scratch folder in place of each "<dir>".
std::string withDir(std::string text, const TempDir& dir) {
  // Each search starts again from the front, so the loop ends only because the folder's path does
  // not itself contain "<dir>". The 5 is the length of that mark.
  for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir.path().string());
  return text;
}

// The mask drops the file type and keeps the permission bits. The struct starts zeroed, so a file
// that cannot be examined gives 0, which matches none of the modes expected here.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(CreateTest, NewDatabaseHoldsEveryTableWithItsColumnsAndTheOneRows) {
  TempDir dir;
  ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
  const auto file = dir.path() / kDatabaseFileName;
  // The count is written out instead of taken from schemaTables(): the loop below sees only tables
  // the schema lists, so a table dropped from the schema would otherwise go unnoticed.
  EXPECT_EQ(rawQuery(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "33");
  // The database may be read by its group, the key file by its owner alone.
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(modeOf(dir.path() / kKeyFileName), 0600u);

  auto db = KV(Db::open(dir.path()));
  for (const auto& table : schemaTables()) {
    SCOPED_TRACE(std::string(table.name));
    // The file's columns are the schema's, in its order.
    std::string names;
    for (const auto& c : table.columns) names += std::string(c.name) + ",";
    // group_concat puts commas only between names, so one more is appended to match the list
    // above, which has a comma after every name.
    EXPECT_EQ(rawQuery(file, "SELECT group_concat(name, ',') || ',' FROM pragma_table_info('" +
                                 std::string(table.name) + "')"),
              names);
    const auto rows = KV(countRows(db, table.name));
    // Tables that are not one-row tables start empty, except for the single mail server whose name
    // and port are checked at the end.
    if (table.kind != TableKind::OneRow) {
      EXPECT_EQ(rows, table.name == "Settings_Mail_SMTP" ? 1 : 0);
      continue;
    }
    ASSERT_EQ(rows, 1);
    auto rs = KV(Recordset::openFirstRow(db, table.name));
    for (const auto& c : table.columns) {
      // Secret values are left out of the comparison with the schema's literals; the next test
      // looks at SetComm and Password2 directly.
      if (c.value.kind == Literal::Kind::Secret) continue;
      EXPECT_EQ(KV(rs.value(c.name)), literalValue(c.value)) << c.name;
    }
  }
  // The loop compares the file with the schema, so a wrong default in the schema would pass it.
  // These values are spelled out to catch that, and they also take the path through
  // readGeneralSettings().
  const GeneralRow general = KV(readGeneralSettings(db));
  EXPECT_EQ(general.Version, kSchemaVersion);
  EXPECT_EQ(general.LogIndexReqAck, 1);
  EXPECT_EQ(general.TestLastSent, "2002-09-10");
  EXPECT_EQ(general.DebugMode, kDebugNone);
  auto mail = KV(Recordset::open(db, "Settings_Mail_SMTP"));
  EXPECT_EQ(KV(mail.text("Name")), "Default");
  EXPECT_EQ(KV(mail.integer("MailPort")), 25);
}

// One database cannot show that a value is random, so two are made and their SetComm values
// compared. The web password is checked by its marker: stored in clear, it would not start with
// kProtectedMarker.
TEST(CreateTest, SetCommunityIsRandomPerDatabaseAndWebPasswordIsProtected) {
  TempDir a, b;
  ASSERT_EQ(errorOf(createDatabase(a.path())), 0);
  ASSERT_EQ(errorOf(createDatabase(b.path())), 0);
  const std::string sql = "SELECT SetComm FROM Settings_SNMP_Agent";
  const std::string commA = rawQuery(a.path() / kDatabaseFileName, sql);
  EXPECT_EQ(commA.size(), 16u);
  EXPECT_NE(commA, rawQuery(b.path() / kDatabaseFileName, sql));
  EXPECT_TRUE(rawQuery(a.path() / kDatabaseFileName, "SELECT Password2 FROM LogFiles_WebServer")
                  .starts_with(kProtectedMarker));
}

TEST(CreateTest, RefusesToOverwriteAnExistingDatabase) {
  TempDir dir;
  ASSERT_EQ(errorOf(createDatabase(dir.path())), 0);
  const auto file = dir.path() / kDatabaseFileName;
  // This makes the file differ from a new one. Without it, a database silently made again would
  // look the same as the one that should have been kept.
  rawQuery(file, "UPDATE Settings_General SET DebugMode = 'Debug All'");
  const std::string key = readFile(dir.path() / kKeyFileName);

  const auto again = createDatabase(dir.path());
  EXPECT_EQ(errorOf(again), kErrDatabaseExists);
  EXPECT_EQ(rawQuery(file, "SELECT DebugMode FROM Settings_General"), "Debug All");
  EXPECT_EQ(readFile(dir.path() / kKeyFileName), key);
}

TEST(CreateTest, KeepsAKeyFileThatIsAlreadyThere) {
  TempDir primary, standby;
  ASSERT_EQ(errorOf(createDatabase(primary.path())), 0);
  // The key has to be in place before the second database is made, since the test is about
  // createDatabase() finding one. The mode is then set to 0600, the same as a key file it makes
  // itself.
  std::filesystem::copy_file(primary.path() / kKeyFileName, standby.path() / kKeyFileName);
  ::chmod((standby.path() / kKeyFileName).c_str(), 0600);
  ASSERT_EQ(errorOf(createDatabase(standby.path())), 0);
  EXPECT_EQ(readFile(standby.path() / kKeyFileName), readFile(primary.path() / kKeyFileName));
}

TEST(CreateTest, FailureLeavesNothingBehind) {
  TempDir dir;
  { std::ofstream(dir.path() / kKeyFileName) << "short"; }
  // The stream above is closed at the end of its own block, so the unusable key is on disk before
  // createDatabase() reads it.
  EXPECT_EQ(errorOf(createDatabase(dir.path())), kErrKeyInvalid);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kDatabaseFileName));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / kKeyFileName));  // not ours to remove
}

TEST(CreateTest, ToolCreatesOnceAndThenRefusesWithAMessage) {
  TempDir dir;
  const std::string tool = testBinDir() + "/KestrovaDb";
  const auto target = dir.path() / "home";
  const auto err = dir.path() / "stderr.txt";
  // Both runs use this command, and the redirection empties stderr.txt each time, so the text
  // examined below comes from the second run alone.
  const std::string cmd = tool + " create '" + target.string() + "' >/dev/null 2>'" + err.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(rawQuery(target / kDatabaseFileName, "SELECT Version FROM Settings_General"), "9.02");
  const int second = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code. Asking for a normal exit first keeps a
  // crash from passing as a refusal.
  EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) != 0);
  EXPECT_NE(readFile(err).find("refusing to overwrite"), std::string::npos) << readFile(err);
  EXPECT_NE(std::system((tool + " >/dev/null 2>&1").c_str()), 0);  // usage
}

// Only the folder given is made: a missing folder above it (a mistyped path) is refused unless the
// whole path is asked for.
TEST(CreateTest, ToolMakesTheFolderGivenAndTheFoldersAboveItOnlyWhenAsked) {
  struct Case {
    const char* name;
    const char* args;     // after "create", with <dir> for the scratch folder
    const char* made;     // the folder that holds the database afterwards; nullptr: nothing made
    int exitCode;
    const char* err;      // standard error holds it
  };
  const Case kCases[] = {
      {"a missing folder inside an existing one is made", "<dir>/home", "home", 0, ""},
      {"given with a trailing separator", "<dir>/home/", "home", 0, ""},
      {"a missing folder above it is refused", "<dir>/typo/home", nullptr, 1,
       "KestrovaDb: the folder <dir>/typo does not exist; nothing was made."},
      {"a file above it is named as a file", "<dir>/stderr.txt/home", nullptr, 1,
       "KestrovaDb: <dir>/stderr.txt is a file, not a folder; nothing was made. Check the path.\n"},
      {"--parents makes the whole path", "--parents <dir>/a/b/home", "a/b/home", 0, ""},
      {"an option in another place is a usage error", "<dir>/home --parents", nullptr, 2,
       "KestrovaDb: --parents comes right after create\nusage: KestrovaDb"},
  };
  const std::string tool = testBinDir() + "/KestrovaDb";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case: the first two both make "home", and the second would be refused
    // if it found the first one's database.
    TempDir dir;
    // The shell makes this file before the tool starts. That gives the case
    // "<dir>/stderr.txt/home" a real file in the middle of its path, and it is why stderr.txt is
    // the one name expected when nothing is made.
    const auto err = dir.path() / "stderr.txt";
    const int status =
        std::system((tool + " create " + withDir(c.args, dir) + " >/dev/null 2>'" + err.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_NE(readFile(err).find(withDir(c.err, dir)), std::string::npos) << readFile(err);
    if (c.made) {
      EXPECT_EQ(rawQuery(dir.path() / c.made / kDatabaseFileName, "SELECT Version FROM Settings_General"), "9.02");
    } else {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"stderr.txt"}) << "nothing made";
    }
  }
}

// KestrovaDb refuses a command line it does not take with what was wrong, the usage and exit status 2,
// and makes nothing.
TEST(CreateTest, ToolRefusesWhatItDoesNotKnow) {
  const struct {
    const char* args;
    const char* said;
  } kCases[] = {
      {"", "KestrovaDb: a command is needed\n"},
      {"frob", "KestrovaDb: unknown command \"frob\"\n"},
      {"--bogus", "KestrovaDb: unknown option \"--bogus\"\n"},
      {"create --bogus <dir>/home", "KestrovaDb: unknown option \"--bogus\" of create\n"},
      {"migrate", "KestrovaDb: migrate needs a folder\n"},
      {"migrate <dir> <dir>/other", "KestrovaDb: migrate takes one folder; \"<dir>/other\" is one too many\n"},
  };
  const std::string tool = testBinDir() + "/KestrovaDb";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    // The output files go to a second folder, so that the first can be required to stay completely
    // empty.
    TempDir dir, scratch;
    const auto out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
    // The arguments are left unquoted for the shell to split: "migrate <dir> <dir>/other" has to
    // arrive as three.
    const int status = std::system(
        (tool + " " + withDir(c.args, dir) + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The usage must follow the complaint directly and nothing may come before it, which a search
    // within the text would not show.
    EXPECT_TRUE(readFile(err).starts_with(withDir(c.said, dir) + "usage: KestrovaDb create [--parents] DIR\n"))
        << readFile(err);
    EXPECT_EQ(readFile(out), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing made";
  }
}

}  // namespace
}  // namespace kestrova
