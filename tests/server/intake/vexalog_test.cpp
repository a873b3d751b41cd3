// VexaLog run as a user runs it: a separate program, its exit status and messages, the line it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "db/create.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

class VexaLogTest : public ::testing::Test {
 protected:
  // A program folder: one that holds the database.
  void SetUp() override {
    const auto made = createDatabase(home.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
  }
  ProgramRun vexaLog(std::vector<std::string> args, std::vector<std::string> env = {"KESTROVA_HOME="}) {
    return runProgram(vexaLogPath(), args, env, out.path().string());
  }
  TempDir home, out;
};

TEST_F(VexaLogTest, AppendsOneWholeLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<std::string> base{"--date", "2024-03-15 10:00:00", "--node", "router7", "--message", "Link down"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), base.begin(), base.end());
    return more;
  };
  const Case cases[] = {
      {"the full priority text", with({"--priority", "2 - Major"}), "2 - Major"},
      {"the digit as shorthand", with({"-p", "4"}), "4 - Warning"},
      {"the word alone, any case", with({"--priority=critical"}), "1 - Critical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.path() / "Event.log");
    auto args = c.args;
    args.insert(args.end(), {"--home", home.path().string()});
    const auto run = vexaLog(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(home.read("Event.log"), "2024-03-15 10:00:00\t" + c.line + "\trouter7\tLink down\r\n");
  }
}

TEST_F(VexaLogTest, TextsAreMadeSafeForTheLine) {
  const auto run = vexaLog({"--home", home.path().string(), "-p", "5", "-n", "a\tb\x01", "-m", "one\ntwo\r\nthree\tfour",
                            "-d", "2024-03-15 10:00:00"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(home.read("Event.log"), "2024-03-15 10:00:00\t5 - Normal\ta b \tone>>two>>three four\r\n");
}

TEST_F(VexaLogTest, DateDefaultsToNowAndHomeToTheEnvironment) {
  const auto run = vexaLog({"-p", "3", "-n", "", "-m", "hello"}, {"KESTROVA_HOME=" + home.path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::regex_match(home.read("Event.log"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t3 - Minor\t\thello\r\n)")))
      << home.read("Event.log");
}

TEST_F(VexaLogTest, SecondRunAppends) {
  const std::vector<std::string> args{"--home", home.path().string(), "-p", "1", "-n", "n", "-m", "m", "-d",
                                      "2024-03-15 10:00:00"};
  ASSERT_EQ(vexaLog(args).exitCode, 0);
  ASSERT_EQ(vexaLog(args).exitCode, 0);
  EXPECT_EQ(home.read("Event.log"),
            "2024-03-15 10:00:00\t1 - Critical\tn\tm\r\n2024-03-15 10:00:00\t1 - Critical\tn\tm\r\n");
}

TEST_F(VexaLogTest, BadInputIsRefusedWithAClearMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // part of what it prints on its error output
  };
  const std::string h = home.path().string();
  const Case cases[] = {
      {"no arguments", {}, 2, "--priority is missing"},
      {"unknown option", {"--colour", "red"}, 2, "unknown argument \"--colour\""},
      {"option without its value", {"-p", "1", "-n", "x", "-m"}, 2, "option -m needs a value"},
      {"priority outside the five", {"--home", h, "-p", "6", "-n", "x", "-m", "y"}, 2, "priority \"6\" is none of"},
      {"priority text misspelt", {"--home", h, "-p", "2 - Majr", "-n", "x", "-m", "y"}, 2, "is none of"},
      {"missing node", {"--home", h, "-p", "1", "-m", "y"}, 2, "--node is missing"},
      {"missing message", {"--home", h, "-p", "1", "-n", "x"}, 2, "--message is missing"},
      {"empty message", {"--home", h, "-p", "1", "-n", "x", "-m", "  "}, 2, "the message is empty"},
      {"date in another format", {"--home", h, "-p", "1", "-n", "x", "-m", "y", "-d", "15.03.2024 10:00"}, 2,
       "is not a date and time \"YYYY-MM-DD HH:MM:SS\""},
      {"date that does not exist", {"--home", h, "-p", "1", "-n", "x", "-m", "y", "-d", "2023-02-29 10:00:00"}, 2,
       "is not a date and time"},
      {"an option twice", {"--home", h, "-p", "1", "-p", "2", "-n", "x", "-m", "y"}, 2, "--priority is given twice"},
      {"program folder that does not exist", {"--home", h + "/missing", "-p", "1", "-n", "x", "-m", "y"}, 1,
       "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = vexaLog(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("VexaLog: ")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Event.log"));
  }
}

// A folder without Kestrova.mdb is no program folder: no server reads a line there (a server's start
// deletes a waiting drop file all the same), so VexaLog writes none, says which folder it used and why
// it took that one, and fails. Only a folder with the database gets the line. The folder of VexaLog
// itself is a copy of the program in a folder of the test's own, so nothing lands beside the build.
TEST_F(VexaLogTest, WritesOnlyIntoAFolderWithADatabase) {
  TempDir beside, bare;
  const std::string copy = beside.file("VexaLog");
  std::filesystem::copy_file(vexaLogPath(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::vector<std::string> line{"-p", "2", "-n", "router7", "-m", "Link down", "-d", "2024-03-15 10:00:00"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), line.begin(), line.end());
    return more;
  };
  const std::string h = home.path().string(), b = bare.path().string(), own = beside.path().string();
  const std::string pointer = "Give the program folder that holds Kestrova.mdb with --home DIR or KESTROVA_HOME.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string err;     // the whole standard error
    std::string folder;  // where Event.log is written, or (on a refusal) must not be
  };
  const Case cases[] = {
      {"neither --home nor KESTROVA_HOME: the folder of VexaLog, without a database", with({}), {"KESTROVA_HOME="}, 1,
       "VexaLog: no database Kestrova.mdb in the folder " + own +
           " (the folder of VexaLog, as neither --home nor KESTROVA_HOME is given): no server reads a line there, "
           "so none was written.\n" + pointer,
       own},
      {"--home naming a folder without a database", with({"--home", b}), {"KESTROVA_HOME=" + h}, 1,
       "VexaLog: no database Kestrova.mdb in the folder " + b +
           " (given with --home): no server reads a line there, so none was written.\n" + pointer,
       b},
      {"KESTROVA_HOME naming a folder without a database", with({}), {"KESTROVA_HOME=" + b}, 1,
       "VexaLog: no database Kestrova.mdb in the folder " + b +
           " (from KESTROVA_HOME): no server reads a line there, so none was written.\n" + pointer,
       b},
      {"--home naming a folder that does not exist", with({"--home", b + "/missing"}), {"KESTROVA_HOME=" + h}, 1,
       "VexaLog: the program folder \"" + b + "/missing\" (given with --home) does not exist.\n" + pointer,
       b + "/missing"},
      {"KESTROVA_HOME naming a folder that does not exist", with({}), {"KESTROVA_HOME=" + b + "/missing"}, 1,
       "VexaLog: the program folder \"" + b + "/missing\" (from KESTROVA_HOME) does not exist.\n" + pointer,
       b + "/missing"},
      {"--home naming the program folder", with({"--home", h}), {"KESTROVA_HOME="}, 0, "", h},
      {"KESTROVA_HOME naming the program folder", with({}), {"KESTROVA_HOME=" + h}, 0, "", h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.path() / "Event.log");
    const ProgramRun run = runProgram(copy, c.args, c.env, out.path().string());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    const std::filesystem::path written = std::filesystem::path(c.folder) / "Event.log";
    if (c.exitCode == 0) {
      EXPECT_EQ(TempDir::readFile(written.string()), "2024-03-15 10:00:00\t2 - Major\trouter7\tLink down\r\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(written)) << "a line where no server reads it";
    }
  }
  EXPECT_EQ(std::filesystem::directory_iterator(bare.path()), std::filesystem::directory_iterator())
      << "nothing made in a folder without a database";
}

TEST_F(VexaLogTest, HelpPrintsTheUsage) {
  const auto run = vexaLog({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.starts_with("Usage: VexaLog --priority")) << run.out;
  EXPECT_NE(run.out.find("--home DIR"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
