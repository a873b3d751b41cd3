// Lines the server made for files whose lock another program held, across a stop: a queue file's are in
// a copy of the server's own already, which the next start keeps; a state file's wait in memory and go to
// a copy at the stop, which the next start sets aside with the file it finds, counted as its lines are.
// Stop_Queue.log of the release before (form 4) carried such lines: the take appends a queue file's as
// the server appends now, sets a state file's aside as the start does, and sets aside, unread, a line for
// any other name; none of them stops the take.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/queuefile.h"
#include "server/app/lifecycle.h"
#include "server/delivery/sms_read.h"
#include "server/distribution/sms_commands.h"
#include "server/runtime/pending_lines.h"
#include "stop_queue_fixture.h"

namespace kestrova::stop_queue_fixture {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class StopQueueLinesTest : public StopQueueTest {
 protected:
  Lines linesOf(const std::string& name) const { return splitLines(dir.read(name)); }
  FileLock hold(const std::string& name) {
    auto lock = FileLock::acquire(dir.file(name + ".lock"), FileLock::Mode::Exclusive, 0ms);
    EXPECT_TRUE(lock.ok()) << lock.error().description;
    return lock.take();
  }
  // The lines of each file set aside under Backup, by name.
  std::map<std::string, Lines> setAsideLines() const {
    std::map<std::string, Lines> out;
    if (!fs::exists(dir.path() / "Backup")) return out;
    for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
      for (const auto& e : fs::directory_iterator(folder.path())) {
        const Lines lines = splitLines(TempDir::readFile(e.path().string()));
        auto& to = out[e.path().filename().string()];
        to.insert(to.end(), lines.begin(), lines.end());
      }
    return out;
  }
  std::string notice(const std::string& starting) const {
    for (const auto& t : texts(EventId::Notice))
      if (t.starts_with(starting)) return t;
    return {};
  }
};

// The form that carries them reads back as it was written, a TAB, CR or backslash in a line too, and
// whatever name a record gives (the take decides what becomes of it).
TEST_F(StopQueueLinesTest, LinesForQueueFilesComeBackAsTheyWereKept) {
  StopQueue q;
  q.events = {Event{"2026-12-14 09:41:00", "3 - Minor", "core-1", "link flap", "Syslog"}};
  q.queueLines = {{"SnmpMess.log", "a\tb\\c"}, {"Hold_Queue.log", "Core\tx"}, {"../Kestrova.key", "d"}};
  const std::string text = stopQueueText(q);
  EXPECT_TRUE(text.starts_with("Stop_Queue\t4\t1\t0\t0\t3\r\n")) << text;
  auto back = parseStopQueue(text);
  ASSERT_TRUE(back.ok()) << back.error().description;
  ASSERT_EQ(back->queueLines.size(), 3u);
  EXPECT_EQ(back->queueLines[0].file, "SnmpMess.log");
  EXPECT_EQ(back->queueLines[0].line, "a\tb\\c");
  EXPECT_EQ(back->queueLines[1].file, "Hold_Queue.log");
  EXPECT_EQ(back->queueLines[2].file, "../Kestrova.key");
  EXPECT_EQ(back->events.size(), 1u);
  EXPECT_EQ(stopQueuePartsText(*back), "1 event and 3 lines for queue files");
  EXPECT_TRUE(stopQueueText(StopQueue{}).starts_with("Stop_Queue\t2\t")) << "without them, the form of before";
}

// Locks held by another program through a stop: a send request made while SnmpMess.log's was held is in
// a copy of the server's own already, and the stop waits for no lock of a state file; the held lines that
// waited in memory for Hold_Queue.log and the alarm for ReqAck.log go to copies of their own. Stop_Queue.log
// gets none of them. The next start keeps the request's copy (its first check makes it) and sets aside
// the hold queue it finds with those copies, each counted as the start counts the file's own lines; a
// copy that a kill kept from taking its name is set aside too, read by no check.
TEST_F(StopQueueLinesTest, AStopKeepsNoLineInMemoryAndTheNextStartTakesEachAsItTakesItsFile) {
  makeFolder();
  const std::string request = "2026-12-14 09:41:00\tMailSMTP\tNowhere\tMia\tmia@noc.example\t\t3\tkept request";
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    auto s = makeServer(stopLoop);
    ASSERT_TRUE(StartSequence(*s));
    dir.write("Hold_Queue.log", "Core\t2026-12-14 10:00:00\t2026-12-14 09:30:00\t1 - Critical\tcore-1\tdown\tFalse\r\n");
    const FileLock holdQueue = hold("Hold_Queue.log"), reqAck = hold("ReqAck.log");
    {
      const FileLock snmp = hold("SnmpMess.log");  // let go before the stop, which would wait for it
      ASSERT_TRUE(appendOrKeep(*s, QueueFile(dir.file("SnmpMess.log")), {request}).ok());
    }
    ASSERT_TRUE(appendOrKeep(*s, QueueFile(dir.file("Hold_Queue.log")),
                             {"Core\t2026-12-14 10:00:00\t2026-12-14 09:40:00\t1 - Critical\tcore-4\tdown\tFalse",
                              "Core\t2026-12-14 10:00:00\t2026-12-14 09:40:01\t1 - Critical\tcore-5\tdown\tFalse"})
                    .ok());
    ASSERT_TRUE(appendOrKeep(*s, QueueFile(dir.file("ReqAck.log")), {"Core\t901\t2026-12-14 10:00:00\t5\t<ID=901> down"}).ok());
    StopSequence(*s);
    EXPECT_EQ(s->pendingLines.lines, 0u);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
  EXPECT_FALSE(fileThere("Stop_Queue.log")) << "no line for a file";
  EXPECT_EQ(linesOf("Hold_Queue.log.taken-1-0").size(), 2u);
  EXPECT_EQ(linesOf("ReqAck.log.taken-1-0").size(), 1u);
  EXPECT_EQ(notice("Stop: 2 lines for Hold_Queue.log"),
            "Stop: 2 lines for Hold_Queue.log that waited in memory while its lock was held are kept in "
            "Hold_Queue.log.taken-1-0, to be set aside with the file.");

  // A copy that a kill kept from taking its name: its writer answered nothing.
  dir.write("SnmpMess.log.copying", "2026-12-14 09:41:30\tMailSMTP\tNowhere\tMia\tmia@noc.example\t\t3\tunanswered\r\n");
  log.entries.clear();
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  ASSERT_TRUE(StartSequence(*second));
  const std::string start = notice("Start: ");
  EXPECT_TRUE(start.starts_with("Start: 5 waiting lines were not delivered and are kept in Backup/discarded-")) << start;
  EXPECT_TRUE(start.ends_with(" (SnmpMess.log.copying 1, Hold_Queue.log 1, Hold_Queue.log.taken-1-0 2, "
                              "ReqAck.log.taken-1-0 1).")) << start;
  EXPECT_FALSE(fileThere("Hold_Queue.log"));
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(gDelivered, Lines{"Mia:kept request"}) << "the request's copy is kept for the checks";
  EXPECT_FALSE(fileThere("Hold_Queue.log")) << "none of the held lines comes back";
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Stop_Queue.log of the release before, with lines for files, crafted or not: a line for Event.log or
// SnmpMess.log is appended as the server appends now (to a copy of the server's own while another program
// holds the lock: the take does not stop there); one for Hold_Queue.log is set aside as the start sets that
// file aside; one for any other name (the key, the settings, a new name, a folder, a name out of the
// folder) or for a queue file whose entry is no regular file is set aside unread, said (106) and counted.
// No other file changes, and the take goes on with the items after them.
TEST_F(StopQueueLinesTest, AFileOfTheReleaseBeforeChangesNoFileButTheQueueFilesAndStopsNothing) {
  makeFolder();
  dir.write("Kestrova.ini", "READSMSCMD=0\r\n");
  fs::create_directory(dir.path() / "Web");
  fs::create_directory(dir.path() / "SmsCmd.log");  // no regular file in a queue file's place
  const bool keyThere = fileThere("Kestrova.key");
  const std::string key = keyThere ? dir.read("Kestrova.key") : std::string();
  const std::string settings = dir.read("Kestrova.ini");
  StopQueue q;
  q.queueLines = {{"Kestrova.key", "appended to the key"},
                  {"Kestrova.key", "and again"},
                  {"Kestrova.ini", "SMTPSERVERMULTIHOMED=1"},
                  {"notes.txt", "a new file"},
                  {"Web", "into the folder"},
                  {"../escape.log", "out of the folder"},
                  {"Event.log", "2026-12-14 09:40:00\t3 - Minor\tcore-7\tkept drop line"},
                  {"SnmpMess.log", "2026-12-14 09:41:00\tMailSMTP\tNowhere\tMia\tmia@noc.example\t\t3\tkept request"},
                  {"Hold_Queue.log", "Core\t2026-12-14 10:00:00\t2026-12-14 09:40:00\t1 - Critical\tcore-4\tdown\tFalse"},
                  {"SmsCmd.log", "4670123\t1 ping"}};
  q.events = {Event{"2026-12-14 09:41:00", "3 - Minor", "core-9", "after the lines", "Syslog"}};
  writeQueue("Stop_Queue.log", [&] {
    std::vector<StopQueueItem> items;
    for (const auto& l : q.queueLines) items.emplace_back(l);
    for (const auto& e : q.events) items.emplace_back(KeptEvent{e.event, KeptEventUse::Match});
    return stopQueueText(items);
  }());

  auto s = makeServer();
  {
    const FileLock snmp = hold("SnmpMess.log");
    ProcessStopQueue(*s);
  }
  EXPECT_FALSE(stopQueueWaiting(*s)) << "the take went on to its end";
  EXPECT_EQ(keyThere ? dir.read("Kestrova.key") : std::string(), key);
  EXPECT_EQ(fileThere("Kestrova.key"), keyThere);
  EXPECT_EQ(dir.read("Kestrova.ini"), settings);
  EXPECT_FALSE(fileThere("notes.txt"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "Web"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.log"));
  EXPECT_FALSE(fileThere("Hold_Queue.log"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "SmsCmd.log")) << "left for the check that meets it";
  EXPECT_EQ(linesOf("Event.log"), Lines{"2026-12-14 09:40:00\t3 - Minor\tcore-7\tkept drop line"});
  EXPECT_FALSE(fileThere("SnmpMess.log"));
  EXPECT_EQ(linesOf("SnmpMess.log.taken-1-0"),
            Lines{"2026-12-14 09:41:00\tMailSMTP\tNowhere\tMia\tmia@noc.example\t\t3\tkept request"})
      << "a copy of the server's own while the lock is held";
  const auto aside = setAsideLines();
  ASSERT_EQ(aside.count("Stop_Queue.log"), 1u);
  EXPECT_EQ(aside.at("Stop_Queue.log").size(), 7u) << ::testing::PrintToString(aside.at("Stop_Queue.log"));
  EXPECT_EQ(aside.at("Stop_Queue.log").front(), "QueueLine\tKestrova.key\tappended to the key");
  EXPECT_EQ(aside.at("Hold_Queue.log").size(), 1u);
  EXPECT_TRUE(logged().back().ends_with("|core-9|after the lines|Syslog")) << ::testing::PrintToString(logged());
  const auto reported = errors();
  const Lines refused{"Kestrova.key", "Kestrova.ini", "notes.txt", "Web", "../escape.log", "SmsCmd.log"};
  ASSERT_EQ(reported.size(), refused.size()) << ::testing::PrintToString(reported);
  EXPECT_EQ(reported[0], "[75] Stop_Queue.log.taken holds 2 lines for Kestrova.key, which is no queue file of this "
                         "server: set aside unread (Module: ProcessStopQueue)");
  EXPECT_EQ(reported[5], "[75] Stop_Queue.log.taken-9 holds 1 line for SmsCmd.log, whose entry is a folder, not a "
                         "queue file: set aside unread (Module: ProcessStopQueue)");
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_NE(reported[i].find(" for " + refused[i] + ", "), std::string::npos) << reported[i];
  std::size_t counted = 0;
  for (const auto& t : texts(EventId::Notice))
    if (t.starts_with("Check: ") && t.find(" waiting line") != std::string::npos) {
      const auto blank = t.find(' ', 7);
      counted += std::stoul(t.substr(7, blank - 7));
    }
  EXPECT_EQ(counted, 8u) << "each line set aside counted: 7 records and the held line\n"
                         << ::testing::PrintToString(texts(EventId::Notice));
}

// Records set aside in many short runs (each followed by a line that is appended) go into one folder of
// Backup: the take sets all of them aside and goes on to its end, however many runs a file holds.
TEST_F(StopQueueLinesTest, ManyShortRunsOfRecordsSetAsideGoIntoOneFolder) {
  makeFolder();
  constexpr int kRuns = 120;
  std::vector<StopQueueItem> items;
  Lines dropLines;
  for (int i = 1; i <= kRuns; ++i) {
    items.emplace_back(KeptQueueLine{"Kestrova.ini", "run " + std::to_string(i)});
    dropLines.push_back("2026-12-14 09:40:00\t3 - Minor\tcore-7\tdrop line " + std::to_string(i));
    items.emplace_back(KeptQueueLine{"Event.log", dropLines.back()});
  }
  writeQueue("Stop_Queue.log", stopQueueText(items));

  auto s = makeServer();
  ProcessStopQueue(*s);
  EXPECT_FALSE(stopQueueWaiting(*s)) << "the take went on to its end";
  EXPECT_EQ(linesOf("Event.log"), dropLines);
  const auto aside = setAsideLines();
  ASSERT_EQ(aside.count("Stop_Queue.log"), 1u);
  EXPECT_EQ(aside.at("Stop_Queue.log").size(), static_cast<std::size_t>(kRuns));
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "Backup")) ++folders;
  EXPECT_EQ(folders, 1u);
}

// An SMS the GSM store took (and deleted from the terminal) while another program held SmsCmd.log's lock
// is on the disk in a copy of the server's own: the SMS commands of the same check make it, lock or no
// lock; a kill before they do leaves it to the next start, which sets it aside as it sets aside
// SmsCmd.log's own lines, counted. Made once or set aside once, never both, never lost.
TEST_F(StopQueueLinesTest, AnSmsTakenWhileItsFileIsHeldIsMadeOnceOrSetAsideOnceAfterAKill) {
  for (const bool madeBeforeTheKill : {true, false}) {
    SCOPED_TRACE(madeBeforeTheKill ? "the SMS commands ran before the kill" : "killed before the SMS commands");
    freshFolder();
    log.entries.clear();
    {
      auto s = makeServer();
      const FileLock held = hold("SmsCmd.log");
      DecodePduIncom(*s, "040791214365F700002160813195400005E8329BFD06");  // 1234567: "hello"
      if (madeBeforeTheKill) ProcessSmsCmd(*s);
    }  // killed: nothing of the first server goes on
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ProcessSmsCmd(*second);
    const auto events = column0(dir.path() / "Kestrova.mdb",
                                "SELECT \"NodeName\" || '|' || \"Message\" FROM \"LogFiles_Event\" WHERE "
                                "\"EventSource\" = 'SMS'");
    EXPECT_EQ(events, madeBeforeTheKill ? Lines{"1234567|hello"} : Lines{});
    const auto aside = setAsideLines();
    EXPECT_EQ(aside.count("SmsCmd.log.taken-1-0") ? aside.at("SmsCmd.log.taken-1-0") : Lines{},
              madeBeforeTheKill ? Lines{} : Lines{"1234567\thello"});
    if (!madeBeforeTheKill) {
      EXPECT_TRUE(notice("Start: ").ends_with(" (SmsCmd.log.taken-1-0 1).")) << notice("Start: ");
    }
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

}  // namespace
}  // namespace kestrova::stop_queue_fixture
