// The name list kept parsed: read whole once, and again only when the file is another one or changed
// (its inode, size or times), whatever changed in it; what is no list in its place is never taken from
// what was kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "intake_fixture.h"
#include "server/intake/ip2name.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class NameListTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    fs::create_directories(list.parent_path());
  }
  // Writes `text` to `file` in place (the same inode when it exists) and gives it the modification time
  // `second` (seconds of the epoch), so that a change never depends on the file system's clock tick.
  static void writeAt(const fs::path& file, const std::string& text, std::time_t second) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const timespec times[2] = {{second, 0}, {second, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  std::string nameOf(const std::string& address) {
    std::string name;
    MapIp2Name(s, address, name);
    return name;
  }

  const fs::path list = dir.path() / "mibfiles" / "defaultfilter" / "ip2name.txt";
};

TEST_F(NameListTest, AListIsReadAnewOnlyWhenItsFileChanges) {
  constexpr std::time_t kFirst = 1700000000;
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string named;       // the name of 10.0.0.1 after the change
    std::uint64_t readings;  // the list read whole so far
  };
  const Step kSteps[] = {
      {"the first look-up reads the list", [&] { writeAt(list, "10.0.0.1\trouter-a\r\n", kFirst); }, "router-a", 1},
      {"an unchanged list is not read again", [] {}, "router-a", 1},
      {"the same size, new contents and time, in place",
       [&] { writeAt(list, "10.0.0.1\trouter-b\r\n", kFirst + 60); }, "router-b", 2},
      {"the same size and time, replaced by a rename",
       [&] {
         const fs::path next = list.parent_path() / "ip2name.new";
         writeAt(next, "10.0.0.1\trouter-c\r\n", kFirst + 60);
         fs::rename(next, list);
       },
       "router-c", 3},
      {"unchanged again", [] {}, "router-c", 3},
      {"a named pipe in its place is not read, nor is the list kept used",
       [&] {
         fs::remove(list);
         ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
       },
       "10.0.0.1", 3},
      {"the list back, as it was, is read anew",
       [&] {
         fs::remove(list);
         writeAt(list, "10.0.0.1\trouter-c\r\n", kFirst + 60);
       },
       "router-c", 4},
      {"no list: the address", [&] { fs::remove(list); }, "10.0.0.1", 4},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (int call = 0; call < 3; ++call) EXPECT_EQ(nameOf("10.0.0.1"), step.named);
    EXPECT_EQ(s.traps.nameList.readings, step.readings);
  }
  reportDrops(s);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("is a named pipe, not a list of names"), std::string::npos) << errors()[0];
}

// The list kept answers as the list read at every call did: the first line that is no comment and holds
// the address as a whole token, an address of other characters too by the text.
TEST_F(NameListTest, TheListKeptNamesAsTheFileDoes) {
  writeAt(list,
          "--10.0.0.1\told\r\n10.0.0.12\tcore\r\nsite-a 10.0.0.1\t  Router A  \r\n10.0.0.1\tsecond\r\n"
          "  10.0.0.2 lab  \nodd address\tby text\r\n",
          1700000000);
  struct Case {
    const char* address;
    const char* named;
  };
  const Case kCases[] = {
      {"10.0.0.1", "Router A"},     {"10.0.0.12", "core"},           {"10.0.0.2", "10.0.0.2 lab"},
      {"0.0.1", "0.0.1"},           {"site-a", "Router A"},          {"site", "Router A"},
      {"odd address", "by text"},   {"", ""},                        {"10.0.0.3", "10.0.0.3"},
  };
  for (int round = 1; round <= 2; ++round) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.address) + ", round " + std::to_string(round));
      EXPECT_EQ(nameOf(c.address), c.named);
    }
  }
  EXPECT_EQ(s.traps.nameList.readings, 1u);
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace kestrova
