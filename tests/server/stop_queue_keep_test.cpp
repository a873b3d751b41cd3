// What a stop keeps of the queue files, in simulated time over a program folder of its own: the queue
// files are read as the server's own at a check and at a stop (anything else in their place is set aside
// once, the check and the stop go on); the stop keeps of the drop file what a check takes, reading no more
// than that; a kill at each point of the stop leaves each line made once or set aside once, never both;
// a drop file replaced while the stop runs is set aside and counted.
#include "server/app/stop_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/queuefile.h"
#include "server/app/lifecycle.h"
#include "server/intake/drop_file.h"
#include "server/runtime/errors.h"
#include "server/stop_queue_fixture.h"
#include "shared/drop_file_line.h"
#include "support/bytes_read.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace stop_queue_fixture;

// How a test ends a stop as a kill would: thrown at a point, caught by the procedure's guard, after which
// the server is dropped without the rest of its stop sequence.
struct KilledAtStop {};

class StopQueueKeepTest : public StopQueueTest {
 protected:
  // Every line of the files set aside.
  std::string setAsideText() const {
    std::string text;
    if (!fs::exists(dir.path() / "Backup")) return text;
    for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
      for (const auto& e : fs::directory_iterator(folder.path()))
        if (fs::is_regular_file(fs::symlink_status(e.path()))) text += TempDir::readFile(e.path().string());
    return text;
  }
  std::vector<std::string> notices() const { return texts(EventId::Notice); }
  // The 107 warnings of lines set aside by a start.
  std::vector<std::string> setAsideNotices() const {
    std::vector<std::string> out;
    for (const auto& t : notices())
      if (t.find("waiting line") != std::string::npos) out.push_back(t);
    return out;
  }
};

// The three queue files the inputs and other programs fill, each with one waiting line of its own.
struct WaitingLines {
  static void write(const fs::path& home) {
    ASSERT_TRUE(appendToDropFile(home, {"2026-12-14 09:40:00", "3 - Minor", "edge-1", "from the drop file"}).ok());
    ASSERT_TRUE(QueueFile((home / "SmtpMess.log").string())
                    .append({"2026-12-14 09:40:01", "PhoneMO", "Nobody", "4670000001", "gw@noc.example", "from a mail"})
                    .ok());
    ASSERT_TRUE(QueueFile((home / "SnmpMess.log").string())
                    .append({"2026-12-14 09:40:02", "PhoneMO", "Nobody", "Rx", "4670000002", "", "2", "from a trap"})
                    .ok());
  }
  static inline const std::vector<std::string> kLogged{
      "2026-12-14 09:40:01|5 - Normal|gw@noc.example|from a mail|SMTP Mail",
      "2026-12-14 09:40:02|2 - Major|Rx|from a trap|SNMP Trap",
      "2026-12-14 09:40:00|3 - Minor|edge-1|from the drop file|Log File"};
  static inline const std::vector<std::string> kDelivered{"4670000001:from a mail", "Rx:from a trap"};
};

// SmtpMess.log, SnmpMess.log, the drop file or a taken copy of it made something no writer of ours
// makes while the server runs: the check that meets it moves it unread to Backup/discarded-... and says
// so once, its other queues are taken all the same, and once the name is free a line written there is
// taken again. A stop that meets it does the same and keeps its other items. SmtpMess.log and SnmpMess.log
// are the server's own (its user's, others may not write them; its group may, as the line writer makes
// them 0660), the drop file anyone's.
TEST_F(StopQueueKeepTest, WhatIsNoQueueFileIsSetAsideOnceAtACheckAndAtAStopAndTheRestGoesOn) {
  const auto pipe = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto zeros = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const auto folder = [](const fs::path& p) { fs::create_directory(p); };
  const auto othersWrite = [](const fs::path& p) {
    std::ofstream(p) << "2026-12-14 09:40:03\tPhoneMO\tNobody\t4670000003\tgw@noc.example\tnot ours\r\n";
    fs::permissions(p, fs::perms(0662));
  };
  struct Case {
    const char* name;
    std::string file;  // the entry made
    std::function<void(const fs::path&)> make;
    std::string what;
    fs::file_type type;
    // The entry the check reports (a queue of requests is taken away to its copy first), and by which
    // procedure; how it ends its report.
    std::string checkEntry, checkProcedure, isNot;
    // The line the check takes once the name is free again.
    std::function<void(const fs::path&)> again;
    std::string againLogged;
  };
  const auto mailAgain = [](const fs::path& home) {
    ASSERT_TRUE(QueueFile((home / "SmtpMess.log").string())
                    .append({"2026-12-14 09:41:00", "PhoneMO", "Nobody", "4670000009", "gw@noc.example", "mail again"})
                    .ok());
  };
  const auto trapAgain = [](const fs::path& home) {
    ASSERT_TRUE(QueueFile((home / "SnmpMess.log").string())
                    .append({"2026-12-14 09:41:00", "PhoneMO", "Nobody", "Rx", "4670000009", "", "2", "trap again"})
                    .ok());
  };
  const auto dropAgain = [](const fs::path& home) {
    ASSERT_TRUE(appendToDropFile(home, {"2026-12-14 09:41:00", "3 - Minor", "edge-9", "drop again"}).ok());
  };
  const std::string mailTaken = "SmtpMess.log.taken", trapTaken = "SnmpMess.log.taken";
  const std::string ours = "not a file this server wrote", lines = "not a file of waiting lines";
  const Case kCases[] = {
      {"SmtpMess.log a named pipe", "SmtpMess.log", pipe, "a named pipe", fs::file_type::fifo, mailTaken,
       "ProcessSmtpMessage", ours, mailAgain, "mail again"},
      {"SmtpMess.log a link to /dev/zero", "SmtpMess.log", zeros, "a symbolic link", fs::file_type::symlink, mailTaken,
       "ProcessSmtpMessage", ours, mailAgain, "mail again"},
      {"SmtpMess.log a folder", "SmtpMess.log", folder, "a folder", fs::file_type::directory, mailTaken,
       "ProcessSmtpMessage", ours, mailAgain, "mail again"},
      {"SmtpMess.log that others may write", "SmtpMess.log", othersWrite, "a file that others may write (mode 0662)",
       fs::file_type::regular, mailTaken, "ProcessSmtpMessage", ours, mailAgain, "mail again"},
      {"SnmpMess.log a named pipe", "SnmpMess.log", pipe, "a named pipe", fs::file_type::fifo, trapTaken,
       "ProcessSnmpMessage", ours, trapAgain, "trap again"},
      {"SnmpMess.log a link to /dev/zero", "SnmpMess.log", zeros, "a symbolic link", fs::file_type::symlink, trapTaken,
       "ProcessSnmpMessage", ours, trapAgain, "trap again"},
      {"SnmpMess.log a folder", "SnmpMess.log", folder, "a folder", fs::file_type::directory, trapTaken,
       "ProcessSnmpMessage", ours, trapAgain, "trap again"},
      {"Event.log a named pipe", "Event.log", pipe, "a named pipe", fs::file_type::fifo, "Event.log",
       "WriteEventLogEventsToEventList", lines, dropAgain, "drop again"},
      {"Event.log a link to /dev/zero", "Event.log", zeros, "a symbolic link", fs::file_type::symlink, "Event.log",
       "WriteEventLogEventsToEventList", lines, dropAgain, "drop again"},
      {"Event.log a folder", "Event.log", folder, "a folder", fs::file_type::directory, "Event.log",
       "WriteEventLogEventsToEventList", lines, dropAgain, "drop again"},
      {"a taken copy of Event.log a named pipe", "Event.log.taken-1-0", pipe, "a named pipe", fs::file_type::fifo,
       "Event.log.taken-1-0", "WriteEventLogEventsToEventList", lines, dropAgain, "drop again"},
      {"a taken copy of Event.log a link to /dev/zero", "Event.log.taken-1-0", zeros, "a symbolic link",
       fs::file_type::symlink, "Event.log.taken-1-0", "WriteEventLogEventsToEventList", lines, dropAgain, "drop again"},
  };
  // Whether a logged row holds this message.
  const auto loggedMessage = [&](const std::string& message) {
    for (const auto& row : logged())
      if (row.find("|" + message + "|") != std::string::npos) return true;
    return false;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool dropFile = c.file.starts_with("Event.log");
    // The check: the other queues' lines are taken in the same check.
    freshFolder();
    log.entries.clear();
    {
      Loop checkLoop{clock, simulatedTime(clock, 0)};
      auto s = makeServer(checkLoop);
      s->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
      ASSERT_TRUE(StartSequence(*s));
      c.make(dir.path() / c.file);
      if (dropFile) {
        ASSERT_TRUE(QueueFile((dir.path() / "SnmpMess.log").string())
                        .append({"2026-12-14 09:40:02", "PhoneMO", "Nobody", "Rx", "4670000002", "", "2", "other queue"})
                        .ok());
      } else {
        ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", "other queue"}).ok());
      }
      ASSERT_TRUE(firstCheck(*s));
      ASSERT_TRUE(nextCheck(*s));
      EXPECT_TRUE(loggedMessage("other queue")) << ::testing::PrintToString(logged());
      c.again(dir.path());
      ASSERT_TRUE(nextCheck(*s));
      EXPECT_TRUE(loggedMessage(c.againLogged)) << "the name is free again\n" << ::testing::PrintToString(logged());
      const auto reported = errors();
      ASSERT_EQ(reported.size(), 1u) << "said once over three checks\n" << ::testing::PrintToString(reported);
      EXPECT_TRUE(reported[0].starts_with("[75] " + c.checkEntry + " is " + c.what + ", " + c.isNot +
                                          ": moved unread to Backup/discarded-"))
          << reported[0];
      EXPECT_TRUE(reported[0].ends_with(" (Module: " + c.checkProcedure + ")")) << reported[0];
      EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{c.checkEntry, c.type}}));
      StopSequence(*s);
    }
    // The stop: it meets the entry in the place of the file, moves it aside and keeps its other items.
    freshFolder();
    c.make(dir.path() / c.file);
    if (dropFile) {
      ASSERT_TRUE(QueueFile((dir.path() / "SnmpMess.log").string())
                      .append({"2026-12-14 09:40:02", "PhoneMO", "Nobody", "Rx", "4670000002", "", "2", "other queue"})
                      .ok());
    } else {
      ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", "other queue"}).ok());
    }
    log.entries.clear();
    {
      Loop stopLoop{clock, simulatedTime(clock, 0)};
      Server s{clock, log, dir.path(), stopLoop};
      KeepInputAtStop(s);
    }
    const auto reported = errors();
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_TRUE(reported[0].starts_with("[75] " + c.file + " is " + c.what + ", " + c.isNot +
                                        ": moved unread to Backup/discarded-"))
        << reported[0];
    EXPECT_TRUE(reported[0].ends_with(" (Module: KeepInputAtStop)")) << reported[0];
    EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{c.file, c.type}}));
    const auto kept = parseStopQueue(dir.read("Stop_Queue.log"));
    ASSERT_TRUE(kept.ok()) << kept.error().description;
    ASSERT_EQ(kept->events.size(), 1u);
    EXPECT_EQ(kept->events[0].event.InEventsMessage, "other queue");
  }
}

// The drop file and the queue files are the server's own in different ways: a drop file of mode 0666 is
// taken (other users' programs write it), SmtpMess.log of mode 0660 too (the line writer's mode).
TEST_F(StopQueueKeepTest, ADropFileAnyoneMayWriteAndARequestQueueItsGroupMayWriteAreTaken) {
  makeFolder();
  WaitingLines::write(dir.path());
  fs::permissions(dir.path() / "Event.log", fs::perms(0666));
  fs::permissions(dir.path() / "SmtpMess.log", fs::perms(0660));
  fs::permissions(dir.path() / "SnmpMess.log", fs::perms(0660));
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(logHas(EventId::Notice, "Stop: 3 events and 2 deliveries waiting are kept in Stop_Queue.log for the next start."))
      << ::testing::PrintToString(notices());
}

// A clean stop with a drop file of 30 MB keeps what a check takes (300 events), reading little more of
// the file than those lines, and says what it left; the start after it sets the rest aside, counted.
TEST_F(StopQueueKeepTest, AStopKeepsOfALargeDropFileWhatACheckTakesAndTheStartSetsTheRestAsideCounted) {
  makeFolder();
  constexpr std::uint64_t kBytes = std::uint64_t{30} << 20;
  std::uint64_t lines = 0, written = 0, first300 = 0;
  {
    std::ofstream out(dir.path() / "Event.log", std::ios::binary);
    while (written < kBytes) {
      const std::string line = "2026-12-14 09:40:00\t3 - Minor\tedge-" + std::to_string(lines % 97) + "\tline " +
                               std::to_string(lines) + "\r\n";
      out << line;
      written += line.size();
      if (++lines == 300) first300 = written;
    }
  }
  const std::uint64_t readBefore = bytesReadSoFar();
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s);
  }
  const std::uint64_t read = bytesReadSoFar() - readBefore;
  std::cout << "the stop read " << read << " bytes of a drop file of " << written << "\n";
  EXPECT_LT(read, kDropFileCheckBytes + (std::uint64_t{2} << 20)) << "no more than a check reads";
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(logHas(EventId::Notice, "Stop: 300 events waiting are kept in Stop_Queue.log for the next start."))
      << ::testing::PrintToString(notices());
  const std::string copy = "Event.log.taken-1-" + std::to_string(first300);
  EXPECT_TRUE(logHas(EventId::Notice, "Stop: more waits than a check takes, or than Stop_Queue.log holds: the " +
                                          std::to_string(written - first300) + " bytes after what is kept stay in " +
                                          copy + ", and the next start sets them aside."))
      << ::testing::PrintToString(notices());
  const auto kept = parseStopQueue(dir.read("Stop_Queue.log"));
  ASSERT_TRUE(kept.ok()) << kept.error().description;
  ASSERT_EQ(kept->events.size(), 300u);
  EXPECT_EQ(kept->events.back().event.InEventsMessage, "line 299");
  EXPECT_EQ(queueFiles(), std::vector<std::string>{"Stop_Queue.log"});
  EXPECT_TRUE(fileThere(copy));

  log.entries.clear();
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  ASSERT_TRUE(StartSequence(*second));
  const auto aside = setAsideNotices();
  ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(notices());
  EXPECT_TRUE(aside[0].starts_with("Start: " + std::to_string(lines - 300) + " waiting lines were not delivered"))
      << aside[0];
  EXPECT_TRUE(aside[0].ends_with("(" + copy + " " + std::to_string(lines - 300) + ").")) << aside[0];
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 300);
}

// A kill at each point of a stop that keeps a line of each queue file, a delivery and an event of an
// earlier stop, then a start and its first check: before Stop_Queue.log (or its temporary file) holds
// them, the lines are set aside, counted, and the earlier event waits in the earlier file (whose record
// of the copies its own stop took names none of this stop's); from the synced temporary file on, every
// item is made once and nothing is set aside.
TEST_F(StopQueueKeepTest, AKillAtEachPointOfTheStopMakesEachItemOnceOrSetsItAsideOnce) {
  struct Case {
    const char* name;
    std::optional<KeepStep> killAt;
    bool kept;  // Stop_Queue.log holds the stop's items
  };
  const Case kCases[] = {
      {"no kill", std::nullopt, true},
      {"killed once the queue files are renamed and read", KeepStep::Read, false},
      {"killed once Stop_Queue.log.tmp is written and synced", KeepStep::TempWritten, true},
      {"killed once Stop_Queue.log is in place, before the copies are renamed", KeepStep::Written, true},
  };
  StopQueue earlier;
  earlier.events = {Event{"2026-12-14 08:00:00", "3 - Minor", "edge-0", "kept by an earlier stop", "Syslog"}};
  earlier.taken = {KeptFilePart{"Event.log.taken-1-0", 5}, KeptFilePart{"SmtpMess.log.taken-2-0", 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    gDelivered.clear();
    writeQueue("Stop_Queue.log", stopQueueText(earlier));
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      ASSERT_TRUE(StartSequence(*first));
      WaitingLines::write(dir.path());
      first->delivery.keptAtStop = {mailReceiver("Mia", "kept delivery")};
      KeepInputAtStop(*first, [&](KeepStep step) {
        if (step == c.killAt) throw KilledAtStop{};
      });
    }  // no more of the stop sequence: the kill
    EXPECT_EQ(fileThere("Stop_Queue.log.tmp"), c.killAt == KeepStep::TempWritten);
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*second));
    EXPECT_EQ(logHas(EventId::Notice, "Start: Stop_Queue.log.tmp, written whole by a stop that ended before it put it in "
                                      "place, is taken as Stop_Queue.log."),
              c.killAt == KeepStep::TempWritten);
    const auto aside = setAsideNotices();
    if (c.kept) {
      EXPECT_TRUE(aside.empty()) << "nothing the stop kept is set aside\n" << ::testing::PrintToString(aside);
    } else {
      ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(notices());
      EXPECT_TRUE(aside[0].starts_with("Start: 3 waiting lines were not delivered and are kept in Backup/discarded-"))
          << aside[0];
      EXPECT_TRUE(aside[0].ends_with("(Event.log.taken-3-0 1, SmtpMess.log.taken-3-0 1, SnmpMess.log.taken-3-0 1)."))
          << "numbered above those the earlier file names\n" << aside[0];
    }
    ASSERT_TRUE(firstCheck(*second));
    std::vector<std::string> expectedLogged{"2026-12-14 08:00:00|3 - Minor|edge-0|kept by an earlier stop|Syslog"};
    std::vector<std::string> expectedDelivered;
    if (c.kept) {
      expectedDelivered = {"Mia:kept delivery"};
      expectedLogged.insert(expectedLogged.end(), WaitingLines::kLogged.begin(), WaitingLines::kLogged.end());
      expectedDelivered.insert(expectedDelivered.end(), WaitingLines::kDelivered.begin(), WaitingLines::kDelivered.end());
    }
    EXPECT_EQ(logged(), expectedLogged);
    EXPECT_EQ(gDelivered, expectedDelivered);
    if (!c.kept) EXPECT_NE(setAsideText().find("\tfrom the drop file\r\n"), std::string::npos);
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A Stop_Queue.log.tmp a start finds that is not a whole queue of the server's own is set aside with a
// report, and nothing of it is made.
TEST_F(StopQueueKeepTest, AStopQueueTempFileThatIsNotWholeIsSetAsideWithAReport) {
  StopQueue q;
  q.events = {Event{"2026-12-14 09:00:00", "2 - Major", "edge-2", "cut short", "Syslog"}};
  const std::string whole = stopQueueText(q);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string report;
  };
  const Case kCases[] = {
      {"cut short before its last line",
       [&](const fs::path& p) {
         dir.write(p.filename().string(), whole.substr(0, whole.size() - 5));
         fs::permissions(p, fs::perms(0600));
       },
       "[62] Stop_Queue.log.tmp cannot be read whole: its last line \"End\" is missing (Module: SettleStopQueueKeep)"},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "[75] Stop_Queue.log.tmp is a named pipe, not a file this server wrote: moved unread to Backup/discarded-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    log.entries.clear();
    c.make(dir.path() / "Stop_Queue.log.tmp");
    Loop startLoop{clock, simulatedTime(clock, 0)};
    auto s = makeServer(startLoop);
    ASSERT_TRUE(StartSequence(*s));
    const auto reported = errors();
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_TRUE(reported[0].starts_with(c.report)) << reported[0];
    EXPECT_FALSE(fileThere("Stop_Queue.log.tmp"));
    EXPECT_FALSE(fileThere("Stop_Queue.log"));
    ASSERT_TRUE(firstCheck(*s));
    EXPECT_TRUE(logged().empty());
  }
}

// The drop file is replaced (a rename over it) while the stop runs, after it has taken the file: the stop
// took the file it renamed away, so the new file's line is no part of what it kept. The start after it
// sets that line aside and counts it, and the kept line is made once.
TEST_F(StopQueueKeepTest, ADropFileReplacedDuringTheStopIsSetAsideAndCountedByTheNextStart) {
  makeFolder();
  ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", "kept by the stop"}).ok());
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s, [&](KeepStep step) {
      if (step != KeepStep::Read) return;
      dir.write("Event.log.new", "2026-12-14 09:40:05\t2 - Major\tedge-2\twritten by a rename\r\n");
      fs::rename(dir.path() / "Event.log.new", dir.path() / "Event.log");
    });
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  log.entries.clear();
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  ASSERT_TRUE(StartSequence(*second));
  const auto aside = setAsideNotices();
  ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(notices());
  EXPECT_TRUE(aside[0].starts_with("Start: 1 waiting line was not delivered and is kept in Backup/discarded-")) << aside[0];
  EXPECT_TRUE(aside[0].ends_with("(Event.log 1).")) << aside[0];
  EXPECT_EQ(setAsideText(), "2026-12-14 09:40:05\t2 - Major\tedge-2\twritten by a rename\r\n");
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(logged(), std::vector<std::string>{"2026-12-14 09:40:00|3 - Minor|edge-1|kept by the stop|Log File"});
}

}  // namespace
}  // namespace kestrova
