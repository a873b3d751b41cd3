// The HTML log pages: WebLogs on a database of each case against the golden pages in
// tests/data/web/<case>/ (KESTROVA_UPDATE_GOLDEN=1 writes them anew), the same pages from the pure
// writer, tidy's verdict on them, and the failure paths of a publication.
#include "server/maintenance/web_logs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/process.h"
#include "support/server_test.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(testSourceDir()) / "tests" / "data" / "web";

std::string eventRow(long index, const std::string& at, const std::string& priority, const std::string& node,
                     const std::string& message) {
  return "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
         "\"EventSource\") VALUES (" + std::to_string(index) + ", '" + at + "', '" + priority + "', '" + node + "', '" +
         message + "', 'Syslog')";
}
std::string alarmRow(long index, const std::string& at, const std::string& status, const std::string& receiver,
                     const std::string& message) {
  return "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"DateAndTime\", \"Receiver\", \"Message\", \"SendStatus\", "
         "\"SendStatusInt\", \"SendType\") VALUES (" + std::to_string(index) + ", '" + at + "', '" + receiver + "', '" +
         message + "', 'status text', " + status + ", 'MailSMTP')";
}
std::string actionRow(long index, const std::string& at, const std::string& alarmId, const std::string& receiver,
                      const std::string& status, const std::string& info) {
  return "INSERT INTO \"LogFiles_ReqAck\" (\"Indexx\", \"DateAndTime\", \"AlarmID\", \"Receiver\", \"AckStatus\", "
         "\"AckInfo\") VALUES (" + std::to_string(index) + ", '" + at + "', " + alarmId + ", '" + receiver + "', " +
         status + ", '" + info + "')";
}

struct PageCase {
  const char* name;  // also the golden folder
  std::vector<std::string> arrange;
};

const PageCase kCases[] = {
    {"empty", {}},
    {"count_zero",
     {"UPDATE \"LogFiles_WebLayout\" SET \"EventEntriesFirst\" = 0, \"AlarmEntriesFirst\" = 0, "
      "\"ActionEntriesFirst\" = 0, \"EventEntriesLog\" = 0",
      eventRow(301090001, "2023-01-09 14:05:30", "1 - Critical", "core-sw-07", "link down"),
      alarmRow(301090001, "2023-01-09 14:05:31", "1", "Anna", "link down"),
      actionRow(301090001, "2023-01-09 14:07:00", "901", "Anna", "1", "seen")}},
    {"alarm_ids",
     {"UPDATE \"LogFiles_WebLayout\" SET \"IdMaxChar\" = 2, \"AlarmEntriesFirst\" = 3",
      alarmRow(301090001, "2023-01-09 14:05:30", "1", "Anna Lindqvist-Berg", "<ID=905> Switch down"),
      alarmRow(301090002, "2023-01-09 14:06:00", "2", "Ben", "Switch down in hall 3"),
      alarmRow(301090003, "2023-01-09 14:07:00", "9", "Carla", std::string(80, 'm')),
      actionRow(301090001, "2023-01-09 14:08:00", "905", "Anna", "3", "replaced the switch in hall 3")}},
    {"carried",
     // Newest first: the first row of each part has no colour to carry; the rows below an unknown
     // priority, status or status word show the one of the row above.
     {eventRow(301090005, "2023-01-09 13:00:00", "1 - critical", "a", "lower-case priority, first row"),
      eventRow(301090004, "2023-01-09 12:00:00", "1 - Critical", "b", "critical"),
      eventRow(301090003, "2023-01-09 11:00:00", "6 - Unknown", "c", "takes the colour above"),
      eventRow(301090002, "2023-01-09 10:00:00", "3 - Minor", "d", "minor"),
      eventRow(301090001, "2023-01-09 09:00:00", "5 - Normal", "e", "normal"),
      alarmRow(301090002, "2023-01-09 12:31:00", "NULL", "Dora", "no status, first row"),
      alarmRow(301090001, "2023-01-09 12:30:00", "3", "Dora", "failed"),
      actionRow(301090004, "2023-01-09 13:03:00", "901", "Eva", "9", " "),
      actionRow(301090003, "2023-01-09 13:02:00", "902", "Eva", "2", " "),
      actionRow(301090002, "2023-01-09 13:01:00", "903", "Eva", "7", " "),
      actionRow(301090001, "2023-01-09 13:00:00", "904", "Eva", "1", "looking into it")}},
    {"kept",
     // The rows a stop writes (status 0) have a colour of their own, also as the newest rows of the page;
     // a row of no known status below one takes its colour.
     {"UPDATE \"LogFiles_WebLayout\" SET \"AlarmEntriesFirst\" = 5",
      alarmRow(301090005, "2023-01-09 12:35:00", "0", "Dora", "not sent, the newest row"),
      alarmRow(301090004, "2023-01-09 12:34:00", "0", "Dora", "cut short"),
      alarmRow(301090003, "2023-01-09 12:33:00", "NULL", "Ben", "no status, below a kept row"),
      alarmRow(301090002, "2023-01-09 12:32:00", "1", "Ben", "sent"),
      alarmRow(301090001, "2023-01-09 12:31:00", "0", "Anna", "kept, below a sent row")}},
    {"escaping",
     {"UPDATE \"LogFiles_WebLayout\" SET \"TimeFormat\" = 'HH:MM:SS', \"FontName\" = 'Verdana', \"FontSize\" = 3",
      eventRow(301090001, "2023-01-09 14:05:30", "2 - Major", "<core>&\"1\"",
               "<b>bold?</b> & \"quoted\" caf\xc3\xa9 5 \xe2\x82\xac \xce\xa9 \xe6\x97\xa5"),
      alarmRow(301090001, "2023-01-09 14:05:31", "2", "R&D desk", "<ID=9&1> odd id")}},
    {"decade",
     {"UPDATE \"LogFiles_WebLayout\" SET \"TimeFormat\" = 'DD HH:MM', \"EventEntriesFirst\" = 3",
      eventRow(912300001, "2029-12-30 22:00:00", "4 - Warning", "old-year", "index digit 9"),
      eventRow(912310001, "2029-12-31 23:59:00", "4 - Warning", "old-year", "last of 2029"),
      eventRow(1010001, "2030-01-01 00:01:00", "5 - Normal", "new-year", "first of 2030"),
      eventRow(1020001, "2030-01-02 07:00:00", "5 - Normal", "new-year", "newest")}},
};

class WebLogsTest : public ServerTest {
 protected:
  void SetUp() override { makeDatabase(dir); }

  std::string page(std::string_view name) const { return dir.read("Web/" + std::string(name)); }

  Server s{clock, log, dir.path()};
};

TEST_F(WebLogsTest, PagesOfEachCaseMatchTheirGoldenFiles) {
  const bool update = std::getenv("KESTROVA_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    makeDatabase(fresh);
    for (const auto& statement : c.arrange) sql(fresh, statement);
    Server srv{clock, log, fresh.path()};
    WebLogs(srv);
    EXPECT_TRUE(log.entries.empty()) << log.entries.front().text;
    for (const std::string_view name : kWebPageFiles) {
      const fs::path golden = kGoldenDir / c.name / std::string(name);
      const std::string written = fresh.read("Web/" + std::string(name));
      if (update) {
        fs::create_directories(golden.parent_path());
        std::ofstream(golden, std::ios::binary) << written;
      }
      EXPECT_EQ(written, TempDir::readFile(golden.string())) << golden;
      EXPECT_EQ(written.find("color= "), std::string::npos) << golden << ": no row without its colour";
    }
  }
}

// The pure writer, given the rows newest first, makes the same bytes as the publication from the database.
TEST_F(WebLogsTest, ThePureWriterMakesTheSamePages) {
  const EventPageRow events[] = {{"2023-01-09 09:00:00", "1 - Critical", "b", "critical"},
                                 {"2023-01-09 08:00:00", "1 - critical", "a", "lower-case priority, first row"}};
  const AlarmPageRow alarms[] = {{"2023-01-09 12:31:00", 3, "Dora", "failed"}};
  const ActionPageRow actions[] = {{"2023-01-09 13:01:00", 2, 902, "Eva", " "}};
  sql(dir, eventRow(301090001, "2023-01-09 08:00:00", "1 - critical", "a", "lower-case priority, first row"));
  sql(dir, eventRow(301090002, "2023-01-09 09:00:00", "1 - Critical", "b", "critical"));
  sql(dir, alarmRow(301090002, "2023-01-09 12:31:00", "3", "Dora", "failed"));
  sql(dir, actionRow(301090002, "2023-01-09 13:01:00", "902", "Eva", "2", " "));
  WebLogs(s);
  const WebPageSet pages = webPages(WebLayout{}, events, alarms, actions);
  EXPECT_EQ(pages.defaultPage, page("default.htm"));
  EXPECT_EQ(pages.eventPage, page("event.htm"));
  EXPECT_EQ(pages.alarmPage, page("alarm.htm"));
  EXPECT_EQ(pages.actionPage, page("action.htm"));
}

// The colours of the data cells of a part, one a row (the first cell's).
std::vector<std::string> rowColours(const std::string& part, std::size_t cellsPerRow) {
  std::vector<std::string> colours;
  const std::string cell = "<td bgcolor=#000000 ";
  std::size_t n = 0;
  for (auto at = part.find(cell); at != std::string::npos; at = part.find(cell, at + 1), ++n) {
    if (n % cellsPerRow != 0) continue;
    const auto from = part.find("color=", at + cell.size()) + 6;
    colours.push_back(part.substr(from, part.find(' ', from) - from));
  }
  return colours;
}

// The alarm page shows a row's status by its colour alone: each status has its own, a stop's rows
// (status 0) too; a row of another status (or none) takes the colour of the row above it, and one
// with no row above it a colour all the same.
TEST_F(WebLogsTest, EachAlarmRowShowsItsStatusByItsColour) {
  using Statuses = std::vector<std::optional<std::int64_t>>;
  const std::string kept(kKeptColour), none(kColourBeforeAnyStatus);
  struct Case {
    const char* name;
    Statuses newestFirst;
    std::vector<std::string> colours;
  };
  const Case cases[] = {
      {"sent, accepted, failed, kept", {1, 2, 3, 0}, {"Lime", "Yellow", "Red", kept}},
      {"the stop's rows as the newest rows of the page", {0, 0, 1}, {kept, kept, "Lime"}},
      {"a stop's row between sent rows", {1, 0, 1}, {"Lime", kept, "Lime"}},
      {"no status and an unknown one below a kept row take its colour", {0, std::nullopt, 7}, {kept, kept, kept}},
      {"no status as the newest row: a colour all the same", {std::nullopt, 4, 3}, {none, none, "Red"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AlarmPageRow> rows;
    for (const auto& status : c.newestFirst) rows.push_back({"2023-01-09 12:30:00", status, "Dora", "an alarm"});
    const PageLog<AlarmPageRow> log{true, rows};
    EXPECT_EQ(rowColours(webAlarmPart(PagePart::LogPage, 20, WebLayout{}, log), 4), c.colours);
    EXPECT_EQ(rowColours(webAlarmPart(PagePart::FirstPage, 20, WebLayout{}, log), 4), c.colours)
        << "the first page's part alike";
  }
  // The event and action parts start with a colour too.
  const EventPageRow events[] = {{"2023-01-09 09:00:00", "6 - Unknown", "a", "first row"}};
  const ActionPageRow actions[] = {{"2023-01-09 13:01:00", 9, 902, "Eva", " "}};
  EXPECT_EQ(rowColours(webEventPart(PagePart::LogPage, 30, WebLayout{}, {true, events}), 3),
            std::vector<std::string>{none});
  EXPECT_EQ(rowColours(webActionPart(PagePart::LogPage, 10, WebLayout{}, {true, actions}), 4),
            std::vector<std::string>{none});
}

// A font name that another program stored is one quoted attribute value on every page: it cannot end
// the attribute or the tag, nor put markup into the page.
TEST_F(WebLogsTest, AStoredFontNameIsQuotedAndEscapedOnEveryPage) {
  sql(dir, "UPDATE \"LogFiles_WebLayout\" SET \"FontName\" = 'Arial\" size=7><script>alert(1)</script><font x=&'");
  sql(dir, eventRow(301090001, "2023-01-09 08:00:00", "1 - Critical", "a", "an event"));
  sql(dir, alarmRow(301090001, "2023-01-09 08:00:01", "1", "Dora", "an alarm"));
  sql(dir, actionRow(301090001, "2023-01-09 08:00:02", "901", "Eva", "2", " "));
  WebLogs(s);
  EXPECT_TRUE(log.entries.empty());
  const std::string face = "face=\"Arial&quot; size=7&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;font x=&amp;\" size=2>";
  for (const std::string_view name : kWebPageFiles) {
    SCOPED_TRACE(std::string(name));
    const std::string written = page(name);
    EXPECT_EQ(written.find("<script>"), std::string::npos);
    EXPECT_NE(written.find(face), std::string::npos) << written;
    EXPECT_EQ(written.find("face=Arial"), std::string::npos);
  }
}

TEST_F(WebLogsTest, TidyFindsNoErrorsInTheGoldenPages) {
  if (!fs::exists("/usr/bin/tidy")) GTEST_SKIP() << "tidy is not installed";
  TempDir work;
  work.write("tidy.conf", "");  // tidy's own settings: none of the machine's or the user's
  SystemClock real;
  RealProcessRunner runner{real};
  for (const auto& c : kCases) {
    for (const std::string_view name : kWebPageFiles) {
      const fs::path golden = kGoldenDir / c.name / std::string(name);
      SCOPED_TRACE(golden.string());
      ::setenv("HTML_TIDY", work.file("tidy.conf").c_str(), 1);
      auto pid = runner.start({"/usr/bin/tidy", {"-q", "-e", "-win1252", golden.string()}, work.path().string(),
                               work.file("out"), work.file("err")});
      ::unsetenv("HTML_TIDY");
      ASSERT_TRUE(pid.ok());
      const auto ended = waitForExit(runner, *pid, real, 20000);
      ASSERT_TRUE(ended.ok() && ended->has_value());
      EXPECT_LT((*ended)->code, 2) << "tidy reports errors:\n" << work.read("err");
      EXPECT_GE((*ended)->code, 0);
    }
  }
}

// A browser reads the pages as they are meant: the tables, the Windows-1252 letters and the character
// references. Chromium (scripts/packages/tests.txt) runs headless with a home, configuration, cache and
// profile of its own, also as root (without its sandbox).
TEST_F(WebLogsTest, ABrowserShowsTheTables) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: scripts/setup.sh test installs it";
  TempDir work;
  SystemClock real;
  RealProcessRunner runner{real};
  std::string page = "file://" + (kGoldenDir / "escaping" / "default.htm").string();
  const std::vector<std::pair<const char*, std::string>> ownFolders{
      {"HOME", work.path().string()}, {"XDG_CONFIG_HOME", work.file("config")}, {"XDG_CACHE_HOME", work.file("cache")}};
  auto browse = [&](const std::string& what) -> bool {
    std::vector<std::pair<const char*, std::optional<std::string>>> before;
    for (const auto& [name, value] : ownFolders) {
      const char* was = std::getenv(name);
      before.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
      ::setenv(name, value.c_str(), 1);
    }
    auto pid = runner.start({"/usr/bin/chromium",
                             {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + work.file("profile"),
                              "--window-size=600,400", what, page},
                             work.path().string(), work.file("out"), work.file("err")});
    for (const auto& [name, was] : before) {
      if (was) ::setenv(name, was->c_str(), 1);
      else ::unsetenv(name);
    }
    if (!pid.ok()) return false;
    const auto ended = waitForExit(runner, *pid, real, 60000);
    return ended.ok() && ended->has_value() && (*ended)->code == 0;
  };

  ASSERT_TRUE(browse("--dump-dom")) << work.read("err");
  const std::string dom = work.read("out");
  int tables = 0;
  for (auto at = dom.find("<table"); at != std::string::npos; at = dom.find("<table", at + 1)) ++tables;
  EXPECT_EQ(tables, 5) << dom;  // three headings, the event and the alarm table
  EXPECT_NE(dom.find("&lt;b&gt;bold?&lt;/b&gt; &amp; \"quoted\" caf\xc3\xa9 5 \xe2\x82\xac \xce\xa9 \xe6\x97\xa5"),
            std::string::npos)
      << dom;

  ASSERT_TRUE(browse("--screenshot=" + work.file("page.png"))) << work.read("err");
  const std::string png = work.read("page.png");
  EXPECT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");

  // Every data cell of the alarm page keeps its colour and its font, the stop's rows at the top too.
  page = "file://" + (kGoldenDir / "kept" / "alarm.htm").string();
  ASSERT_TRUE(browse("--dump-dom")) << work.read("err");
  const std::string alarms = work.read("out");
  const auto count = [&](const std::string& what) {
    int n = 0;
    for (auto at = alarms.find(what); at != std::string::npos; at = alarms.find(what, at + 1)) ++n;
    return n;
  };
  const std::string kept = "<font color=\"" + std::string(kKeptColour) + "\" face=\"Arial\" size=\"2\">";
  EXPECT_EQ(count(kept), 16) << alarms;  // four rows of four cells
  EXPECT_EQ(count("<font color=\"Lime\" face=\"Arial\" size=\"2\">"), 4) << alarms;
  EXPECT_EQ(count(" face=\"Arial\" size=\"2\">"), 24) << "the header row and five rows, each cell with its font";
}

TEST_F(WebLogsTest, PageTimesFollowThePicture) {
  struct Case {
    const char* picture;
    const char* stored;
    const char* shown;
  };
  const Case cases[] = {
      {"DDD HH:MM", "2023-01-09 14:05:30", "Mon 14:05"},
      {"DD HH:MM", "2023-01-09 14:05:30", "09 14:05"},
      {"HH:MM", "2023-01-09 14:05:30", "14:05"},
      {"HH:MM:SS", "2023-01-09 14:05:30", "14:05:30"},
      {"ddd hh:mm", "2023-01-15 07:08:09", "Sun 07:08"},
      {"YYYY-MM-DD HH:NN", "2023-01-09 14:05:30", "2023-01-09 14:05"},
      {"DDDD", "2023-01-14 00:00:00", "Saturday"},
      {"DDD HH:MM", "not a date", "not a date"},
      {"DDD HH:MM", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatPageTime(c.stored, c.picture), c.shown) << c.picture << " " << c.stored;
}

TEST_F(WebLogsTest, FailuresStopTheirOwnPartOnly) {
  // Without a layout row the publication ends before any file is touched.
  WebLogs(s);
  const std::string before = page("default.htm");
  sql(dir, "UPDATE \"LogFiles_WebLayout\" SET \"FontName\" = NULL");
  sql(dir, eventRow(301090001, "2023-01-09 14:05:30", "1 - Critical", "core-sw-07", "link down"));
  WebLogs(s);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "[94] Invalid use of Null: FontName (Module: WebLogs)");
  EXPECT_EQ(page("default.htm"), before);

  // A log table that cannot be read fails its two parts; the others are written.
  log.entries.clear();
  sql(dir, "UPDATE \"LogFiles_WebLayout\" SET \"FontName\" = 'Arial'");
  sql(dir, "DROP TABLE \"LogFiles_Alarm\"");
  WebLogs(s);
  ASSERT_EQ(log.entries.size(), 2u);
  for (const auto& e : log.entries) EXPECT_NE(e.text.find("(Module: WebAlarmLog)"), std::string::npos) << e.text;
  EXPECT_NE(page("default.htm").find("Action Log</b></font></td>\r\n"), std::string::npos) << "later parts still append";
  EXPECT_TRUE(page("default.htm").ends_with("</body>\r\n</html>\r\n"));
  EXPECT_EQ(page("alarm.htm"), "") << "the part replaced its page and then failed";
  EXPECT_NE(page("event.htm").find("link down"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
