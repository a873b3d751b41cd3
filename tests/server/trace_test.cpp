/*
 * Tests the debug traces: which files a debug mode turns on, how lines reach them, and what a
 * failed write leaves behind. The fixture's server writes below a temporary folder, so a test sets
 * the mode in its settings, traces through the server and compares the bytes of the files in
 * Debug. The mode is read at each call, so a test can change it midway. Failed writes are counted
 * in the server's trace state and reach the event log through reportDrops. The rendering of
 * control characters and the masking of secrets are tested as plain string functions, without a
 * server.
 */
#include "server/runtime/trace.h"

#include <gtest/gtest.h>

#include <set>

#include "fakes/recording_event_log.h"
#include "support/temp_dir.h"
#include "server/runtime/errors.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

class TraceTest : public ServerTest {
 protected:
  Server s{clock, log, dir.path()};
  std::string read(Trace kind) const { return dir.read("Debug/" + std::string(traceFileName(kind))); }
};

TEST_F(TraceTest, DebugModeSwitchesTheFiles) {
  // The kinds in `on` must be on and those outside it off, so a kind that turns up under the wrong
  // mode fails as well.
  struct Case {
    const char* mode;
    std::set<Trace> on;
  };
  const Case kModes[] = {
      {"No Debug", {}},
      {"", {}},
      {"Event Sources",
       {Trace::EventList, Trace::EventSnmpTrap, Trace::EventSyslogMess, Trace::EventCommPort, Trace::EventLogFile,
        Trace::EventSmtpMail, Trace::EventSmsCmd, Trace::SmtpLogFile, Trace::Task, Trace::Slist}},
      {"Filter Process", {Trace::FilterProcess, Trace::BuffMessList, Trace::ReqAck}},
      {"Modem Communication", {Trace::ModemCommunication}},
      {"Remote Backup", {Trace::BackupClient, Trace::BackupServer}},
      {"Ftp Communication", {Trace::FtpPut}},
      {"debug all", {}},  // the mode is compared exactly
  };
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.mode);
    s.settings.DebugMode = c.mode;
    for (const Trace kind : allTraces()) EXPECT_EQ(traceOn(s, kind), c.on.count(kind) == 1) << traceFileName(kind);
  }
  s.settings.DebugMode = "Debug All";
  for (const Trace kind : allTraces()) EXPECT_TRUE(traceOn(s, kind)) << traceFileName(kind);
}

TEST_F(TraceTest, DebugAllWritesEveryFileInTheDebugFolder) {
  s.settings.DebugMode = "Debug All";
  for (const Trace kind : allTraces()) trace(s, kind, "x");
  for (const Trace kind : allTraces()) EXPECT_EQ(read(kind), "x\r\n") << traceFileName(kind);
  // The loops above go through allTraces() itself and would not notice a kind missing from it; the
  // fixed count and the two literal file names do.
  EXPECT_EQ(allTraces().size(), 20u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Debug" / "Event_List.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Debug" / "SMTP_LogFile.txt"));
}

TEST_F(TraceTest, OffTraceWritesNothingAndCreatesNoFolder) {
  s.settings.DebugMode = "Remote Backup";
  trace(s, Trace::EventList, "x");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Debug"));
}

TEST_F(TraceTest, LinesAreAppendedOrReplaced) {
  s.settings.DebugMode = "Debug All";
  trace(s, Trace::DbSnmpTraps, "old");
  // An empty string still makes a line of its own, a bare CR LF.
  traceLines(s, Trace::EventList, {"a", "", "b"});
  traceLines(s, Trace::EventList, {"c"});
  traceLines(s, Trace::DbSnmpTraps, {"new"}, TraceWrite::Replace);
  EXPECT_EQ(read(Trace::EventList), "a\r\n\r\nb\r\nc\r\n");
  EXPECT_EQ(read(Trace::DbSnmpTraps), "new\r\n");
}

TEST_F(TraceTest, AFullTraceIsRolledOverOnceAndStartsAnew) {
  s.settings.DebugMode = "Debug All";
  const std::string block(kTraceFileMaxBytes / 2 - 2, 'a');  // a line of half the size with its CR LF
  trace(s, Trace::EventSmtpMail, block);
  trace(s, Trace::EventSmtpMail, block);  // the file is at the size now, not past it
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Debug/Event_SmtpMail.txt.1"));
  // The line to come counts towards the limit: half plus half is exactly the limit and stays,
  // while 7 bytes more ("first" and CR LF) move the full file to .1 first.
  trace(s, Trace::EventSmtpMail, "first");
  EXPECT_EQ(read(Trace::EventSmtpMail), "first\r\n");
  EXPECT_EQ(dir.read("Debug/Event_SmtpMail.txt.1").size(), kTraceFileMaxBytes);
  // A line longer than the limit is not cut. The 7 bytes before it roll over, and it stands whole
  // in the new file, at the limit plus 2.
  trace(s, Trace::EventSmtpMail, std::string(kTraceFileMaxBytes, 'b'));
  EXPECT_EQ(read(Trace::EventSmtpMail).size(), kTraceFileMaxBytes + 2);
  EXPECT_EQ(dir.read("Debug/Event_SmtpMail.txt.1"), "first\r\n") << "one copy only: the older went";
}

TEST_F(TraceTest, ModemTraceRendersControlCharacters) {
  s.settings.DebugMode = "Modem Communication";
  // The explicit length of 9 keeps the final NUL, at which a plain literal would end. 0x7F has no
  // name and passes unchanged.
  trace(s, Trace::ModemCommunication, std::string("AT\r\x02" "ok\x1F\x7F\x00", 9));
  EXPECT_EQ(read(Trace::ModemCommunication), "AT<CR><STX>ok<US>\x7F<NUL>\r\n");
  s.settings.DebugMode = "Event Sources";
  // The literal is split because b is a hex digit: unsplit, \x02b would be one character.
  trace(s, Trace::EventCommPort, "a\x02" "b");
  EXPECT_EQ(read(Trace::EventCommPort), "a\x02" "b\r\n") << "other traces write data as it came";
}

TEST(RenderControlCharsTest, EveryControlCharacterHasItsName) {
  std::string all;
  for (int c = 0; c < 32; ++c) all += static_cast<char>(c);
  EXPECT_EQ(renderControlChars(all),
            "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS><HT><LF><VT><FF><CR><SO><SI>"
            "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM><SUB><ESC><FS><GS><RS><US>");
  // The bytes of UTF-8 text are negative where char is signed, and must not be taken for values
  // below 32.
  EXPECT_EQ(renderControlChars(" ~\xC3\xA9"), " ~\xC3\xA9");
}

TEST(MaskSecretsTest, PasswordsAreNeverWrittenInClear) {
  EXPECT_EQ(maskSecrets("PASS s3cret then s3cret", {"s3cret"}), "PASS ******** then ********");
  // An empty secret would match at every position, so it has to be passed over.
  EXPECT_EQ(maskSecrets("USER a", {"", "zz"}), "USER a");
  // Each match becomes eight asterisks whatever its length, so four matches give 32 and the mask
  // does not show how long a secret is.
  EXPECT_EQ(maskSecrets("aaaa", {"a"}), "********************************");
}

TEST_F(TraceTest, UnwritableDebugFolderDoesNotFailTheCaller) {
  // A file where the folder should be: the folder cannot be made (this holds for root, too).
  dir.write("Debug", "not a folder");
  s.settings.DebugMode = "Debug All";
  trace(s, Trace::FilterProcess, "line");
  traceLines(s, Trace::EventList, {"a", "b"});
  // Failures count by call, not by line: one trace and one traceLines of two lines make 2.
  EXPECT_EQ(s.traces.WriteFailures, 2u);
  EXPECT_NE(s.traces.LastFailure.find("Debug"), std::string::npos);
  EXPECT_EQ(s.errors.InternalErrorCount, 0) << "a trace failure is no error of the traced procedure";
  EXPECT_TRUE(log.entries.empty());
  reportDrops(s);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "Debug trace writes: 2 dropped since the last check.");
}

TEST_F(TraceTest, UnwritableTraceFileDoesNotFailTheCaller) {
  std::filesystem::create_directories(dir.path() / "Debug" / "Task.txt");  // a folder in place of the file
  s.settings.DebugMode = "Event Sources";
  trace(s, Trace::Task, "12:00:00\t/usr/bin/sleep");
  // Both kinds are on in this mode, so the failure of one file must not keep the next from being
  // written.
  trace(s, Trace::EventList, "still written");
  EXPECT_EQ(s.traces.WriteFailures, 1u);
  EXPECT_EQ(read(Trace::EventList), "still written\r\n");
}

}  // namespace
}  // namespace kestrova
