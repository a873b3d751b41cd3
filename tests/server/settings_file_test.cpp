/*
 * Checks how Kestrova_ini turns the lines of Kestrova.ini into s.ini, and what is logged when a
 * value or the file cannot be read. Most tests go through readIni, which writes the file, fills
 * s.ini with stale values and then parses, so a default seen afterwards was really put back. The
 * serial port tests then ask commDevicePath and commPortHasLines, which combine the parsed entries
 * with the defaults for ports not listed.
 */
#include "server/runtime/settings_file.h"

#include <gtest/gtest.h>

#include "fakes/recording_event_log.h"
#include "support/temp_dir.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

class SettingsFileTest : public ServerTest {
 protected:
  SettingsFileTest() { s.settings.DateFormat = "YYYY-MM-DD"; }
  // Reads the given file content after marking every variable with a non-default value, so a test
  // sees which ones Kestrova_ini set back.
  void readIni(std::string_view content) {
    dir.write("Kestrova.ini", content);
    // Filled by position, in the order of the members. PrimarySystem is the one flag whose default
    // is True, so its stale value is false while the other two are true.
    s.ini = {true, true, false, "stale", {{1, "/dev/stale"}}, "stale", {1}};
    Kestrova_ini(s);
  }
  Server s{clock, log, dir.path()};
};

struct IniCase {
  const char* name;
  std::string content;
  // The values expected after the reading; a row whose content sets nothing expects false, false,
  // true and an empty string.
  bool readSmsCmd, multiHomed, primary;
  std::string connString;
};

// A line is split at its first = only: "DBCONNSTRINGSQL = Driver=SQL;Server=db1;Uid=orv " loses
// the blanks around the value but keeps the three later signs. Keys must match as a whole, so
// READSMSCMDX does not set READSMSCMD.
const IniCase kCases[] = {
    {"empty file gives the defaults", "", false, false, true, ""},
    {"all four keys", "READSMSCMD=True\nSMTPSERVERMULTIHOMED=true\nPRIMARYSYSTEM=False\nDBCONNSTRINGSQL=DSN=orv\n",
     true, true, false, "DSN=orv"},
    {"lower-case key with blanks and value in small letters", "  readsmscmd  =  true  \n", true, false, true, ""},
    {"CR LF lines", "READSMSCMD=1\r\nPRIMARYSYSTEM=0\r\n", true, false, false, ""},
    {"numbers: 0 is False, any other number True", "READSMSCMD=-1\nSMTPSERVERMULTIHOMED=2.5\nPRIMARYSYSTEM=0.0\n",
     true, true, false, ""},
    {"connection string keeps every further =", "DBCONNSTRINGSQL = Driver=SQL;Server=db1;Uid=orv \n", false, false,
     true, "Driver=SQL;Server=db1;Uid=orv"},
    {"unknown keys are ignored", "COLOUR=blue\nREADSMSCMDX=True\nREADSMSCMD=True\n", true, false, true, ""},
    {"comments, sections and lines without = are skipped",
     ";READSMSCMD=True\n[PRIMARYSYSTEM=False]\nREADSMSCMD True\n\n", false, false, true, ""},
    {"a three-character line is skipped", "A=1\nX=0\n", false, false, true, ""},
    {"the last of two lines wins", "PRIMARYSYSTEM=False\nPRIMARYSYSTEM=True\n", false, false, true, ""},
    {"a key with no value clears the connection string", "DBCONNSTRINGSQL=\n", false, false, true, ""},
};

// All rows share one server; readIni puts the stale values back before each, so no row can pass on
// what an earlier one left.
TEST_F(SettingsFileTest, LinesAndKeys) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    readIni(c.content);
    EXPECT_EQ(s.ini.ReadSmsCmd, c.readSmsCmd);
    EXPECT_EQ(s.ini.SmtpServerMultiHomed, c.multiHomed);
    EXPECT_EQ(s.ini.PrimarySystem, c.primary);
    EXPECT_EQ(s.ini.DbConnStringSql, c.connString);
    EXPECT_EQ(s.ini.SnmpcExport, "") << "not given, so back to its default";
  }
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults) {
  // Set by hand because readIni would create the file. Port 3 gets both a stale device and a stale
  // entry without lines, so the checks below show that both collections are emptied: its path is
  // /dev/ttyS2 again, the port number less one.
  s.ini = {true, true, false, "stale", {{3, "/dev/stale"}}, "/stale/export", {3}};
  Kestrova_ini(s);
  EXPECT_FALSE(s.ini.ReadSmsCmd);
  EXPECT_FALSE(s.ini.SmtpServerMultiHomed);
  EXPECT_TRUE(s.ini.PrimarySystem);
  EXPECT_EQ(s.ini.DbConnStringSql, "");
  EXPECT_EQ(s.ini.SnmpcExport, "");
  EXPECT_EQ(commDevicePath(s, 3), "/dev/ttyS2");
  EXPECT_TRUE(commPortHasLines(s, 3));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SettingsFileTest, ExportProgramKeepsItsArgumentsAsText) {
  readIni("snmpcexport = /opt/nms/bin/slist --db \"node list\" \nSNMPCEXPORT=/opt/nms/bin/slist -q\n");
  EXPECT_EQ(s.ini.SnmpcExport, "/opt/nms/bin/slist -q") << "the last line wins";
  // Blanks around the value go, while the quotes and the blank inside "node list" stay: the text
  // is not split into arguments here.
  readIni("SNMPCEXPORT= /opt/nms/bin/slist --db \"node list\" \n");
  EXPECT_EQ(s.ini.SnmpcExport, "/opt/nms/bin/slist --db \"node list\"");
}

TEST_F(SettingsFileTest, OtherSpellingOfTheFileNameIsFound) {
  // The setting is True, which a missing file would not give, so it proves that the file was found
  // despite the capitals.
  dir.write("KESTROVA.INI", "READSMSCMD=True\n");
  Kestrova_ini(s);
  EXPECT_TRUE(s.ini.ReadSmsCmd);
}

struct BadBooleanCase {
  const char* name;
  std::string value;
};

TEST_F(SettingsFileTest, BadBooleanEndsTheReadingAtThatLine) {
  // A number must take up the whole value: "1x" is refused although it begins with a digit.
  const BadBooleanCase kBad[] = {{"empty value", ""}, {"a word", "yes"}, {"a number with text", "1x"},
                                 {"only a sign", "-"}, {"hex is no number", "&H1"}};
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    // The error count is reset with the log, since each pass expects exactly one error of its own.
    s.errors = {};
    // The connection string stands on both sides of the bad line, so "before" shows that the
    // reading stopped there and did not merely skip it. PRIMARYSYSTEM starts stale as false, so
    // True means the defaults are set before the lines are applied.
    readIni("READSMSCMD=True\nDBCONNSTRINGSQL=before\nPRIMARYSYSTEM=" + c.value +
            "\nSMTPSERVERMULTIHOMED=True\nDBCONNSTRINGSQL=after\n");
    EXPECT_TRUE(s.ini.ReadSmsCmd) << "earlier lines keep their values";
    EXPECT_EQ(s.ini.DbConnStringSql, "before");
    EXPECT_TRUE(s.ini.PrimarySystem) << "the bad key keeps its default";
    EXPECT_FALSE(s.ini.SmtpServerMultiHomed) << "later lines keep their defaults";
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].id, EventId::ProcError);
    EXPECT_EQ(log.entries[0].text, "[13] Type mismatch: PRIMARYSYSTEM needs True, False or a number, not \"" +
                                       c.value + "\" (Module: Kestrova_ini)");
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
  }
}

TEST_F(SettingsFileTest, CommPortDevices) {
  // Only COM3 and COM4 are stored. Port 0, a port that is no number and an empty device add no
  // entry, hence the size of 2 below.
  readIni("COM3=/dev/ttyUSB0\ncom4 = /dev/pts/7 \nCOM0=/dev/null\nCOMX=/dev/null\nCOM5=\n");
  EXPECT_EQ(commDevicePath(s, 3), "/dev/ttyUSB0");
  EXPECT_EQ(commDevicePath(s, 4), "/dev/pts/7");
  EXPECT_EQ(commDevicePath(s, 1), "/dev/ttyS0") << "default /dev/ttyS<n-1>";
  EXPECT_EQ(commDevicePath(s, 5), "/dev/ttyS4") << "an empty value keeps the default";
  EXPECT_EQ(commDevicePath(s, 0), "") << "no port 0";
  EXPECT_EQ(s.ini.CommDevices.size(), 2u);
}

TEST_F(SettingsFileTest, CommPortsWithoutModemLines) {
  // For port 5 the later "tty" takes back the earlier "none". A key without a port number or with
  // port 0 adds nothing, so the set holds just 3 and 4.
  readIni("COM3=/dev/pts/4\nCOM3LINES=none\ncom4lines = NONE\nCOM5LINES=none\nCOM5LINES=tty\nCOM6LINES=\n"
          "COMLINES=none\nCOM0LINES=none\n");
  EXPECT_FALSE(commPortHasLines(s, 3));
  EXPECT_FALSE(commPortHasLines(s, 4)) << "key and value in any letter case";
  EXPECT_TRUE(commPortHasLines(s, 5)) << "the last line counts";
  EXPECT_TRUE(commPortHasLines(s, 6));
  EXPECT_TRUE(commPortHasLines(s, 1)) << "ports have their lines by default";
  EXPECT_EQ(s.ini.CommPortsWithoutLines, (std::set<int>{3, 4}));
  // COM3 and COM3LINES are separate keys: marking the port as without lines leaves its device
  // alone.
  EXPECT_EQ(commDevicePath(s, 3), "/dev/pts/4");
}

// A missing file gives the defaults silently; one that exists but cannot be read gives an error
// entry as well.
TEST_F(SettingsFileTest, UnreadableFileIsReported) {
  std::filesystem::create_directory(dir.path() / "Kestrova.ini");  // a folder cannot be read as a file
  Kestrova_ini(s);
  EXPECT_TRUE(s.ini.PrimarySystem);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("(Module: Kestrova_ini)"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
