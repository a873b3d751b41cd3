/*
 * Checks how AppPaths turns design paths, written with backslashes, into files under the program
 * folder, and how it finds that folder, makes subfolders and looks a file up in any letter case.
 * The mapping test compares strings; the subfolder and lookup tests work on real entries in a
 * TempDir of their own.
 */
#include "platform/paths.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

TEST(PathsTest, DesignPathsLandUnderTheProgramFolder) {
  // The slash at the end must not double or survive: the empty design path gives "/opt/kestrova".
  const AppPaths app("/opt/kestrova/");
  struct Case {
    const char* name;
    const char* designPath;
    const char* path;
  } kCases[] = {
      {"backslashes become slashes", "Debug\\Task.txt", "/opt/kestrova/Debug/Task.txt"},
      {"a leading backslash is dropped", "\\ExecProg\\notify.sh", "/opt/kestrova/ExecProg/notify.sh"},
      {"a plain name", "Event.log", "/opt/kestrova/Event.log"},
      {"nothing is the folder itself", "", "/opt/kestrova"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app.appFile(c.designPath), c.path);
  }
}

TEST(PathsTest, TheProgramFolderComesFromTheEnvironmentOrTheExecutable) {
  ::setenv("KESTROVA_HOME", "/srv/kestrova", 1);
  EXPECT_EQ(AppPaths::locate()->home(), "/srv/kestrova");
  ::unsetenv("KESTROVA_HOME");
  // With the variable gone the folder of the test executable counts, its links resolved, hence the
  // canonical path.
  EXPECT_EQ(AppPaths::locate()->home(), std::filesystem::canonical(testBinDir()).string());
}

TEST(PathsTest, SubfoldersAreMadeWhenFirstNeeded) {
  TempDir dir;
  const AppPaths app(dir.path());
  auto debug = app.ensureSubfolder("Debug");
  ASSERT_TRUE(debug.ok()) << debug.error().description;
  EXPECT_EQ(*debug, dir.file("Debug"));
  EXPECT_TRUE(std::filesystem::is_directory(*debug));
  EXPECT_TRUE(app.ensureSubfolder("Debug").ok());
  // Both levels are made in one call, and the closing backslash adds no third.
  EXPECT_TRUE(app.ensureSubfolder("Backup\\Old\\").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("Backup/Old")));
  dir.write("Temp", "a file in the way");
  EXPECT_FALSE(app.ensureSubfolder("Temp").ok());
}

TEST(PathsTest, TheDropFileIsFoundUnderAnySpelling) {
  TempDir dir;
  const AppPaths app(dir.path());
  EXPECT_FALSE(app.findNoCase("Event.log").has_value());
  dir.write("EVENT.LOG", "x");
  // Needs a file system that tells letter cases apart, as the next step puts Event.log beside
  // EVENT.LOG.
  EXPECT_EQ(app.findNoCase("Event.log"), dir.file("EVENT.LOG"));
  dir.write("Event.log", "y");
  EXPECT_EQ(app.findNoCase("Event.log"), dir.file("Event.log"));  // the server's own spelling first
  std::filesystem::create_directory(dir.file("ExecProg"));
  dir.write("ExecProg/Notify.SH", "z");
  EXPECT_EQ(app.findNoCase("ExecProg\\notify.sh"), dir.file("ExecProg/Notify.SH"));
}

// The design path is refused too, although Linux takes a backslash as an ordinary character:
// appFile would turn it into a slash.
TEST(PathsTest, OnlyBareFileNamesMayComeFromOutside) {
  struct Case {
    const char* name;
    std::string_view text;
    bool bare;
  } kCases[] = {
      {"a plain name", "notify.sh", true},
      {"empty", "", false},
      {"a folder up", "..", false},
      {"a Linux path", "../bin/sh", false},
      {"a design path", "C:\\tools\\x.exe", false},
      {"a control character", "a\nb", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isBareFileName(c.text), c.bare);
  }
}

}  // namespace
}  // namespace kestrova
