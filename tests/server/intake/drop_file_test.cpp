#include "server/intake/drop_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fakes/failing_queue_renames.h"
#include "intake_fixture.h"
#include "server/logs/event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/queue_take.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace kestrova {
namespace {

class DropFileTest : public IntakeTest {
 protected:
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }
  // The taken copies in the folder.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".taken") != std::string::npos) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool waiting() const {
    const auto there = queueWaiting(s, dropFileQueue(s));
    EXPECT_TRUE(there.ok());
    return there.ok() && *there;
  }
  std::vector<Event> events() const {
    const auto rows = s.events.current();
    return {rows.begin(), rows.end()};
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : s.events.current()) out.push_back(e.InEventsMessage);
    return out;
  }
  // One check's part: the list emptied, the drop file read, and (after the event log) the reading
  // settled.
  void check() {
    s.events.clear();
    WriteEventLogEventsToEventList(s);
    FinishDropFileTake(s);
  }
};

TEST_F(DropFileTest, LineCases) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"four fields give one event with exactly those texts",
       "2024-03-15 10:00:00\t2 - Major\trouter7\tLink down\r\n",
       {makeEvent("2024-03-15 10:00:00", "2 - Major", "router7", "Link down")}},
      {"five TABs: the fourth and fifth become blanks in the message",
       "2024-03-15 10:00:00\t3 - Minor\tsw1\tport\t3\tdown\r\n",
       {makeEvent("2024-03-15 10:00:00", "3 - Minor", "sw1", "port 3 down")}},
      {"two TABs: ignored", "2024-03-15 10:00:00\t3 - Minor\tsw1 port down\r\n", {}},
      {"an empty line: ignored", "\r\n", {}},
      {"an empty date still gives an event", "\t4 - Warning\tups\tOn battery\r\n",
       {makeEvent("", "4 - Warning", "ups", "On battery")}},
      {"only the priority is needed besides the three TABs", "\t5 - Normal\t\t\r\n", {makeEvent("", "5 - Normal", "", "")}},
      {"other fields are taken as they stand, blanks kept", " x \t1 - Critical\t n \t m \r\n",
       {makeEvent(" x ", "1 - Critical", " n ", " m ")}},
      {"a priority of another program's own is kept as written, an empty one too",
       "2026-13-45 99:99:99\t9 - Bogus\tn\tm\r\n\t\t\t\r\nd\t2 - major\tn\tm\r\nd\t 2 - Major\tn\tm\r\nd\tCritical\tn\tm\r\n",
       {makeEvent("2026-13-45 99:99:99", "9 - Bogus", "n", "m"), makeEvent("", "", "", ""), makeEvent("d", "2 - major", "n", "m"),
        makeEvent("d", " 2 - Major", "n", "m"), makeEvent("d", "Critical", "n", "m")}},
      {"a NUL becomes a blank in every field", std::string("d\0\t2 - Major\tr\0\0\tlink\0down\r\n", 29),
       {makeEvent("d ", "2 - Major", "r  ", "link down")}},
      {"a NUL inside the priority is a blank there too", std::string("d\t2 - Major\0\tr\tm\r\n", 18),
       {makeEvent("d", "2 - Major ", "r", "m")}},
      {"LF line ends and a last line without an end are read too (the last once no writer adds to it)",
       "a\t3 - Minor\tc\td\ne\t5 - Normal\tg\th", {makeEvent("a", "3 - Minor", "c", "d"), makeEvent("e", "5 - Normal", "g", "h")}},
      {"Windows-1252 bytes from outside are read as such", "d\t1 - Critical\tK\xF6ln\t50 \x80\r\n",
       {makeEvent("d", "1 - Critical", "K\xC3\xB6ln", "50 \xE2\x82\xAC")}},
      {"bad lines between good ones do not stop the reading",
       "a\t3 - Minor\tc\td\r\nbroken\r\n\r\nx\tUrgent\ty\r\ne\t5 - Normal\tg\th\r\n",
       {makeEvent("a", "3 - Minor", "c", "d"), makeEvent("e", "5 - Normal", "g", "h")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("Event.log", c.file);
    check();
    std::vector<Event> got = events();
    EXPECT_FALSE(exists("Event.log"));
    // The copy is watched for one more check, then deleted.
    check();
    for (const auto& e : events()) got.push_back(e);
    EXPECT_EQ(got, c.events);
    EXPECT_TRUE(copies().empty());
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(DropFileTest, LinesThatAreNoEventAreTracedAndReportedOnceACheck) {
  s.settings.DebugMode = "Event Sources";
  dir.write("Event.log", "d\tn\tm\r\nno tabs\r\n\r\n   \r\nd\t2 - Major\tn\tkept\r\n");
  s.events.clear();
  WriteEventLogEventsToEventList(s);
  reportDrops(s);
  EXPECT_EQ(messages(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(dir.read("Debug/Event_LogFile.txt"), "d\tn\tm\r\nno tabs\r\n\r\n   \r\nd\t2 - Major\tn\tkept\r\n");
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "Event.log lines without four fields: 2 dropped since the last check.")
      << "blank lines are not counted";
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
}

TEST_F(DropFileTest, RepeatedEventsWithinOneCheckKeepTheFirst) {
  dir.write("Event.log",
            "2024-03-15 10:00:00\t2 - Major\tr1\tLink down\r\n"
            "2024-03-15 10:00:05\t2 - Major\tr1\tLink down\r\n"  // other time: still the same event
            "2024-03-15 10:00:06\t2 - Major\tR1\tLink down\r\n"  // case counts
            "2024-03-15 10:00:07\t1 - Critical\tr1\tLink down\r\n"
            "2024-03-15 10:00:08\t2 - Major\tr1\tLink down\r\n");
  check();
  EXPECT_EQ(events(), (std::vector<Event>{makeEvent("2024-03-15 10:00:00", "2 - Major", "r1", "Link down"),
                                          makeEvent("2024-03-15 10:00:06", "2 - Major", "R1", "Link down"),
                                          makeEvent("2024-03-15 10:00:07", "1 - Critical", "r1", "Link down")}));
}

TEST_F(DropFileTest, RepeatsAreRemovedOnlyAmongDropFileEventsAndNotAcrossChecks) {
  // An earlier step's trap with the same texts is no drop-file event: the line still counts.
  s.events.append(makeEvent("2024-03-15 10:00:00", "2 - Major", "r1", "Link down", kSourceSnmpTrap));
  dir.write("Event.log", "2024-03-15 10:00:01\t2 - Major\tr1\tLink down\r\n");
  WriteEventLogEventsToEventList(s);
  EXPECT_EQ(s.events.InEventsCount, 2);

  // The same line in the next check is a new event.
  dir.write("Event.log", "2024-03-15 10:00:01\t2 - Major\tr1\tLink down\r\n");
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"Link down"}));
}

TEST_F(DropFileTest, FileIsFoundInAnyLetterCase) {
  dir.write("EVENT.LOG", "d\t4 - Warning\tn\tfrom the upper-case file\r\n");
  dir.write("event.Log", "d\t4 - Warning\tn\tfrom a third spelling\r\n");
  dir.write("Event.log", "d\t4 - Warning\tn\tfrom ours\r\n");
  EXPECT_TRUE(waiting());
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"from ours", "from the upper-case file", "from a third spelling"}));
  EXPECT_FALSE(exists("EVENT.LOG"));
  EXPECT_FALSE(exists("event.Log"));
  EXPECT_FALSE(exists("Event.log"));
  EXPECT_EQ(copies(), (std::vector<std::string>{"EVENT.LOG.taken-2-42", "Event.log.taken-1-27", "event.Log.taken-3-39"}))
      << "each copy records how far it is read";
  check();
  EXPECT_EQ(s.events.InEventsCount, 0);
  EXPECT_FALSE(waiting()) << "the copies did not grow for a whole check";
}

// What finds no room waits in the copy, whose name records how far it is read, ahead of lines written
// since; nothing goes back into the drop file. A repeat takes no room; one that comes after the list is
// full waits with the rest, and is an event of the next check (a check's repeats are its own).
TEST_F(DropFileTest, LinesThatDoNotFitStayForTheNextCheckAheadOfNewerLines) {
  std::string file;
  for (int i = 1; i <= 400; ++i) file += "d\t4 - Warning\tn\tline " + std::to_string(i) + "\r\n";
  file = "d\t4 - Warning\tn\tline 1\r\n" + file + "d\t4 - Warning\tn\tline 2\r\n";
  dir.write("Event.log", file);

  check();
  ASSERT_EQ(s.events.InEventsCount, 300);
  EXPECT_EQ(s.events.row(300).InEventsMessage, "line 300");
  // A writer appends while the rest waits: into a new drop file, which nothing replaces.
  ASSERT_TRUE(appendToDropFile(dir.path(), {"d", "4 - Warning", "n", "newer line"}).ok());
  EXPECT_EQ(dir.read("Event.log"), "d\t4 - Warning\tn\tnewer line\r\n");

  check();
  ASSERT_EQ(s.events.InEventsCount, 102);
  EXPECT_EQ(s.events.row(1).InEventsMessage, "line 301");
  EXPECT_EQ(s.events.row(100).InEventsMessage, "line 400");
  EXPECT_EQ(s.events.row(101).InEventsMessage, "line 2");
  EXPECT_EQ(s.events.row(102).InEventsMessage, "newer line");
  EXPECT_FALSE(exists("Event.log"));
  check();
  EXPECT_EQ(s.events.InEventsCount, 0);
  EXPECT_TRUE(copies().empty());
  EXPECT_TRUE(errors().empty());
}

// More waits than a check reads (a writer that ran away, a flood while no check ran): a check reads no
// more than it takes, 300 events, and the rest waits in the copy, whose name records how far it is read,
// ahead of lines written since.
TEST_F(DropFileTest, AFileOfMoreThanACheckReadsIsTakenInPartsInItsOrder) {
  std::uint64_t bytes = 0, lines = 0;
  std::vector<std::uint64_t> endOf;  // the bytes up to the end of each line
  {
    std::ofstream out(dir.path() / "Event.log", std::ios::binary);
    while (bytes <= 2 * kDropFileCheckBytes) {
      const std::string line = "d\t4 - Warning\tn\tline " + std::to_string(++lines) + "\r\n";
      out << line;
      bytes += line.size();
      endOf.push_back(bytes);
    }
  }
  check();
  ASSERT_EQ(s.events.InEventsCount, 300);
  EXPECT_EQ(s.events.row(300).InEventsMessage, "line 300");
  EXPECT_EQ(copies(), std::vector<std::string>{"Event.log.taken-1-" + std::to_string(endOf[299])});
  ASSERT_TRUE(appendToDropFile(dir.path(), {"d", "4 - Warning", "n", "newer line"}).ok());

  check();
  ASSERT_EQ(s.events.InEventsCount, 300);
  EXPECT_EQ(s.events.row(1).InEventsMessage, "line 301");
  EXPECT_EQ(s.events.row(300).InEventsMessage, "line 600");
  EXPECT_TRUE(exists("Event.log")) << "the newer line waits behind the rest";
  EXPECT_EQ(copies(), std::vector<std::string>{"Event.log.taken-1-" + std::to_string(endOf[599])});
  EXPECT_TRUE(errors().empty());
}

// A line longer than any drop file holds (1 MiB): the lines before it are read, it and what follows are
// moved unread to Backup/discarded-..., said once.
TEST_F(DropFileTest, ALineTooLongSetsTheRestOfItsCopyAsideOnce) {
  const std::string tooLong = "d\t4 - Warning\tn\t" + std::string(kDropFileMaxLineBytes, 'x') + "\r\n";
  const std::string before = "d\t4 - Warning\tn\tbefore\r\n", after = "d\t4 - Warning\tn\tafter\r\n";
  dir.write("Event.log", before + tooLong + after);
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"before"}));
  check();
  EXPECT_EQ(s.events.InEventsCount, 0);
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
  EXPECT_TRUE(reported[0].starts_with("[75] Event.log.taken-1-0 has a line of more than 1048576 bytes, which no drop "
                                      "file holds: it and the lines after it are moved unread to Backup/discarded-"))
      << reported[0].substr(0, 300);
  std::string aside;
  for (const auto& folder : std::filesystem::directory_iterator(dir.path() / "Backup"))
    for (const auto& f : std::filesystem::directory_iterator(folder.path())) aside += TempDir::readFile(f.path().string());
  EXPECT_TRUE(aside == tooLong + after) << aside.size();
  EXPECT_TRUE(copies().empty());
}

// Copy names a person or a tool may leave: a copy of the highest number, and a twin of a copy spelt with
// leading zeros. The checks read every line of the file and of the copy once, the twin never (the start
// sets it aside), and nothing is set aside under a check.
TEST_F(DropFileTest, CopyNamesOfTheHighestNumberOrAnotherSpellingLoseAndDoubleNothing) {
  dir.write("Event.log.taken-999999999999999999-0", "d\t4 - Warning\tn\ttop 1\r\nd\t4 - Warning\tn\ttop 2\r\n");
  dir.write("Event.log.taken-0007-0", "d\t4 - Warning\tn\ttwin\r\n");
  std::string file;
  for (int i = 1; i <= 400; ++i) file += "d\t4 - Warning\tn\tline " + std::to_string(i) + "\r\n";
  dir.write("Event.log", file);
  std::map<std::string, int> logged;
  for (int i = 0; i < 10 && (waiting() || logged.empty()); ++i) {
    check();
    for (const std::string& m : messages()) ++logged[m];
  }
  EXPECT_FALSE(waiting());
  EXPECT_EQ(logged.size(), 402u);
  EXPECT_TRUE(std::all_of(logged.begin(), logged.end(), [](const auto& l) { return l.second == 1; }));
  EXPECT_FALSE(logged.contains("twin"));
  EXPECT_EQ(copies(), std::vector<std::string>{"Event.log.taken-0007-0"});
  EXPECT_FALSE(exists("Backup"));
  // The file waited while the copy of the highest number was there, said at each such check.
  const auto reported = errors();
  EXPECT_FALSE(reported.empty());
  for (const std::string& r : reported)
    EXPECT_EQ(r, "[75] Event.log: no copy number is left above 999999999999999999: the file waits until that copy is "
                 "gone (Module: WriteEventLogEventsToEventList)");
}

// A check that ends before it records what it read (a crash, a kill) leaves the lines in their copy: the
// next run's check reads them again, ahead of what was written since. A name of another form (an earlier
// release's "Event.log.taken") is no copy of this run's: the start sets it aside.
TEST_F(DropFileTest, LinesOfACheckThatNeverRecordedThemAreReadAgainFirst) {
  dir.write("Event.log", "d\t4 - Warning\tn\tread before the crash\r\n");
  s.events.clear();
  WriteEventLogEventsToEventList(s);
  EXPECT_EQ(messages(), (std::vector<std::string>{"read before the crash"}));
  EXPECT_EQ(copies(), std::vector<std::string>{"Event.log.taken-1-0"});
  dir.write("Event.log", "d\t4 - Warning\tn\twritten since\r\n");

  Server next{clock, log, dir.path()};
  next.events.clear();
  WriteEventLogEventsToEventList(next);
  FinishDropFileTake(next);
  std::vector<std::string> read;
  for (const auto& e : next.events.current()) read.push_back(e.InEventsMessage);
  EXPECT_EQ(read, (std::vector<std::string>{"read before the crash", "written since"}));
  EXPECT_EQ(copies(), (std::vector<std::string>{"Event.log.taken-1-39", "Event.log.taken-2-31"}))
      << "watched for one more check";
}

// A copy whose record fails (an immutable file) holds the drop file back behind it, to keep the order:
// nothing of it is read again, nor what follows it, and each check says so with the lines that wait.
TEST_F(DropFileTest, ADropFileHeldBackBehindACopyWhoseRecordFailsIsSaidAtEachCheck) {
  FailingQueueRenames renames;
  renames.failFrom = 1;
  renames.error = EPERM;
  s.queues.dropFile.renames = &renames;
  dir.write("Event.log.taken-1-0", "d\t4 - Warning\tn\tfirst\r\nd\t4 - Warning\tn\tsecond\r\n");
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(errors().size(), 1u) << "the failure said";
  for (int c = 1; c <= 3; ++c) {
    SCOPED_TRACE("check " + std::to_string(c));
    if (c == 2) dir.write("Event.log", "d\t4 - Warning\tn\tlater\r\n");
    log.entries.clear();
    check();
    reportDrops(s);
    EXPECT_TRUE(messages().empty()) << "nothing read twice, nothing read past the copy";
    const std::vector<std::string> said{"Drop-file lines held back behind Event.log.taken-1-0, which cannot be "
                                        "renamed to record what is made (Event.log; a restart before then makes its "
                                        "lines since its last record again): 1 wait for the next check."};
    EXPECT_EQ(texts(EventId::Notice), c == 1 ? std::vector<std::string>{} : said) << "while anything waits";
    EXPECT_TRUE(errors().empty()) << errors().front();
  }
  renames.failTo = renames.records;
  check();
  EXPECT_EQ(messages(), std::vector<std::string>{"later"});
}

// An outside writer that holds Event.log open (or opened it before the take) goes on writing into the
// taken copy: the next checks read what it appended, a line it is still writing only once it is whole
// or the copy stays unchanged for a whole check, and the copy goes only after such a quiet check.
TEST_F(DropFileTest, WriterHoldingTheFileOpenLosesNothingWrittenAfterTheTake) {
  std::FILE* writer = std::fopen((dir.path() / "Event.log").c_str(), "a");
  ASSERT_NE(writer, nullptr);
  const auto put = [&](const std::string& text) {
    std::fputs(text.c_str(), writer);
    std::fflush(writer);
  };
  put("d\t4 - Warning\tn\tbefore the take\r\n");
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"before the take"}));

  put("d\t4 - Warning\tn\tafter the take\r\nd\t4 - Warning\tn\thalf ");
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"after the take"})) << "the half line waits";

  put("a line\r\nd\t4 - Warning\tn\tno line end");
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"half a line"}));
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"no line end"})) << "a quiet check ends the last line";
  EXPECT_TRUE(copies().empty());
  std::fclose(writer);
  EXPECT_TRUE(errors().empty());
}

TEST_F(DropFileTest, UnreadableFileIsReportedAndTheOtherSpellingsStillCount) {
  std::filesystem::create_directory(dir.path() / "EVENT.LOG");  // cannot be read as a file
  dir.write("Event.log", "d\t4 - Warning\tn\treadable\r\n");
  check();
  EXPECT_EQ(messages(), (std::vector<std::string>{"readable"}));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].ends_with(" (Module: WriteEventLogEventsToEventList)")) << errors()[0];
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

TEST_F(DropFileTest, TracesTheLinesAndTheEvents) {
  s.settings.DebugMode = "Event Sources";
  s.events.append(makeEvent("x", "y", "z", "keep-alive", kSourceInternal));
  dir.write("Event.log", "2024-03-15 10:00:00\t2 - Major\tr1\tLink\tdown\r\nno tabs\r\n");
  WriteEventLogEventsToEventList(s);

  EXPECT_EQ(dir.read("Debug/Event_LogFile.txt"), "2024-03-15 10:00:00\t2 - Major\tr1\tLink\tdown\r\nno tabs\r\n");
  EXPECT_EQ(dir.read("Debug/Event_List.txt"),
            "2024-03-15 10:30:05 ***** Event List (from Event.log) *****\r\n"
            "\r\n"
            "InEventsDateAndTime(2)=2024-03-15 10:00:00\r\n"
            "InEventsPriority(2)=2 - Major\r\n"
            "InEventsName(2)=r1\r\n"
            "InEventsMessage(2)=Link down\r\n"
            "InEventsEventSource(2)=Log File\r\n"
            "\r\n"
            "\r\n");
}

TEST_F(DropFileTest, NoTracesWithoutTheDebugMode) {
  s.settings.DebugMode = "No Debug";
  dir.write("Event.log", "d\t4 - Warning\tn\tm\r\n");
  check();
  EXPECT_FALSE(exists("Debug/Event_LogFile.txt"));
  EXPECT_FALSE(exists("Debug/Event_List.txt"));
}

TEST_F(DropFileTest, NothingWaitingTouchesNothing) {
  check();
  EXPECT_EQ(s.events.InEventsCount, 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(exists("Event.log.lock"));
}

TEST_F(DropFileTest, WriterLineIsSanitisedAndReadBackAsWritten) {
  ASSERT_TRUE(appendToDropFile(dir.path(), {"2024-03-15 10:00:00", "2 - Major", "r\t1", "first\r\nsecond\tthird\n"}).ok());
  EXPECT_EQ(dir.read("Event.log"), "2024-03-15 10:00:00\t2 - Major\tr 1\tfirst>>second third \r\n");
  check();
  EXPECT_EQ(events(), (std::vector<Event>{makeEvent("2024-03-15 10:00:00", "2 - Major", "r 1", "first>>second third ")}));
}

// A second process appends lines with VexaLog while checks take the file; the list is nearly full at
// every check, so most lines wait and go back to the file while the writer goes on.
TEST_F(DropFileTest, VexaLogAppendingDuringChecksLosesAndDoublesNothing) {
  constexpr int kLines = 40;
  std::atomic<bool> writerDone{false};
  std::atomic<int> writerFailures{0};
  std::thread writer([&] {
    for (int i = 1; i <= kLines; ++i) {
      const auto run = runProgram(vexaLogPath(), {"--home", dir.path().string(), "-p", "3", "-n", "node",
                                                  "-m", "line " + std::to_string(i)});
      if (run.exitCode != 0) ++writerFailures;
    }
    writerDone = true;
  });

  std::vector<std::string> seen;
  auto oneCheck = [&] {
    s.events.clear();
    for (int i = 0; i < EventList::kRows - 7; ++i) s.events.append(makeEvent("", "", "", "other", kSourceSyslog));
    WriteEventLogEventsToEventList(s);
    FinishDropFileTake(s);
    for (const auto& e : s.events.current())
      if (e.InEventsEventSource == kSourceLogFile) seen.push_back(e.InEventsMessage);
  };
  EXPECT_TRUE(waitUntil([&] { return writerDone.load(); }, std::chrono::minutes(4), oneCheck))
      << "the writer did not end";  // each VexaLog run is bounded, so the writer ends
  writer.join();
  for (int i = 0; i < kLines && waiting(); ++i) oneCheck();  // every check takes lines

  EXPECT_EQ(writerFailures, 0);
  std::vector<std::string> expected;
  for (int i = 1; i <= kLines; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(seen, expected) << "every line once, in the order written";
  EXPECT_TRUE(errors().empty());
}

// The way of an outside event into the event log: VexaLog, the drop file read by the check, the
// event log written by the same check.
TEST_F(DropFileTest, VexaLogEventReachesTheEventLogAtTheNextCheck) {
  const auto run = runProgram(vexaLogPath(), {"--priority", "1 - Critical", "--node", "core-sw", "--message",
                                              "Fan failure", "--date", "2024-03-15 10:29:00"},
                              {"KESTROVA_HOME=" + dir.path().string()});
  ASSERT_EQ(run.exitCode, 0);
  check();
  UpdateEventLog(s);
  EXPECT_EQ(loggedEvents(), (std::vector<LoggedEvent>{{403150001, "2024-03-15 10:29:00", "1 - Critical", "core-sw",
                                                      "Fan failure", "Log File"}}));
}

}  // namespace
}  // namespace kestrova
