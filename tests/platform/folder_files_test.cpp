// The folders and lock files of a program folder where the service's account put a link, a file or a
// named pipe instead: refused and named, never followed, and nothing outside the folder made or changed.
#include "platform/folder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/queuefile.h"
#include "platform/service.h"
#include "support/accounts.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAsideName = "discarded-20261214-094000";

// What an entry is, not following a link.
fs::file_type typeOf(const fs::path& p) { return fs::symlink_status(p).type(); }

// Each folder a program makes or enters, with the account's entry in its place: the step that makes or
// enters it fails naming the entry, follows nothing, and loses nothing (the lines to set aside stay
// where they were).
TEST(FolderFilesTest, AFolderOfTheProgramFolderIsTakenOnlyAsAFolder) {
  struct Step {
    const char* place;  // where the account's entry lies
    std::function<Result<void>(const fs::path& home)> run;
  };
  const auto setAside = [](const fs::path& home) -> Result<void> {
    SetAside aside;
    return moveAsideLines(home, kAsideName, home / "Hold_Queue.log", aside);
  };
  const auto ensure = [](const char* designPath) {
    return [designPath](const fs::path& home) -> Result<void> {
      auto made = AppPaths(home.string()).ensureSubfolder(designPath);
      return made ? Result<void>{} : Result<void>{made.error()};
    };
  };
  const Step kSteps[] = {
      {"Backup", setAside},
      {"Backup/discarded-20261214-094000", setAside},
      {"Backup", ensure("Backup\\Old")},  // a folder below it: the first name is refused
      {"Web", ensure("Web")},
      {"Debug", ensure("\\Debug")},
      {"Temp", ensure("Temp")},
      {"ExecProg", ensure("ExecProg")},
      {"mibfiles", ensure("mibfiles\\defaultfilter")},
  };
  std::vector<PlantedEntry> plants(std::begin(kInPlaceOfAFolder), std::end(kInPlaceOfAFolder));
  plants.push_back(kNamedPipe);
  for (const PlantedBy by : plantersHere()) {
    for (const Step& step : kSteps) {
      for (const PlantedEntry& plant : plants) {
        SCOPED_TRACE(std::string(describe(by)) + ": " + step.place + " is " + plant.name);
        TempDir home;
        const OutsideFolder outside;
        home.write("Hold_Queue.log", "held\r\n");
        fs::create_directories((home.path() / step.place).parent_path());
        plant.make(home.path() / step.place, outside.path());
        ASSERT_TRUE(givePlanted(home.path(), by));
        const Result<void> ran = step.run(home.path());
        ASSERT_FALSE(ran.ok());
        const std::string refused = std::string(step.place) + " is " + plant.kind + ", not a folder: " +
                                    home.file(step.place) + " is not followed";
        EXPECT_NE(ran.error().description.find(refused), std::string::npos) << ran.error().description;
        EXPECT_EQ(ran.error().number, ENOTDIR);
        EXPECT_TRUE(outside.untouched());
        EXPECT_FALSE(fs::exists(fs::symlink_status(throughTheLink(outside.path()))));
        EXPECT_NE(typeOf(home.path() / step.place), fs::file_type::directory) << "the entry is left as it is";
        EXPECT_EQ(home.read("Hold_Queue.log"), "held\r\n");
      }
    }
  }
}

// A folder made afresh or entered is the same as before for a folder that is one; each name below the
// program folder is checked, the program folder itself is taken as the installation names it (here
// through a link of its own).
TEST(FolderFilesTest, FoldersAreMadeAndEnteredNameByName) {
  TempDir top;
  fs::create_directory(top.path() / "data");
  fs::create_directory_symlink(top.path() / "data", top.path() / "home");
  const fs::path home = top.path() / "home";
  auto made = openFolderIn(home, "Backup/discarded-1");
  ASSERT_TRUE(made.ok()) << made.error().description;
  EXPECT_TRUE(made->made);
  EXPECT_EQ(made->name, "Backup/discarded-1");
  EXPECT_EQ(made->path, home / "Backup" / "discarded-1");
  EXPECT_TRUE(fs::is_directory(top.path() / "data" / "Backup" / "discarded-1"));
  auto again = openFolderIn(home, "\\Backup\\discarded-1\\");
  ASSERT_TRUE(again.ok()) << again.error().description;
  EXPECT_FALSE(again->made);
  auto file = createInFolder(*again, "Hold_Queue.log", O_WRONLY, 0640);
  ASSERT_TRUE(file.ok()) << file.error().description;
  EXPECT_TRUE(fs::is_regular_file(top.path() / "data" / "Backup" / "discarded-1" / "Hold_Queue.log"));
  auto missing = existingFolderIn(home, "Web");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(fs::exists(home / "Web")) << "looked for, not made";
  EXPECT_FALSE(openFolderIn(home, "Backup/../..").ok()) << "nothing above the program folder";
}

// Each lock file a program opens, with the account's entry in its place: the lock is refused naming the
// entry, and nothing is opened or locked through it, nor made beside it.
TEST(FolderFilesTest, ALockFileIsTakenOnlyAsARegularFile) {
  struct Step {
    const char* lock;
    std::function<Result<void>(const fs::path& home)> run;
  };
  const Step kSteps[] = {
      {"Event.log.lock",
       [](const fs::path& home) { return QueueFile((home / "Event.log").string()).append({"2026-12-14 09:40:00", "1", "n", "m"}); }},
      {"SmtpMess.log.lock",
       [](const fs::path& home) -> Result<void> {
         auto read = QueueFile((home / "SmtpMess.log").string()).readLines();
         return read ? Result<void>{} : Result<void>{read.error()};
       }},
      {"Kestrova.lock",
       [](const fs::path& home) -> Result<void> {
         auto lock = lockInstance((home / "Kestrova.lock").string(), InstanceLock::File);
         return lock ? Result<void>{} : Result<void>{lock.error()};
       }},
  };
  for (const PlantedBy by : plantersHere()) {
    for (const Step& step : kSteps) {
      for (const PlantedEntry& plant : kInPlaceOfAFile) {
        SCOPED_TRACE(std::string(describe(by)) + ": " + step.lock + " is " + plant.name);
        TempDir home;
        const OutsideFolder outside;
        plant.make(home.path() / step.lock, outside.path());
        ASSERT_TRUE(givePlanted(home.path(), by));
        const auto before = treeRecord(home.path());
        const Result<void> ran = step.run(home.path());
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error().description,
                  "open " + home.file(step.lock) + ": " + plant.kind + ", not a lock file");
        EXPECT_TRUE(outside.untouched());
        EXPECT_FALSE(fs::exists(fs::symlink_status(throughTheLink(outside.path()))));
        EXPECT_EQ(treeRecord(home.path()), before) << "nothing made or changed in the folder either";
      }
    }
  }
}

}  // namespace
}  // namespace kestrova
