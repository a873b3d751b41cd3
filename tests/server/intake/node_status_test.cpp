#include "server/intake/node_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "node_status_fixture.h"
#include "server/intake/node_list_sql.h"
#include "server/app/check_cycle.h"

namespace kestrova {
namespace {

NodeFields node(std::string_view line) {
  const auto fields = SplitUpRow_SList(line);
  EXPECT_TRUE(fields.has_value()) << line;
  return fields.value_or(NodeFields{});
}

// ---- node-list lines and filter values ----

TEST(NodeListLine, SplitsIntoExactlySevenTrimmedFields) {
  struct Case {
    const char* line;
    bool ok;
    NodeFields fields;
  };
  const Case cases[] = {
      {"r1;60;1;router.png;net1;17;core", true, {"r1", "60", "1", "router.png", "net1", "17", "core"}},
      {" r1 ; 60;1 ;icon; net1 ;17; core group ", true, {"r1", "60", "1", "icon", "net1", "17", "core group"}},
      {";;;;;;", true, {}},
      {"r1;60;1;router.png;net1;17", false, {}},         // six fields
      {"r1;60;1;router.png;net1;17;core;", false, {}},   // eight fields, the last one empty
      {"r1;60;1;router.png;net1;17;core;x", false, {}},  // eight fields
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto fields = SplitUpRow_SList(c.line);
    ASSERT_EQ(fields.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*fields, c.fields);
    }
  }
}

class NodeFilterTest : public NodeStatusTest {
 protected:
  ReportSlot slot(std::string_view which, std::string_view op, std::string_view values, bool caseSensitive = false,
                  std::string severitySearch = "<=", int level = 7) {
    ReportSlot r;
    r.group = makeTextFilter(s, "=", "*");
    r.label = r.subnet = r.icon = r.group;
    TextFilter f = makeTextFilter(s, op, values);
    if (which == "group") r.group = f;
    if (which == "label") r.label = f;
    if (which == "subnet") r.subnet = f;
    if (which == "icon") r.icon = f;
    r.CaseSensitive = caseSensitive;
    r.SeveritySearch = std::move(severitySearch);
    r.level = level;
    return r;
  }
};

TEST_F(NodeFilterTest, TextFilters) {
  struct Case {
    const char* name;
    const char* which;
    const char* op;
    const char* values;
    bool caseSensitive;
    const char* line;
    bool passes;
  };
  const Case cases[] = {
      {"!= a<AND>b: group a fails", "group", "!=", "a<AND>b", false, "n;1;3;i;p;1;a", false},
      {"!= a<AND>b: group c passes", "group", "!=", "a<AND>b", false, "n;1;3;i;p;1;c", true},
      {"= a<OR>b: group a passes", "group", "=", "a<OR>b", false, "n;1;3;i;p;1;a", true},
      {"= a<OR>b: group c fails", "group", "=", "a<OR>b", false, "n;1;3;i;p;1;c", false},
      {"blanks around patterns and a lower-case separator", "group", "=", " a <or> b ", false, "n;1;3;i;p;1;b", true},
      {"an empty value lets nothing pass with =", "group", "=", "", false, "n;1;3;i;p;1;a", false},
      {"an empty value lets nothing pass with !=", "group", "!=", "", false, "n;1;3;i;p;1;a", false},
      {"only separators let nothing pass", "group", "!=", "<AND> <and>", false, "n;1;3;i;p;1;a", false},
      {"the eleventh part is ignored", "group", "=", "a1<OR>a2<OR>a3<OR>a4<OR>a5<OR>a6<OR>a7<OR>a8<OR>a9<OR>a10<OR>k",
       false, "n;1;3;i;p;1;k", false},
      {"the tenth part counts", "group", "=", "a1<OR>a2<OR>a3<OR>a4<OR>a5<OR>a6<OR>a7<OR>a8<OR>a9<OR>k<OR>x", false,
       "n;1;3;i;p;1;k", true},
      {"= splits at <OR> only", "group", "=", "a<AND>b", false, "n;1;3;i;p;1;a", false},
      {"an unknown operator splits at <AND> and needs a match", "group", "<>", "a<AND>b", false, "n;1;3;i;p;1;b", true},
      {"without case: ROUTER* matches router1", "label", "=", "ROUTER*", false, "router1;1;3;i;p;1;g", true},
      {"with case: ROUTER* misses router1", "label", "=", "ROUTER*", true, "router1;1;3;i;p;1;g", false},
      {"name filter tests field 1", "label", "=", "r?", false, "rx;1;3;r1;r2;r3;r4", true},
      {"subnet filter tests field 5 (parent)", "subnet", "=", "net1", false, "n;1;3;net2;net1;1;g", true},
      {"subnet filter does not test the icon", "subnet", "=", "net1", false, "n;1;3;net1;net2;1;g", false},
      {"icon filter tests field 4", "icon", "!=", "*.png", false, "n;1;3;router.gif;net1;1;g", true},
      {"a plain group name misses a numbered group", "group", "=", "Servers", false, "n;1;3;i;p;1;007=Servers", false},
      {"a leading wildcard finds it", "group", "=", "*=Servers", false, "n;1;3;i;p;1;007=Servers", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportSlot r = slot(c.which, c.op, c.values, c.caseSensitive);
    EXPECT_EQ(testNode(s, r, node(c.line)), c.passes ? NodeTest::Passes : NodeTest::Fails);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(NodeFilterTest, StatusFilter) {
  struct Case {
    const char* search;
    int level;
    const char* status;
    NodeTest result;
  };
  const Case cases[] = {
      {"<=", 4, "1", NodeTest::Passes},   {"<=", 4, "4", NodeTest::Passes},  {"<=", 4, "5", NodeTest::Fails},
      {">=", 6, "6", NodeTest::Passes},   {">=", 6, "7", NodeTest::Passes},  {">=", 6, "5", NodeTest::Fails},
      {"=", 2, "2", NodeTest::Passes},    {"=", 2, "1", NodeTest::Fails},    {"=", 2, "3", NodeTest::Fails},
      {"<=", 4, "0", NodeTest::Passes},   {">=", 6, "8", NodeTest::Passes},  {"<", 4, "1", NodeTest::Fails},
      {"<=", 4, "down", NodeTest::StatusNotANumber}, {"<=", 4, "", NodeTest::StatusNotANumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.search) + std::to_string(c.level) + " status " + c.status);
    const ReportSlot r = slot("group", "=", "*", false, c.search, c.level);
    EXPECT_EQ(testNode(s, r, node(std::string("n;1;") + c.status + ";i;p;1;g")), c.result);
  }
}

TEST(NodeCounts, MessageListsTheCountedNodesByStatus) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    const char* message;
  };
  const Case cases[] = {
      {"two critical, one minor", {"r1;1;1;i;p;1;g", "s7;1;4;i;p;1;g", "r2;1;1;i;p;1;g"}, "Critical=2 (r1,r2) Minor=1 (s7)"},
      {"every step in scale order",
       {"c;1;7;i;p;1;g", "n;1;6;i;p;1;g", "w;1;5;i;p;1;g", "m;1;4;i;p;1;g", "j;1;3;i;p;1;g", "s;1;2;i;p;1;g",
        "k;1;1;i;p;1;g"},
       "Critical=1 (k) Severe=1 (s) Major=1 (j) Minor=1 (m) Warning=1 (w) Normal=1 (n) Clear=1 (c)"},
      {"statuses off the scale are not counted", {"z;1;0;i;p;1;g", "e;1;8;i;p;1;g", "f;1;04;i;p;1;g"}, ""},
      {"nothing counted", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportSlot slot;
    for (const char* line : c.lines) countNode(slot, *SplitUpRow_SList(line));
    EXPECT_EQ(reportMessage(slot), c.message);
  }
}

// ---- the SQL node list ----

TEST(SqlNodeList, IconFolderGroupNumberAndSecrets) {
  EXPECT_EQ(stripIconFolder("\\Icons\\Custom\\pump.png"), "pump.png");
  EXPECT_EQ(stripIconFolder("\\Icons\\SensorIoT\\t1.png"), "t1.png");
  EXPECT_EQ(stripIconFolder("\\Icons\\router.png"), "router.png");
  EXPECT_EQ(stripIconFolder("plain.png"), "plain.png");
  EXPECT_EQ(stripIconFolder("x\\Icons\\Custom\\a\\Icons\\b"), "xa\\Icons\\b") << "only the first kind found goes";
  EXPECT_EQ(stripIconFolder("\\icons\\router.png"), "\\icons\\router.png") << "letter case is exact";

  EXPECT_EQ(groupField("7", "Servers"), "007=Servers");
  EXPECT_EQ(groupField("1234", "Core"), "1234=Core");
  EXPECT_EQ(groupField("0", "Root"), "000=Root");
  EXPECT_EQ(groupField("-5", "Odd"), "-005=Odd");
  EXPECT_EQ(groupField("G7", "Named"), "G7=Named") << "not a number: as it stands";
  EXPECT_EQ(groupField("", ""), "=");

  EXPECT_EQ(connectionSecrets("Driver=x;Server=db1;UID=orv;PWD=s3cret;"), std::vector<std::string>{"s3cret"});
  EXPECT_EQ(connectionSecrets("password = {a;b=c} ;pwd=two"), (std::vector<std::string>{"a;b=c", "two"}));
  EXPECT_TRUE(connectionSecrets("DSN=orv;Trusted_Connection=yes").empty());
}

class NodeReportTest : public NodeStatusTest {
 protected:
  void SetUp() override {
    NodeStatusTest::SetUp();
    s.ini.DbConnStringSql = connectionString();
  }
  // The manager's nodes: two groups, object types 1, 4 and others, a node without a group.
  void makeNodes(const std::string& extra = "") {
    makeNodeDatabase(
        "INSERT INTO ATR_NodeGroups VALUES (7, 'Servers'), (1234, 'Core');"
        "INSERT INTO ATR_Nodes VALUES ('r1', 60, 1, '\\Icons\\Custom\\pump.png', 'net1', 1, 7, '1');"
        "INSERT INTO ATR_Nodes VALUES ('r2', 60, 1, '\\Icons\\SensorIoT\\t1.png', 'net1', 2, 7, '4');"
        "INSERT INTO ATR_Nodes VALUES ('s7', 30, 4, '\\Icons\\router.png', 'net2', 3, 1234, '1');"
        "INSERT INTO ATR_Nodes VALUES ('n6', 30, 6, NULL, 'net3', 6, 1234, '4');"
        "INSERT INTO ATR_Nodes VALUES ('x9', 30, 1, 'plain.png', 'net2', 4, 7, '2');"
        "INSERT INTO ATR_Nodes VALUES ('orphan', 30, 1, 'a.png', 'net2', 5, 99, '1');" +
        extra);
  }
};

TEST_F(NodeReportTest, DueCollectionsReportTheirNodesAndTheNextCheckMakesEvents) {
  makeNodes();
  s.settings.DebugMode = "Event Sources";  // keeps a copy of the list read
  Collection all;
  all.name = "all";
  all.severityLevel = "4 - Minor";
  all.sendAsSource = "NMS-A";
  addCollection(all);
  Collection plainGroup = all;
  plainGroup.name = "plain group name";
  plainGroup.groupName = "Servers";
  plainGroup.sendAsSeverity = "5 - Normal";
  plainGroup.sendAsSource = "NMS-B";
  addCollection(plainGroup);
  Collection off = all;
  off.name = "switched off";
  off.enabled = false;
  addCollection(off);
  Collection otherHour = all;
  otherHour.name = "other hour";
  otherHour.duty = std::int64_t{1} << 11;
  addCollection(otherHour);
  Collection servers = all;
  servers.name = "servers";
  servers.groupName = "*=Servers";
  servers.severitySearch = ">=";
  servers.severityLevel = "1 - Critical";
  servers.sendAsSeverity = "1 - Critical";
  servers.sendAsSource = "NMS-C";
  addCollection(servers);

  ProcessStatusSNMPc(s);

  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_EQ(reports(), (std::vector<Fields>{{"2 - Major", "NMS-A", "Critical=2 (r1,r2) Minor=1 (s7)"},
                                           {"5 - Normal", "NMS-B", "All is Up"},
                                           {"1 - Critical", "NMS-C", "Critical=2 (r1,r2)"}}));
  for (const auto& line : dropLines()) EXPECT_EQ(line.front(), "2024-03-15 10:30:05");
  EXPECT_NE(dir.read("Event.log").find("All is Up\r\n"), std::string::npos) << "lines end in CR LF";
  EXPECT_FALSE(exists("slist.tmp")) << "the list is deleted once read";

  // The list as written: header, one line per listed node, CR LF; rows in the database's order.
  std::vector<std::string> written = splitLines(dir.read("Debug/slist.tmp"));
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), "#Name;Pollint;Status;Icon;Parent;ID;Group");
  written.erase(written.begin());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"n6;30;6;;net3;6;1234=Core", "r1;60;1;pump.png;net1;1;007=Servers",
                                               "r2;60;1;t1.png;net1;2;007=Servers", "s7;30;4;router.png;net2;3;1234=Core"}));

  // The next check reads the lines as events of the drop file.
  s.events.clear();
  WriteEventLogEventsToEventList(s);
  ASSERT_EQ(s.events.InEventsCount, 3);
  EXPECT_EQ(s.events.row(1), makeEvent("2024-03-15 10:30:05", "2 - Major", "NMS-A", "Critical=2 (r1,r2) Minor=1 (s7)"));
  EXPECT_EQ(s.events.row(2), makeEvent("2024-03-15 10:30:05", "5 - Normal", "NMS-B", "All is Up"));
  EXPECT_EQ(s.events.row(3), makeEvent("2024-03-15 10:30:05", "1 - Critical", "NMS-C", "Critical=2 (r1,r2)"));
  EXPECT_FALSE(exists("Event.log"));
}

TEST_F(NodeReportTest, TheCheckAtANewHourReportsAndTheNextCheckLogsTheEvent) {
  makeNodes();
  Collection c;
  c.severityLevel = "4 - Minor";
  addCollection(c);
  s.settings.CheckInterval = 5;
  clock.setLocal(2024, 3, 15, 9, 59, 58);
  resetCycle(s);

  clock.setLocal(2024, 3, 15, 10, 0, 3);
  timer1(s);  // the first check of the hour
  EXPECT_EQ(reports(), (std::vector<Fields>{{"2 - Major", "NMS", "Critical=2 (r1,r2) Minor=1 (s7)"}}));

  clock.advance(std::chrono::seconds(5));
  timer1(s);  // the next check reads the drop file
  EXPECT_FALSE(exists("Event.log"));
  Db db = openDb();
  auto rs = Recordset::open(db, "LogFiles_Event");
  ASSERT_TRUE(rs.ok());
  ASSERT_EQ(rs->recordCount(), 1u);
  EXPECT_EQ(rs->text("DateAndTime").valueOr("?"), "2024-03-15 10:00:03");
  EXPECT_EQ(rs->text("Priority").valueOr("?"), "2 - Major");
  EXPECT_EQ(rs->text("NodeName").valueOr("?"), "NMS");
  EXPECT_EQ(rs->text("Message").valueOr("?"), "Critical=2 (r1,r2) Minor=1 (s7)");
  EXPECT_EQ(rs->text("EventSource").valueOr("?"), "Log File");
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(NodeReportTest, NoCollectionDueAsksForNoListAndWritesNothing) {
  Collection c;
  c.duty = std::int64_t{1} << 9;
  addCollection(c);
  c.duty = std::int64_t{1} << 10;
  c.enabled = false;
  addCollection(c);
  s.ini.DbConnStringSql = "DRIVER=/nonexistent/driver.so";  // asking it would be reported
  dir.write("slist.tmp", "left;1;1;i;p;1;g\r\n");           // a list an earlier run left behind

  ProcessStatusSNMPc(s);

  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(exists("Event.log"));
  EXPECT_FALSE(exists("slist.tmp")) << "a list left behind is read and deleted";
}

TEST_F(NodeReportTest, AnEmptyNodeListReportsAllIsUp) {
  makeNodeDatabase("");
  Collection a;
  a.sendAsSource = "A";
  addCollection(a);
  a.sendAsSource = "B";
  addCollection(a);

  ProcessStatusSNMPc(s);

  EXPECT_EQ(reports(), (std::vector<Fields>{{"2 - Major", "A", "All is Up"}, {"2 - Major", "B", "All is Up"}}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(NodeReportTest, TenCollectionsAtMostTheRestIsCountedAsDropped) {
  makeNodes();
  const char* const sources[] = {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10", "S11"};
  for (const char* source : sources) {
    Collection c;
    c.sendAsSource = source;
    c.labelName = "r1";
    addCollection(c);
  }
  ProcessStatusSNMPc(s);

  const auto lines = reports();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), (Fields{"2 - Major", "S1", "Critical=1 (r1)"}));
  EXPECT_EQ(lines.back(), (Fields{"2 - Major", "S10", "Critical=1 (r1)"}));
  EXPECT_EQ(s.drops.counts["Status collections beyond ten due in one hour"], 1u);
}

TEST_F(NodeReportTest, BadInputIsReportedOnce) {
  // A status that is not a number: the node is passed over and the others are still reported.
  makeNodes("INSERT INTO ATR_Nodes VALUES ('bad', 30, 'down', 'a.png', 'net1', 8, 7, '1');");
  Collection c;
  addCollection(c);
  Collection badPattern = c;  // an invalid pattern is reported once, not once per node
  badPattern.sendAsSource = "P";
  badPattern.labelName = "[r";
  badPattern.labelSearch = "!=";
  addCollection(badPattern);

  ProcessStatusSNMPc(s);

  EXPECT_EQ(reports(), (std::vector<Fields>{{"2 - Major", "NMS", "Critical=2 (r1,r2) Minor=1 (s7) Normal=1 (n6)"},
                                           {"2 - Major", "P", "Critical=2 (r1,r2) Minor=1 (s7) Normal=1 (n6)"}}));
  EXPECT_EQ(errors(),
            (std::vector<std::string>{
                "[93] Invalid pattern string (Module: StringCompareText)",
                "[13] Type mismatch: 2 node test(s) passed over a node whose status is not a number (Module: "
                "ProcessStatusSNMPc)"}));
}

TEST_F(NodeReportTest, LongValuesComeWhole) {
  const std::string name = "L" + std::string(1500, 'x') + "\xC3\xA9";
  makeNodeDatabase("INSERT INTO ATR_NodeGroups VALUES (1, 'g');"
                   "INSERT INTO ATR_Nodes VALUES ('" + name + "', 1, 7, 'i', 'p', 1, 1, '1');");
  Collection c;
  c.labelName = "L*";
  addCollection(c);
  ProcessStatusSNMPc(s);
  EXPECT_EQ(reports(), (std::vector<Fields>{{"2 - Major", "NMS", "Clear=1 (" + name + ")"}}));
}

TEST_F(NodeReportTest, ALevelThatIsNoNumberEndsTheRun) {
  makeNodes();
  Collection c;
  c.severityLevel = "Minor";
  addCollection(c);
  ProcessStatusSNMPc(s);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].rfind("[13] Type mismatch: the severity level \"Minor\"", 0), 0u) << errors()[0];
  EXPECT_NE(errors()[0].find("(Module: ProcessStatusSNMPc)"), std::string::npos);
  EXPECT_FALSE(exists("Event.log"));
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

TEST_F(NodeReportTest, DatabaseFailuresEndTheRunWithoutALineAndKeepThePasswordOut) {
  s.settings.DebugMode = "Debug All";
  addCollection(Collection{});
  struct Case {
    const char* name;
    std::string connection;
    const char* expected;
  };
  sqliteExec(dir.path() / "empty.db", "CREATE TABLE unrelated (x INTEGER);");
  const Case cases[] = {
      {"driver cannot be loaded", "DRIVER=/nonexistent/libdriver.so;PWD=s3cret-pw;", "Connecting to the node database"},
      {"tables missing", connectionString("empty.db"), "Reading the node list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    s.errors = {};
    s.ini.DbConnStringSql = c.connection;
    ProcessStatusSNMPc(s);
    ASSERT_EQ(errors().size(), 1u);
    const std::string text = errors()[0];
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_NE(text.find(" (Module: GenerateSList_ORV)"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    EXPECT_EQ(s.errors.LastInternalError.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
    EXPECT_FALSE(exists("Event.log"));
    EXPECT_FALSE(exists("slist.tmp"));
  }
  // No trace file holds the connection string's password.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".db") continue;
    EXPECT_EQ(TempDir::readFile(entry.path().string()).find("s3cret-pw"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace kestrova
