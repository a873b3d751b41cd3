// What a stop keeps of the queue files, in simulated time over a program folder of its own: the stop only
// renames them to taken copies, reading none, and the checks after the next start take them as they take
// any copy, a check's worth at a time; the queue files are read as the server's own (anything else in
// their place is set aside once, the check goes on); a kill at each point of the stop, and in the first
// check after the start, leaves each line made, never lost; a drop file replaced while the stop runs is set
// aside and counted.
#include "server/app/stop_queue.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/queuefile.h"
#include "platform/queue_take.h"
#include "server/app/lifecycle.h"
#include "server/distribution/send_requests.h"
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


// Runs `work` in a child process, which a kill ends (_exit) wherever `work` calls killNow(); the parent
// waits for it. Whether it was killed; false when `work` ran to its end.
class ChildRun {
 public:
  static constexpr int kKilled = 9;
  static void killNow() { ::_exit(kKilled); }
  static bool killed(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      work();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
    return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
  }
};

// SmtpMess.log, SnmpMess.log, the drop file or a taken copy of it made something no writer of ours
// makes while the server runs: the check that meets it moves it unread to Backup/discarded-... and says
// so once, its other queues are taken all the same, and once the name is free a line written there is
// taken again. A stop renames only regular files and reads none: the start after it sets aside what lies
// in the place of a queue file, and the first check what lies in the place of a copy, each once, and the
// other queue's line is made. SmtpMess.log and SnmpMess.log are the server's own (its user's, others may
// not write them; its group may, as the line writer makes them 0660), the drop file anyone's.
TEST_F(StopQueueKeepTest, WhatIsNoQueueFileIsSetAsideOnceAtACheckAndAfterAStopAndTheRestGoesOn) {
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
    // The entry reported (a regular file is taken away to its copy first), by which procedure, and how
    // the report ends.
    std::string entry, procedure, isNot;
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
  const std::string ours = "not a file this server wrote", lines = "not a file of waiting lines";
  const std::string mail = "ProcessSmtpMessage", trap = "ProcessSnmpMessage", drop = "WriteEventLogEventsToEventList";
  const Case kCases[] = {
      {"SmtpMess.log a named pipe", "SmtpMess.log", pipe, "a named pipe", fs::file_type::fifo, "SmtpMess.log", mail,
       ours, mailAgain, "mail again"},
      {"SmtpMess.log a link to /dev/zero", "SmtpMess.log", zeros, "a symbolic link", fs::file_type::symlink,
       "SmtpMess.log", mail, ours, mailAgain, "mail again"},
      {"SmtpMess.log a folder", "SmtpMess.log", folder, "a folder", fs::file_type::directory, "SmtpMess.log", mail, ours,
       mailAgain, "mail again"},
      {"SmtpMess.log that others may write", "SmtpMess.log", othersWrite, "a file that others may write (mode 0662)",
       fs::file_type::regular, "SmtpMess.log.taken-1-0", mail, ours, mailAgain, "mail again"},
      {"SnmpMess.log a named pipe", "SnmpMess.log", pipe, "a named pipe", fs::file_type::fifo, "SnmpMess.log", trap, ours,
       trapAgain, "trap again"},
      {"SnmpMess.log a link to /dev/zero", "SnmpMess.log", zeros, "a symbolic link", fs::file_type::symlink,
       "SnmpMess.log", trap, ours, trapAgain, "trap again"},
      {"SnmpMess.log a folder", "SnmpMess.log", folder, "a folder", fs::file_type::directory, "SnmpMess.log", trap, ours,
       trapAgain, "trap again"},
      {"Event.log a named pipe", "Event.log", pipe, "a named pipe", fs::file_type::fifo, "Event.log", drop, lines,
       dropAgain, "drop again"},
      {"Event.log a link to /dev/zero", "Event.log", zeros, "a symbolic link", fs::file_type::symlink, "Event.log", drop,
       lines, dropAgain, "drop again"},
      {"Event.log a folder", "Event.log", folder, "a folder", fs::file_type::directory, "Event.log", drop, lines,
       dropAgain, "drop again"},
      {"a taken copy of Event.log a named pipe", "Event.log.taken-1-0", pipe, "a named pipe", fs::file_type::fifo,
       "Event.log.taken-1-0", drop, lines, dropAgain, "drop again"},
      {"a taken copy of Event.log a link to /dev/zero", "Event.log.taken-1-0", zeros, "a symbolic link",
       fs::file_type::symlink, "Event.log.taken-1-0", drop, lines, dropAgain, "drop again"},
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
    const auto otherQueue = [&] {
      if (dropFile) {
        ASSERT_TRUE(QueueFile((dir.path() / "SnmpMess.log").string())
                        .append({"2026-12-14 09:40:02", "PhoneMO", "Nobody", "Rx", "4670000002", "", "2", "other queue"})
                        .ok());
      } else {
        ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", "other queue"}).ok());
      }
    };
    // The check: the other queue's line is taken in the same check.
    freshFolder();
    log.entries.clear();
    {
      Loop checkLoop{clock, simulatedTime(clock, 0)};
      auto s = makeServer(checkLoop);
      s->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
      ASSERT_TRUE(StartSequence(*s));
      c.make(dir.path() / c.file);
      otherQueue();
      ASSERT_TRUE(firstCheck(*s));
      ASSERT_TRUE(nextCheck(*s));
      EXPECT_TRUE(loggedMessage("other queue")) << ::testing::PrintToString(logged());
      c.again(dir.path());
      ASSERT_TRUE(nextCheck(*s));
      EXPECT_TRUE(loggedMessage(c.againLogged)) << "the name is free again\n" << ::testing::PrintToString(logged());
      const auto reported = errors();
      ASSERT_EQ(reported.size(), 1u) << "said once over three checks\n" << ::testing::PrintToString(reported);
      EXPECT_TRUE(reported[0].starts_with("[75] " + c.entry + " is " + c.what + ", " + c.isNot +
                                          ": moved unread to Backup/discarded-"))
          << reported[0];
      EXPECT_TRUE(reported[0].ends_with(" (Module: " + c.procedure + ")")) << reported[0];
      EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{c.entry, c.type}}));
      StopSequence(*s);
    }
    // The stop renames the regular files and reads nothing; the start and its first check meet the entry.
    freshFolder();
    c.make(dir.path() / c.file);
    otherQueue();
    log.entries.clear();
    {
      Loop stopLoop{clock, simulatedTime(clock, 0)};
      Server s{clock, log, dir.path(), stopLoop};
      KeepInputAtStop(s);
    }
    EXPECT_TRUE(errors().empty()) << "the stop reads none of them\n" << ::testing::PrintToString(errors());
    EXPECT_FALSE(fileThere("Stop_Queue.log")) << "nothing waited in memory";
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));
    ASSERT_TRUE(nextCheck(*second));
    EXPECT_TRUE(loggedMessage("other queue")) << ::testing::PrintToString(logged());
    std::vector<std::string> said;
    for (const auto& t : errors()) said.push_back(t);
    for (const auto& t : notices())
      if (t.find(" is " + c.what + ", ") != std::string::npos) said.push_back(t);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    // What lies in the place of a queue file the start sets aside; a copy, the check that meets it.
    const bool atStart = said[0].starts_with("Start: ");
    EXPECT_EQ(atStart, c.entry == c.file && c.file.find(".taken") == std::string::npos) << said[0];
    EXPECT_NE(said[0].find(c.entry + " is " + c.what + ", "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("moved unread to Backup/discarded-"), std::string::npos) << said[0];
    EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{c.entry, c.type}}));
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
  EXPECT_TRUE(logHas(EventId::Notice, "Stop: the lines waiting in SmtpMess.log, SnmpMess.log, Event.log are kept in "
                                      "SmtpMess.log.taken-1-0, SnmpMess.log.taken-1-0, Event.log.taken-1-0 for the "
                                      "checks after the next start."))
      << ::testing::PrintToString(notices());
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
  ASSERT_TRUE(StartSequence(*second));
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(logged(), WaitingLines::kLogged);
  EXPECT_EQ(gDelivered, WaitingLines::kDelivered);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A stop with 30 MB of mail requests and 30 MB of drop-file lines waiting reads none of them, and neither
// does the start after it: the checks take them, 50 requests and 300 events a check, and nothing is set
// aside.
TEST_F(StopQueueKeepTest, AStopAndTheStartAfterItReadNoneOfTheQueueFilesAndTheChecksTakeThem) {
  makeFolder();
  constexpr std::uint64_t kBytes = std::uint64_t{30} << 20;
  const auto fill = [&](const std::string& name, const std::function<std::string(std::uint64_t)>& line) {
    std::ofstream out(dir.path() / name, std::ios::binary);
    std::uint64_t written = 0;
    for (std::uint64_t n = 0; written < kBytes; ++n) {
      const std::string text = line(n) + "\r\n";
      out << text;
      written += text.size();
    }
  };
  fill("SmtpMess.log", [](std::uint64_t n) {
    return "2026-12-14 09:40:01\tPhoneMO\tNobody\t46700" + std::to_string(n) + "\tgw@noc.example\tmail " + std::to_string(n);
  });
  fs::permissions(dir.path() / "SmtpMess.log", fs::perms(0660));
  fill("Event.log", [](std::uint64_t n) {
    return "2026-12-14 09:40:00\t3 - Minor\tedge-" + std::to_string(n % 97) + "\tline " + std::to_string(n);
  });
  const std::uint64_t readBefore = bytesReadSoFar();
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s);
  }
  log.entries.clear();
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
  ASSERT_TRUE(StartSequence(*second));
  const std::uint64_t read = bytesReadSoFar() - readBefore;
  std::cout << "the stop and the start read " << read << " bytes with 60 MB waiting\n";
  EXPECT_LT(read, std::uint64_t{2} << 20) << "neither reads the queue files";
  EXPECT_TRUE(setAsideNotices().empty()) << ::testing::PrintToString(notices());
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(gDelivered.size(), 50u);
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 350) << "50 requests' events and 300 of the drop file";
  // What waits is said in bytes: more than a check counts.
  std::uint64_t waiting = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (const auto copy = parseQueueCopy(e.path().filename().string(), "SmtpMess.log", false))
      waiting += fs::file_size(e.path()) - copy->readTo;
  EXPECT_TRUE(logHas(EventId::Notice,
                     std::string(kSmtpRequestBacklogBytesKind) + ": " + std::to_string(waiting) + " wait for the next check."))
      << ::testing::PrintToString(notices());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// 500 drop-file lines waiting at a clean stop: all are logged by the checks after the next start (300,
// then 200), and none is set aside.
TEST_F(StopQueueKeepTest, FiveHundredDropFileLinesWaitingAtAStopAreAllLoggedAndNoneSetAside) {
  makeFolder();
  std::vector<std::string> lines;
  for (int i = 1; i <= 500; ++i) lines.push_back("2026-12-14 09:40:00\t3 - Minor\tedge-1\tline " + std::to_string(i));
  ASSERT_TRUE(dropFile(dir.path()).appendLines(lines).ok());
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s);
  }
  log.entries.clear();
  Loop secondLoop{clock, simulatedTime(clock, 0)};
  auto second = makeServer(secondLoop);
  ASSERT_TRUE(StartSequence(*second));
  ASSERT_TRUE(firstCheck(*second));
  EXPECT_EQ(rows(dir, "LogFiles_Event"), 300);
  ASSERT_TRUE(nextCheck(*second));
  ASSERT_TRUE(nextCheck(*second));
  const auto messages = column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid");
  ASSERT_EQ(messages.size(), 500u);
  for (int i = 1; i <= 500; ++i) EXPECT_EQ(messages[static_cast<std::size_t>(i - 1)], "line " + std::to_string(i));
  EXPECT_TRUE(setAsideNotices().empty()) << ::testing::PrintToString(notices());
  EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A kill at each point of a stop that has a line in each queue file, a delivery it kept and an event of
// an earlier stop's file (of the release before, with its record of the copies that stop read), then a
// start and its checks: the queue files' lines are in copies from the first rename on and are made once;
// the kept delivery is in Stop_Queue.log once its temporary file is synced, and is lost before that (a
// kill loses what waits in memory); nothing is set aside.
TEST_F(StopQueueKeepTest, AKillAtEachPointOfTheStopMakesEachItemOnceOrLosesOnlyWhatWaitedInMemory) {
  struct Case {
    const char* name;
    std::optional<KeepStep> killAt;
    bool kept;  // Stop_Queue.log holds the stop's items
  };
  const Case kCases[] = {
      {"no kill", std::nullopt, true},
      {"killed once the queue files are renamed", KeepStep::Renamed, false},
      {"killed once Stop_Queue.log.tmp is written and synced", KeepStep::TempWritten, true},
  };
  StopQueue earlier;
  earlier.events = {Event{"2026-12-14 08:00:00", "3 - Minor", "edge-0", "kept by an earlier stop", "Syslog"}};
  std::string earlierText = stopQueueText(earlier);
  // The release before wrote form 3, with its record of the copies its stop read.
  earlierText.replace(0, earlierText.find("\r\n"), "Stop_Queue\t3\t1\t0\t0\t2");
  earlierText.insert(earlierText.find("\r\n") + 2, "Taken\tEvent.log.taken-1-0\t5\r\nTaken\tSmtpMess.log.taken-1-0\t7\r\n");
  ASSERT_TRUE(parseStopQueue(earlierText).ok());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    gDelivered.clear();
    writeQueue("Stop_Queue.log", earlierText);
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
    EXPECT_TRUE(fileThere("Event.log.taken-1-0")) << "the stop's copies are numbered as any: no record names them";
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    second->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*second));
    EXPECT_EQ(logHas(EventId::Notice, "Start: Stop_Queue.log.tmp, written whole by a stop that ended before it put it in "
                                      "place, is taken as Stop_Queue.log."),
              c.killAt == KeepStep::TempWritten);
    EXPECT_TRUE(setAsideNotices().empty()) << ::testing::PrintToString(notices());
    ASSERT_TRUE(firstCheck(*second));
    std::vector<std::string> expectedLogged{"2026-12-14 08:00:00|3 - Minor|edge-0|kept by an earlier stop|Syslog"};
    expectedLogged.insert(expectedLogged.end(), WaitingLines::kLogged.begin(), WaitingLines::kLogged.end());
    std::vector<std::string> expectedDelivered = WaitingLines::kDelivered;
    if (c.kept) expectedDelivered.insert(expectedDelivered.begin(), "Mia:kept delivery");
    std::vector<std::string> loggedRows = logged();
    std::sort(loggedRows.begin(), loggedRows.end());
    std::sort(expectedLogged.begin(), expectedLogged.end());
    EXPECT_EQ(loggedRows, expectedLogged);
    std::vector<std::string> delivered = gDelivered;
    std::sort(delivered.begin(), delivered.end());
    std::sort(expectedDelivered.begin(), expectedDelivered.end());
    EXPECT_EQ(delivered, expectedDelivered);
    EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A stop requested during a check's deliveries of mail send requests (after 8 of 30): the requests not yet
// made wait in their copy, recorded up to the last answer, and the stop keeps none of them in
// Stop_Queue.log. Killed at each point of the stop (or not at all), the next start's checks make each of
// the other 22 once, and none of the 8 again; nothing is set aside.
TEST_F(StopQueueKeepTest, AStopDuringTheDeliveriesOfRequestsLeavesTheRestInTheirCopyAndAKillLosesNone) {
  enum class End { Stop, KillAfterTheCheck, KillInTheStop };
  struct Case {
    const char* name;
    End end;
    std::optional<KeepStep> killAt;
  };
  const Case kCases[] = {
      {"the whole stop", End::Stop, std::nullopt},
      {"killed once the check ended", End::KillAfterTheCheck, std::nullopt},
      {"killed once the queue files are renamed", End::KillInTheStop, KeepStep::Renamed},
      {"killed once Stop_Queue.log.tmp is written and synced", End::KillInTheStop, KeepStep::TempWritten},
  };
  constexpr int kRequests = 30, kBeforeTheStop = 8;
  std::vector<std::string> lines, all;
  for (int i = 1; i <= kRequests; ++i) {
    const std::string who = "r" + std::to_string(i) + "@noc.example";
    lines.push_back("2026-12-14 09:40:00\tMailSMTP\tNowhere\t" + who + "\tgw@noc.example\trequest " + std::to_string(i));
    all.push_back(who + ":request " + std::to_string(i));
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    gDelivered.clear();
    log.entries.clear();
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      first->delivery.overrides[kRecvTypeMailSMTP] = [](Server& s, Recipient& r) {
        recordDelivery(s, r);
        if (gDelivered.size() == kBeforeTheStop) s.loop.requestStop();
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(QueueFile((dir.path() / "SmtpMess.log").string()).appendLines(lines).ok());
      ProcessSmtpMessage(*first);
      ASSERT_EQ(gDelivered, std::vector<std::string>(all.begin(), all.begin() + kBeforeTheStop));
      EXPECT_TRUE(first->delivery.keptAtStop.empty());
      if (c.end == End::Stop) StopSequence(*first);
      if (c.end == End::KillInTheStop)
        KeepInputAtStop(*first, [&](KeepStep step) {
          if (step == c.killAt) throw KilledAtStop{};
        });
    }  // no more of the stop sequence: the kill
    if (fileThere("Stop_Queue.log")) {
      const auto kept = parseStopQueue(dir.read("Stop_Queue.log"));
      ASSERT_TRUE(kept.ok()) << kept.error().description;
      EXPECT_TRUE(kept->deliveries.empty()) << "no send request is kept in Stop_Queue.log";
    }
    log.entries.clear();  // the kill's own report
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    EXPECT_TRUE(setAsideNotices().empty()) << ::testing::PrintToString(notices());
    ASSERT_TRUE(firstCheck(*second));
    EXPECT_EQ(gDelivered, all) << "each once, in order";
    EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// The first check after a start whose Stop_Queue.log still waits (a file of the release before, whose
// record names a copy of the drop file by the name this check gives its own copy), killed at each point
// of its take: the drop-file lines written since the start, read by that check and not yet recorded, are
// read again by the next run, each logged once, and nothing is set aside.
TEST_F(StopQueueKeepTest, AKillInTheFirstCheckAfterAStartWhoseStopQueueWaitsLosesNoDropFileLine) {
  makeFolder();
  StopQueue kept;
  kept.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  kept.events = {Event{"2026-12-14 08:00:00", "3 - Minor", "edge-0", "kept event", "Syslog"}};
  std::string legacy = stopQueueText(kept);
  legacy.replace(0, legacy.find("\r\n"), "Stop_Queue\t3\t1\t2\t0\t1");
  legacy.insert(legacy.find("\r\n") + 2, "Taken\tEvent.log.taken-1-0\t40\r\n");
  ASSERT_TRUE(parseStopQueue(legacy).ok());
  const std::vector<std::string> lines{"drop one", "drop two", "drop three"};
  int points = 0;
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at point " + std::to_string(killAt));
    freshFolder();
    writeQueue("Stop_Queue.log", legacy);
    const bool killed = ChildRun::killed([&] {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      int calls = 0;
      first->stopQueueTake.atStep = [&](TakeStep) {
        if (++calls == killAt) ChildRun::killNow();
      };
      if (!StartSequence(*first)) ::_exit(1);
      for (const std::string& line : lines)
        if (!appendToDropFile(dir.path(), {"2026-12-14 09:41:00", "3 - Minor", "edge-1", line}).ok()) ::_exit(1);
      if (!firstCheck(*first)) ::_exit(1);
    });
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));
    ASSERT_TRUE(nextCheck(*second));
    const auto messages = column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\"");
    for (const std::string& line : lines)
      EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line << " " << ::testing::PrintToString(messages);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "kept event"), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "Backup")) << "nothing is set aside";
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    if (!killed) break;
    ++points;
  }
  EXPECT_EQ(points, 2 * 4 + 3) << "four points of each delivery and three of the event batch";
}

// A copy whose name, or the record of a stop of the release before, says more bytes were read than it
// holds: nothing of it can be told made, so the first check reads it from its start and says so; nothing
// is set aside or lost.
TEST_F(StopQueueKeepTest, ACopyWhoseRecordClaimsMoreThanItHoldsIsReadWholeAndSaid) {
  const std::string lines = "2026-12-14 09:40:00\t3 - Minor\tedge-1\tone\r\n2026-12-14 09:40:00\t3 - Minor\tedge-1\ttwo\r\n"
                            "2026-12-14 09:40:00\t3 - Minor\tedge-1\tthree\r\n";
  struct Case {
    const char* name;
    std::string copy;       // as the start finds it
    std::string stopQueue;  // a Stop_Queue.log beside it, when not empty
    std::string read;       // the copy's name when the check reads it
  };
  StopQueue none;
  std::string recorded = stopQueueText(none);
  recorded.replace(0, recorded.find("\r\n"), "Stop_Queue\t3\t0\t0\t0\t1");
  recorded.insert(recorded.find("\r\n") + 2, "Taken\tEvent.log.taken-1-0\t999999999999\r\n");
  const Case kCases[] = {
      {"its name", "Event.log.taken-1-999999", "", "Event.log.taken-1-999999"},
      {"a stop's record", "Event.log.taken-1-0", recorded, "Event.log.taken-1-999999999999"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    log.entries.clear();
    dir.write(c.copy, lines);
    if (!c.stopQueue.empty()) writeQueue("Stop_Queue.log", c.stopQueue);
    Loop loopOfRun{clock, simulatedTime(clock, 0)};
    auto s = makeServer(loopOfRun);
    ASSERT_TRUE(StartSequence(*s));
    ASSERT_TRUE(firstCheck(*s));
    EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid"),
              (std::vector<std::string>{"one", "two", "three"}));
    const std::string recordedBytes = c.read.substr(c.read.rfind('-') + 1);
    EXPECT_TRUE(logHas(EventId::Notice, "Check: " + c.read + " records " + recordedBytes + " bytes read and holds " +
                                            std::to_string(lines.size()) + ": it is read from its start."))
        << ::testing::PrintToString(notices());
    EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A database another program holds from a start on: the drop-file lines that run reads wait as rows in
// memory, which its clean stop keeps in Stop_Queue.log; the next start's take of that file is blocked by
// the database still held, and a kill ends that run; once the database is free, the start after it
// logs each line once. Nothing is set aside.
TEST_F(StopQueueKeepTest, AKillWhileAHeldDatabaseBlocksTheTakeLosesNoDropFileLine) {
  makeFolder();
  std::optional<Db> holder;
  const auto hold = [&] {
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().description;
    ASSERT_TRUE(db->exec("BEGIN EXCLUSIVE").ok());
    holder.emplace(std::move(*db));
  };
  ASSERT_NO_FATAL_FAILURE(hold());
  const std::vector<std::string> lines{"held one", "held two", "held three"};
  {
    Loop loopOfRun{clock, simulatedTime(clock, 0)};
    auto s = makeServer(loopOfRun);
    ASSERT_TRUE(StartSequence(*s));
    for (const std::string& line : lines)
      ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:41:00", "3 - Minor", "edge-1", line}).ok());
    ASSERT_TRUE(firstCheck(*s));
    StopSequence(*s);
  }
  EXPECT_TRUE(fileThere("Stop_Queue.log")) << "the rows that waited are kept";
  {
    Loop loopOfRun{clock, simulatedTime(clock, 0)};
    auto s = makeServer(loopOfRun);
    ASSERT_TRUE(StartSequence(*s));
    ASSERT_TRUE(firstCheck(*s));
    EXPECT_TRUE(fileThere("Stop_Queue.log.taken")) << "the take waits for the database";
  }  // the kill
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  holder.reset();
  log.entries.clear();
  Loop loopOfRun{clock, simulatedTime(clock, 0)};
  auto s = makeServer(loopOfRun);
  ASSERT_TRUE(StartSequence(*s));
  ASSERT_TRUE(firstCheck(*s));
  const auto messages = column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\"");
  for (const std::string& line : lines)
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line << " " << ::testing::PrintToString(messages);
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_FALSE(fs::exists(dir.path() / "Backup"));
}

// What a stop of the release before left: its Stop_Queue.log of form 3, with the event it made of the drop
// file's first line and its record of the copies it read (the drop file's, which a kill kept it from
// renaming, and SmtpMess.log's, renamed to record its first request, the second beyond what it took).
// This release's start settles the record once and its checks make each item once: the kept event from
// the file, the rest of each copy from the copy; nothing is set aside.
TEST_F(StopQueueKeepTest, AStopQueueOfTheReleaseBeforeAndTheCopiesItNamesAreTakenOnce) {
  makeFolder();
  const std::string first = "2026-12-14 09:40:00\t3 - Minor\tedge-1\tkept by the stop\r\n";
  const std::string second = "2026-12-14 09:40:00\t3 - Minor\tedge-1\tbeyond what it took\r\n";
  writeQueue("Event.log.taken-1-0", first + second);
  const std::string request1 = "2026-12-14 09:40:01\tPhoneMO\tNobody\t4670000001\tgw@noc.example\trequest one\r\n";
  const std::string request2 = "2026-12-14 09:40:01\tPhoneMO\tNobody\t4670000002\tgw@noc.example\trequest two\r\n";
  writeQueue("SmtpMess.log.taken-2-" + std::to_string(request1.size()), request1 + request2);
  StopQueue kept;
  kept.events = {KeptEvent{Event{"2026-12-14 09:40:00", "3 - Minor", "edge-1", "kept by the stop", "Log File"}},
                 KeptEvent{Event{"2026-12-14 09:40:01", "5 - Normal", "gw@noc.example", "request one", "SMTP Mail"},
                           KeptEventUse::LogOnly}};
  Recipient request = mailReceiver("4670000001", "request one");
  request.Type = std::string(kRecvTypePhoneMO);
  kept.deliveries = {KeptDelivery{request, KeptResult::Log}};
  std::string text = stopQueueText(kept);
  text.replace(0, text.find("\r\n"), "Stop_Queue\t3\t2\t1\t0\t2");
  text.insert(text.find("\r\n") + 2, "Taken\tEvent.log.taken-1-0\t" + std::to_string(first.size()) +
                                          "\r\nTaken\tSmtpMess.log.taken-2-0\t" + std::to_string(request1.size()) +
                                          "\r\n");
  ASSERT_TRUE(parseStopQueue(text).ok());
  writeQueue("Stop_Queue.log", text);
  for (int run = 1; run <= 2; ++run) {  // a second start changes nothing
    SCOPED_TRACE("run " + std::to_string(run));
    Loop loopOfRun{clock, simulatedTime(clock, 0)};
    auto s = makeServer(loopOfRun);
    s->delivery.overrides[kRecvTypePhoneMO] = recordDelivery;
    ASSERT_TRUE(StartSequence(*s));
    ASSERT_TRUE(firstCheck(*s));
    ASSERT_TRUE(nextCheck(*s));
  }
  auto messages = column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\"");
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"beyond what it took", "kept by the stop", "request one", "request two"}));
  std::sort(gDelivered.begin(), gDelivered.end());
  EXPECT_EQ(gDelivered, (std::vector<std::string>{"4670000001:request one", "4670000002:request two"}));
  EXPECT_FALSE(fs::exists(dir.path() / "Backup")) << "nothing is set aside";
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A Stop_Queue.log.tmp a start finds that is not a whole queue of the server's own is set aside with a
// report, and nothing of it is made. A whole one beside a Stop_Queue.log takes its place: the old file is
// set aside first, counted, unless the temporary file holds its items (a stop adds to what it found).
TEST_F(StopQueueKeepTest, AStopQueueTempFileIsTakenOnlyWholeAndNeverOverAFileItDoesNotHold) {
  StopQueue q;
  q.events = {Event{"2026-12-14 09:00:00", "2 - Major", "edge-2", "cut short", "Syslog"}};
  const std::string whole = stopQueueText(q);
  StopQueue other;
  other.events = {Event{"2026-12-14 08:00:00", "3 - Minor", "edge-3", "in the old file", "Syslog"}};
  StopQueue both = other;
  both.events.push_back(q.events[0]);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string old;     // Stop_Queue.log beside it, when not empty
    std::string report;  // the error reported, when any
    std::vector<std::string> made;
    bool oldSetAside;
  };
  const Case kCases[] = {
      {"cut short before its last line",
       [&](const fs::path& p) {
         dir.write(p.filename().string(), whole.substr(0, whole.size() - 5));
         fs::permissions(p, fs::perms(0600));
       },
       "",
       "[62] Stop_Queue.log.tmp cannot be read whole: its last line \"End\" is missing (Module: SettleStopQueueKeep)",
       {},
       false},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "",
       "[75] Stop_Queue.log.tmp is a named pipe, not a file this server wrote: moved unread to Backup/discarded-", {},
       false},
      {"whole, beside a file it does not hold", [&](const fs::path& p) { dir.write(p.filename().string(), whole); },
       stopQueueText(other), "", {"cut short"}, true},
      {"whole, beside the file it holds", [&](const fs::path& p) { dir.write(p.filename().string(), stopQueueText(both)); },
       stopQueueText(other), "", {"in the old file", "cut short"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    log.entries.clear();
    if (!c.old.empty()) writeQueue("Stop_Queue.log", c.old);
    c.make(dir.path() / "Stop_Queue.log.tmp");
    if (fs::is_regular_file(fs::symlink_status(dir.path() / "Stop_Queue.log.tmp")))
      fs::permissions(dir.path() / "Stop_Queue.log.tmp", fs::perms(0600));
    Loop startLoop{clock, simulatedTime(clock, 0)};
    auto s = makeServer(startLoop);
    ASSERT_TRUE(StartSequence(*s));
    const auto reported = errors();
    if (c.report.empty()) {
      EXPECT_TRUE(reported.empty()) << ::testing::PrintToString(reported);
    } else {
      ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
      EXPECT_TRUE(reported[0].starts_with(c.report)) << reported[0];
    }
    EXPECT_FALSE(fileThere("Stop_Queue.log.tmp"));
    const auto aside = setAsideNotices();
    if (c.oldSetAside) {
      EXPECT_TRUE(logHas(EventId::Notice, "Start: Stop_Queue.log is not held by Stop_Queue.log.tmp, which takes its "
                                          "place: it is set aside."))
          << ::testing::PrintToString(notices());
      ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(notices());
      EXPECT_TRUE(aside[0].ends_with("(Stop_Queue.log 3).")) << aside[0];
    } else if (c.report.empty()) {
      EXPECT_TRUE(aside.empty()) << ::testing::PrintToString(aside);
    }
    ASSERT_TRUE(firstCheck(*s));
    EXPECT_EQ(column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid"), c.made);
  }
}

// The drop file is replaced (a rename over it) while the stop runs, after it has taken the file: the new
// file's line is no part of what the stop took. The start after it sets that line aside and counts it,
// and the line the stop took is made once.
TEST_F(StopQueueKeepTest, ADropFileReplacedDuringTheStopIsSetAsideAndCountedByTheNextStart) {
  makeFolder();
  ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", "kept by the stop"}).ok());
  {
    Loop stopLoop{clock, simulatedTime(clock, 0)};
    Server s{clock, log, dir.path(), stopLoop};
    KeepInputAtStop(s, [&](KeepStep step) {
      if (step != KeepStep::Renamed) return;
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
