// The node list from the manager's export program: real programs (shell scripts) started by the real
// process runner, waits in simulated time.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "node_status_fixture.h"
#include "server/intake/node_status.h"

namespace kestrova {
namespace {

// Writes the device list or the link list, whichever file it is asked for (the argument ending in
// .tmp), and notes its arguments and working folder.
constexpr const char* kWritesList = R"(for a in "$@"; do case "$a" in *.tmp) out="$a";; esac; done
printf '%s|' "$PWD" "$@" >> args.txt; echo >> args.txt
case "$out" in
  slist.tmp) printf 'r1;60;1;router.png;net1;1;core\r\n#comment;;;;;;\r\nr2 ;60; 4;router.png;net1;2;core\r\nshort\r\nr3;60;1;x;y;3\r\n' > "$out" ;;
  slistlink.tmp) printf 'k\366ln;60;1;link.png;net1;9;links\n' > "$out" ;;
esac
)";

class NodeExportTest : public NodeStatusTest {
 protected:
  void SetUp() override {
    NodeStatusTest::SetUp();
    Collection c;
    c.severityLevel = "4 - Minor";
    addCollection(c);
  }
  std::vector<std::string> argLines() const { return splitLines(dir.read("args.txt")); }
};

TEST_F(NodeExportTest, DeviceAndLinkExportsAreMergedAndReported) {
  s.ini.SnmpcExport = script("export list", kWritesList);
  s.ini.SnmpcExport = "\"" + s.ini.SnmpcExport + "\" --site \"main site\"";

  ProcessStatusSNMPc(s);

  EXPECT_TRUE(errors().empty()) << errors().front();
  const std::string home = dir.path().string();
  EXPECT_EQ(argLines(),
            (std::vector<std::string>{
                home + "|--site|main site|slist.tmp|comma|name|pollint|status|parent|icon|ident|group|setcomm|",
                home + "|--site|main site|slistlink.tmp|comma|name|pollint|status|parent|icon|ident|group|getcomm|"}));
  EXPECT_EQ(reports(), (std::vector<Fields>{{"2 - Major", "NMS", "Critical=2 (r1,k\xC3\xB6ln) Minor=1 (r2)"}}));
  EXPECT_FALSE(exists("slist.tmp"));
  EXPECT_FALSE(exists("slistlink.tmp"));

  s.events.clear();
  WriteEventLogEventsToEventList(s);
  ASSERT_EQ(s.events.InEventsCount, 1);
  EXPECT_EQ(s.events.row(1).InEventsMessage, "Critical=2 (r1,k\xC3\xB6ln) Minor=1 (r2)");
  EXPECT_EQ(s.events.row(1).InEventsName, "NMS");
}

TEST_F(NodeExportTest, AHangingExportIsEndedAndNothingIsReported) {
  s.ini.SnmpcExport = script("hangs", "echo $$ > pid.txt\nexec sleep 600\n");
  s.nodeStatus.ExportWaitLimit = std::chrono::seconds(5);
  const auto started = clock.monotonic();

  ProcessStatusSNMPc(s);

  EXPECT_EQ(errors(), std::vector<std::string>{"[0] SList killed. (Module: ExportSList_device)"});
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
  EXPECT_GE(clock.monotonic() - started, std::chrono::seconds(5));
  const pid_t pid = std::stoi(dir.read("pid.txt"));
  EXPECT_EQ(::kill(pid, 0), -1) << "the export program is gone";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(exists("Event.log"));
}

TEST_F(NodeExportTest, FailedExportsEndTheRunWithoutALine) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> errors;
    bool deviceListStays;
  };
  const Case cases[] = {
      {"writes nothing", script("quiet", "exit 0\n"), {}, false},
      {"device list only", script("device-only", "case \"$1\" in slist.tmp) echo 'r1;1;1;i;p;1;g' > \"$1\";; esac\n"),
       {},
       true},
      {"cannot be started",
       (dir.path() / "bin" / "missing").string(),
       {"[0] Error running SList. (Module: ExportSList_device)",
        "[0] Error when trying to kill SList. (Module: ExportSList_device)"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    std::filesystem::remove(dir.path() / "slist.tmp");
    s.ini.SnmpcExport = c.program;
    ProcessStatusSNMPc(s);
    EXPECT_EQ(errors(), c.errors);
    EXPECT_FALSE(exists("Event.log"));
    EXPECT_EQ(exists("slist.tmp"), c.deviceListStays) << "a device list stays until the next export or report";
  }
}

TEST_F(NodeExportTest, NoCollectionDueStartsNoProgram) {
  Db db = openDb();
  auto rs = Recordset::open(db, "Event_Status_SNMPc", LockMode::Optimistic);
  ASSERT_TRUE(rs.ok());
  ASSERT_TRUE(rs->setBoolean("Enabled", false).ok());
  ASSERT_TRUE(rs->update().ok());
  s.ini.SnmpcExport = script("export", kWritesList);

  ProcessStatusSNMPc(s);

  EXPECT_FALSE(exists("args.txt"));
  EXPECT_FALSE(exists("Event.log"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(NodeExportTest, MergeAppendsTheLinkListOnLinesOfItsOwn) {
  dir.write("slist.tmp", "a;1;1;i;p;1;g");  // last line without an end
  dir.write("slistlink.tmp", "b;1;1;i;p;1;g\nc;1;1;i;p;1;g\r\n");
  MergeSList(s);
  EXPECT_EQ(dir.read("slist.tmp"), "a;1;1;i;p;1;g\r\nb;1;1;i;p;1;g\r\nc;1;1;i;p;1;g\r\n");
  EXPECT_FALSE(exists("slistlink.tmp"));
}

}  // namespace
}  // namespace kestrova
